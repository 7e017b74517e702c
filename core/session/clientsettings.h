#ifndef VELTO_SESSION_CLIENTSETTINGS_H
#define VELTO_SESSION_CLIENTSETTINGS_H

#include "core_global.h"
#include "session/personalsettings.h"

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class SoundPlayer;

// The options of the signed-in account, kept in the account's "settings.xml".
// One object serves every sign-in of the process.
class CORE_EXPORT ClientSettings : public QObject
{
    Q_OBJECT

public:
    // 1, 2 or 3; the meanings belong to the personal settings.
    typedef int AddContactType;
    // 2 for a group or room without entry; 3 mutes it.
    typedef int GroupMessageSetting;

    explicit ClientSettings(QObject *parent = nullptr);
    ~ClientSettings() override;

    // load() and save() first wait for the saves still being written, so
    // that what was saved last is what is read, and what is on the disk.
    void load(const QString &userName);
    void save(const QString &userName);
    // Saves without waiting for the disk: the file is written on a thread of
    // its own, in the order of the saves.
    void saveInBackground(const QString &userName);
    // Returns once every save asked for so far is on the disk.
    void waitForSaved();

    bool isEnterToSend() const { return m.enterToSend; }
    void setEnterToSend(bool on) { m.enterToSend = on; }

    int chatTextFontSize() const { return m.fontSize; }
    void setChatTextFontSize(double size) { m.fontSize = static_cast<int>(size); }
    QString chatTextFont() const { return m.fontFamily; }
    void setChatTextFont(const QString &family) { m.fontFamily = family; }
    QColor chatTextClr() const { return m.fontColor; }
    void setChatTextClr(const QColor &color) { m.fontColor = color; }
    bool isChatTextBold() const { return m.bold; }
    void setChatTextBold(bool on) { m.bold = on; }
    bool isChatTextItalic() const { return m.italic; }
    void setChatTextItalic(bool on) { m.italic = on; }
    bool isChatTextUnderline() const { return m.underline; }
    void setChatTextUnderline(bool on) { m.underline = on; }
    void setChatTextFormat(bool bold, bool italic, bool underline, const QString &fontFamily,
        int fontSize, const QColor &color);

    bool isCloseToTrayNotice() const { return m.closeToTrayNotice; }
    void setCloseToTrayNotice(bool on) { m.closeToTrayNotice = on; }
    bool isCloseToTray() const { return m.closeToTray; }
    void setCloseToTray(bool on) { m.closeToTray = on; }
    bool isStaysOnTopHint() const { return m.staysOnTop; }
    void setStaysOnTopHint(bool on) { m.staysOnTop = on; }

    QByteArray baFileDialog() const { return m.fileDialogState; }
    void setBaFileDialog(const QByteArray &state) { m.fileDialogState = state; }

    QString transferDir() const { return m.transferDir; }
    void setTransferDir(const QString &dir) { m.transferDir = dir; }
    QString fileSavePath() const { return m.fileSavePath; }
    void setFileSavePath(const QString &path) { m.fileSavePath = path; }

    // Each sound has a file and a switch; the setter overloads take one or the
    // other. A string literal must be passed as a QString, or it would pick
    // the switch.
    QString soundOnline() const { return m.soundOnline; }
    void setSoundOnline(const QString &path) { m.soundOnline = path; }
    bool isSoundOnline() const { return m.soundOnlineOn; }
    void setSoundOnline(bool on) { m.soundOnlineOn = on; }
    void setSoundOnline(const char *) = delete;
    QString soundMsg() const { return m.soundMsg; }
    void setSoundMsg(const QString &path) { m.soundMsg = path; }
    bool isSoundMsg() const { return m.soundMsgOn; }
    void setSoundMsg(bool on) { m.soundMsgOn = on; }
    void setSoundMsg(const char *) = delete;
    QString soundShake() const { return m.soundShake; }
    void setSoundShake(const QString &path) { m.soundShake = path; }
    bool isSoundShake() const { return m.soundShakeOn; }
    void setSoundShake(bool on) { m.soundShakeOn = on; }
    void setSoundShake(const char *) = delete;
    bool isPlaySound() const { return m.playSound; }
    void setPlaySound(bool on) { m.playSound = on; }

    bool isContactOnlineTip() const { return m.contactOnlineTip; }
    void setContactOnlineTip(bool on) { m.contactOnlineTip = on; }

    AddContactType addContactType() const { return m.addContactType; }
    void setAddContactType(AddContactType type);
    bool recommendFriend() const { return m.recommendFriend; }
    void setRecommendFriend(bool on);

    QStringList autoReplyMessages() const { return m.autoReplyMessages; }
    void setAutoReplyMessages(const QStringList &messages) { m.autoReplyMessages = messages; }
    bool needAutoReply() const { return m.needAutoReply; }
    void setAutoReply(bool on) { m.needAutoReply = on; }
    QString autoReplyMsg() const { return m.autoReplyMsg; }
    void setAutoReplyMsg(const QString &message) { m.autoReplyMsg = message; }

    QStringList recentUsername() const { return m.recentUsernames; }
    void insertRecentUsername(const QString &userName);
    void updateRecentUsername(const QStringList &first, const QStringList &second);

    quint64 timeStamp() const { return m.timeStamp; }
    void setTimeStamp(quint64 stamp);

    int entStructAvatarType() const { return m.entStructAvatarType; }
    void setEntStructAvatarType(int type) { m.entStructAvatarType = type; }

    GroupMessageSetting groupMessageSetting(const QString &id) const;
    void setGroupMessageSetting(const QString &id, GroupMessageSetting setting);

    bool expandTip() const { return m.expandTip; }
    void setExpandTip(bool on) { m.expandTip = on; }
    int functionGuideVersion() const { return m.functionGuideVersion; }
    void setFunctionGuideVersion(int version) { m.functionGuideVersion = version; }
    QString lastCompanyId() const { return m.lastCompanyId; }
    void setLastCompanyId(const QString &id) { m.lastCompanyId = id; }

    bool isCloseAllNotice() const { return m.closeAllNotice; }
    void setCloseAllNotice(bool on) { m.closeAllNotice = on; }
    bool isCloseShenpi() const { return m.closeShenpi; }
    void setCloseShenpi(bool on) { m.closeShenpi = on; }
    bool isCloseXietong() const { return m.closeXietong; }
    void setCloseXietong(bool on) { m.closeXietong = on; }
    bool isCloseGonggao() const { return m.closeGonggao; }
    void setCloseGonggao(bool on) { m.closeGonggao = on; }

    // Plays the sounds, off the main thread.
    SoundPlayer *soundPlayer() const { return m_sound; }

signals:
    void chatTextFormatChanged(
        bool bBold, bool bItalic, bool bUnderline, QString fontFamily, int fontSize, QColor color);
    void recentChanged(QString username);
    void personalSettingsChanged(PersonalSettings personalSettings);

public slots:
    void playSoundOnline();
    void playSoundMsg();
    void playSoundShake();
    void onPersonalSettingsReceived(const PersonalSettings &personalSettings);
    void onPersonalSettingsChanged();
    void stopPlaySound();

private:
    struct Values
    {
        Values();

        bool enterToSend = true;
        int fontSize = 10;
        QString fontFamily;
        QColor fontColor;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool closeToTrayNotice = false;
        bool closeToTray = true;
        bool staysOnTop = false;
        QByteArray fileDialogState;
        QString transferDir;
        QString soundOnline;
        bool soundOnlineOn = true;
        QString soundMsg;
        bool soundMsgOn = true;
        QString soundShake;
        bool soundShakeOn = true;
        bool playSound = true;
        bool contactOnlineTip = false;
        AddContactType addContactType = 2;
        QStringList autoReplyMessages;
        QStringList recentUsernames;
        bool needAutoReply = false;
        QString autoReplyMsg;
        QString fileSavePath;
        quint64 timeStamp = 1;
        int entStructAvatarType = 0;
        bool recommendFriend = true;
        QMap<QString, GroupMessageSetting> groupMessageSettings;
        bool expandTip = true;
        int functionGuideVersion = 0;
        QString lastCompanyId;
        bool closeAllNotice = false;
        bool closeShenpi = false;
        bool closeXietong = false;
        bool closeGonggao = false;
    };

    void playSound(bool on, const QString &path);
    static QString settingsFile(const QString &userName);

    Values m;
    SoundPlayer *m_sound;
    // The account whose file was loaded last: another account starts from the
    // defaults instead of inheriting this one's values.
    QString m_loadedUserName;
    bool m_loaded = false;
};

#endif // VELTO_SESSION_CLIENTSETTINGS_H
