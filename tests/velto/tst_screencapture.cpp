/*
 * Checks the whole capture on a real X server: xdotool moves and clicks the pointer, and xclip
 * reads the clipboard back as another X client would. Every test drives a fresh SnapShot through
 * startCapture, which parks the pointer at the middle of the screen, calls shot() and waits until
 * the shared dialog shows a 1280 x 1024 grab. The PatternWindow shown once in initTestCase gives
 * the screen known colours, so grabbed and copied pixels can be compared with patternColour.
 */
#include "capturetesthelpers.h"
#include "snapshot/screenshotdlg.h"
#include "snapshot/snapshot.h"

#include <QClipboard>
#include <QProcess>
#include <QtTest>

namespace {

// Runs a program to its end while the event loop keeps going: xclip asks
// this very process for the clipboard, and xdotool's pointer moves must be
// delivered as they come.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Standard error stays apart, so the returned bytes are only the tool's output, such as the
    // PNG that xclip prints.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The spy exists before start(), so a finish is never missed; its wait() spins the event loop,
    // where waitForFinished() would block it.
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(program, arguments);
    // On failure a short text comes back in place of output, so callers fail on a comparison
    // instead of hanging.
    if (!process.waitForStarted(veltotest::waitTimeout()))
        return "not started";
    if (!finished.wait(veltotest::waitTimeout())) {
        process.kill();
        // The killed process is reaped before the QProcess goes out of scope.
        process.waitForFinished();
        return "timed out";
    }
    return process.readAllStandardOutput();
}

QByteArray xdotool(const QString &commands)
{
    // Split on single spaces, one word per argument, so no argument may contain a space; several
    // xdotool commands can be chained in one call.
    return run("xdotool", commands.split(QLatin1Char(' ')));
}

QRect span(int x1, int y1, int x2, int y2)
{
    // Both corners lie inside the rectangle: span(100, 200, 300, 350) is 201 x 151 pixels.
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

} // namespace

class tst_ScreenCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dragAndDoubleClickCopiesExactPixels();
    void rightClickLeavesClipboardAlone();
    void escapeCancels();
    void requestDuringCaptureIsIgnored();

private:
    void startCapture(SnapShot &snap);

    PatternWindow *pattern = nullptr;
    ScreenShotDlg *dialog = nullptr;
};

void tst_ScreenCapture::initTestCase()
{
    // xdotool and xclip only work against an X server, so on any other platform the run fails at
    // once.
    QVERIFY2(qgetenv("QT_QPA_PLATFORM") == "xcb", "needs the X server of the xvfb label");
    pattern = new PatternWindow;
    pattern->show();
    QVERIFY(QTest::qWaitForWindowExposed(pattern));
    dialog = ScreenShotDlg::instance();
}

void tst_ScreenCapture::startCapture(SnapShot &snap)
{
    xdotool("mousemove 640 512");
    snap.shot();
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // desktop() holds the frozen grab, which must match the 1280 x 1024 screen these coordinates
    // assume.
    QCOMPARE(dialog->desktop().size(), QSize(1280, 1024));
}

void tst_ScreenCapture::dragAndDoubleClickCopiesExactPixels()
{
    SnapShot snap;
    QSignalSpy shotted(&snap, &SnapShot::snapShotted);
    startCapture(snap);

    // The frozen screen is the real one, darkened by half.
    const QImage bright = dialog->desktop().toImage();
    const QImage dark = dialog->darkDesktop().toImage();
    // (1279, 1023) is the last pixel of that screen.
    for (const QPoint &p : {QPoint(5, 7), QPoint(700, 900), QPoint(1279, 1023)}) {
        QCOMPARE(bright.pixelColor(p), patternColour(p.x(), p.y()));
        QCOMPARE(dark.pixelColor(p), halved(patternColour(p.x(), p.y())));
    }

    xdotool("mousemove 100 200 mousedown 1 mousemove 250 300 mousemove 300 350 mouseup 1");
    QTRY_VERIFY(dialog->hasSelectedRect());
    QCOMPARE(dialog->selectedRect(), span(100, 200, 300, 350));
    QTRY_VERIFY(dialog->widgetButtons->isVisible());

    // Two clicks 60 ms apart inside the selection make a double click, which completes the
    // capture.
    xdotool("mousemove 200 300 click --repeat 2 --delay 60 1");
    QTRY_COMPARE(shotted.count(), 1);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!snap.isBusy());

    const QImage copied =
        QImage::fromData(run("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}), "PNG");
    // 201 x 151 is the inclusive size of the dragged rectangle.
    QCOMPARE(copied.size(), QSize(201, 151));
    QVERIFY(showsPattern(copied, span(100, 200, 300, 350)));
}

void tst_ScreenCapture::rightClickLeavesClipboardAlone()
{
    QGuiApplication::clipboard()->setText("kept");
    SnapShot snap;
    QSignalSpy shotted(&snap, &SnapShot::snapShotted);
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    startCapture(snap);
    xdotool("mousemove 400 400 mousedown 1 mousemove 500 450 mouseup 1");
    QTRY_VERIFY(dialog->hasSelectedRect());
    // A right click inside the selection cancels instead of copying.
    xdotool("mousemove 450 420 click 3");
    QTRY_COMPARE(cancelled.count(), 1);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!snap.isBusy());
    // Read back through xclip, the clipboard still holds the text set before the capture.
    QCOMPARE(run("xclip", {"-selection", "clipboard", "-o"}), QByteArray("kept"));
    QCOMPARE(shotted.count(), 0);
}

void tst_ScreenCapture::escapeCancels()
{
    SnapShot snap;
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    startCapture(snap);
    // xdotool sends the key to the focused window, so the dialog must be active first.
    QTRY_VERIFY(dialog->isActiveWindow());
    xdotool("key Escape");
    QTRY_COMPARE(cancelled.count(), 1);
    QVERIFY(!snap.isBusy());
}

// A capture request (the hotkey pressed again) while one runs changes
// nothing; after it has ended the next request works.
void tst_ScreenCapture::requestDuringCaptureIsIgnored()
{
    SnapShot snap;
    QSignalSpy shotted(&snap, &SnapShot::snapShotted);
    startCapture(snap);
    xdotool("mousemove 10 10 mousedown 1 mousemove 40 30 mouseup 1");
    QTRY_VERIFY(dialog->hasSelectedRect());
    // A second request while the dialog is open; the selection drawn so far must survive it.
    snap.shot();
    QVERIFY(dialog->hasSelectedRect());
    QCOMPARE(dialog->selectedRect(), span(10, 10, 40, 30));
    dialog->toolButtonComplete->click();
    QTRY_COMPARE(shotted.count(), 1);
    QVERIFY(!QGuiApplication::overrideCursor());

    // The same SnapShot starts again, and the new capture begins with no selection from the last
    // one.
    startCapture(snap);
    QVERIFY(!dialog->hasSelectedRect());
    dialog->reject();
}

QTEST_MAIN(tst_ScreenCapture)
#include "tst_screencapture.moc"
