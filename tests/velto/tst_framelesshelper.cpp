/*
 * Tests NcFramelessHelper, which, once attached to a widget, turns mouse events on it into resize
 * cursors, window moves and edge resizes. A Fixture shows a frameless 200 x 100 widget at Start
 * and attaches a helper. It then sends hand-built mouse and hover events at offsets from the
 * widget's outer top-left corner, and the tests read the cursor shape or the frame geometry. The
 * border width is static and shared by every helper, so cleanup sets it back to 5 after each test.
 * Moves and resizes follow the pointer while the left button is held; with rubber bands they take
 * effect on release.
 */
#include "widgets/ncframelesshelper.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

const QRect Start(100, 100, 200, 100);

// A shown frameless widget with a helper attached, driven by hand-built
// mouse events at points given relative to the widget's top-left corner.
struct Fixture
{
    Fixture()
    {
        // Owned by the fixture so that a test can delete it early and check that the helper copes.
        widget = std::make_unique<QWidget>();
        // As the frameless dialogs do: no system frame from the first show.
        widget->setWindowFlags(Qt::FramelessWindowHint);
        widget->setGeometry(Start);
        widget->show();
        helper = std::make_unique<NcFramelessHelper>();
        helper->attachWidget(widget.get());
        // Set again after attaching, so each test starts exactly at Start whatever the attach did
        // to the window.
        widget->setGeometry(Start);
    }
    ~Fixture()
    {
        // Skipped when a test has already deleted the widget.
        if (widget)
            helper->detachWidget(widget.get());
    }

    // Offsets count from the current outer top-left corner, so they follow the widget after it
    // moves.
    QPoint global(QPoint offset) const { return widget->frameGeometry().topLeft() + offset; }
    void mouse(QEvent::Type type, const QPoint &globalPos, Qt::MouseButton button,
        Qt::MouseButtons buttons)
    {
        // The local position is derived from the global one so the two agree; the event is sent
        // synchronously.
        QMouseEvent event(
            type, widget->mapFromGlobal(globalPos), globalPos, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &event);
    }
    void press(const QPoint &g, Qt::MouseButton button = Qt::LeftButton)
    {
        // A press also carries its button in the set of held buttons.
        mouse(QEvent::MouseButtonPress, g, button, button);
    }
    // A move with the left button held, as during a drag.
    void drag(const QPoint &g) { mouse(QEvent::MouseMove, g, Qt::NoButton, Qt::LeftButton); }
    void release(const QPoint &g, Qt::MouseButton button = Qt::LeftButton)
    {
        // No buttons are left held after the release.
        mouse(QEvent::MouseButtonRelease, g, button, Qt::NoButton);
    }
    void hover(const QPoint &g)
    {
        const QPoint local = widget->mapFromGlobal(g);
        // A hover move whose old position equals its new one.
        QHoverEvent event(QEvent::HoverMove, local, local);
        QCoreApplication::sendEvent(widget.get(), &event);
    }
    // Returned as int so it compares with the int cursor column in bands_data.
    int cursor() const { return int(widget->cursor().shape()); }

    std::unique_ptr<QWidget> widget;
    std::unique_ptr<NcFramelessHelper> helper;
};

} // namespace

class tst_FramelessHelper : public QObject
{
    Q_OBJECT

private slots:
    // The border width is static, so a test that changes it would leak into later ones; 5 is the
    // width the other tests count on.
    void cleanup() { NcFramelessHelper::setBorderWidth(5); }

    void attachMakesFramelessOnce();
    void bands_data();
    void bands();
    void negativeBorderWidthIgnored();
    void noResizeCursorWhenMaximized();
    void leftDragMoves();
    void resizeFromBands_data();
    void resizeFromBands();
    void minimumSizeHoldsTheMovedEdge();
    void resizeDisabledMovesInstead();
    void rubberBandAppliesOnRelease();
    void destroyedWidgetIsDropped();
};

void tst_FramelessHelper::attachMakesFramelessOnce()
{
    Fixture f;
    QVERIFY(f.widget->isVisible());
    // Masking off the window type leaves only the hint flags; attaching adds CustomizeWindowHint
    // to FramelessWindowHint.
    QCOMPARE(f.widget->windowFlags() & ~Qt::WindowType_Mask,
        Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    // Hover events and tracked moves without a button are what the cursor tests rely on.
    QVERIFY(f.widget->testAttribute(Qt::WA_Hover));
    QVERIFY(f.widget->hasMouseTracking());

    // A second attach adds nothing, so one detach ends the service.
    f.helper->attachWidget(f.widget.get());
    f.helper->detachWidget(f.widget.get());
    // Offset (50, 50) is outside every band, so while attached this drag would move the widget.
    f.press(f.global({50, 50}));
    f.drag(f.global({80, 70}));
    QCOMPARE(f.widget->geometry(), Start);
    f.helper->detachWidget(f.widget.get());
}

void tst_FramelessHelper::bands_data()
{
    QTest::addColumn<int>("border");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<int>("cursor");
    const int none = Qt::ArrowCursor;
    const int hor = Qt::SizeHorCursor;
    const int ver = Qt::SizeVerCursor;
    const int fdiag = Qt::SizeFDiagCursor;
    const int bdiag = Qt::SizeBDiagCursor;
    // At width 5 each band is six pixels: the left one covers offsets 0-5,
    // the right one W-5 to W (one beyond the last column).
    QTest::newRow("left band, sixth column") << 5 << QPoint(5, 50) << hor;
    QTest::newRow("inside, seventh column") << 5 << QPoint(6, 50) << none;
    QTest::newRow("sixth column from the right") << 5 << QPoint(194, 50) << none;
    // 195 = 200 - 5 is the first column of the right band; 194 is still inside.
    QTest::newRow("fifth column from the right") << 5 << QPoint(195, 50) << hor;
    // Offset 200 is one past the last column, 199, and still counts as right band.
    QTest::newRow("one beyond the right") << 5 << QPoint(200, 50) << hor;
    QTest::newRow("top band") << 5 << QPoint(100, 5) << ver;
    QTest::newRow("below the top band") << 5 << QPoint(100, 6) << none;
    QTest::newRow("above the bottom band") << 5 << QPoint(100, 94) << none;
    // 95 = 100 - 5 is the first row of the bottom band.
    QTest::newRow("bottom band") << 5 << QPoint(100, 95) << ver;
    QTest::newRow("top-left") << 5 << QPoint(0, 0) << fdiag;
    // One past both the last column and the last row, where the right and bottom bands meet,
    // giving the down-right diagonal.
    QTest::newRow("bottom-right") << 5 << QPoint(200, 100) << fdiag;
    // Inside both the top and the right bands, giving the other diagonal.
    QTest::newRow("top-right") << 5 << QPoint(197, 3) << bdiag;
    QTest::newRow("bottom-left") << 5 << QPoint(3, 97) << bdiag;
    // Width 0 leaves one-pixel bands, at offset 0 on the left and at offset W (200) on the right.
    QTest::newRow("width 0, first column") << 0 << QPoint(0, 50) << hor;
    QTest::newRow("width 0, second column") << 0 << QPoint(1, 50) << none;
    QTest::newRow("width 0, last column") << 0 << QPoint(199, 50) << none;
    QTest::newRow("width 0, beyond") << 0 << QPoint(200, 50) << hor;
}

// Hovering (hover events) and moving without a button (mouse events) give
// the same cursors.
void tst_FramelessHelper::bands()
{
    QFETCH(int, border);
    QFETCH(QPoint, offset);
    QFETCH(int, cursor);
    NcFramelessHelper::setBorderWidth(border);
    {
        Fixture f;
        f.mouse(QEvent::MouseMove, f.global(offset), Qt::NoButton, Qt::NoButton);
        QCOMPARE(f.cursor(), cursor);
        // Back inside clears what the helper set.
        f.mouse(QEvent::MouseMove, f.global({100, 50}), Qt::NoButton, Qt::NoButton);
        QCOMPARE(f.cursor(), int(Qt::ArrowCursor));
    }
    {
        // A fresh fixture for the hover half, so the cursor left by the first half cannot carry
        // over.
        Fixture f;
        f.hover(f.global(offset));
        QCOMPARE(f.cursor(), cursor);
    }
}

void tst_FramelessHelper::negativeBorderWidthIgnored()
{
    // A negative width is dropped and the previous 3 is kept; 0 is accepted.
    NcFramelessHelper::setBorderWidth(3);
    NcFramelessHelper::setBorderWidth(-1);
    QCOMPARE(NcFramelessHelper::borderWidth(), 3);
    NcFramelessHelper::setBorderWidth(0);
    QCOMPARE(NcFramelessHelper::borderWidth(), 0);
}

void tst_FramelessHelper::noResizeCursorWhenMaximized()
{
    Fixture f;
    // Column 2 is in the left band.
    f.hover(f.global({2, 50}));
    QCOMPARE(f.cursor(), int(Qt::SizeHorCursor));
    f.widget->setWindowState(Qt::WindowMaximized);
    QVERIFY(f.widget->isMaximized());
    // The same left-band offset, now taken from the maximized geometry, gives no resize cursor.
    f.hover(f.global({2, 50}));
    QCOMPARE(f.cursor(), int(Qt::ArrowCursor));
    f.widget->setWindowState(Qt::WindowFullScreen);
    f.hover(f.global({2, 50}));
    QCOMPARE(f.cursor(), int(Qt::ArrowCursor));
}

void tst_FramelessHelper::leftDragMoves()
{
    Fixture f;
    const QPoint grab = f.global({50, 40});
    f.press(grab);
    f.drag(grab + QPoint(30, 20));
    // The frame moves by the pointer's offset from the press point.
    QCOMPARE(f.widget->frameGeometry(), Start.translated(30, 20));
    f.drag(grab + QPoint(-40, 5));
    // Measured from the press point again, not from the previous move, so the widget ends up at
    // -40, 5 from Start.
    QCOMPARE(f.widget->frameGeometry(), Start.translated(-40, 5));
    f.release(grab + QPoint(-40, 5));

    // Other buttons drag nothing; nor does a move after the release.
    const QRect placed = f.widget->frameGeometry();
    // A move with the left button marked as held but with no press before it.
    f.drag(f.global({90, 90}));
    f.press(f.global({50, 40}), Qt::RightButton);
    f.mouse(QEvent::MouseMove, f.global({90, 90}), Qt::NoButton, Qt::RightButton);
    QCOMPARE(f.widget->frameGeometry(), placed);
}

void tst_FramelessHelper::resizeFromBands_data()
{
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QPoint>("dragTo");
    QTest::addColumn<QRect>("result");
    // Edges are inclusive: the right edge dragged to x becomes the last column.
    QTest::newRow("right") << QPoint(198, 50) << QPoint(259, 10) << QRect(100, 100, 260, 100);
    // Left edge to 100 - 20 = 80 while the right edge stays at 299, so the width is 220.
    QTest::newRow("left") << QPoint(2, 50) << QPoint(-20, 80) << QRect(80, 100, 220, 100);
    // Bottom edge to row 100 + 149 = 249, giving a height of 150.
    QTest::newRow("bottom") << QPoint(100, 98) << QPoint(0, 149) << QRect(100, 100, 200, 150);
    // Top edge to 130 while the bottom stays at 199, giving a height of 70.
    QTest::newRow("top") << QPoint(100, 1) << QPoint(0, 30) << QRect(100, 130, 200, 70);
    QTest::newRow("bottom-right") << QPoint(199, 99) << QPoint(249, 119)
                                  << QRect(100, 100, 250, 120);
    QTest::newRow("top-left") << QPoint(1, 1) << QPoint(-10, -20) << QRect(90, 80, 210, 120);
    // Right edge to 319 (width 220) and top edge to 110 (height 90) in one drag.
    QTest::newRow("top-right") << QPoint(199, 1) << QPoint(219, 10) << QRect(100, 110, 220, 90);
    // Left edge to 110 (width 190) and bottom edge to 209 (height 110).
    QTest::newRow("bottom-left") << QPoint(1, 99) << QPoint(10, 109) << QRect(110, 100, 190, 110);
}

void tst_FramelessHelper::resizeFromBands()
{
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, dragTo);
    QFETCH(QRect, result);
    Fixture f;
    // The starting corner is taken once, so dragTo stays fixed even after the left or top edge
    // moves.
    const QPoint origin = f.global({0, 0});
    f.press(origin + pressAt);
    f.drag(origin + dragTo);
    QCOMPARE(f.widget->frameGeometry(), result);
    f.release(origin + dragTo);
    // Release keeps the geometry reached during the drag.
    QCOMPARE(f.widget->frameGeometry(), result);
}

// The edge that moved stops at the last size the minimum allows, and an edge
// dragged past the opposite one changes nothing.
void tst_FramelessHelper::minimumSizeHoldsTheMovedEdge()
{
    Fixture f;
    f.widget->setMinimumSize(150, 60);
    const QPoint origin = f.global({0, 0});
    f.press(origin + QPoint(2, 50));
    f.drag(origin + QPoint(30, 50));
    // Left edge dragged to 130: width 300 - 130 = 170, above the minimum of 150.
    QCOMPARE(f.widget->frameGeometry(), QRect(130, 100, 170, 100));
    f.drag(origin + QPoint(60, 50));
    // At 160 the width would be 140 < 150, so the move is refused and the last accepted rectangle
    // stays, rather than a clamped width of 150.
    QCOMPARE(f.widget->frameGeometry(), QRect(130, 100, 170, 100));
    f.drag(origin + QPoint(250, 50));
    // Past the opposite edge, so this move is refused as well.
    QCOMPARE(f.widget->frameGeometry(), QRect(130, 100, 170, 100));
    f.release(origin + QPoint(250, 50));

    // Pressed in the bottom band of the moved widget; row 140 would leave a height of 41 < 60, so
    // nothing changes.
    f.press(f.global({100, 98}));
    f.drag(origin + QPoint(100, 40));
    QCOMPARE(f.widget->frameGeometry(), QRect(130, 100, 170, 100));
}

void tst_FramelessHelper::resizeDisabledMovesInstead()
{
    Fixture f;
    // With resizing off, a press in the right band starts a move instead.
    f.helper->setResizeEnabled(false);
    QVERIFY(!f.helper->isResizeEnabled());
    const QPoint grab = f.global({198, 50});
    f.press(grab);
    f.drag(grab + QPoint(40, 0));
    QCOMPARE(f.widget->frameGeometry(), Start.translated(40, 0));
    f.release(grab + QPoint(40, 0));
    // And no resize cursors either.
    f.hover(f.global({2, 50}));
    QCOMPARE(f.cursor(), int(Qt::ArrowCursor));

    // With moving also off, a drag from inside changes nothing.
    f.helper->setMoveEnabled(false);
    f.press(f.global({50, 50}));
    f.drag(f.global({90, 90}));
    QCOMPARE(f.widget->frameGeometry(), Start.translated(40, 0));
}

// With rubber bands the widget stays put during the drag and takes the
// band's rectangle on release.
void tst_FramelessHelper::rubberBandAppliesOnRelease()
{
    Fixture f;
    f.helper->setRubberBandOnMove(true);
    const QPoint grab = f.global({50, 50});
    f.press(grab);
    // Only the band follows the drag; the widget has not moved yet.
    f.drag(grab + QPoint(25, 35));
    QCOMPARE(f.widget->frameGeometry(), Start);
    f.release(grab + QPoint(25, 35));
    // Release applies the band's rectangle.
    QCOMPARE(f.widget->frameGeometry(), Start.translated(25, 35));

    f.helper->setRubberBandOnMove(false);
    f.helper->setRubberBandOnResize(true);
    const QRect moved = f.widget->frameGeometry();
    // Offset 198 lies in the right band of the moved widget.
    const QPoint edge = f.global({198, 50});
    f.press(edge);
    // The pointer ends at offset 229, which becomes the last column, giving a width of 230: 30
    // more rather than 31.
    f.drag(edge + QPoint(31, 0));
    QCOMPARE(f.widget->frameGeometry(), moved);
    // A move without a band press does not use the band.
    f.release(edge + QPoint(31, 0));
    QCOMPARE(f.widget->frameGeometry(), moved.adjusted(0, 0, 30, 0));
    // Rubber band on move is off now, so this move is live: 10 pixels to the right.
    f.press(f.global({50, 50}));
    f.drag(f.global({60, 50}));
    QCOMPARE(f.widget->frameGeometry(), moved.adjusted(0, 0, 30, 0).translated(10, 0));
    f.release(f.global({60, 50}));
}

// A widget deleted while still attached leaves no dangling state.
void tst_FramelessHelper::destroyedWidgetIsDropped()
{
    Fixture f;
    f.helper->setRubberBandOnMove(true);
    // A second widget attached to the same helper, then deleted while still attached.
    auto second = std::make_unique<QWidget>();
    f.helper->attachWidget(second.get());
    second.reset();
    // Deleting the fixture's widget makes ~Fixture skip its detach.
    f.widget.reset();
    // Toggled after both widgets are gone, so the helper must not reach either of them.
    f.helper->setRubberBandOnMove(false);
    f.helper.reset();
}

// QApplication-based main, needed for widgets and cursors.
QTEST_MAIN(tst_FramelessHelper)
#include "tst_framelesshelper.moc"
