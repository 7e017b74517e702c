#ifndef VELTO_VELTO_UPDATE_UPDATESERVICE_H
#define VELTO_VELTO_UPDATE_UPDATESERVICE_H

#include "update/versionsetting.h"

#include <QObject>
#include <QString>

// What the manager needs of the online update: the checker, its dialog and
// the launch of installers and patchers. The manager works without one (no
// update is ever checked, offered or installed); an implementation is
// plugged in with VeltoManager::setUpdateServiceFactory before the manager
// is first created.
class UpdateService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // At start-up, when "update.xml" holds a verified pending update: offers
    // it (a patch runs without asking, a full installer after the dialog's
    // "Install now"). True when the installer or patcher was launched; the
    // manager then clears the record and ends without starting an instance.
    virtual bool installPendingUpdate() = 0;

    // The build the instances run, as the first instance reported it.
    virtual void setInstalledVersion(const VersionInfo &version) = 0;
    virtual void autoCheck() = 0;
    // Shows the update dialog and checks unless a check is already running.
    virtual void manualCheck() = 0;
    // A forced update: the dialog comes up, raised and active.
    virtual void showUpdateDialog() = 0;
    virtual void closeUpdateDialog() = 0;
    // Starts the full installer (patch false) or the patcher with its
    // arguments (patch true); true when it was started.
    virtual bool launchInstaller(
        const QString &filePath, bool patch, const QString &patcherPath, bool showDialog) = 0;

signals:
    // The user chose "Install now" for a downloaded update.
    void startInstall(const QString &updateFilePath, bool patch, const QString &patcherPath);
    // The check found that the installed build must be updated.
    void forceUpdate();
    // The user abandoned a forced update.
    void forceUpdateDialogClosed();
};

#endif // VELTO_VELTO_UPDATE_UPDATESERVICE_H
