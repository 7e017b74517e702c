#ifndef VELTO_SESSION_GLOBALSETTINGS_H
#define VELTO_SESSION_GLOBALSETTINGS_H

#include "core_global.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

// The settings of the user rather than of one account, in
// "globalsettings.xml" beside the saved accounts. As with the accounts, only
// the manager program touches the file; instance programs run in client mode.
class CORE_EXPORT GlobalSettings : public QObject
{
    Q_OBJECT

public:
    // What a text may give each field; a longer value is refused with a
    // warning and the field keeps what it held, since every later load is
    // answered with it. An account's name is no longer than its folder's
    // (FileUtils::maxLeafNameBytes, in UTF-8).
    static const int maxShortcutLength = 64;
    static const int maxPositionLength = 32;
    // The whole text: a few bounded fields. Anything larger, or with more
    // elements, is refused before it is read further.
    static const int maxStreamBytes = 64 * 1024;
    static const int maxStreamNodes = 256;

    static GlobalSettings &instance();

    QString autoSigninAccount() const { return m_autoSigninAccount; }
    void setAutoSigninAccount(const QString &account)
    {
        m_autoSigninAccount = account;
        noteChange(AutoSigninField);
    }

    QPoint mainWindowPos() const { return m_mainWindowPos; }
    void setMainWindowPos(const QPoint &pos)
    {
        m_mainWindowPos = pos;
        noteChange(MainWindowPosField);
    }

    bool isAutoRun() const { return m_autoRun; }
    void setAutoRun(bool autoRun)
    {
        m_autoRun = autoRun;
        noteChange(AutoRunField);
    }

    QString shortcutSnapShot() const { return m_shortcutSnapShot; }
    void setShortcutSnapShot(const QString &keys)
    {
        m_shortcutSnapShot = keys;
        noteChange(SnapShotField);
    }
    QString shortcutShowMainPanel() const { return m_shortcutShowMainPanel; }
    void setShortcutShowMainPanel(const QString &keys)
    {
        m_shortcutShowMainPanel = keys;
        noteChange(ShowMainPanelField);
    }
    QString shortcutGetMsg() const { return m_shortcutGetMsg; }
    void setShortcutGetMsg(const QString &keys)
    {
        m_shortcutGetMsg = keys;
        noteChange(GetMsgField);
    }

    bool isClient() const { return m_client; }
    void setClient(bool client);

    QByteArray toStream() const;
    bool fromStream(const QByteArray &stream);

    void load();
    void save();

    // Puts starting at log-on into effect for the running program.
    static void applyAutoRun(bool on);

signals:
    void saveRequest(const QByteArray &stream);
    void loadRequest();

private:
    enum Field {
        AutoSigninField = 0x01,
        MainWindowPosField = 0x02,
        AutoRunField = 0x04,
        SnapShotField = 0x08,
        ShowMainPanelField = 0x10,
        GetMsgField = 0x20,
    };

    GlobalSettings();

    void noteChange(Field field)
    {
        m_stream.clear();
        if (m_client && !m_loadReplied)
            m_heldFields |= field;
    }

    static QString settingDirPath();
    static QString filePath();

    QString m_autoSigninAccount;
    QPoint m_mainWindowPos;
    bool m_autoRun = true;
    QString m_shortcutSnapShot;
    QString m_shortcutShowMainPanel;
    QString m_shortcutGetMsg;
    bool m_client = false;
    // In client mode: whether the manager's copy has arrived. Until then a
    // save would overwrite the user's settings with this program's defaults;
    // the fields set meanwhile are kept over the manager's copy when it
    // arrives, and a save asked for meanwhile then sends the merged settings.
    bool m_loadReplied = false;
    int m_heldFields = 0;
    bool m_saveHeld = false;
    // The text of the current values, built at the first request after a
    // change: each instance's settings load is answered with it.
    mutable QByteArray m_stream;
};

#endif // VELTO_SESSION_GLOBALSETTINGS_H
