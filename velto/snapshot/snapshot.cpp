/*
 * Drives one capture at a time through the process-wide ScreenShotDlg. shot() starts a capture and
 * sets busy, and the dialog's done or cancelled signal clears it again. A completed capture is
 * reported through snapShotted after a short delay.
 */
#include "snapshot.h"

#include "screenshotdlg.h"

#include <QTimer>

namespace {
// Gives the clipboard owner time to settle before the instances read it.
constexpr int kReportDelayMs = 50;
} // namespace

SnapShot::SnapShot(QObject *parent)
    : ScreenCapture(parent)
{
    ScreenShotDlg *dialog = ScreenShotDlg::instance();
    connect(dialog, &ScreenShotDlg::screenShotDone, this, &SnapShot::onSnapshotOK);
    connect(dialog, &ScreenShotDlg::screenShotCancelled, this, &SnapShot::onSnapshotCancelled);
}

SnapShot::~SnapShot() = default;

void SnapShot::shot()
{
    if (busy)
        return;
    ScreenShotDlg::instance()->prepareShot();
    busy = true;
}

void SnapShot::onSnapshotOK()
{
    // busy clears at once, so a new shot may start before this delayed report fires.
    QTimer::singleShot(kReportDelayMs, this, &SnapShot::sendSnapshot);
    busy = false;
}

void SnapShot::onSnapshotCancelled()
{
    busy = false;
}

void SnapShot::sendSnapshot()
{
    emit snapShotted();
}
