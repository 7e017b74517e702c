/*
 * Paints a frameless dialog entirely from one skin picture. setBorderImage stores the picture and
 * its nine sizes, and cutPieces slices it into corner, edge, bar and center pieces. On each change
 * of size, resizeEvent allocates a background pixmap of the new size, rebuildBackground paints the
 * pieces into it through paintBackground and takes the pixmap's transparency as the window mask,
 * and paintEvent only copies that cache. Dragging, edge resizing and the edge grab width belong to
 * an NcFramelessHelper, whose moving and resizing triggerMaximize switches off while the dialog
 * fills the available area.
 */
#include "framelessdialog.h"

#include "ncframelesshelper.h"
#include "stylepushbutton.h"
#include "themestager.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

// Rectangles are named by their first and last column and row, as the cut
// and drawing tables are written.
QRect span(int x0, int x1, int y0, int y1)
{
    // Both corners are inclusive, so span(0, 4, 0, 8) is 5 wide and 9 high; a last column before
    // the first gives an invalid rectangle, which the cut and draw lambdas skip.
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

QRect availableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // A null rectangle when there is no primary screen, so paintBackground then compares against a
    // 0 by 0 size.
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

FramelessDialog::FramelessDialog(QWidget *parent)
    : QDialog(parent)
    , helper(new NcFramelessHelper(this))
{
    // The helper makes the dialog a frameless window and handles dragging and edge resizing; with
    // both band settings off, moves and resizes change the dialog directly.
    helper->attachWidget(this);
    helper->setMoveEnabled(true);
    helper->setResizeEnabled(true);
    helper->setRubberBandOnMove(false);
    helper->setRubberBandOnResize(false);
    normalFrameGeometry = frameGeometry();
}

FramelessDialog::~FramelessDialog()
{
    // Detached first so the helper removes its event filter and destroyed connection before it is
    // deleted.
    helper->detachWidget(this);
    delete helper;
    delete background;
}

QMargins FramelessDialog::borderedMargins() const
{
    // Example: layout margins of 4 on each side, border width 5 and no extra margins give 9 on
    // each side.
    const int b = sizes[BorderWidth];
    return layoutMargins + QMargins(b, b, b, b) + extraMargins;
}

void FramelessDialog::setBorderImage(const QPixmap &picture, const int *sizes)
{
    // A picture that did not load keeps the previous look; storing it would
    // turn painting back to the plain default.
    if (picture.isNull())
        return;
    borderImage = picture;
    // The edge grab width is one process-wide value in the helper, so the skin applied last sets
    // it for every frameless window.
    NcFramelessHelper::setBorderWidth(sizes[BorderWidth]);
    // Copied, not referenced, because cutPieces writes normalized values back into these sizes.
    std::copy(sizes, sizes + BorderSizeCount, this->sizes);
    // Margins follow the border only if a layout was set beforehand; a layout set later keeps its
    // own margins until setExtraMargins or a maximize toggle applies them.
    if (contentLayout && this->sizes[BorderWidth] > 0)
        contentLayout->setContentsMargins(maximized ? layoutMargins : borderedMargins());
    cutPieces();
    // A new skin shows at once, not only after the next change of size.
    if (background) {
        rebuildBackground();
        update();
    }
}

void FramelessDialog::cutPieces()
{
    // References, because sizes that switch a part off are written back as 0, and the later spans
    // and paintBackground rely on those zeros.
    int &b = sizes[BorderWidth];
    int &rxT = sizes[TopRadiusX];
    int &ryT = sizes[TopRadiusY];
    int &rxB = sizes[BottomRadiusX];
    int &ryB = sizes[BottomRadiusY];
    int &tb = sizes[TopBarHeight];
    int &bb = sizes[BottomBarHeight];
    int &lb = sizes[LeftBarWidth];
    int &rb = sizes[RightBarWidth];
    const int W = borderImage.width();
    const int H = borderImage.height();
    // QPixmap::copy reads an empty rectangle as "the whole picture"; an empty
    // cut is an empty piece here.
    const auto cut = [this](
                         const QRect &r) { return r.isValid() ? borderImage.copy(r) : QPixmap(); };

    if (b > 0) {
        // Example with a 100 by 80 picture, b 5 and every radius 4: the left border is columns 0
        // to 4 and rows 9 to 70, the strip between the two corners.
        pieces[LeftBorder] = cut(span(0, b - 1, b + ryT, H - b - ryB - 1));
        pieces[RightBorder] = cut(span(W - b, W - 1, b + ryT, H - b - ryB - 1));
    } else {
        b = 0;
        pieces[LeftBorder] = pieces[RightBorder] = QPixmap();
    }

    if ((rxT > 0 && ryT > 0) || b > 0) {
        // Outer pieces include the border band and are drawn while the dialog shows its shadow;
        // Inner pieces start b pixels in and serve when it fills the available area. With b 5 and
        // radii 4, TopLeftOuter is 9 by 9 and TopLeftInner 4 by 4.
        pieces[TopLeftOuter] = cut(span(0, b + rxT - 1, 0, b + ryT - 1));
        pieces[TopLeftInner] = cut(span(b, b + rxT - 1, b, b + ryT - 1));
        pieces[TopRightOuter] = cut(span(W - rxT - b, W - 1, 0, b + ryT - 1));
        pieces[TopRightInner] = cut(span(W - rxT - b, W - b - 1, b, b + ryT - 1));
        // The top edge lies between the corners, columns 9 to 90 of a 100 wide picture, and is
        // later stretched to the dialog's width.
        pieces[TopOuter] = cut(span(b + rxT, W - rxT - b - 1, 0, b + ryT - 1));
        pieces[TopInner] = cut(span(b + rxT, W - rxT - b - 1, b, b + ryT - 1));
    } else {
        // Reached only with no border and a radius not positive, so both radii become 0 and the
        // top bar starts at the picture's first row.
        rxT = ryT = 0;
        pieces[TopLeftOuter] = pieces[TopRightOuter] = pieces[TopOuter] = QPixmap();
    }

    if ((rxB > 0 && ryB > 0) || b > 0) {
        pieces[BottomLeftOuter] = cut(span(0, b + rxB - 1, H - b - ryB, H - 1));
        pieces[BottomLeftInner] = cut(span(b, b + rxB - 1, H - b - ryB, H - b - 1));
        pieces[BottomRightOuter] = cut(span(W - rxB - b, W - 1, H - b - ryB, H - 1));
        pieces[BottomRightInner] = cut(span(W - rxB - b, W - b - 1, H - b - ryB, H - b - 1));
        pieces[BottomOuter] = cut(span(b + rxB, W - rxB - b - 1, H - b - ryB, H - 1));
        pieces[BottomInner] = cut(span(b + rxB, W - rxB - b - 1, H - b - ryB, H - b - 1));
    } else {
        rxB = ryB = 0;
        pieces[BottomLeftOuter] = pieces[BottomRightOuter] = pieces[BottomOuter] = QPixmap();
    }

    // Bars lie inside the border band, next to the rounded rows; the side bars get only the height
    // left between the top and bottom bars.
    if (tb > 0) {
        pieces[TopBar] = cut(span(b, W - b - 1, b + ryT, b + ryT + tb - 1));
    } else {
        tb = 0;
        pieces[TopBar] = QPixmap();
    }
    if (bb > 0) {
        pieces[BottomBar] = cut(span(b, W - b - 1, H - b - ryB - bb, H - b - ryB - 1));
    } else {
        bb = 0;
        pieces[BottomBar] = QPixmap();
    }
    if (lb > 0) {
        pieces[LeftBar] = cut(span(b, b + lb - 1, b + ryT + tb, H - b - ryB - bb - 1));
    } else {
        lb = 0;
        pieces[LeftBar] = QPixmap();
    }
    if (rb > 0) {
        pieces[RightBar] = cut(span(W - b - rb, W - b - 1, b + ryT + tb, H - b - ryB - bb - 1));
    } else {
        rb = 0;
        pieces[RightBar] = QPixmap();
    }
    // The center takes whatever the border, the rounded rows and the bars leave.
    pieces[Center] = cut(span(b + lb, W - b - rb - 1, b + ryT + tb, H - b - ryB - bb - 1));
}

void FramelessDialog::paintBackground(QPainter &painter, int w, int h) const
{
    const int rxT = sizes[TopRadiusX];
    const int ryT = sizes[TopRadiusY];
    const int rxB = sizes[BottomRadiusX];
    const int ryB = sizes[BottomRadiusY];
    const int tb = sizes[TopBarHeight];
    const int bb = sizes[BottomBarHeight];
    const int lb = sizes[LeftBarWidth];
    const int rb = sizes[RightBarWidth];
    // A dialog that fills the available area has no room for a shadow.
    const int a = QSize(w, h) == availableArea().size() ? 0 : sizes[BorderWidth];

    // A piece of matching size is copied as it is; any other size is stretched smoothly, ignoring
    // aspect. Corners are drawn at their own size and stay crisp, while edges, bars and center
    // stretch.
    const auto draw = [&painter](const QRect &target, const QPixmap &piece) {
        if (piece.isNull() || !target.isValid())
            return;
        if (piece.size() == target.size())
            painter.drawPixmap(target.topLeft(), piece);
        else
            painter.drawPixmap(target.topLeft(),
                piece.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    };

    if (a > 0) {
        draw(span(0, a - 1, a + ryT, h - a - ryB - 1), pieces[LeftBorder]);
        draw(span(w - a, w - 1, a + ryT, h - a - ryB - 1), pieces[RightBorder]);
    }
    if ((rxT > 0 && ryT > 0) || a > 0) {
        // With a at 0 the Inner pieces leave out the border band, so the rounded corners sit flush
        // with the available area.
        const QPixmap &left = pieces[a > 0 ? TopLeftOuter : TopLeftInner];
        const QPixmap &edge = pieces[a > 0 ? TopOuter : TopInner];
        const QPixmap &right = pieces[a > 0 ? TopRightOuter : TopRightInner];
        draw(QRect(QPoint(0, 0), left.size()), left);
        // Example: a 300 wide dialog with a 5 and top radius 4 stretches the 82 wide top edge over
        // columns 9 to 290, which is 282 pixels.
        draw(span(a + rxT, w - a - rxT - 1, 0, edge.height() - 1), edge);
        draw(QRect(QPoint(w - right.width(), 0), right.size()), right);
    }
    if ((rxB > 0 && ryB > 0) || a > 0) {
        const QPixmap &left = pieces[a > 0 ? BottomLeftOuter : BottomLeftInner];
        const QPixmap &edge = pieces[a > 0 ? BottomOuter : BottomInner];
        const QPixmap &right = pieces[a > 0 ? BottomRightOuter : BottomRightInner];
        // Bottom pieces are placed their own height up from the dialog's bottom row.
        draw(QRect(QPoint(0, h - left.height()), left.size()), left);
        draw(span(a + rxB, w - a - rxB - 1, h - edge.height(), h - 1), edge);
        draw(QRect(QPoint(w - right.width(), h - right.height()), right.size()), right);
    }
    if (tb > 0)
        draw(span(a, w - a - 1, a + ryT, a + ryT + tb - 1), pieces[TopBar]);
    if (bb > 0)
        draw(span(a, w - a - 1, h - a - ryB - bb, h - a - ryB - 1), pieces[BottomBar]);
    if (lb > 0)
        draw(span(a, a + lb - 1, a + ryT + tb, h - a - ryB - bb - 1), pieces[LeftBar]);
    if (rb > 0)
        draw(span(w - a - rb, w - a - 1, a + ryT + tb, h - a - ryB - bb - 1), pieces[RightBar]);
    draw(span(a + lb, w - a - rb - 1, a + ryT + tb, h - a - ryB - bb - 1), pieces[Center]);
}

void FramelessDialog::rebuildBackground()
{
    // Cleared first, because the pieces are drawn over the cache and old pixels would show through
    // their transparent parts.
    background->fill(Qt::transparent);
    {
        // The painter has its own scope so it is done with the pixmap before the mask is read from
        // it.
        QPainter painter(background);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        paintBackground(painter, background->width(), background->height());
    }
    // Without a picture the cache is all transparent; masking with it would
    // make the dialog vanish, so an unskinned dialog keeps no mask.
    if (borderImage.isNull())
        clearMask();
    else
        setMask(background->mask());
}

qint64 FramelessDialog::backgroundCacheKey() const
{
    return background ? background->cacheKey() : 0;
}

void FramelessDialog::setContentLayout(QLayout *layout)
{
    // A null layout is ignored. The layout's current margins become the base to which
    // borderedMargins adds the border and the extra margins.
    if (!layout)
        return;
    contentLayout = layout;
    layoutMargins = layout->contentsMargins();
}

void FramelessDialog::setExtraMargins(const QMargins &margins)
{
    extraMargins = margins;
    if (contentLayout)
        contentLayout->setContentsMargins(borderedMargins());
}

void FramelessDialog::setResizable(bool resizable)
{
    helper->setResizeEnabled(resizable);
    // Making the dialog resizable again does not allow maximizing again.
    if (!resizable)
        maximizeAllowed = false;
}

void FramelessDialog::triggerMaximize()
{
    if (!maximizeAllowed)
        return;
    if (!maximized) {
        // Checked only on the way in, since this function itself switches resizing off while the
        // dialog is maximized.
        if (!helper->isResizeEnabled())
            return;
        if (contentLayout)
            contentLayout->setContentsMargins(layoutMargins);
        // Saved so the second toggle puts the dialog back where it was.
        normalFrameGeometry = frameGeometry();
        // Filling the available area makes paintBackground drop the border band, and the helper
        // stops moving and resizing the dialog until it is restored.
        setGeometry(availableArea());
        maximized = true;
        helper->setMoveEnabled(false);
        helper->setResizeEnabled(false);
    } else {
        if (contentLayout)
            contentLayout->setContentsMargins(borderedMargins());
        setGeometry(normalFrameGeometry);
        maximized = false;
        helper->setMoveEnabled(true);
        helper->setResizeEnabled(true);
    }
}

void FramelessDialog::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int b = sizes[BorderWidth];
    // Example: border 5, top radius 4 and a 30 high top bar make rows 5 to 38 the title area,
    // between the border columns.
    const int titleBottom = b + sizes[TopRadiusY] + sizes[TopBarHeight] - 1;
    const QPoint pos = event->pos();
    if (maximizeAllowed && pos.x() >= b && pos.x() <= width() - b - 1 && pos.y() >= b
        && pos.y() <= titleBottom)
        triggerMaximize();
    // Passed on in every case, whether or not the double click toggled maximizing.
    QDialog::mouseDoubleClickEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent *event)
{
    // Without a skin, or before the first resize builds the cache, the dialog paints as a plain
    // QDialog.
    if (borderImage.isNull() || !background) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, *background);
}

void FramelessDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const QSize size = event->size();
    if (background) {
        // The same size keeps the existing cache and skips the rebuild.
        if (background->size() == size)
            return;
        delete background;
        background = nullptr;
    }
    // An empty size gets no cache, so painting falls back to the plain dialog until a real size
    // arrives.
    if (size.width() < 1 || size.height() < 1)
        return;
    background = new QPixmap(size);
    rebuildBackground();
}

void FramelessDialog::showEvent(QShowEvent *event)
{
    // Posted at low priority, so the update request is handled after the events already posted at
    // normal priority.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QDialog::showEvent(event);
}

bool FramelessDialog::applyDialogSkin(
    const QString &dialogKey, StylePushButton *closeButton, const QString &closeToolTip)
{
    // An invalid skin returns before anything is changed.
    const _WidgetSkin skin = ThemeStager::instance()->widgetSkin(dialogKey);
    if (!skin.valid)
        return false;
    const _Background bg = skin.backgrounds.value(QStringLiteral("bg"));
    const int borderSizes[BorderSizeCount] = {bg.borderwidth, bg.topRadiusX, bg.topRadiusY,
        bg.bottomRadiusX, bg.bottomRadiusY, bg.topBarHeight, bg.bottomBarHeight, bg.leftBarWidth,
        bg.rightBarWidth};
    // A picture file that fails to load leaves the border look unchanged, yet the close button is
    // still set and true is returned.
    setBorderImage(QPixmap(bg.file), borderSizes);
    const _StateImages close = skin.stylePushButton.value(QStringLiteral("titleCloseButton"));
    // closeButton is used unchecked, so callers must pass one.
    closeButton->setStateImages(
        close.normal, close.hover, close.pressed, closeToolTip, StylePushButton::FirstState);
    return true;
}
