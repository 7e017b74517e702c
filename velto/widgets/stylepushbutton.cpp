/*
 * A push button skinned by a style sheet of three border images, with an optional second image
 * set. setStateImages stores each set, sizes the button from the first loadable image of the first
 * set, and applies that set. Each click then goes through triggerState, which swaps the sets and
 * reports the new state, but only once a second set exists.
 */
#include "stylepushbutton.h"

#include <QImage>

StylePushButton::StylePushButton(QWidget *parent)
    : QPushButton(parent)
{
    // Listeners may take the state through queued connections or spies.
    qRegisterMetaType<StylePushButton::State>();
    connect(this, &QPushButton::clicked, this, &StylePushButton::triggerState);
}

StylePushButton::~StylePushButton() = default;

QString StylePushButton::styleSheetFor(
    const QString &normal, const QString &pressed, const QString &hover)
{
    // The style sheet switches among normal, pressed and hover images; the hover rule excludes
    // pressed so that pressing shows the pressed image while the mouse is over the button.
    return QStringLiteral("QPushButton{border: none;background: transparent;border-image: "
                          "url(%1);}QPushButton:pressed{border-image: "
                          "url(%2);}QPushButton:hover:!pressed{border-image: url(%3);}")
        // Filled in one pass: a "%2" inside a file name must stay as it is.
        .arg(normal, pressed, hover);
}

void StylePushButton::setStateImages(const QString &normal, const QString &hover,
    const QString &pressed, const QString &toolTip, State state)
{
    // Only the first set fixes the size and is shown at once; a second set just enables toggling.
    if (state == FirstState) {
        m_images[0] = {normal, hover, pressed, toolTip};
        for (const QString &path : {normal, hover, pressed}) {
            const QImage image(path);
            if (!image.isNull()) {
                setFixedSize(image.size());
                break;
            }
        }
        apply(m_images[0]);
    } else if (state == SecondState) {
        m_images[1] = {normal, hover, pressed, toolTip};
        m_stateCount = 2;
    }
}

void StylePushButton::setState(State state)
{
    // Setting the current state again leaves the style sheet untouched.
    if (state == m_state)
        return;
    if (state == FirstState)
        apply(m_images[0]);
    else if (state == SecondState)
        apply(m_images[1]);
    m_state = state;
}

void StylePushButton::triggerState()
{
    if (m_stateCount == 1)
        return;
    setState(m_state == FirstState ? SecondState : FirstState);
    emit stateChanged(m_state);
}

void StylePushButton::apply(const Images &images)
{
    setStyleSheet(styleSheetFor(images.normal, images.pressed, images.hover));
    setToolTip(images.toolTip);
}
