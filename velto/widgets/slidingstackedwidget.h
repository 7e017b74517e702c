#ifndef VELTO_WIDGETS_SLIDINGSTACKEDWIDGET_H
#define VELTO_WIDGETS_SLIDINGSTACKEDWIDGET_H

#include <QEasingCurve>
#include <QPoint>
#include <QPointer>
#include <QStackedWidget>

// A page stack that can change pages with a slide: the old page leaves on
// one side while the new one comes in from the other.
class SlidingStackedWidget : public QStackedWidget
{
    Q_OBJECT

public:
    enum t_direction {
        LeftToRight = 0,
        RightToLeft = 1,
        TopToBottom = 2,
        BottomToTop = 3,
        Automatic = 4,
    };

    explicit SlidingStackedWidget(QWidget *parent);
    ~SlidingStackedWidget() override;

    bool isSliding() const { return m_active; }

public slots:
    void setSpeed(int speed);
    void setAnimation(QEasingCurve::Type animationtype);
    void setVerticalMode(bool vertical = true);
    void setWrap(bool wrap);
    void slideInNext();
    void slideInPrev();
    void slideInIdx(int idx, t_direction direction = Automatic);
    void animationDoneSlot();

signals:
    void animationFinished();

private:
    void slideInWgt(QWidget *widget, t_direction direction);

    int m_speed = 500;
    QEasingCurve::Type m_animationType = QEasingCurve::OutBack;
    bool m_vertical = false;
    bool m_wrap = false;
    // The pages of the running slide, held by pointer: a page may be removed,
    // or the pages before it, while the slide runs.
    QPointer<QWidget> m_now;
    QPointer<QWidget> m_next;
    QPoint m_pnow;
    bool m_active = false;
};

#endif // VELTO_WIDGETS_SLIDINGSTACKEDWIDGET_H
