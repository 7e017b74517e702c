/*
 * Lets the mouse move and resize frameless top-level windows. NcFramelessHelper filters the events
 * of each attached widget and keeps one FramelessWidgetState per widget in a FramelessSettings
 * map, which also holds the move, resize and rubber band switches that all of that helper's
 * widgets share. A left press records which edge bands of the frame it hit; later moves then
 * resize from those edges or drag the window, either directly or through a rubber band that the
 * widget takes on release. The width of the edge bands is one static value for the whole process.
 */
#include "ncframelesshelper.h"

#include <QEvent>
#include <QHash>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

namespace {
// Shared by every helper and widget in the process; setBorderWidth changes it for all of them at
// once.
int s_borderWidth = 5;
}

class FramelessWidgetState;

class FramelessSettings
{
public:
    // Owned states, one per attached widget; attach, detach and the destroyed handler keep each
    // entry paired with a live widget.
    QHash<QWidget *, FramelessWidgetState *> widgets;
    bool moveEnabled = true;
    bool resizeEnabled = true;
    bool rubberBandOnResize = false;
    bool rubberBandOnMove = false;
};

struct EdgeHit
{
    bool anyEdge = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool topLeft = false;
    bool bottomLeft = false;
    bool topRight = false;
    bool bottomRight = false;

    // Bands are border width + 1 pixels: the left and top ones start on the
    // rectangle's first column or row, the right and bottom ones end one
    // pixel beyond its last.
    static EdgeHit test(const QRect &rect, const QPoint &global)
    {
        const int b = s_borderWidth;
        const int l = rect.x();
        const int t = rect.y();
        const int w = rect.width();
        const int h = rect.height();
        EdgeHit hit;
        // Example: a frame at x 100, 300 wide, with width 5 gives a left band of columns 100 to
        // 105 and a right band of columns 395 to 400.
        hit.left = global.x() >= l && global.x() <= l + b;
        hit.right = global.x() >= l + w - b && global.x() <= l + w;
        hit.top = global.y() >= t && global.y() <= t + b;
        hit.bottom = global.y() >= t + h - b && global.y() <= t + h;
        hit.topLeft = hit.top && hit.left;
        hit.bottomLeft = hit.bottom && hit.left;
        hit.topRight = hit.top && hit.right;
        hit.bottomRight = hit.bottom && hit.right;
        hit.anyEdge = hit.left || hit.right || hit.top || hit.bottom;
        return hit;
    }
};

class FramelessWidgetState
{
public:
    FramelessWidgetState(FramelessSettings *settings, QWidget *widget)
        : settings(settings)
        , widget(widget)
    {}
    // The band is a window of its own without a parent, so the state deletes it.
    ~FramelessWidgetState() { delete rubberBand; }

    void handle(QEvent *event);
    void syncRubberBand();

    FramelessSettings *settings;
    QRubberBand *rubberBand = nullptr;
    bool leftButtonPressed = false;
    QWidget *widget;
    // The press point in widget coordinates, so that a drag keeps it under the cursor.
    QPoint pressOffset;
    // The edges hit at the press decide, for the whole drag, whether it resizes and which edges
    // follow the cursor.
    EdgeHit pressHit;
    EdgeHit hoverHit;
    bool cursorChanged = false;
    // Cut before the helper deletes this state, so the widget's later destroyed signal does not
    // reach the map.
    QMetaObject::Connection destroyedConnection;

private:
    void press(QMouseEvent *event);
    void release(QMouseEvent *event);
    void mouseMove(QMouseEvent *event);
    void moveTo(const QPoint &global);
    void resizeTo(const QPoint &global);
    void updateCursor(const QPoint &global);
};

void FramelessWidgetState::syncRubberBand()
{
    // A band exists only while at least one band switch is on; press only uses one that exists and
    // never creates it.
    if (!settings->rubberBandOnMove && !settings->rubberBandOnResize) {
        delete rubberBand;
        rubberBand = nullptr;
    } else if (!rubberBand) {
        rubberBand = new QRubberBand(QRubberBand::Rectangle);
    }
}

void FramelessWidgetState::handle(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        press(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        release(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseMove:
        mouseMove(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::Leave:
        // During a drag the resize cursor stays even when the pointer leaves the widget.
        if (!leftButtonPressed)
            widget->unsetCursor();
        break;
    case QEvent::HoverMove:
        // Hover positions are widget-local and are mapped to global coordinates, because the edge
        // test works on the frame in screen coordinates.
        if (settings->resizeEnabled)
            updateCursor(widget->mapToGlobal(static_cast<QHoverEvent *>(event)->pos()));
        break;
    default:
        break;
    }
}

void FramelessWidgetState::press(QMouseEvent *event)
{
    // Only the left button starts a drag; the other buttons are ignored here and still reach the
    // widget.
    if (event->button() != Qt::LeftButton)
        return;
    leftButtonPressed = true;
    pressHit = EdgeHit::test(widget->frameGeometry(), event->globalPos());
    pressOffset = widget->mapFromGlobal(event->globalPos());
    // An edge press uses the resize band setting; any other press uses the move band setting.
    const bool band = pressHit.anyEdge ? settings->rubberBandOnResize : settings->rubberBandOnMove;
    if (band && rubberBand) {
        rubberBand->setGeometry(widget->frameGeometry());
        rubberBand->show();
    }
}

void FramelessWidgetState::release(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    leftButtonPressed = false;
    pressHit = EdgeHit();
    if (rubberBand && rubberBand->isVisible()) {
        rubberBand->hide();
        // With a band the widget changes only here, taking the band's final rectangle in one step.
        widget->setGeometry(rubberBand->geometry());
    }
}

void FramelessWidgetState::mouseMove(QMouseEvent *event)
{
    if (leftButtonPressed && (event->buttons() & Qt::LeftButton)) {
        // A press on an edge while resizing is off drags the window instead.
        if (settings->resizeEnabled && pressHit.anyEdge)
            resizeTo(event->globalPos());
        else if (settings->moveEnabled)
            moveTo(event->globalPos());
    } else if (settings->resizeEnabled) {
        // Without a held button, only the hover cursor is kept current.
        updateCursor(event->globalPos());
    }
}

void FramelessWidgetState::moveTo(const QPoint &global)
{
    // Example: a press at 20, 10 inside the widget with the cursor now at 520, 310 puts the top
    // left at 500, 300.
    const QPoint topLeft = global - pressOffset;
    // The band is placed by its own rectangle, not its frame, as that is
    // what the widget takes on release.
    if (settings->rubberBandOnMove && rubberBand)
        rubberBand->setGeometry(QRect(topLeft, rubberBand->geometry().size()));
    else
        widget->move(topLeft);
}

void FramelessWidgetState::resizeTo(const QPoint &global)
{
    const bool onBand = settings->rubberBandOnResize && rubberBand;
    // In a band resize the band carries the rectangle from step to step; otherwise each step
    // starts from the window's current frame.
    const QRect start = onBand ? rubberBand->geometry() : widget->frameGeometry();
    int left = start.left();
    int top = start.top();
    int right = start.right();
    int bottom = start.bottom();

    // Corners are tested before sides, since a corner hit also carries both of its side flags.
    if (pressHit.topLeft) {
        left = global.x();
        top = global.y();
    } else if (pressHit.bottomLeft) {
        left = global.x();
        bottom = global.y();
    } else if (pressHit.topRight) {
        right = global.x();
        top = global.y();
    } else if (pressHit.bottomRight) {
        right = global.x();
        bottom = global.y();
    } else if (pressHit.left) {
        left = global.x();
    } else if (pressHit.right) {
        right = global.x();
    } else if (pressHit.top) {
        top = global.y();
    } else if (pressHit.bottom) {
        bottom = global.y();
    }

    // An edge dragged past the opposite edge leaves the rectangle as it was.
    if (left > right || top > bottom)
        return;
    // Below the minimum size the edge that moved goes back where it was.
    const QSize minimum = widget->minimumSize();
    // Example: a 300 wide frame from column 100, a minimum width of 200 and the left edge dragged
    // to 250 would give 150, so left returns to 100 and the width stays 300.
    if (right - left + 1 < minimum.width()) {
        if (left != start.left())
            left = start.left();
        else
            right = start.right();
    }
    if (bottom - top + 1 < minimum.height()) {
        if (top != start.top())
            top = start.top();
        else
            bottom = start.bottom();
    }
    const QRect rect(QPoint(left, top), QPoint(right, bottom));
    if (onBand)
        rubberBand->setGeometry(rect);
    else
        widget->setGeometry(rect);
}

void FramelessWidgetState::updateCursor(const QPoint &global)
{
    // For a full screen or maximized window the only change is to remove a cursor the helper had
    // set itself.
    if (widget->isFullScreen() || widget->isMaximized()) {
        if (cursorChanged) {
            widget->unsetCursor();
            cursorChanged = false;
        }
        return;
    }
    hoverHit = EdgeHit::test(widget->frameGeometry(), global);
    Qt::CursorShape shape;
    // Diagonal cursors come before straight ones, in the same corner-first order as resizeTo.
    if (hoverHit.topLeft || hoverHit.bottomRight) {
        shape = Qt::SizeFDiagCursor;
    } else if (hoverHit.topRight || hoverHit.bottomLeft) {
        shape = Qt::SizeBDiagCursor;
    } else if (hoverHit.left || hoverHit.right) {
        shape = Qt::SizeHorCursor;
    } else if (hoverHit.top || hoverHit.bottom) {
        shape = Qt::SizeVerCursor;
    } else {
        // Outside every band the cursor is reset only if the helper changed it, so a cursor the
        // widget set itself stays.
        if (cursorChanged) {
            widget->unsetCursor();
            cursorChanged = false;
        }
        return;
    }
    widget->setCursor(shape);
    cursorChanged = true;
}

NcFramelessHelper::NcFramelessHelper(QObject *parent)
    : QObject(parent)
    , d(new FramelessSettings)
{}

NcFramelessHelper::~NcFramelessHelper()
{
    // Each destroyed connection is cut before its state is deleted, because its handler reads this
    // helper's map.
    for (FramelessWidgetState *state : qAsConst(d->widgets)) {
        QObject::disconnect(state->destroyedConnection);
        delete state;
    }
    delete d;
}

void NcFramelessHelper::attachWidget(QWidget *widget)
{
    // A null or already attached widget is ignored, so a second attach installs no second filter.
    if (!widget || d->widgets.contains(widget))
        return;
    auto *state = new FramelessWidgetState(d, widget);
    const bool visible = widget->isVisible();
    // Mouse tracking delivers MouseMove without a held button, and WA_Hover delivers HoverMove;
    // both keep the hover cursor current.
    widget->setAttribute(Qt::WA_MouseTracking);
    // These flags replace all the window flags the widget had before.
    widget->setWindowFlags(Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    widget->setAttribute(Qt::WA_Hover);
    state->syncRubberBand();
    // Changing the window flags hid the widget.
    widget->setVisible(visible);
    d->widgets.insert(widget, state);
    widget->installEventFilter(this);
    // A widget destroyed while attached is dropped, so that no state points
    // at it.
    state->destroyedConnection = connect(
        widget, &QObject::destroyed, this, [this, widget] { delete d->widgets.take(widget); });
}

void NcFramelessHelper::detachWidget(QWidget *widget)
{
    FramelessWidgetState *state = d->widgets.take(widget);
    if (!state)
        return;
    QObject::disconnect(state->destroyedConnection);
    // The window flags and attributes set by attachWidget stay as they are.
    widget->removeEventFilter(this);
    delete state;
}

void NcFramelessHelper::setMoveEnabled(bool enabled)
{
    // Read on each later event, for every widget attached to this helper.
    d->moveEnabled = enabled;
}

void NcFramelessHelper::setResizeEnabled(bool enabled)
{
    d->resizeEnabled = enabled;
}

bool NcFramelessHelper::isResizeEnabled() const
{
    return d->resizeEnabled;
}

void NcFramelessHelper::setRubberBandOnMove(bool enabled)
{
    d->rubberBandOnMove = enabled;
    syncRubberBands();
}

void NcFramelessHelper::setRubberBandOnResize(bool enabled)
{
    d->rubberBandOnResize = enabled;
    syncRubberBands();
}

void NcFramelessHelper::syncRubberBands()
{
    for (FramelessWidgetState *state : qAsConst(d->widgets))
        state->syncRubberBand();
}

void NcFramelessHelper::setBorderWidth(int width)
{
    // A negative width is ignored.
    if (width >= 0)
        s_borderWidth = width;
}

int NcFramelessHelper::borderWidth()
{
    return s_borderWidth;
}

bool NcFramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::HoverMove:
        // value returns null for an object that is not an attached widget, so its events pass on
        // unchanged.
        if (FramelessWidgetState *state = d->widgets.value(qobject_cast<QWidget *>(watched)))
            state->handle(event);
        break;
    default:
        break;
    }
    // Never consumes an event, so the widget still gets its own mouse handlers, such as
    // FramelessDialog's double-click toggle.
    return false;
}
