/*
 * Tests how FramelessDialog cuts a skin picture into border, corner, title-bar and centre pieces
 * and stretches them to the dialog's size. It paints a picture in which every piece has its own
 * colour, then reads pixels of the grabbed dialog. Other tests cover the window mask built from
 * transparent pixels, the cached background and its key, title-bar double-clicks that maximize to
 * the screen's available area, and the layout margins that the skin sizes add. Maximized, the
 * dialog draws only the pieces inside the border band and drops the border from its margins.
 */
#include "widgets/framelessdialog.h"

#include <QBitmap>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The message-box skin's numbers: border 3, all radii 2, a 40-row top bar.
const int MessageBoxSizes[FramelessDialog::BorderSizeCount] = {3, 2, 2, 2, 2, 40, 0, 0, 0};

// One colour per piece of a 100 x 100 picture cut by MessageBoxSizes, so that
// every pixel of the painted dialog tells which piece it came from.
const QColor Left(200, 0, 0);
const QColor Right(0, 200, 0);
const QColor Top(0, 0, 200);
const QColor Bottom(200, 200, 0);
const QColor TopLeft(200, 0, 200);
const QColor TopRight(0, 200, 200);
const QColor BottomLeft(100, 50, 0);
const QColor BottomRight(0, 50, 100);
const QColor TitleBar(250, 150, 50);
const QColor Centre(240, 240, 240);

QPixmap bandedPicture()
{
    // ARGB32 keeps the alpha of the see-through corner; the ten fills together cover every pixel,
    // so no unset pixel survives.
    QImage image(100, 100, QImage::Format_ARGB32);
    QPainter painter(&image);
    const auto fill = [&painter](int x0, int x1, int y0, int y1, const QColor &colour) {
        // A QRect built from two points includes both, so fill(0, 4, ...) paints five columns.
        painter.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), colour);
    };
    // Each corner is 5 x 5: the border of 3 plus the radius of 2.
    fill(0, 4, 0, 4, TopLeft);
    fill(5, 94, 0, 4, Top);
    fill(95, 99, 0, 4, TopRight);
    // The side bands are three columns wide, the border size, so the title bar and the centre
    // start at column 3.
    fill(0, 2, 5, 94, Left);
    fill(97, 99, 5, 94, Right);
    // Rows 5 to 44 are the 40 title-bar rows, and the centre takes the rest down to row 94.
    fill(3, 96, 5, 44, TitleBar);
    fill(3, 96, 45, 94, Centre);
    fill(0, 4, 95, 99, BottomLeft);
    fill(5, 94, 95, 99, Bottom);
    fill(95, 99, 95, 99, BottomRight);
    painter.end();
    // A see-through corner pixel, as a rounded shadow has.
    image.setPixelColor(0, 0, Qt::transparent);
    return QPixmap::fromImage(image);
}

// An empty onSkinChanged, so only FramelessDialog's own painting and margin work is exercised.
class Dialog : public FramelessDialog
{
public:
    void onSkinChanged() override {}
};

// Size of the primary screen's available area, which the maximized dialog takes.
QSize availableSize()
{
    return QGuiApplication::primaryScreen()->availableGeometry().size();
}

void doubleClick(QWidget *widget, const QPoint &pos)
{
    // Sent straight to the widget, so it is handled before sendEvent returns.
    QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class tst_FramelessDialog : public QObject
{
    Q_OBJECT

private slots:
    void piecesLandAtTheirPlaces_data();
    void piecesLandAtTheirPlaces();
    void maskFollowsTransparency();
    void fullAvailableSizeDropsTheBorder();
    void noBorderAndNoRadii();
    void cacheIsRebuiltOnlyOnNewSize();
    void firstZeroWidthResizeCreatesNoCache();
    void nullPictureKeepsTheLook();
    void doubleClickInTitleBandMaximizes();
    void notResizableNeverMaximizes();
    void marginsFollowBorderAndMaximizing();
};

void tst_FramelessDialog::piecesLandAtTheirPlaces_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QColor>("colour");
    // A 340 x 200 dialog: a 3-pixel band all round, 5 x 5 corners, the title
    // bar on rows 5 to 44, the centre on rows 45 to 194 and columns 3 to 336.
    QTest::newRow("left band") << QPoint(1, 100) << Left;
    // Column 2 is the last of the three band columns; column 3 already belongs to the centre.
    QTest::newRow("left band, last column") << QPoint(2, 100) << Left;
    // 337 = 340 - 3, the first column of the right band.
    QTest::newRow("right band") << QPoint(337, 100) << Right;
    QTest::newRow("top band") << QPoint(170, 1) << Top;
    QTest::newRow("bottom band") << QPoint(170, 198) << Bottom;
    QTest::newRow("top-left corner") << QPoint(4, 4) << TopLeft;
    // 335 = 340 - 5, the first column of the 5-wide top-right corner, on the top row.
    QTest::newRow("top-right corner") << QPoint(335, 0) << TopRight;
    QTest::newRow("bottom-left corner") << QPoint(4, 195) << BottomLeft;
    QTest::newRow("bottom-right corner") << QPoint(339, 199) << BottomRight;
    QTest::newRow("title bar, first row") << QPoint(170, 5) << TitleBar;
    // 5 + 40 - 1 = 44, the last title-bar row.
    QTest::newRow("title bar, last row") << QPoint(170, 44) << TitleBar;
    QTest::newRow("title bar beside the corner") << QPoint(3, 5) << TitleBar;
    QTest::newRow("centre, first row") << QPoint(170, 45) << Centre;
    // The bottom corners and the bottom bar take rows 195 to 199, so the centre ends at row 194.
    QTest::newRow("centre, last row") << QPoint(170, 194) << Centre;
    QTest::newRow("centre, first column") << QPoint(3, 120) << Centre;
    QTest::newRow("centre, last column") << QPoint(336, 120) << Centre;
}

void tst_FramelessDialog::piecesLandAtTheirPlaces()
{
    QFETCH(QPoint, pos);
    QFETCH(QColor, colour);
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.resize(340, 200);
    dialog.show();
    // Waits for the window to be exposed so that grab returns the painted background.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage painted = dialog.grab().toImage();
    // The grab is exactly the widget's size, so pixel positions map one to one.
    QCOMPARE(painted.size(), QSize(340, 200));
    QCOMPARE(painted.pixelColor(pos), colour);
}

void tst_FramelessDialog::maskFollowsTransparency()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.resize(340, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRegion mask = dialog.mask();
    // The picture's see-through pixel lands on the dialog's corner and is left out of the mask;
    // its opaque neighbour and the far corner stay in.
    QVERIFY(!mask.contains(QPoint(0, 0)));
    QVERIFY(mask.contains(QPoint(1, 0)));
    QVERIFY(mask.contains(QPoint(339, 199)));
    QVERIFY(mask.contains(QPoint(170, 100)));
}

// Whether or not it got there by maximizing, a dialog of exactly the
// available size is drawn with the inner pieces and no border band.
void tst_FramelessDialog::fullAvailableSizeDropsTheBorder()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    const QSize full = availableSize();
    dialog.resize(full);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage painted = dialog.grab().toImage();
    QCOMPARE(painted.size(), full);
    // The inner corner (2 x 2) sits at the origin; the title bar starts on
    // row 2 at column 0; the centre reaches the left and right edges.
    QCOMPARE(painted.pixelColor(1, 1), TopLeft);
    QCOMPARE(painted.pixelColor(0, 2), TitleBar);
    // The title bar starts on row 2 and has 40 rows, so row 41 is its last.
    QCOMPARE(painted.pixelColor(full.width() / 2, 41), TitleBar);
    QCOMPARE(painted.pixelColor(0, 100), Centre);
    QCOMPARE(painted.pixelColor(full.width() - 1, 100), Centre);
    // The bottom inner corner takes the last two rows, so row height - 3 is still centre.
    QCOMPARE(painted.pixelColor(full.width() / 2, full.height() - 3), Centre);
    QCOMPARE(painted.pixelColor(full.width() - 1, full.height() - 1), BottomRight);
}

// Without a border band and without radii, the bars and the centre fill the
// dialog from its edges.
void tst_FramelessDialog::noBorderAndNoRadii()
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Centre);
    // The temporary painter ends with this statement, before the image is turned into a pixmap.
    QPainter(&image).fillRect(0, 0, 40, 10, TitleBar);
    // Border and radii of 0 and a 10-row title bar, matching the 10 rows painted above.
    const int sizes[FramelessDialog::BorderSizeCount] = {0, 0, 0, 0, 0, 10, 0, 0, 0};
    Dialog dialog;
    dialog.setBorderImage(QPixmap::fromImage(image), sizes);
    dialog.resize(200, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage painted = dialog.grab().toImage();
    QCOMPARE(painted.pixelColor(0, 0), TitleBar);
    // Row 9 is the tenth and last title row, and it reaches the right edge at column 199.
    QCOMPARE(painted.pixelColor(199, 9), TitleBar);
    QCOMPARE(painted.pixelColor(0, 10), Centre);
    QCOMPARE(painted.pixelColor(199, 99), Centre);
    // The picture has no transparent pixel, so the mask includes the corner.
    QVERIFY(dialog.mask().contains(QPoint(0, 0)));
}

void tst_FramelessDialog::cacheIsRebuiltOnlyOnNewSize()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.resize(340, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A key of 0 means there is no cached background.
    const qint64 first = dialog.backgroundCacheKey();
    QVERIFY(first != 0);

    // Old and new sizes are equal and the event is delivered directly, so the cache must be kept.
    QResizeEvent sameSize(QSize(340, 200), QSize(340, 200));
    QApplication::sendEvent(&dialog, &sameSize);
    QCOMPARE(dialog.backgroundCacheKey(), first);

    dialog.resize(300, 200);
    // Polled, because the resize of the shown dialog may reach the cache only once events are
    // processed.
    QTRY_VERIFY(dialog.backgroundCacheKey() != first);
    // Column 298 lies inside the right band (columns 297 to 299) at the new width of 300, so the
    // new cache fits the new size.
    QCOMPARE(dialog.grab().toImage().pixelColor(298, 100), Right);
}

void tst_FramelessDialog::firstZeroWidthResizeCreatesNoCache()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    // An old size of -1 x -1 marks a first resize; at width 0 no cache is made.
    QResizeEvent zeroWidth(QSize(0, 200), QSize(-1, -1));
    QApplication::sendEvent(&dialog, &zeroWidth);
    QCOMPARE(dialog.backgroundCacheKey(), qint64(0));
    // Ten columns are enough to get a cache.
    QResizeEvent usable(QSize(10, 200), QSize(0, 200));
    QApplication::sendEvent(&dialog, &usable);
    QVERIFY(dialog.backgroundCacheKey() != 0);
    // Back to nothing: the old cache goes and no empty one replaces it.
    QApplication::sendEvent(&dialog, &zeroWidth);
    QCOMPARE(dialog.backgroundCacheKey(), qint64(0));
}

void tst_FramelessDialog::nullPictureKeepsTheLook()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.resize(340, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A null picture with new sizes; the checks below expect the earlier skin still to be drawn.
    const int other[FramelessDialog::BorderSizeCount] = {9, 0, 0, 0, 0, 0, 0, 0, 0};
    dialog.setBorderImage(QPixmap(), other);
    // The new width forces a fresh background, so the pixels checked come from the kept skin and
    // not from a stale cache.
    dialog.resize(341, 200);
    QTRY_COMPARE(dialog.grab().toImage().pixelColor(170, 20), TitleBar);
    QCOMPARE(dialog.grab().toImage().pixelColor(1, 100), Left);
}

void tst_FramelessDialog::doubleClickInTitleBandMaximizes()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.setGeometry(40, 30, 340, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Read after showing, since the window system may adjust the requested geometry.
    const QRect normal = dialog.geometry();

    // Outside the title band (the border band, the centre): nothing.
    doubleClick(&dialog, QPoint(1, 20));
    doubleClick(&dialog, QPoint(170, 45));
    QVERIFY(!dialog.isMaximizedByTitle());

    // Row 44 is the last title-bar row.
    doubleClick(&dialog, QPoint(170, 44));
    QVERIFY(dialog.isMaximizedByTitle());
    QCOMPARE(dialog.geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    // Maximized, the centre reaches column 0 because the border band is no longer drawn.
    QTRY_COMPARE(dialog.grab().toImage().pixelColor(0, 100), Centre);

    // Maximized, the title bar covers rows 2 to 41, so row 3 lies in it; this double-click
    // restores the earlier geometry.
    doubleClick(&dialog, QPoint(170, 3));
    QVERIFY(!dialog.isMaximizedByTitle());
    QCOMPARE(dialog.geometry(), normal);
}

void tst_FramelessDialog::notResizableNeverMaximizes()
{
    Dialog dialog;
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    dialog.resize(340, 200);
    // Row 20 is inside the title bar, so only the resizable flag keeps this double-click from
    // maximizing.
    dialog.setResizable(false);
    doubleClick(&dialog, QPoint(170, 20));
    QVERIFY(!dialog.isMaximizedByTitle());
    dialog.setResizable(true);
    doubleClick(&dialog, QPoint(170, 20));
    // Follows the double-click; the dialog must end up not maximized.
    dialog.triggerMaximize();
    QVERIFY(!dialog.isMaximizedByTitle());
}

void tst_FramelessDialog::marginsFollowBorderAndMaximizing()
{
    Dialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    // Plain margins of 1, 2, 3 and 4; the skin adds its border of 3 on each side, giving (4, 5, 6,
    // 7).
    layout->setContentsMargins(1, 2, 3, 4);
    // Hands the dialog the layout whose own margins are the base that the skin adds to.
    dialog.setContentLayout(layout);
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    QCOMPARE(layout->contentsMargins(), QMargins(4, 5, 6, 7));
    // Extra margins add to the skinned ones: top 5 - 1 = 4 and right 6 - 1 = 5.
    dialog.setExtraMargins(QMargins(0, -1, -1, 0));
    QCOMPARE(layout->contentsMargins(), QMargins(4, 4, 5, 7));

    // Maximizing drops both the border and the extra margins, back to the layout's own values.
    dialog.triggerMaximize();
    QCOMPARE(layout->contentsMargins(), QMargins(1, 2, 3, 4));
    // A new skin while maximized keeps the plain margins.
    dialog.setBorderImage(bandedPicture(), MessageBoxSizes);
    QCOMPARE(layout->contentsMargins(), QMargins(1, 2, 3, 4));
    // Restoring brings the border and extra margins back, computed from the plain base rather than
    // added a second time.
    dialog.triggerMaximize();
    QCOMPARE(layout->contentsMargins(), QMargins(4, 4, 5, 7));
}

// Full QApplication main, needed for widgets and screens.
QTEST_MAIN(tst_FramelessDialog)
#include "tst_framelessdialog.moc"
