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
    static GlobalSettings &instance();

    QString autoSigninAccount() const { return m_autoSigninAccount; }
    void setAutoSigninAccount(const QString &account) { m_autoSigninAccount = account; }

    QPoint mainWindowPos() const { return m_mainWindowPos; }
    void setMainWindowPos(const QPoint &pos) { m_mainWindowPos = pos; }

    bool isAutoRun() const { return m_autoRun; }
    void setAutoRun(bool autoRun) { m_autoRun = autoRun; }

    QString shortcutSnapShot() const { return m_shortcutSnapShot; }
    void setShortcutSnapShot(const QString &keys) { m_shortcutSnapShot = keys; }
    QString shortcutShowMainPanel() const { return m_shortcutShowMainPanel; }
    void setShortcutShowMainPanel(const QString &keys) { m_shortcutShowMainPanel = keys; }
    QString shortcutGetMsg() const { return m_shortcutGetMsg; }
    void setShortcutGetMsg(const QString &keys) { m_shortcutGetMsg = keys; }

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
    GlobalSettings();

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
    // save would overwrite the user's settings with this program's defaults.
    bool m_loadReplied = false;
};

#endif // VELTO_SESSION_GLOBALSETTINGS_H
