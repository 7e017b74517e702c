/*
 * Tests ScreenShotDlg on its own by sending synthetic mouse events straight to it, so the effect
 * of each step can be checked right after the call, and ends with SnapShot, which drives the
 * shared dialog. init gives every test a fresh dialog; cleanup rejects and deletes it and checks
 * that no override cursor is left. The PatternWindow shown in initTestCase gives the grab known
 * colours, compared through patternColour, halved and showsPattern. Slots run in declaration
 * order, and only the last three call instance(), which installs the translator, so every earlier
 * dialog keeps its untranslated texts.
 */
#include "capturetesthelpers.h"
#include "snapshot/screenshotdlg.h"
#include "snapshot/snapshot.h"

#include <QClipboard>
#include <QLabel>
#include <QToolButton>
#include <QtTest>

namespace {

// The event carries both the local position and its global twin; sendEvent delivers it
// synchronously, so the dialog has handled it when this returns.
void mouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
    Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// During a press the pressed button is also among the held buttons, as Qt reports it.
void press(QWidget *w, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, pos, button, button);
}

void moveTo(QWidget *w, const QPoint &pos, Qt::MouseButtons buttons = Qt::LeftButton)
{
    // Held buttons default to the left one, as in a drag; passing Qt::NoButton makes a plain
    // hover.
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void release(QWidget *w, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
{
    // After a release no button is held any more.
    mouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

// One press, a single move and a release, with no steps in between.
void drag(QWidget *w, const QPoint &from, const QPoint &to)
{
    press(w, from);
    moveTo(w, to);
    release(w, to);
}

// BitmapCursor stands for "no override cursor"; none of the expected shapes uses it.
Qt::CursorShape overrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BitmapCursor;
}

// Corners are inclusive, as in the other capture tests.
QRect span(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// Pops every override cursor while counting them, so it also empties the stack; 0 means each
// capture restored what it set.
int overrideDepth()
{
    int depth = 0;
    while (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
        ++depth;
    }
    return depth;
}

QSize screenSize()
{
    // The dialog covers the primary screen, and every size and clamp check is measured against it.
    return QGuiApplication::primaryScreen()->geometry().size();
}

} // namespace

class tst_ScreenShotDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before anything calls instance(), which installs the translator.
    void textsWithoutTranslator();
    void init();
    void cleanup();

    void grabIsDarkenedByHalf();
    void clickWithoutDragSelectsOnePixel();
    void dragShowsSelectionBright();
    void cursorShapes();
    void movingStopsAtTheEdges();
    void resizingNeverFlipsAnEdgeDrag();
    void cornerDragFlips();
    void pressAwayFromSelectionDoesNothing();
    void magnifierBeforeFirstDrag();
    void magnifierAtTheOriginShowsBlack();
    void buttonBarPlacement_data();
    void buttonBarPlacement();
    void doubleClickCopiesSelection();
    void rightClickCancels();
    void escapeCancels();
    void saveWritesFileAndCancels();
    void savePromptCancelledGoesOn();

    // The last three slots share instance() and must stay declared after every test that expects
    // untranslated texts.
    void textsWithTranslator();
    void snapShotRefusesOverlap();
    void snapShotReportsLater();

private:
    void startCapture();

    // Created once, never deleted, and kept shown for all tests so every grab contains its
    // colours.
    PatternWindow *pattern = nullptr;
    ScreenShotDlg *dialog = nullptr;
};

void tst_ScreenShotDlg::initTestCase()
{
    pattern = new PatternWindow;
    pattern->show();
    QVERIFY(QTest::qWaitForWindowExposed(pattern));
}

void tst_ScreenShotDlg::textsWithoutTranslator()
{
    ScreenShotDlg plain;
    QCOMPARE(plain.informationFormat(),
        QStringLiteral(" Current RGB:\n (%1,%2,%3)\n\n Region:\n (%4,%5)"));
    QCOMPARE(plain.toolButtonComplete->toolTip(), QStringLiteral("Complete"));
    QCOMPARE(plain.windowTitle(), QStringLiteral("ScreenShotDlg"));
    QVERIFY(plain.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(plain.labelSize->isHidden());
    QVERIFY(plain.widgetButtons->isHidden());
    QVERIFY(plain.labelShot->isHidden());
    QCOMPARE(plain.toolButtonSave->icon().pixmap(18, 18).size(), QSize(18, 18));
    QCOMPARE(plain.toolButtonComplete->iconSize(), QSize(53, 18));
}

void tst_ScreenShotDlg::init()
{
    // A new dialog rather than instance(), so no translator is installed and no state carries over
    // between tests.
    dialog = new ScreenShotDlg;
}

void tst_ScreenShotDlg::cleanup()
{
    // Rejecting first ends a running capture, which is what gives back its override cursor before
    // the check below.
    if (dialog->isVisible())
        dialog->reject();
    delete dialog;
    dialog = nullptr;
    // Every capture leaves the cursor as it found it.
    QCOMPARE(overrideDepth(), 0);
}

void tst_ScreenShotDlg::startCapture()
{
    QCursor::setPos(400, 300);
    // prepareShot() sets the arrow override and resets the readout at once, but the dialog only
    // shows later, hence the wait below.
    dialog->prepareShot();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(overrideShape(), Qt::ArrowCursor);
    QCOMPARE(dialog->labelSize->text(),
        dialog->informationFormat().arg(255).arg(255).arg(255).arg(-1).arg(-1));
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->geometry(), QRect(QPoint(0, 0), screenSize()));
}

void tst_ScreenShotDlg::grabIsDarkenedByHalf()
{
    startCapture();
    const QImage bright = dialog->desktop().toImage();
    const QImage dark = dialog->darkDesktop().toImage();
    QCOMPARE(bright.size(), screenSize());
    QCOMPARE(dark.size(), screenSize());
    for (const QPoint &p : {QPoint(0, 0), QPoint(255, 3), QPoint(301, 277), QPoint(799, 599)}) {
        QCOMPARE(bright.pixelColor(p), patternColour(p.x(), p.y()));
        QCOMPARE(dark.pixelColor(p), halved(patternColour(p.x(), p.y())));
        // Halving the channels leaves the alpha fully opaque.
        QCOMPARE(dark.pixelColor(p).alpha(), 255);
    }
    // Before any selection the window background is the darkened grab itself.
    QCOMPARE(
        dialog->palette().brush(dialog->backgroundRole()).texture().toImage().pixelColor(301, 277),
        halved(patternColour(301, 277)));
}

// A press without a drag selects the pixel under the pointer; until the
// release the readout says (-1,-1).
void tst_ScreenShotDlg::clickWithoutDragSelectsOnePixel()
{
    startCapture();
    // A press without a move already shows the readout, with the colour under the pressed pixel.
    press(dialog, QPoint(50, 60));
    QVERIFY(dialog->labelSize->isVisible());
    const QColor c = patternColour(50, 60);
    QCOMPARE(dialog->labelSize->text(),
        dialog->informationFormat().arg(c.red()).arg(c.green()).arg(c.blue()).arg(-1).arg(-1));
    QVERIFY(!dialog->hasSelectedRect());
    release(dialog, QPoint(50, 60));
    QVERIFY(dialog->hasSelectedRect());
    // The release turns the bare press into a 1 x 1 selection at the pressed pixel.
    QCOMPARE(dialog->selectedRect(), QRect(50, 60, 1, 1));
    QVERIFY(dialog->widgetButtons->isVisible());
}

void tst_ScreenShotDlg::dragShowsSelectionBright()
{
    startCapture();
    press(dialog, QPoint(200, 150));
    moveTo(dialog, QPoint(100, 100));
    // Drawn up and to the left: the rectangle spans both points.
    QCOMPARE(dialog->selectedRect(), span(100, 100, 200, 150));
    QVERIFY(dialog->labelShot->isVisible());
    // While drawing, labelShot covers exactly the selected rectangle.
    QCOMPARE(dialog->labelShot->geometry(), span(100, 100, 200, 150));
    const QImage shot = dialog->labelShot->pixmap()->toImage();
    // Its pixmap has the outline on its border pixels, so pixel (1, 1) shows screen pixel (101,
    // 101).
    QCOMPARE(shot.pixelColor(0, 0), outlineColour());
    QCOMPARE(shot.pixelColor(100, 50), outlineColour());
    QCOMPARE(shot.pixelColor(1, 1), patternColour(101, 101));
    // The region reads 101 x 51: 100..200 and 100..150 counted inclusively.
    QVERIFY(dialog->labelSize->text().endsWith("(101,51)"));
    // The readout sits above the selection, left-aligned.
    QCOMPARE(dialog->labelSize->pos(), QPoint(100, 100 - dialog->labelSize->height() - 5));

    release(dialog, QPoint(100, 100));
    QCOMPARE(dialog->selectedRect(), span(100, 100, 200, 150));
    // After the release labelShot hides and the selection is painted into the background instead.
    QVERIFY(!dialog->labelShot->isVisible());
    const QImage background = dialog->palette().brush(dialog->backgroundRole()).texture().toImage();
    // Bright inside, a red outline one pixel outside, dark beyond it.
    QCOMPARE(background.pixelColor(100, 120), patternColour(100, 120));
    QCOMPARE(background.pixelColor(200, 150), patternColour(200, 150));
    // The outline lies one pixel outside the selection, at x 99 and 201 and y 99 and 151.
    QCOMPARE(background.pixelColor(99, 120), outlineColour());
    QCOMPARE(background.pixelColor(201, 120), outlineColour());
    QCOMPARE(background.pixelColor(150, 99), outlineColour());
    QCOMPARE(background.pixelColor(150, 151), outlineColour());
    QCOMPARE(background.pixelColor(98, 120), halved(patternColour(98, 120)));
    QCOMPARE(background.pixelColor(150, 152), halved(patternColour(150, 152)));
}

void tst_ScreenShotDlg::cursorShapes()
{
    // One pointer position to hover over and the cursor shape it must produce.
    struct Case
    {
        const char *where;
        QPoint pos;
        Qt::CursorShape shape;
    };
    // The selection spans (100,100) to (200,150); edges and corners are two
    // pixels wide.
    const Case cases[] = {
        {"inside", {150, 125}, Qt::SizeAllCursor},
        {"one left of the left edge", {99, 125}, Qt::SizeHorCursor},
        {"two left of the left edge", {98, 125}, Qt::ArrowCursor},
        {"on the left edge", {100, 125}, Qt::SizeHorCursor},
        {"one right of the right edge", {201, 125}, Qt::SizeHorCursor},
        {"one above the top", {150, 99}, Qt::SizeVerCursor},
        {"on the bottom", {150, 150}, Qt::SizeVerCursor},
        {"two below the bottom", {150, 152}, Qt::ArrowCursor},
        {"top-left corner", {99, 99}, Qt::SizeFDiagCursor},
        {"top-left corner pixel", {100, 100}, Qt::SizeFDiagCursor},
        {"bottom-right corner", {201, 151}, Qt::SizeFDiagCursor},
        {"top-right corner", {201, 99}, Qt::SizeBDiagCursor},
        {"bottom-left corner", {99, 151}, Qt::SizeBDiagCursor},
        {"far away", {500, 400}, Qt::ArrowCursor},
    };
    startCapture();
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    for (const Case &c : cases) {
        // Hovering with no button held only updates the cursor shape.
        moveTo(dialog, c.pos, Qt::NoButton);
        QVERIFY2(overrideShape() == c.shape, c.where);
    }
}

void tst_ScreenShotDlg::movingStopsAtTheEdges()
{
    startCapture();
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    // The pointer hovers inside first, as a real pointer would before a press.
    moveTo(dialog, QPoint(150, 125), Qt::NoButton);
    press(dialog, QPoint(150, 125));
    // While the selection moves, labelShot shows it and the button bar hides.
    QVERIFY(dialog->labelShot->isVisible());
    QVERIFY(!dialog->widgetButtons->isVisible());
    moveTo(dialog, QPoint(160, 140));
    // The pointer moved by (10, 15), so the top-left goes from (100, 100) to (110, 115) and the
    // size stays 101 x 51.
    QCOMPARE(dialog->selectedRect(), QRect(110, 115, 101, 51));
    moveTo(dialog, QPoint(5000, -4000));
    // The move is clamped: the right edge stops at the last screen column and the top at row 0.
    QCOMPARE(dialog->selectedRect(), QRect(screenSize().width() - 101, 0, 101, 51));
    // The cursor keeps its shape while moving, whatever lies under it.
    QCOMPARE(overrideShape(), Qt::SizeAllCursor);
    release(dialog, QPoint(5000, -4000));
    QVERIFY(dialog->widgetButtons->isVisible());
    // Clamping never shrinks the selection.
    QCOMPARE(dialog->selectedRect().size(), QSize(101, 51));
}

// Dragging the right edge to the left: the right edge follows until the
// pointer is nearer the left edge, then the left edge follows.
void tst_ScreenShotDlg::resizingNeverFlipsAnEdgeDrag()
{
    startCapture();
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    moveTo(dialog, QPoint(201, 125), Qt::NoButton);
    QCOMPARE(overrideShape(), Qt::SizeHorCursor);
    press(dialog, QPoint(201, 125));
    // Dragging the right edge inwards to 160 only moves that edge.
    moveTo(dialog, QPoint(160, 125));
    QCOMPARE(dialog->selectedRect(), span(100, 100, 160, 150));
    moveTo(dialog, QPoint(130, 125));
    QCOMPARE(dialog->selectedRect(), span(100, 100, 130, 150));
    moveTo(dialog, QPoint(114, 125));
    // At 114 the pointer is 14 from the left edge and 16 from the right edge at 130, so the left
    // edge follows while the right stays.
    QCOMPARE(dialog->selectedRect(), span(114, 100, 130, 150));
    moveTo(dialog, QPoint(60, 125));
    // The left edge keeps following outwards to 60; the selection widens but is never turned over.
    QCOMPARE(dialog->selectedRect(), span(60, 100, 130, 150));
    release(dialog, QPoint(60, 125));
    QCOMPARE(dialog->selectedRect(), span(60, 100, 130, 150));
}

void tst_ScreenShotDlg::cornerDragFlips()
{
    startCapture();
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    moveTo(dialog, QPoint(99, 99), Qt::NoButton);
    press(dialog, QPoint(99, 99));
    // The top-left corner below the bottom edge: the rectangle flips.
    moveTo(dialog, QPoint(110, 170));
    // The top-left corner goes to (110, 170), below the bottom at 150: the old bottom becomes the
    // top, 170 the new bottom, and the right stays at 200.
    QCOMPARE(dialog->selectedRect(), span(110, 150, 200, 170));
    release(dialog, QPoint(110, 170));
    QCOMPARE(dialog->selectedRect(), span(110, 150, 200, 170));
}

// One selection per capture: a press away from it neither moves it nor
// starts a new one.
void tst_ScreenShotDlg::pressAwayFromSelectionDoesNothing()
{
    startCapture();
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    moveTo(dialog, QPoint(400, 400), Qt::NoButton);
    press(dialog, QPoint(400, 400));
    moveTo(dialog, QPoint(450, 450));
    release(dialog, QPoint(450, 450));
    // The selection is neither moved nor replaced.
    QCOMPARE(dialog->selectedRect(), span(100, 100, 200, 150));
}

void tst_ScreenShotDlg::magnifierBeforeFirstDrag()
{
    startCapture();
    const QSize screen = screenSize();
    QVERIFY(dialog->labelZoomIn->isVisible());
    // The magnifier shows before any selection, at a fixed 120 x 90.
    QCOMPARE(dialog->labelZoomIn->size(), QSize(120, 90));
    moveTo(dialog, QPoint(300, 200), Qt::NoButton);
    // It sits 15 pixels right of and 20 below the pointer: (300, 200) gives (315, 220).
    QCOMPARE(dialog->labelZoomIn->pos(), QPoint(315, 220));
    // Five pixels from the right edge: left of the pointer, its right edge
    // one pixel before it.
    moveTo(dialog, QPoint(screen.width() - 5, 200), Qt::NoButton);
    QCOMPARE(dialog->labelZoomIn->geometry().right(), screen.width() - 6);
    moveTo(dialog, QPoint(300, screen.height() - 5), Qt::NoButton);
    // Near the bottom it likewise moves above the pointer, ending one row before it.
    QCOMPARE(dialog->labelZoomIn->geometry().bottom(), screen.height() - 6);

    // Once a selection is drawn, right of the readout and top-aligned.
    press(dialog, QPoint(300, 300));
    moveTo(dialog, QPoint(350, 330));
    QCOMPARE(dialog->labelZoomIn->pos(),
        dialog->labelSize->pos() + QPoint(dialog->labelSize->width(), 0));
}

// At the origin the magnifier shows 9 black columns and 7 black rows before
// the first screen pixel; each pixel is 6 x 6 in the 120 x 90 label.
void tst_ScreenShotDlg::magnifierAtTheOriginShowsBlack()
{
    startCapture();
    // Called directly to render the magnifier for the top-left screen pixel.
    dialog->updateZoomInLabel(QPoint(0, 0));
    const QImage zoomed = dialog->labelZoomIn->pixmap()->toImage();
    QCOMPARE(zoomed.size(), QSize(120, 90));
    // The centre pixel of a 6 x 6 cell: column c spans x 6c to 6c + 5.
    const auto cell = [&zoomed](int column, int row) {
        return zoomed.pixelColor(column * 6 + 3, row * 6 + 3);
    };
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24
            && qAbs(a.blue() - b.blue()) < 24;
    };
    QVERIFY(near(cell(0, 0), Qt::black));
    QVERIFY(near(cell(8, 12), Qt::black));
    QVERIFY(near(cell(12, 6), Qt::black));
    // Cell (11, 9) is screen pixel (2, 2): 9 black columns plus 2, 7 black rows plus 2; cells (8,
    // 12) and (12, 6) lie in the last black column and row.
    QVERIFY(near(cell(11, 9), patternColour(2, 2)));
    // Likewise cell (19, 14) is screen pixel (9 + 10, 7 + 7) = (10, 7).
    QVERIFY(near(cell(19, 14), patternColour(10, 7)));
    // The cross-hair through the middle.
    QCOMPARE(zoomed.pixelColor(30, 45), QColor(111, 200, 202));
    QCOMPARE(zoomed.pixelColor(60, 20), QColor(111, 200, 202));
}

void tst_ScreenShotDlg::buttonBarPlacement_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QString>("where");
    const QSize s = screenSize();
    // With room below, the bar is right-aligned under the selection, 5 pixels down.
    QTest::newRow("room below") << span(300, 200, 400, 260) << "below";
    // Touching the bottom, it moves 5 pixels right of the selection, bottom-aligned.
    QTest::newRow("touching the bottom") << span(300, 400, 400, s.height() - 1) << "right";
    QTest::newRow("bottom and right edge")
        << span(s.width() - 100, 400, s.width() - 1, s.height() - 1) << "left";
    QTest::newRow("whole width at the bottom")
        << span(0, 400, s.width() - 1, s.height() - 1) << "inside";
}

void tst_ScreenShotDlg::buttonBarPlacement()
{
    QFETCH(QRect, selection);
    QFETCH(QString, where);
    startCapture();
    // A drag from corner to corner reproduces the inclusive rectangle exactly.
    drag(dialog, selection.topLeft(), selection.bottomRight());
    QCOMPARE(dialog->selectedRect(), selection);
    const QSize bar = dialog->widgetButtons->size();
    QPoint expected;
    if (where == "below")
        expected = QPoint(selection.right() - bar.width(), selection.bottom() + 5);
    else if (where == "right")
        expected = QPoint(selection.right() + 5, selection.bottom() - bar.height());
    else if (where == "left")
        expected = QPoint(selection.left() - bar.width() - 5, selection.bottom() - bar.height());
    else
        expected = QPoint(selection.right() - bar.width(), selection.bottom() - bar.height());
    QCOMPARE(dialog->widgetButtons->pos(), expected);
    QVERIFY(dialog->widgetButtons->isVisible());
}

void tst_ScreenShotDlg::doubleClickCopiesSelection()
{
    startCapture();
    QSignalSpy done(dialog, &ScreenShotDlg::screenShotDone);
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    moveTo(dialog, QPoint(150, 125), Qt::NoButton);
    press(dialog, QPoint(150, 125));
    release(dialog, QPoint(150, 125));
    // As Qt delivers it, the double-click event follows a press and release at the same point.
    mouse(dialog, QEvent::MouseButtonDblClick, QPoint(150, 125), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(done.count(), 1);
    QCOMPARE(cancelled.count(), 0);
    QVERIFY(!dialog->isVisible());
    QVERIFY(showsPattern(QGuiApplication::clipboard()->image(), span(100, 100, 200, 150)));
    // The double click's last release reaches a finished capture: it must
    // not leave a selection behind for the next one.
    release(dialog, QPoint(150, 125));
    QVERIFY(!dialog->hasSelectedRect());
    QVERIFY(!dialog->widgetButtons->isVisible());
    // Copying ends the dialog as accepted.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void tst_ScreenShotDlg::rightClickCancels()
{
    // Set before the capture to show that cancelling never touches the clipboard.
    QGuiApplication::clipboard()->setText("kept");
    startCapture();
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    drag(dialog, QPoint(100, 100), QPoint(200, 150));
    // A right press cancels at once, before its release.
    press(dialog, QPoint(150, 125), Qt::RightButton);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!dialog->isVisible());
    release(dialog, QPoint(150, 125), Qt::RightButton);
    // The trailing release after the cancel leaves no selection behind.
    QVERIFY(!dialog->hasSelectedRect());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void tst_ScreenShotDlg::escapeCancels()
{
    startCapture();
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!dialog->isVisible());
}

void tst_ScreenShotDlg::saveWritesFileAndCancels()
{
    // The name has no suffix, yet the file must be written as PNG.
    const QString file = QDir::tempPath() + "/region";
    QStringList asked;
    // The asker replaces the file prompt; this one records its caption, start path and filter and
    // answers with a fixed name.
    ScreenShotDlg::setSaveFileAsker(
        [&](QWidget *, const QString &caption, const QString &start, const QString &filter) {
            asked << caption << start << filter;
            return file;
        });
    startCapture();
    QSignalSpy done(dialog, &ScreenShotDlg::screenShotDone);
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    QGuiApplication::clipboard()->setText("kept");
    drag(dialog, QPoint(10, 20), QPoint(49, 39));
    dialog->toolButtonSave->click();
    // Cleared right after the click, so the lambda, which refers to locals, does not outlive this
    // test.
    ScreenShotDlg::setSaveFileAsker({});
    QCOMPARE(asked.value(0), QStringLiteral("Save Image"));
    QCOMPARE(asked.value(1),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/untitled");
    QCOMPARE(asked.value(2), QStringLiteral("PNG (*.png);;JPG(*.jpg *.jpeg)"));
    // Saving ends the capture as cancelled, not done, and leaves the clipboard alone.
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(done.count(), 0);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    // Written although the name carries no suffix.
    QVERIFY(showsPattern(QImage(file, "PNG"), span(10, 20, 49, 39)));

    // The next prompt starts in the folder of the last file.
    ScreenShotDlg::setSaveFileAsker(
        [&](QWidget *, const QString &, const QString &start, const QString &) {
            asked << start;
            // An empty name acts as a cancelled prompt, so this second save writes nothing.
            return QString();
        });
    startCapture();
    drag(dialog, QPoint(10, 20), QPoint(49, 39));
    dialog->toolButtonSave->click();
    ScreenShotDlg::setSaveFileAsker({});
    // The start path is the folder of the last saved file plus "/untitled".
    QCOMPARE(asked.last(), QDir::tempPath() + "/untitled");
}

void tst_ScreenShotDlg::savePromptCancelledGoesOn()
{
    ScreenShotDlg::setSaveFileAsker(
        [](QWidget *, const QString &, const QString &, const QString &) { return QString(); });
    startCapture();
    QSignalSpy cancelled(dialog, &ScreenShotDlg::screenShotCancelled);
    drag(dialog, QPoint(10, 20), QPoint(49, 39));
    dialog->toolButtonSave->click();
    ScreenShotDlg::setSaveFileAsker({});
    QCOMPARE(cancelled.count(), 0);
    // The capture goes on with its selection, so the user can still copy or save.
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->hasSelectedRect());
}

void tst_ScreenShotDlg::textsWithTranslator()
{
    ScreenShotDlg *shared = ScreenShotDlg::instance();
    // instance() hands back the same dialog on every call.
    QCOMPARE(ScreenShotDlg::instance(), shared);
    QCOMPARE(shared->informationFormat(),
        QStringLiteral(" 当前RGB:\n (%1,%2,%3)\n 区域大小:\n (%4,%5)"));
    QCOMPARE(shared->toolButtonComplete->toolTip(), QStringLiteral("完成截图"));
    QCOMPARE(shared->toolButtonCancel->toolTip(), QStringLiteral("取消"));
    QCOMPARE(shared->toolButtonSave->toolTip(), QStringLiteral("保存"));
    QCOMPARE(shared->windowTitle(), QStringLiteral("截图"));
    // The labelShot text stays untranslated.
    QCOMPARE(shared->labelShot->text(), QStringLiteral("Shot label"));
    QCOMPARE(
        QCoreApplication::translate("ScreenShotDlg", "Save Image"), QStringLiteral("保存图片"));
}

// A second request while a capture runs is ignored; once it has ended the
// next one works.
void tst_ScreenShotDlg::snapShotRefusesOverlap()
{
    SnapShot snap;
    ScreenShotDlg *shared = ScreenShotDlg::instance();
    QCursor::setPos(400, 300);
    snap.shot();
    // shot() marks the snapshot busy at once, before the dialog shows.
    QVERIFY(snap.isBusy());
    // Requests while busy change nothing, whether or not the dialog is already visible.
    snap.shot();
    QTRY_VERIFY(shared->isVisible());
    snap.shot();
    shared->reject();
    // Rejecting ends the capture synchronously and clears the busy state.
    QVERIFY(!snap.isBusy());
    // One capture, one override cursor, and it is gone again.
    QVERIFY(!QGuiApplication::overrideCursor());

    snap.shot();
    QTRY_VERIFY(shared->isVisible());
    shared->reject();
    QVERIFY(!snap.isBusy());
}

void tst_ScreenShotDlg::snapShotReportsLater()
{
    SnapShot snap;
    ScreenShotDlg *shared = ScreenShotDlg::instance();
    QSignalSpy shotted(&snap, &SnapShot::snapShotted);
    snap.shot();
    QTRY_VERIFY(shared->isVisible());
    drag(shared, QPoint(30, 40), QPoint(60, 70));
    shared->accept();
    // accept() clears the busy state at once, but snapShotted arrives later through the event
    // loop: first none, then one.
    QVERIFY(!snap.isBusy());
    QCOMPARE(shotted.count(), 0);
    QTRY_COMPARE(shotted.count(), 1);
    QVERIFY(showsPattern(QGuiApplication::clipboard()->image(), span(30, 40, 60, 70)));
}

QTEST_MAIN(tst_ScreenShotDlg)
#include "tst_screenshotdlg.moc"
