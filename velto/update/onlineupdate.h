#ifndef VELTO_VELTO_UPDATE_ONLINEUPDATE_H
#define VELTO_VELTO_UPDATE_ONLINEUPDATE_H

#include "update/updateservice.h"

class DialogUpdate;
class UpdateChecker;

// The online update as the manager sees it: the update checker, its dialog
// and the launch of what they downloaded.
class OnlineUpdate : public UpdateService
{
    Q_OBJECT

public:
    // The process-wide checker unless another is given.
    explicit OnlineUpdate(QObject *parent = nullptr, UpdateChecker *checker = nullptr);

    bool installPendingUpdate() override;
    void setInstalledVersion(const VersionInfo &version) override;
    void autoCheck() override;
    void manualCheck() override;
    void showUpdateDialog() override;
    void closeUpdateDialog() override;
    bool launchInstaller(
        const QString &filePath, bool patch, const QString &patcherPath, bool showDialog) override;

    UpdateChecker *checker() const { return m_checker; }

private:
    UpdateChecker *m_checker;
    DialogUpdate *m_dialog;
    // While the start-up offers an earlier download, "Install now" launches
    // it from here; nobody else is to start an install for it.
    bool m_offeringPending = false;
    // An installer downloaded earlier waits for a start with a display. The
    // automatic check would begin by forgetting it, and could only find it
    // again (or nothing, when the host is out of reach): none is made.
    bool m_installerWaits = false;
    bool m_checkSkipSaid = false;
};

#endif // VELTO_VELTO_UPDATE_ONLINEUPDATE_H
