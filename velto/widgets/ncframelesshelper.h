#ifndef VELTO_WIDGETS_NCFRAMELESSHELPER_H
#define VELTO_WIDGETS_NCFRAMELESSHELPER_H

#include <QObject>

class QWidget;
class FramelessSettings;

// Moves and resizes frameless top-level widgets with the mouse: a left-button
// drag inside a widget moves it, one that starts on a border band resizes it,
// and hovering a band shows the matching resize cursor. Events are watched,
// never consumed.
class NcFramelessHelper : public QObject
{
    Q_OBJECT

public:
    explicit NcFramelessHelper(QObject *parent = nullptr);
    ~NcFramelessHelper() override;

    void attachWidget(QWidget *widget);
    void detachWidget(QWidget *widget);

    void setMoveEnabled(bool enabled);
    void setResizeEnabled(bool enabled);
    bool isResizeEnabled() const;

    // The widget is moved or resized only on release; meanwhile a rubber
    // band follows the mouse.
    void setRubberBandOnMove(bool enabled);
    void setRubberBandOnResize(bool enabled);

    // Width of the hit bands, shared by every helper of the process.
    static void setBorderWidth(int width);
    static int borderWidth();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncRubberBands();

    FramelessSettings *d;
};

#endif // VELTO_WIDGETS_NCFRAMELESSHELPER_H
