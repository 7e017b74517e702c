#ifndef VELTO_SNAPSHOT_SNAPSHOT_H
#define VELTO_SNAPSHOT_SNAPSHOT_H

#include <QObject>

// Starts screen captures for the manager, refuses a new one while one runs,
// and reports a capture that reached the clipboard a moment later.
class SnapShot : public QObject
{
    Q_OBJECT

public:
    explicit SnapShot(QObject *parent = nullptr);
    ~SnapShot() override;

    bool isBusy() const { return busy; }

public slots:
    void shot();
    void onSnapshotOK();
    void onSnapshotCancelled();
    void sendSnapshot();

signals:
    // A capture is on the clipboard.
    void snapShotted();

private:
    bool busy = false;
};

#endif // VELTO_SNAPSHOT_SNAPSHOT_H
