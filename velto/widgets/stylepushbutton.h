/*
 * Declares the image button. State names the two image sets, m_images holds them indexed by state,
 * and m_stateCount tells whether clicks toggle (2) or do nothing (1). setStateImages for
 * FirstState sets the size and the shown images. setState only swaps style sheets and emits
 * nothing, while triggerState emits stateChanged.
 */
#ifndef VELTO_WIDGETS_STYLEPUSHBUTTON_H
#define VELTO_WIDGETS_STYLEPUSHBUTTON_H

#include <QPushButton>

// A push button drawn from images through a style sheet, with an optional
// second image set between which each click toggles.
class StylePushButton : public QPushButton
{
    Q_OBJECT

public:
    enum State {
        FirstState = 0,
        SecondState = 1,
    };
    Q_ENUM(State)

    explicit StylePushButton(QWidget *parent = nullptr);
    ~StylePushButton() override;

    virtual void setStateImages(const QString &normal, const QString &hover, const QString &pressed,
        const QString &toolTip, State state);
    virtual void setState(State state);

    State state() const { return m_state; }
    int stateCount() const { return m_stateCount; }

    static QString styleSheetFor(
        const QString &normal, const QString &pressed, const QString &hover);

public slots:
    void triggerState();

signals:
    void stateChanged(StylePushButton::State state);

private:
    struct Images
    {
        QString normal;
        QString hover;
        QString pressed;
        QString toolTip;
    };
    void apply(const Images &images);

    State m_state = FirstState;
    Images m_images[2];
    // Becomes 2 once a SecondState set is given and never drops back.
    int m_stateCount = 1;
};

#endif // VELTO_WIDGETS_STYLEPUSHBUTTON_H
