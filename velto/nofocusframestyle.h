#ifndef VELTO_VELTO_NOFOCUSFRAMESTYLE_H
#define VELTO_VELTO_NOFOCUSFRAMESTYLE_H

#include <QProxyStyle>

// Keeps buttons and tab bars from taking keyboard focus, so that the old
// Windows XP style draws no focus frame on the skinned widgets.
class NoFocusFrameStyle : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::polish;
    void polish(QWidget *widget) override;
};

#endif // VELTO_VELTO_NOFOCUSFRAMESTYLE_H
