#include "update/onlineupdate.h"

#include "update/dialogupdate.h"
#include "update/launchinstaller.h"
#include "update/updatechecker.h"
#include "update/updatefiles.h"
#include "update/updatesettings.h"
#include "update/updatesignature.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalBlocker>

#include <utility>

namespace {

// A download that fails its check at start-up is gone for good: it is
// deleted with its signature, so that only a new download can replace it.
bool verifiedOrRemoved(const QString &path, const QString &folder)
{
    if (isFileInFolder(path, folder) && UpdateSignature::verifyFileWithKeptSignature(path))
        return true;
    qWarning(
        "OnlineUpdate::installPendingUpdate: %s does not verify; the pending update is dropped",
        qPrintable(path));
    if (isFileInFolder(path, folder)) {
        QFile::remove(path);
        QFile::remove(path + UpdateSignature::suffix());
    }
    return false;
}

// Offscreen, where the manager runs when no display answers, no window is
// seen: a modal question there would hold the start for good.
bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

OnlineUpdate::OnlineUpdate(QObject *parent, UpdateChecker *checker)
    : UpdateService(parent)
    , m_checker(checker ? checker : UpdateChecker::instance())
    , m_dialog(m_checker->dialog())
{
    connect(m_checker, &UpdateChecker::startInstall, this,
        [this](const QString &file, bool patch, const QString &patcher) {
            if (!m_offeringPending)
                emit startInstall(file, patch, patcher);
        });
    connect(m_checker, &UpdateChecker::forceUpdate, this, &UpdateService::forceUpdate);
    connect(m_dialog, &DialogUpdate::forceUpdateDialogClosed, this,
        &UpdateService::forceUpdateDialogClosed);
}

bool OnlineUpdate::installPendingUpdate()
{
    UpdateSettings &settings = UpdateSettings::instance();
    const QString file = settings.updateFile();
    const bool patch = settings.isPatch();
    const QString patcher = settings.patcherFile();
    // Checked once more here: the files sat on disk since the download.
    if (!verifiedOrRemoved(file, updateDirPath())
        || (patch && !verifiedOrRemoved(patcher, patcherDirPath()))) {
        settings.clear();
        settings.save();
        return false;
    }
    // Not offered at all: an offer would also hold back the automatic
    // checks until its dialog was closed.
    if (!patch && !hasDisplay()) {
        qInfo("OnlineUpdate::installPendingUpdate: no display to ask whether to install %s; the "
              "update waits for a start with a display",
            qPrintable(file));
        m_installerWaits = true;
        return false;
    }
    if (!m_checker->installUpdate(
            settings.versionString(), settings.updateTexts(), file, patch, patcher))
        return false;

    m_offeringPending = true;
    bool launched = false;
    if (patch) {
        // The patcher runs without asking; the dialog is only marked done.
        {
            const QSignalBlocker quiet(m_dialog);
            m_dialog->onInstallClicked();
        }
        launched = launchInstaller(file, true, patcher, false);
    } else if (m_dialog->exec() == QDialog::Accepted) {
        launched = launchInstaller(file, false, patcher, true);
    }
    m_offeringPending = false;
    return launched;
}

void OnlineUpdate::setInstalledVersion(const VersionInfo &version)
{
    m_checker->setInstalledVersion(version);
}

void OnlineUpdate::autoCheck()
{
    if (m_installerWaits) {
        if (!std::exchange(m_checkSkipSaid, true))
            qInfo("OnlineUpdate::autoCheck: an installer waits for a start with a display; no "
                  "automatic check until then");
        return;
    }
    m_checker->autoCheck();
}

void OnlineUpdate::manualCheck()
{
    m_checker->manualCheck();
}

void OnlineUpdate::showUpdateDialog()
{
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void OnlineUpdate::closeUpdateDialog()
{
    // Not close(): that is the user's way out, which asks during a forced
    // update; the manager ending asks nobody.
    m_dialog->done(QDialog::Rejected);
}

bool OnlineUpdate::launchInstaller(
    const QString &filePath, bool patch, const QString &patcherPath, bool showDialog)
{
    return ::launchInstaller(filePath, patch, patcherPath, showDialog);
}
