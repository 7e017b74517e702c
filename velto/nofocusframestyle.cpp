/*
 * Takes keyboard focus away from every button and tab bar this style polishes.
 */
#include "nofocusframestyle.h"

#include <QAbstractButton>
#include <QTabBar>

void NoFocusFrameStyle::polish(QWidget *widget)
{
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QTabBar *>(widget))
        widget->setFocusPolicy(Qt::NoFocus);
}
