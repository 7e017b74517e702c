#ifndef VELTO_VELTO_VELTOMANAGER_H
#define VELTO_VELTO_VELTOMANAGER_H

#include "localcommmessage.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class LocalServer;
class QxtGlobalShortcut;
class ScreenCapture;
class UpdateService;
class VersionSetting;

// The heart of the manager process: serves the instance programs over the
// local socket (their settings and saved accounts, which account each has
// signed in with), owns the global hotkeys and the screen capture, reports
// the installed version to the online update, and orders the shutdown an
// update needs: every instance quits, then the installer starts, then the
// manager ends.
class VeltoManager : public QObject
{
    Q_OBJECT

public:
    enum UpdateState {
        UpdateIdle = 0,
        // The instances were told to quit; the install starts once the last
        // one is gone.
        UpdateInstallPending = 1,
        UpdateForced = 2,
    };

    using ScreenCaptureFactory = std::function<ScreenCapture *(QObject *parent)>;
    using UpdateServiceFactory = std::function<UpdateService *(QObject *parent)>;

    static const QString ServerName;
    // A QuitForUpdate broadcast waits for no instance's write: one that does
    // not read would hold the manager a second each, and the frames go out
    // from the event loop all the same.
    static constexpr int QuitForUpdateWriteWait = 0;
    // From the last instance leaving to the installer's launch.
    static constexpr int InstallDelay = 100;

    static VeltoManager *instance();
    static void destroyInstance();

    // The capture tool and the online update plug in here; without them the
    // manager answers every command as one that has neither.
    static void setScreenCaptureFactory(ScreenCaptureFactory factory);
    static void setUpdateServiceFactory(UpdateServiceFactory factory);

    explicit VeltoManager(QObject *parent = nullptr);
    ~VeltoManager() override;

    // Starts serving; false (after a debug message) when the socket cannot
    // be served, for instance because another manager serves it.
    bool initialize();
    void registerShortcuts(
        bool *snapShotRegistered, bool *getMsgRegistered, bool *showMainPanelRegistered);
    bool isAccountBound(const QString &accountName) const;

    LocalServer *localServer() const { return m_server; }
    UpdateService *updateService() const { return m_updates; }
    ScreenCapture *screenCapture() const { return m_capture; }
    int updateState() const { return m_updateState; }

public slots:
    void onMessageReceived(const QString &sessionId, const LocalCommMessage &msg);
    void onNewSessionConnected(const QString &sessionId);
    void onSessionDisconnected(const QString &sessionId);
    void getMsg();
    void showMainPanel();
    void onSnapShotted();
    void onStartInstallUpdate(const QString &filePath, bool patch, const QString &patcherPath);
    void updatePatch();
    void updateInstaller();
    void onVersionOK();
    void onForceUpdate();
    void exitManager();
    void autoUpdateCheck();
    void manualUpdateCheck();

protected:
    // Ends the event loop; the one way out of the manager once it serves.
    virtual void exitApplication(int code);

private slots:
    void snapShot();

private:
    void handleShortcutCommand(const QString &sessionId, const LocalCommMessage &msg);
    void handleServiceCommand(const QString &sessionId, const LocalCommMessage &msg);
    void reply(
        const QString &sessionId, LocalCommMessage msg, int value, const QByteArray &payload);
    bool launchInstaller(const QString &filePath, bool patch, const QString &patcherPath);
    void forgetPendingInstall();
    void saveGlobalSettingsSoon();
    void flushGlobalSettings();

    LocalServer *m_server = nullptr;
    VersionSetting *m_version = nullptr;
    UpdateService *m_updates = nullptr;
    ScreenCapture *m_capture = nullptr;
    // Not children: deleting one unregisters its hotkey, which the manager
    // does at set points, never at an arbitrary moment of teardown.
    QxtGlobalShortcut *m_snapShotShortcut = nullptr;
    QxtGlobalShortcut *m_getMsgShortcut = nullptr;
    QxtGlobalShortcut *m_showMainPanelShortcut = nullptr;

    int m_updateState = UpdateIdle;
    bool m_pendingPatch = false;
    QString m_pendingFilePath;
    QString m_pendingPatcherPath;

    // Session id -> the account that instance has signed in with.
    QHash<QString, QString> m_bindings;
    // Sessions asked for their build and not yet answered: the answer is
    // what shows a session to be an instance program.
    QSet<QString> m_askedForVersion;
    // Saved settings not yet written: the saves that come in one turn of the
    // event loop are written once, with the last of them.
    bool m_settingsSavePending = false;
};

#endif // VELTO_VELTO_VELTOMANAGER_H
