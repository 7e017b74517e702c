/*
 * Animates page changes of a QStackedWidget. slideInNext, slideInPrev and slideInIdx turn a
 * request into a page and a direction. slideInWgt then places the incoming page one frame away and
 * runs two parallel position animations, and animationDoneSlot makes the incoming page current and
 * puts the outgoing one back. m_active blocks a second slide until the first ends, so calls made
 * during a slide do nothing. The two pages and the outgoing page's start position are kept in
 * members between start and finish.
 */
#include "slidingstackedwidget.h"

#include <QDebug>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

SlidingStackedWidget::SlidingStackedWidget(QWidget *parent)
    : QStackedWidget(parent)
{
    if (!parent)
        qDebug() << "ATTENTION: untested mainwindow case !";
}

SlidingStackedWidget::~SlidingStackedWidget() = default;

void SlidingStackedWidget::setSpeed(int speed)
{
    m_speed = speed;
}

void SlidingStackedWidget::setAnimation(QEasingCurve::Type animationtype)
{
    m_animationType = animationtype;
}

void SlidingStackedWidget::setVerticalMode(bool vertical)
{
    m_vertical = vertical;
}

void SlidingStackedWidget::setWrap(bool wrap)
{
    m_wrap = wrap;
}

void SlidingStackedWidget::slideInNext()
{
    if (count() == 0)
        return;
    // Without wrap, the last page stops here; with wrap, the index count() is passed on and
    // slideInIdx folds it onto 0.
    if (m_wrap || currentIndex() < count() - 1)
        slideInIdx(currentIndex() + 1);
}

void SlidingStackedWidget::slideInPrev()
{
    if (count() == 0)
        return;
    // Without wrap, page 0 stops here; with wrap, the index -1 is passed on and slideInIdx folds
    // it onto the last page.
    if (m_wrap || currentIndex() > 0)
        slideInIdx(currentIndex() - 1);
}

void SlidingStackedWidget::slideInIdx(int idx, t_direction direction)
{
    if (count() == 0)
        return;
    // An out-of-range index wraps around and replaces any given direction: past the end slides as
    // forward, below 0 as backward. With 3 pages, idx -1 gives ((-1 % 3) + 3) % 3 = 2.
    if (idx > count() - 1) {
        direction = m_vertical ? TopToBottom : RightToLeft;
        idx = idx % count();
    } else if (idx < 0) {
        direction = m_vertical ? BottomToTop : LeftToRight;
        idx = ((idx % count()) + count()) % count();
    }
    slideInWgt(widget(idx), direction);
}

void SlidingStackedWidget::slideInWgt(QWidget *newWidget, t_direction direction)
{
    // Only one slide runs at a time; a call during a running slide is dropped.
    if (m_active)
        return;
    m_active = true;
    const int now = currentIndex();
    const int next = indexOf(newWidget);
    // Nothing to animate when the target is already current; the flag is cleared so later slides
    // still run.
    if (now == next) {
        m_active = false;
        return;
    }
    if (direction == Automatic) {
        if (next > now)
            direction = m_vertical ? TopToBottom : RightToLeft;
        else
            direction = m_vertical ? BottomToTop : LeftToRight;
    }

    // The offset is one full frame along the slide axis, and its sign follows the direction. For
    // RightToLeft on a 400-wide frame, the offset is (-400, 0): the incoming page starts 400 to
    // the right of its place and the outgoing page ends 400 to the left of its start.
    int dx = frameRect().width();
    int dy = frameRect().height();
    widget(next)->setGeometry(0, 0, dx, dy);
    switch (direction) {
    case LeftToRight:
        dy = 0;
        break;
    case RightToLeft:
        dx = -dx;
        dy = 0;
        break;
    case TopToBottom:
        dx = 0;
        break;
    case BottomToTop:
        dx = 0;
        dy = -dy;
        break;
    case Automatic:
        break;
    }
    const QPoint offset(dx, dy);
    QWidget *outgoing = widget(now);
    QWidget *incoming = widget(next);
    // Kept so that animationDoneSlot can move the outgoing page back to where it started.
    m_pnow = outgoing->pos();
    const QPoint pnext = incoming->pos();
    incoming->move(pnext - offset);
    incoming->show();
    // Raised so the incoming page is drawn above the outgoing one where they overlap.
    incoming->raise();

    auto *outAnimation = new QPropertyAnimation(outgoing, "pos");
    outAnimation->setDuration(m_speed);
    outAnimation->setEasingCurve(m_animationType);
    outAnimation->setStartValue(m_pnow);
    outAnimation->setEndValue(m_pnow + offset);
    auto *inAnimation = new QPropertyAnimation(incoming, "pos");
    inAnimation->setDuration(m_speed);
    inAnimation->setEasingCurve(m_animationType);
    inAnimation->setStartValue(pnext - offset);
    inAnimation->setEndValue(pnext);

    // DeleteWhenStopped frees the group, and with it the two animations it owns, once it ends.
    auto *group = new QParallelAnimationGroup(this);
    group->addAnimation(outAnimation);
    group->addAnimation(inAnimation);
    connect(
        group, &QParallelAnimationGroup::finished, this, &SlidingStackedWidget::animationDoneSlot);
    m_next = incoming;
    m_now = outgoing;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void SlidingStackedWidget::animationDoneSlot()
{
    // The incoming page may have been deleted or removed during the slide; in that case the
    // current page is left as it is.
    if (m_next && indexOf(m_next) >= 0)
        setCurrentWidget(m_next);
    if (m_now) {
        // The outgoing page is hidden only if it did not become current, and it is moved back to
        // its start position either way.
        if (m_now != currentWidget())
            m_now->hide();
        m_now->move(m_pnow);
    }
    m_now = nullptr;
    m_next = nullptr;
    m_active = false;
    emit animationFinished();
}
