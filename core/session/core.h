#ifndef VELTO_SESSION_CORE_H
#define VELTO_SESSION_CORE_H

#include "core_global.h"
#include "session/account.h"
#include "session/oauth.h"
#include "xmpp/xmpppresence.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>

class QFont;
class QTimer;
class QXmlStreamWriter;
class QTextCharFormat;
class ChatImageSrv;
class ChatVoiceSrv;
class ClientSettings;
class DB;
class RecentModel;
class RosterModel;
class TransferManager;
class XmppClient;

// The root object of a session, one per process: it owns the XMPP client and
// the session-wide services. It also carries the helpers that the whole
// client shares: JIDs, per-user folders, digests, presence texts and icons,
// image and clipboard helpers, input validation, URLs and wrapping.
class CORE_EXPORT Core : public QObject
{
    Q_OBJECT

public:
    using _Oauth = Oauth;

    // The first Core made becomes the process-wide one; everything it builds
    // may call instance() during its construction and gets this same object.
    explicit Core(QObject *parent = nullptr);
    ~Core() override;
    // Creates the Core with no parent on first use; never deleted by the
    // library.
    static Core *instance();

    Account &account() { return m_account; }
    void setAccount(const Account &account) { m_account = account; }
    QString accountName() const { return m_account.accountName(); }

    XmppClient *client() const { return m_client; }
    ClientSettings *settings() const { return m_settings; }
    RosterModel *rosterModel() const { return m_rosterModel; }
    RecentModel *recentModel() const { return m_recentModel; }
    ChatImageSrv *chatImageSrv() const { return m_chatImageSrv; }
    ChatVoiceSrv *chatVoiceSrv() const { return m_chatVoiceSrv; }
    TransferManager *transferManager() const { return m_transferManager; }
    // Null while not connected.
    DB *db() const { return m_db; }

    // The configuration's user name while connected, else empty.
    QString myUsername() const;
    bool isSignined() const { return m_signined; }
    bool isNetworkOffline() const { return m_networkOffline; }
    void setNetworkOffline(bool offline) { m_networkOffline = offline; }
    bool isAnotherClientSignined() const { return m_anotherClientSignined; }
    void setAnotherClientSignined(bool on) { m_anotherClientSignined = on; }
    void setBakStatus(int status) { m_bakStatus = status; }
    Oauth oauth() const { return m_oauth; }
    void setOauth(const Oauth &oauth) { m_oauth = oauth; }

    // Contact helpers the managers of the directory and contacts call.
    bool contiansUsername(const QString &userName) const;
    QString dispName(const QString &userName) const;
    QString rosterItemDispName(const QString &userName) const;
    void moveRosterTo(const QString &userName, const QString &group);
    void updateRoster(const QString &userName, const QString &name, const QString &group);
    // Local stamps of group history are not kept: always 0, and setting one
    // does nothing.
    qint64 groupMessageLocalStamp(const QString &jid) const;
    void setGroupMessageLocalStamp(const QString &jid, qint64 stamp);

    static QString friendsGroupName();
    static QString strangerGroupName();
    static QString blackListGroupName();
    static QString contactStaffGroupName();

    QString md5Passwd() const;
    // The tray icon for the account's status.
    QIcon logoIcon() const;

    // The server names are settings of the deployment; nothing is built in.
    // They are read once at start-up; the client copies host and domain into
    // its configuration when it is built.
    static QString xmppServerHost();
    static void setXmppServerHost(const QString &host);
    static QString socks5ProxyHost();
    static void setSocks5ProxyHost(const QString &host);
    static QString proxyPublicAddress();
    static void setProxyPublicAddress(const QString &address);
    static QString xmppDomain();
    static void setXmppDomain(const QString &domain);
    static QString groupServiceHost();
    static void setGroupServiceHost(const QString &host);
    static QString roomServiceHost();
    static void setRoomServiceHost(const QString &host);

    static QString userNameToBareJid(const QString &userName);
    static bool isGroupJid(QString jid);
    static bool isRoomJid(QString jid);

    // Writes <name>value</name>, or <name/> when the value is empty: the
    // element is always there.
    static void helperToXmlAddTextElement(
        QXmlStreamWriter *writer, const QString &name, const QString &value);

    // Folders end with the platform separator and are created when missing.
    // An account name that cannot be a folder name gives empty paths.
    static QString settingsDir(const QString &accountName = QString());
    static QString accountsFileName();
    static QString databaseFileName(const QString &accountName);
    static QString vCardDir(const QString &accountName);
    static QString workerDir(const QString &accountName);
    static QString imageDir(const QString &accountName);
    static QString voiceDir(const QString &accountName);
    static QString roomAvatarDir(const QString &accountName);
    static QString tempDir(const QString &accountName);
    static QString appDir();
    static QString toolsDir();
    static QString soundDir();

    static QString md5(const QString &text);
    static QString getGuid();
    static QByteArray calculateXor(const QByteArray &data, const QByteArray &key);

    static QString fileSizeToString(qint64 size);
    static QString statusToStr(int status);
    static QString genderString(int gender);
    static QPixmap statusIcon(int status);

    static QImage grayImage(const QImage &image);
    static QImage getImageFromByteArray(const QByteArray &data);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    static QIcon fileIcon(const QString &suffix);

    static QString documentImagePath(const QTextCharFormat &format);
    static bool openDocumentImage(const QTextCharFormat &format);
    static bool copyImage(const QString &path);
    // Asks where to save a copy of the image; true only when it was written.
    static bool saveImage(const QString &path, const QString &suffix);
    // Asks the user for a file to save to; empty when cancelled. The default
    // shows a save-file dialog in a widget application; tests install their
    // own so that nothing waits on a modal dialog. Null restores the default.
    using SaveFileAsker = std::function<QString(
        const QString &caption, const QString &suggested, const QString &filter)>;
    static void setSaveFileAsker(const SaveFileAsker &asker);
    static bool urlsContainsFiles(const QList<QUrl> &urls);

    static bool isValidMobile(const QString &text);
    static bool isValidEmail(const QString &text);
    static bool isValidPasswd(const QString &text);
    static bool isValidAccount(const QString &text);

    static int urlStartIndex(const QString &text, QString &prefix);
    static int urlEndIndex(const QString &text, int start);
    static bool isHttpUrl(const QString &text, const QString &prefix);

    static QString replacedNewLine(const QString &text, const QString &replacement);
    static QString wrapText(const QFont &font, const QString &text, int width);

signals:
    void signinStarted();
    void signined();
    void presenceReceived(const xmpp::QXmppPresence &presence);
    void settingLoaded();

private:
    // The connections between the members, in one ordered place.
    void connectMembers();

    Account m_account;
    XmppClient *m_client = nullptr;
    RosterModel *m_rosterModel = nullptr;
    RecentModel *m_recentModel = nullptr;
    ClientSettings *m_settings = nullptr;
    ChatImageSrv *m_chatImageSrv = nullptr;
    ChatVoiceSrv *m_chatVoiceSrv = nullptr;
    TransferManager *m_transferManager = nullptr;
    DB *m_db = nullptr;
    bool m_anotherClientSignined = false;
    bool m_networkOffline = false;
    int m_bakStatus = 1; // Online until the user goes offline once
    QTimer *m_reconnectTimer = nullptr;
    bool m_signined = false;
    Oauth m_oauth;
};

#endif // VELTO_SESSION_CORE_H
