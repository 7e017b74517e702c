/*
 * Runs the manager process. A LocalServer accepts instance sessions, and their messages are routed
 * by type to shortcut, update and service handlers, with replies on the same session. The manager
 * owns global shortcuts, an optional screen capture and an optional update service; both optional
 * objects are built by factories that must be set before the constructor or initialize runs. The
 * first instance's version report saves the installed build and starts an automatic check. When
 * the last session leaves, the manager exits, or, with an install pending, launches it after a
 * delay; a forced update keeps the manager up with its dialog.
 */
#include "veltomanager.h"

#include "localserver.h"
#include "qxtglobalshortcut.h"
#include "screencapture.h"
#include "session/accountscache.h"
#include "session/fileutils.h"
#include "session/globalsettings.h"
#include "update/updateservice.h"
#include "update/updatesettings.h"
#include "update/versionsetting.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QTimer>

#include <utility>

namespace {

VeltoManager *&theInstance()
{
    static VeltoManager *manager = nullptr;
    return manager;
}

VeltoManager::ScreenCaptureFactory &captureFactory()
{
    // Tested for emptiness by the callers; an empty factory leaves the manager without screen
    // capture.
    static VeltoManager::ScreenCaptureFactory factory;
    return factory;
}

VeltoManager::UpdateServiceFactory &updateFactory()
{
    // Tested for emptiness in the constructor; an empty factory leaves m_updates null, and every
    // update call then does nothing.
    static VeltoManager::UpdateServiceFactory factory;
    return factory;
}

LocalCommMessage makeMessage(int type, int subType)
{
    LocalCommMessage msg;
    msg.setType(type);
    msg.setSubType(subType);
    return msg;
}

} // namespace

const QString VeltoManager::ServerName = QStringLiteral("veltu_manager_server");

VeltoManager *VeltoManager::instance()
{
    VeltoManager *&manager = theInstance();
    // Created on the first call; destroyInstance deletes it and resets the pointer, so a later
    // call builds a fresh manager.
    if (!manager)
        manager = new VeltoManager;
    return manager;
}

void VeltoManager::destroyInstance()
{
    VeltoManager *&manager = theInstance();
    delete manager;
    manager = nullptr;
}

void VeltoManager::setScreenCaptureFactory(ScreenCaptureFactory factory)
{
    captureFactory() = std::move(factory);
}

void VeltoManager::setUpdateServiceFactory(UpdateServiceFactory factory)
{
    updateFactory() = std::move(factory);
}

VeltoManager::VeltoManager(QObject *parent)
    : QObject(parent)
    , m_server(new LocalServer(ServerName, this))
    , m_version(new VersionSetting(this))
{
    connect(
        m_server, &LocalServer::newSessionConnected, this, &VeltoManager::onNewSessionConnected);
    connect(
        m_server, &LocalServer::sessionDisconnected, this, &VeltoManager::onSessionDisconnected);
    connect(m_server, &LocalServer::messageReceived, this, &VeltoManager::onMessageReceived);
    // The factory runs only here, so setting it after a manager exists does not reach that
    // manager.
    if (updateFactory())
        m_updates = updateFactory()(this);
    if (m_updates) {
        connect(m_updates, &UpdateService::startInstall, this, &VeltoManager::onStartInstallUpdate);
        connect(m_updates, &UpdateService::forceUpdate, this, &VeltoManager::onForceUpdate);
        // Abandoning a forced update ends the manager at once.
        connect(
            m_updates, &UpdateService::forceUpdateDialogClosed, this, &VeltoManager::exitManager);
    }
}

VeltoManager::~VeltoManager()
{
    // A settings save still queued by saveGlobalSettingsSoon is written before the manager goes.
    flushGlobalSettings();
    if (m_updates)
        m_updates->closeUpdateDialog();
    // The shortcut objects have no parent, so they are deleted by hand, which releases their
    // global keys.
    delete m_snapShotShortcut;
    delete m_getMsgShortcut;
    delete m_showMainPanelShortcut;
    m_bindings.clear();
}

bool VeltoManager::initialize()
{
    // Without the server no instance can reach the manager, so initialization stops before capture
    // and shortcuts are set up.
    if (!m_server->listen()) {
        qDebug("Error: start local server failed.");
        return false;
    }
    // Guarded by !m_capture, so a repeated initialize does not build a second capture object.
    if (!m_capture && captureFactory()) {
        m_capture = captureFactory()(this);
        if (m_capture)
            connect(m_capture, &ScreenCapture::snapShotted, this, &VeltoManager::onSnapShotted);
    }
    bool snapShotRegistered = false;
    bool getMsgRegistered = false;
    bool showMainPanelRegistered = false;
    // The results are ignored at start-up; an instance learns which keys were taken by sending
    // RegisterShortcuts.
    registerShortcuts(&snapShotRegistered, &getMsgRegistered, &showMainPanelRegistered);
    return true;
}

void VeltoManager::registerShortcuts(
    bool *snapShotRegistered, bool *getMsgRegistered, bool *showMainPanelRegistered)
{
    const GlobalSettings &settings = GlobalSettings::instance();
    const auto renew = [this](QxtGlobalShortcut *&shortcut, const QString &keys,
                           void (VeltoManager::*target)()) {
        // Deleting the old object gives its keys back before they are asked
        // for again, possibly as a different combination.
        delete shortcut;
        shortcut = new QxtGlobalShortcut;
        // The keys are parsed as NativeText, the platform's own spelling of the combination.
        const bool registered = shortcut->setShortcut(QKeySequence(keys, QKeySequence::NativeText));
        if (registered) {
            connect(shortcut, &QxtGlobalShortcut::activated, this, target);
        } else {
            // A shortcut whose keys cannot be grabbed is not kept, so its pointer stays null until
            // the next registration.
            delete shortcut;
            shortcut = nullptr;
        }
        return registered;
    };
    *snapShotRegistered =
        renew(m_snapShotShortcut, settings.shortcutSnapShot(), &VeltoManager::snapShot);
    *getMsgRegistered = renew(m_getMsgShortcut, settings.shortcutGetMsg(), &VeltoManager::getMsg);
    *showMainPanelRegistered = renew(
        m_showMainPanelShortcut, settings.shortcutShowMainPanel(), &VeltoManager::showMainPanel);
}

bool VeltoManager::isAccountBound(const QString &accountName) const
{
    // A linear scan over the sessions; several sessions may bind the same name, and one match is
    // enough.
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (it.value() == accountName)
            return true;
    }
    return false;
}

void VeltoManager::onMessageReceived(const QString &sessionId, const LocalCommMessage &msg)
{
    switch (msg.type()) {
    case ShortcutType:
        handleShortcutCommand(sessionId, msg);
        break;
    case UpdateType:
        // Other update subtypes are ignored.
        if (msg.subType() == ManualUpdateCheck)
            manualUpdateCheck();
        break;
    case ServiceType:
        handleServiceCommand(sessionId, msg);
        break;
    default:
        break;
    }
}

void VeltoManager::handleShortcutCommand(const QString &sessionId, const LocalCommMessage &msg)
{
    switch (msg.subType()) {
    case RegisterShortcuts: {
        bool snapShotRegistered = false;
        bool getMsgRegistered = false;
        bool showMainPanelRegistered = false;
        registerShortcuts(&snapShotRegistered, &getMsgRegistered, &showMainPanelRegistered);
        // The reply's value ORs the subtype constants of the shortcuts that were grabbed, so one
        // answer reports all three.
        const int registered = (snapShotRegistered ? SnapShotShortcut : 0)
            | (getMsgRegistered ? GetMessageShortcut : 0)
            | (showMainPanelRegistered ? ShowMainPanelShortcut : 0);
        // The request's own payload is echoed back.
        reply(sessionId, msg, registered, msg.payload());
        break;
    }
    case SnapShotShortcut:
        snapShot();
        break;
    default:
        break;
    }
}

void VeltoManager::handleServiceCommand(const QString &sessionId, const LocalCommMessage &msg)
{
    switch (msg.subType()) {
    case VersionReport:
        // Only the answer to the manager's own question is taken, once: each
        // report taken is written to disk and starts an update check, which
        // a session repeating it would otherwise start thousands of times.
        if (msg.value() == 2 && m_askedForVersion.contains(sessionId)
            && m_version->parse(msg.payload())) {
            m_askedForVersion.remove(sessionId);
            // The session is marked proven only after a report that parses.
            m_server->setSessionProven(sessionId);
            onVersionOK();
        }
        break;
    case LoadGlobalSettings:
        // Sends back the whole settings text, with LoadGlobalSettings as the value.
        reply(sessionId, msg, LoadGlobalSettings, GlobalSettings::instance().toStream());
        break;
    case SaveGlobalSettings:
        // Text that does not read as settings is dropped (fromStream warns):
        // writing would only put back what the file already holds.
        if (GlobalSettings::instance().fromStream(msg.payload()))
            saveGlobalSettingsSoon();
        break;
    case LoadAccounts:
        // The accounts are read off the main thread: the answer waits for
        // the texts given before, as it would if they were read at once.
        AccountsCache::instance().whenRead(this, [this, sessionId, msg] {
            reply(sessionId, msg, LoadAccounts, AccountsCache::instance().toStream());
        });
        break;
    case SaveAccounts:
        // Text that does not read as accounts is dropped (fromStream warns).
        AccountsCache::instance().fromStream(msg.payload(), [](bool read) {
            if (read)
                AccountsCache::instance().save();
        });
        break;
    case BindAccount:
        // A name is measured before it is decoded: it is kept for the
        // session's life, and no account's name is longer than its folder's.
        if (msg.payload().size() > FileUtils::maxLeafNameBytes) {
            qWarning("VeltoManager::handleServiceCommand: an account name of %d bytes refused "
                     "(at most %d)",
                msg.payload().size(), FileUtils::maxLeafNameBytes);
            break;
        }
        // insert replaces any earlier name of the same session. An empty payload binds the empty
        // name but does not prove the session.
        m_bindings.insert(sessionId, QString::fromUtf8(msg.payload()));
        if (!msg.payload().isEmpty())
            m_server->setSessionProven(sessionId);
        break;
    case QueryAccountBound:
        // The answer is carried as the text "true" or "false" in the payload.
        reply(sessionId, msg, QueryAccountBound,
            isAccountBound(QString::fromUtf8(msg.payload())) ? QByteArrayLiteral("true")
                                                             : QByteArrayLiteral("false"));
        break;
    case UnbindAccount:
        m_bindings.remove(sessionId);
        break;
    default:
        break;
    }
}

// Each write of the file waits for the disk (milliseconds): an instance
// that sends its settings thousands of times in one write would otherwise
// hold the main thread for seconds, and the others' questions with it.
void VeltoManager::saveGlobalSettingsSoon()
{
    // std::exchange returns the old flag, so only the first request before a flush schedules one.
    // For example, 1000 SaveGlobalSettings messages in one burst give one save.
    if (std::exchange(m_settingsSavePending, true))
        return;
    // A zero-delay timer fires only after the event loop has handled the messages already queued.
    QTimer::singleShot(0, this, &VeltoManager::flushGlobalSettings);
}

void VeltoManager::flushGlobalSettings()
{
    // Saves only when a save was requested and clears the flag, so the destructor's call does
    // nothing when no save is pending.
    if (std::exchange(m_settingsSavePending, false))
        GlobalSettings::instance().save();
}

void VeltoManager::reply(
    const QString &sessionId, LocalCommMessage msg, int value, const QByteArray &payload)
{
    // msg is taken by value, so the request's type and subtype are kept and only value and payload
    // change.
    msg.setValue(value);
    msg.setPayload(payload);
    m_server->sendToSession(sessionId, msg, 0);
}

void VeltoManager::onNewSessionConnected(const QString &sessionId)
{
    // Only an instance starting while no other runs is asked for its build:
    // all instances of one installation report the same.
    if (m_server->sessionCount() == 1) {
        m_askedForVersion.insert(sessionId);
        m_server->sendToSession(sessionId, makeMessage(ServiceType, VersionReport), 0);
    }
}

void VeltoManager::onSessionDisconnected(const QString &sessionId)
{
    // Bindings and unanswered version questions end with the session.
    m_bindings.remove(sessionId);
    m_askedForVersion.remove(sessionId);
    // Further work happens only once the last session has gone.
    if (m_server->sessionCount() > 0)
        return;
    switch (m_updateState) {
    case UpdateIdle:
        exitApplication(0);
        break;
    case UpdateInstallPending:
        // After InstallDelay milliseconds the pending install is launched according to its kind,
        // and the manager exits.
        QTimer::singleShot(InstallDelay, this, [this] {
            if (m_pendingPatch)
                updatePatch();
            else
                updateInstaller();
        });
        break;
    default:
        // A forced update keeps the manager up with its dialog.
        break;
    }
}

void VeltoManager::getMsg()
{
    // Sent through sendToFirst rather than broadcast to every session.
    m_server->sendToFirst(1, makeMessage(ShortcutType, GetMessageShortcut), 0);
}

void VeltoManager::showMainPanel()
{
    m_server->sendToFirst(1, makeMessage(ShortcutType, ShowMainPanelShortcut), 0);
}

void VeltoManager::onSnapShotted()
{
    // Every session gets the snap-shot notice once the capture reports it is done.
    m_server->broadcast(makeMessage(ShortcutType, SnapShotShortcut), 0);
}

void VeltoManager::snapShot()
{
    // Without a capture object the shortcut does nothing.
    if (m_capture)
        m_capture->shot();
}

void VeltoManager::onStartInstallUpdate(
    const QString &filePath, bool patch, const QString &patcherPath)
{
    // With no instances left, no disconnect would ever start the delayed launch, so a forced
    // update installs at once.
    if (m_updateState == UpdateForced && m_server->sessionCount() == 0) {
        launchInstaller(filePath, patch, patcherPath);
        exitApplication(0);
        return;
    }
    // Otherwise the install is remembered and every instance is told to quit; the last disconnect
    // then launches it.
    m_updateState = UpdateInstallPending;
    m_pendingPatch = patch;
    m_pendingFilePath = filePath;
    m_pendingPatcherPath = patcherPath;
    m_server->broadcast(makeMessage(ServiceType, QuitForUpdate), QuitForUpdateWriteWait);
}

void VeltoManager::updatePatch()
{
    // A patch needs both paths. Without them nothing is launched and the pending state stays, but
    // the manager still exits.
    if (m_pendingPatch && !m_pendingFilePath.isEmpty() && !m_pendingPatcherPath.isEmpty()) {
        launchInstaller(m_pendingFilePath, true, m_pendingPatcherPath);
        forgetPendingInstall();
    }
    exitApplication(0);
}

void VeltoManager::updateInstaller()
{
    // A full installer needs only its file path; the patcher path is passed along as held.
    if (!m_pendingPatch && !m_pendingFilePath.isEmpty()) {
        launchInstaller(m_pendingFilePath, false, m_pendingPatcherPath);
        forgetPendingInstall();
    }
    exitApplication(0);
}

void VeltoManager::forgetPendingInstall()
{
    m_updateState = UpdateIdle;
    m_pendingPatch = true;
    m_pendingFilePath.clear();
    m_pendingPatcherPath.clear();
}

bool VeltoManager::launchInstaller(const QString &filePath, bool patch, const QString &patcherPath)
{
    // False without an update service; the dialog flag is always true from here.
    return m_updates && m_updates->launchInstaller(filePath, patch, patcherPath, true);
}

void VeltoManager::onVersionOK()
{
    const VersionInfo info = m_version->versionInfo();
    UpdateSettings &settings = UpdateSettings::instance();
    // The reported build becomes the current reversion on disk, which hasPendingUpdate compares
    // with a recorded update at the next start.
    settings.setCurrentReversion(info.reversion);
    settings.save();
    if (m_updates) {
        m_updates->setInstalledVersion(info);
        // The check names the first saved account: it waits for the list.
        AccountsCache::instance().whenRead(this, [this] {
            if (m_updates)
                m_updates->autoCheck();
        });
    }
}

void VeltoManager::onForceUpdate()
{
    // Set before the broadcast so that, as the sessions leave, onSessionDisconnected keeps the
    // manager up instead of exiting.
    m_updateState = UpdateForced;
    if (m_updates)
        m_updates->showUpdateDialog();
    m_server->broadcast(makeMessage(ServiceType, QuitForUpdate), QuitForUpdateWriteWait);
}

void VeltoManager::exitManager()
{
    exitApplication(0);
}

void VeltoManager::autoUpdateCheck()
{
    // Both update-check entry points do nothing without an update service.
    if (m_updates)
        m_updates->autoCheck();
}

void VeltoManager::manualUpdateCheck()
{
    if (m_updates)
        m_updates->manualCheck();
}

void VeltoManager::exitApplication(int code)
{
    // Asks the event loop to stop with this code; the caller continues until control returns to
    // the loop.
    QCoreApplication::exit(code);
}
