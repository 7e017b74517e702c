#ifndef VELTO_SNAPSHOT_SNAPSHOT_H
#define VELTO_SNAPSHOT_SNAPSHOT_H

#include "screencapture.h"

// Starts screen captures for the manager, refuses a new one while one runs,
// and reports a capture that reached the clipboard a moment later
// (snapShotted).
class SnapShot : public ScreenCapture
{
    Q_OBJECT

public:
    explicit SnapShot(QObject *parent = nullptr);
    ~SnapShot() override;

    bool isBusy() const { return busy; }

public slots:
    void shot() override;
    void onSnapshotOK();
    void onSnapshotCancelled();
    void sendSnapshot();

private:
    bool busy = false;
};

#endif // VELTO_SNAPSHOT_SNAPSHOT_H
