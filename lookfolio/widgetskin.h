#ifndef VELTO_LOOKFOLIO_WIDGETSKIN_H
#define VELTO_LOOKFOLIO_WIDGETSKIN_H

#include <QDomElement>
#include <QMap>
#include <QMetaType>
#include <QString>

// The parsed skin of one kind of window and the records it is made of. All
// of them are plain values; the readers below fill them from skin XML and
// never fail: whatever is missing keeps the record's default.

struct _StateImages
{
    QString normal;
    QString hover;
    QString pressed;
    QString selected;
    QString disabled;
    QString readonly;
    QString background;
};

struct _Border
{
    int top = 0;
    int left = 0;
    int right = 0;
    int bottom = 0;
    int height = 0;
    int width = 0;
    int radius = 0;
};

// Padding or margin.
struct _Insets
{
    int top = 0;
    int left = 0;
    int right = 0;
    int bottom = 0;
};

struct _StateColors
{
    QString normal;
    QString disabled;
    QString readonly;
    QString selected;
};

struct _BorderImage
{
    _StateImages images;
    _Border border;
};

struct _Font
{
    QString family;
    QString size;
    QString color;
};

// The frame picture of a frameless window and the sizes it is cut by.
struct _Background
{
    QString file;
    int borderwidth = 0;
    int topRadiusX = 0;
    int topRadiusY = 0;
    int bottomRadiusX = 0;
    int bottomRadiusY = 0;
    int topBarHeight = 0;
    int bottomBarHeight = 0;
    int leftBarWidth = 0;
    int rightBarWidth = 0;
};

// The look of one application tab.
struct _AppStyle
{
    QString normalIcon;
    QString hoverIcon;
    QString pressedIcon;
    QString tabIcon;
    QString tabBGHover;
    QString name;
    int order = 0;
    QString appUrl;
};

// Push buttons and line edits.
struct _BoxStyle
{
    bool present = false;
    _StateImages images;
    _Border border;
    _Insets padding;
    _StateColors colors;
};

// Check boxes and radio buttons; only the border's width and height are
// used, as the indicator size.
struct _CheckStyle
{
    bool present = false;
    _StateImages checked;
    _StateImages unchecked;
    _Border border;
    _StateColors colors;
    int spacing = 0;
};

struct _ProgressChunk
{
    QString colorBackground;
    int width = 0;
    int height = 0;
};

struct _ProgressBarStyle
{
    bool present = false;
    _StateImages images;
    _Border border;
    _StateColors colors;
    _ProgressChunk chunk;
};

struct _ToolButtonStyle
{
    bool present = false;
    _StateImages checked;
    _StateImages unchecked;
    _Border border;
    _StateColors colors;
};

struct _ComboBoxStyle
{
    bool present = false;
    _StateImages images;
    _Border border;
    _BorderImage dropDown;
    _StateColors colors;
    _Insets padding;
};

// Menu items and separators.
struct _MenuPartStyle
{
    _StateImages images;
    _Border border;
    _Insets padding;
};

struct _MenuIconStyle
{
    _Insets padding;
};

struct _MenuIndicatorStyle
{
    _Border border;
};

struct _MenuStyle
{
    bool present = false;
    _StateImages images;
    _Border border;
    _Insets margin;
    _StateColors colors;
    _MenuPartStyle item;
    _MenuIconStyle icon;
    _MenuPartStyle separator;
    _MenuIndicatorStyle indicator;
};

// One orientation of a scroll bar.
struct _ScrollBarAxisStyle
{
    _StateImages images;
    _Border border;
    _Insets margin;
    _BorderImage handle;
    _BorderImage addline;
    _BorderImage subline;
};

struct _ScrollBarStyle
{
    bool present = false;
    _ScrollBarAxisStyle vertical;
    _ScrollBarAxisStyle horizontal;
};

// The skin of one dialog key. Invalid (and otherwise empty) unless it was
// read from a skin file; every consumer tests `valid` first.
struct _WidgetSkin
{
    bool valid = false;
    QMap<QString, _Background> backgrounds;
    QString titleIcon;
    QMap<QString, QString> urls;
    QMap<QString, _StateImages> stylePushButton;
    QMap<QString, _StateImages> styleToolButton;
    QMap<QString, _BorderImage> widgetBorderStyle;
    _BoxStyle pushButtonStyle;
    _BoxStyle lineEditStyle;
    _CheckStyle checkBoxStyle;
    _ProgressBarStyle progressBarStyle;
    _ToolButtonStyle toolButtonStyle;
    _CheckStyle radioButtonStyle;
    _ComboBoxStyle comboBoxStyle;
    _MenuStyle menuStyle;
    _ScrollBarStyle scrollBarStyle;
    _Font font;
    QMap<QString, _AppStyle> appStyles;
    QMap<QString, QString> colors;
};

typedef _WidgetSkin WidgetSkin;

Q_DECLARE_METATYPE(_WidgetSkin)

// Readers. `directory` is the folder of the skin file (for embedded skins a
// resource path such as ":/skins/default"); image names are resolved
// against it.
_StateImages readStateImages(QDomElement element, const QString &directory);
_Border readBorder(QDomElement element);
_Insets readPadding(QDomElement element);
_Insets readMargin(QDomElement element);
_StateColors readStateColors(QDomElement element);
_Font readFont(QDomElement element);
_Background readBackground(QDomElement element, const QString &directory);
_BoxStyle readBoxStyle(QDomElement element, const QString &directory);
_CheckStyle readCheckStyle(QDomElement element, const QString &directory);
_ProgressBarStyle readProgressBarStyle(QDomElement element, const QString &directory);
_ToolButtonStyle readToolButtonStyle(QDomElement element, const QString &directory);
_ComboBoxStyle readComboBoxStyle(QDomElement element, const QString &directory);
_MenuStyle readMenuStyle(QDomElement element, const QString &directory);
_ScrollBarStyle readScrollBarStyle(QDomElement element, const QString &directory);
QMap<QString, QString> readUrls(QDomElement element, const QString &directory);
QMap<QString, QString> readColors(QDomElement element);
QMap<QString, _StateImages> readStylePushButtons(QDomElement root, const QString &directory);
QMap<QString, _StateImages> readStyleToolButtons(QDomElement root, const QString &directory);
QMap<QString, _BorderImage> readWidgetBorderStyles(QDomElement root, const QString &directory);
QMap<QString, _AppStyle> readAppStyles(QDomElement element, const QString &directory);

#endif // VELTO_LOOKFOLIO_WIDGETSKIN_H
