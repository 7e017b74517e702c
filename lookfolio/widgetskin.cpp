/*
 * Reads the parts of a skin definition XML document into the plain skin records declared in
 * widgetskin.h. Each reader takes a DOM element and, where image files are named, the skin file's
 * directory. Children are found with firstChildElement, so only the first child with a given tag
 * is read and later duplicates are ignored. A missing element leaves its fields as the record is
 * constructed, and a number that is missing or not a decimal integer reads as zero. Control styles
 * come from shared templates that set the present flag and fill images, border and colours, and
 * maps of named entries keep the last element read for a repeated key.
 */
#include "widgetskin.h"

namespace {

// Names in skin files are image file names relative to the skin file; the
// text is taken as written, so an empty element still names the folder.
QString resolvedPath(const QDomElement &element, const QString &directory)
{
    // The directory is joined with one slash and not checked, so directory "skins/blue/" and text
    // "btn.png" give "skins/blue//btn.png".
    return directory + QLatin1Char('/') + element.text();
}

QString childText(const QDomElement &element, const QString &name)
{
    // A missing child is a null element with empty text, so the caller gets an empty string rather
    // than an error.
    return element.firstChildElement(name).text();
}

int childNumber(const QDomElement &element, const QString &name)
{
    bool ok = false;
    // Trimming lets " 12 \n" read as 12; with base 10, "010" reads as 10 and "0x10" fails.
    const int number = element.firstChildElement(name).text().trimmed().toInt(&ok, 10);
    // Text that fails to parse, including a value outside the int range, gives 0 rather than a
    // partial number.
    return ok ? number : 0;
}

// Called on a null element, when the padding or margin child is absent, every lookup fails and all
// four sides are 0.
_Insets readInsets(const QDomElement &element)
{
    _Insets insets;
    insets.top = childNumber(element, QStringLiteral("top"));
    insets.left = childNumber(element, QStringLiteral("left"));
    insets.right = childNumber(element, QStringLiteral("right"));
    insets.bottom = childNumber(element, QStringLiteral("bottom"));
    return insets;
}

_BorderImage readBorderImage(const QDomElement &element, const QString &directory)
{
    _BorderImage borderImage;
    // The images come from the state children of this element and the border from its own "border"
    // child, so a nested part uses the same layout as a whole control.
    borderImage.images = readStateImages(element, directory);
    borderImage.border = readBorder(element);
    return borderImage;
}

_MenuPartStyle readMenuPart(const QDomElement &element, const QString &directory)
{
    _MenuPartStyle part;
    part.images = readStateImages(element, directory);
    part.border = readBorder(element);
    part.padding = readPadding(element);
    return part;
}

_ScrollBarAxisStyle readScrollBarAxis(const QDomElement &element, const QString &directory)
{
    _ScrollBarAxisStyle axis;
    axis.images = readStateImages(element, directory);
    axis.border = readBorder(element);
    axis.margin = readMargin(element);
    // Each of addline, subline and handle replaces its field only when present; otherwise that
    // field stays as constructed.
    const QDomElement addline = element.firstChildElement(QStringLiteral("addline"));
    if (!addline.isNull())
        axis.addline = readBorderImage(addline, directory);
    const QDomElement subline = element.firstChildElement(QStringLiteral("subline"));
    if (!subline.isNull())
        axis.subline = readBorderImage(subline, directory);
    const QDomElement handle = element.firstChildElement(QStringLiteral("handle"));
    if (!handle.isNull())
        axis.handle = readBorderImage(handle, directory);
    return axis;
}

// The named children of the root share one shape: the attribute "name" is
// the key, and an element without it is left out.
template<typename Record, typename Reader>
QMap<QString, Record> readNamed(
    const QDomElement &root, const QString &tag, const QString &directory, Reader read)
{
    QMap<QString, Record> records;
    const QString nameAttribute = QStringLiteral("name");
    // Only direct children with this tag are visited, in document order; other tags between them
    // are skipped.
    for (QDomElement element = root.firstChildElement(tag); !element.isNull();
         element = element.nextSiblingElement(tag)) {
        // QMap::insert replaces an existing key, so two elements with the same name keep the later
        // one.
        if (element.hasAttribute(nameAttribute))
            records.insert(element.attribute(nameAttribute), read(element, directory));
    }
    return records;
}

// The parts most control styles share: the flag, and the state images (or
// the checked and unchecked sets), border and colours of the style element.
template<typename Style>
Style readImageStyle(const QDomElement &element, const QString &directory)
{
    Style style;
    // The flag is set whenever this reader runs, even if the element has no children, so it
    // records that the skin file had the element at all.
    style.present = true;
    style.images = readStateImages(element, directory);
    style.border = readBorder(element);
    style.colors = readStateColors(element);
    return style;
}

template<typename Style>
Style readCheckableStyle(const QDomElement &element, const QString &directory)
{
    Style style;
    style.present = true;
    // If "checked" or "unchecked" is absent, readStateImages gets a null element, finds no
    // children there and leaves that set empty.
    style.checked =
        readStateImages(element.firstChildElement(QStringLiteral("checked")), directory);
    style.unchecked =
        readStateImages(element.firstChildElement(QStringLiteral("unchecked")), directory);
    style.border = readBorder(element);
    style.colors = readStateColors(element);
    return style;
}

} // namespace

_StateImages readStateImages(QDomElement element, const QString &directory)
{
    _StateImages images;
    // Only children that exist overwrite a field; an empty child still gives the directory
    // followed by a slash, not an empty path.
    const auto read = [&](const char *name, QString &field) {
        const QDomElement child = element.firstChildElement(QLatin1String(name));
        if (!child.isNull())
            field = resolvedPath(child, directory);
    };
    read("normal", images.normal);
    read("hover", images.hover);
    read("pressed", images.pressed);
    read("selected", images.selected);
    read("disabled", images.disabled);
    read("readonly", images.readonly);
    read("background", images.background);
    return images;
}

_Border readBorder(QDomElement element)
{
    const QDomElement border = element.firstChildElement(QStringLiteral("border"));
    _Border result;
    // Without a "border" child all seven fields keep their constructed values rather than being
    // set to 0.
    if (border.isNull())
        return result;
    result.top = childNumber(border, QStringLiteral("top"));
    result.left = childNumber(border, QStringLiteral("left"));
    result.right = childNumber(border, QStringLiteral("right"));
    result.bottom = childNumber(border, QStringLiteral("bottom"));
    result.height = childNumber(border, QStringLiteral("height"));
    result.width = childNumber(border, QStringLiteral("width"));
    result.radius = childNumber(border, QStringLiteral("radius"));
    return result;
}

_Insets readPadding(QDomElement element)
{
    return readInsets(element.firstChildElement(QStringLiteral("padding")));
}

_Insets readMargin(QDomElement element)
{
    return readInsets(element.firstChildElement(QStringLiteral("margin")));
}

_StateColors readStateColors(QDomElement element)
{
    const QString black = QStringLiteral("rgb(0,0,0)");
    // Without a "colors" element the first three fields in declaration order are black and the
    // fourth is empty.
    _StateColors result{black, black, black, QString()};
    const QDomElement colors = element.firstChildElement(QStringLiteral("colors"));
    if (colors.isNull())
        return result;
    // With a "colors" element every colour it leaves out follows the normal
    // one, the selected colour included.
    const QDomElement normal = colors.firstChildElement(QStringLiteral("color_normal"));
    if (!normal.isNull())
        result.normal = normal.text();
    // The fallback reads result.normal after it has been set, so a "colors" element holding only
    // color_normal "red" makes readonly, disabled and selected "red", and one with no color_normal
    // makes them black.
    const auto orNormal = [&](const char *name) {
        const QDomElement child = colors.firstChildElement(QLatin1String(name));
        return child.isNull() ? result.normal : child.text();
    };
    result.readonly = orNormal("color_readonly");
    result.disabled = orNormal("color_disabled");
    result.selected = orNormal("color_selected");
    return result;
}

_Font readFont(QDomElement element)
{
    // The defaults are a fixed family name, "10pt" and black; each of "family", "size" and "color"
    // that exists replaces its default with its text as written.
    _Font font{QStringLiteral("微软雅黑"), QStringLiteral("10pt"), QStringLiteral("rgb(0,0,0)")};
    const auto read = [&](const char *name, QString &field) {
        const QDomElement child = element.firstChildElement(QLatin1String(name));
        if (!child.isNull())
            field = child.text();
    };
    read("family", font.family);
    read("size", font.size);
    read("color", font.color);
    return font;
}

_Background readBackground(QDomElement element, const QString &directory)
{
    _Background background;
    // The file path is always set; without a "file" child it is the directory plus a slash.
    background.file = resolvedPath(element.firstChildElement(QStringLiteral("file")), directory);
    const QDomElement sizes = element.firstChildElement(QStringLiteral("bgsizes"));
    // Without "bgsizes" the nine size fields stay as constructed; with it, each missing size reads
    // as 0.
    if (sizes.isNull())
        return background;
    background.borderwidth = childNumber(sizes, QStringLiteral("borderwidth"));
    background.topRadiusX = childNumber(sizes, QStringLiteral("topRadiusX"));
    background.topRadiusY = childNumber(sizes, QStringLiteral("topRadiusY"));
    background.bottomRadiusX = childNumber(sizes, QStringLiteral("bottomRadiusX"));
    background.bottomRadiusY = childNumber(sizes, QStringLiteral("bottomRadiusY"));
    background.topBarHeight = childNumber(sizes, QStringLiteral("topBarHeight"));
    background.bottomBarHeight = childNumber(sizes, QStringLiteral("bottomBarHeight"));
    background.leftBarWidth = childNumber(sizes, QStringLiteral("leftBarWidth"));
    background.rightBarWidth = childNumber(sizes, QStringLiteral("rightBarWidth"));
    return background;
}

_BoxStyle readBoxStyle(QDomElement element, const QString &directory)
{
    _BoxStyle style = readImageStyle<_BoxStyle>(element, directory);
    // A box style is the shared image style plus the padding child.
    style.padding = readPadding(element);
    return style;
}

_CheckStyle readCheckStyle(QDomElement element, const QString &directory)
{
    _CheckStyle style = readCheckableStyle<_CheckStyle>(element, directory);
    // Spacing is 0 when the child is missing or not a number.
    style.spacing = childNumber(element, QStringLiteral("spacing"));
    return style;
}

_ProgressBarStyle readProgressBarStyle(QDomElement element, const QString &directory)
{
    _ProgressBarStyle style = readImageStyle<_ProgressBarStyle>(element, directory);
    const QDomElement chunk = element.firstChildElement(QStringLiteral("chunk"));
    // The chunk fields change only when a "chunk" child exists; inside it a missing
    // color_background gives an empty string and a missing size gives 0.
    if (!chunk.isNull()) {
        style.chunk.colorBackground = childText(chunk, QStringLiteral("color_background"));
        style.chunk.height = childNumber(chunk, QStringLiteral("height"));
        style.chunk.width = childNumber(chunk, QStringLiteral("width"));
    }
    return style;
}

_ToolButtonStyle readToolButtonStyle(QDomElement element, const QString &directory)
{
    // A tool button style has only the shared checkable parts: the checked and unchecked image
    // sets, border and colours.
    return readCheckableStyle<_ToolButtonStyle>(element, directory);
}

_ComboBoxStyle readComboBoxStyle(QDomElement element, const QString &directory)
{
    _ComboBoxStyle style = readImageStyle<_ComboBoxStyle>(element, directory);
    style.padding = readPadding(element);
    const QDomElement dropDown = element.firstChildElement(QStringLiteral("dropDown"));
    if (!dropDown.isNull())
        style.dropDown = readBorderImage(dropDown, directory);
    return style;
}

_MenuStyle readMenuStyle(QDomElement element, const QString &directory)
{
    // Of the nested parts, item and separator get images, border and padding, while icon gets only
    // padding and indicator only a border; each is read only when its child exists.
    _MenuStyle style = readImageStyle<_MenuStyle>(element, directory);
    style.margin = readMargin(element);
    const QDomElement item = element.firstChildElement(QStringLiteral("item"));
    if (!item.isNull())
        style.item = readMenuPart(item, directory);
    const QDomElement icon = element.firstChildElement(QStringLiteral("icon"));
    if (!icon.isNull())
        style.icon.padding = readPadding(icon);
    const QDomElement separator = element.firstChildElement(QStringLiteral("separator"));
    if (!separator.isNull())
        style.separator = readMenuPart(separator, directory);
    const QDomElement indicator = element.firstChildElement(QStringLiteral("indicator"));
    if (!indicator.isNull())
        style.indicator.border = readBorder(indicator);
    return style;
}

_ScrollBarStyle readScrollBarStyle(QDomElement element, const QString &directory)
{
    _ScrollBarStyle style;
    // The style counts as present even when neither "vertical" nor "horizontal" is found, in which
    // case both axes stay as constructed.
    style.present = true;
    const QDomElement vertical = element.firstChildElement(QStringLiteral("vertical"));
    if (!vertical.isNull())
        style.vertical = readScrollBarAxis(vertical, directory);
    const QDomElement horizontal = element.firstChildElement(QStringLiteral("horizontal"));
    if (!horizontal.isNull())
        style.horizontal = readScrollBarAxis(horizontal, directory);
    return style;
}

QMap<QString, QString> readUrls(QDomElement element, const QString &directory)
{
    return readNamed<QString>(
        element, QStringLiteral("url"), directory, [](const QDomElement &url, const QString &dir) {
            // Each url entry is keyed by its name attribute and holds the path of its "file"
            // child, resolved against the skin directory.
            return resolvedPath(url.firstChildElement(QStringLiteral("file")), dir);
        });
}

QMap<QString, QString> readColors(QDomElement element)
{
    QMap<QString, QString> colors;
    // Unlike readNamed, no name attribute is required: a color element without one is stored under
    // the empty key, and for a repeated name the last element wins.
    const QString tag = QStringLiteral("color");
    // The text is kept as written, line breaks and indentation included.
    for (QDomElement color = element.firstChildElement(tag); !color.isNull();
         color = color.nextSiblingElement(tag))
        colors.insert(color.attribute(QStringLiteral("name")), color.text());
    return colors;
}

QMap<QString, _StateImages> readStylePushButtons(QDomElement root, const QString &directory)
{
    // Push buttons and tool buttons are read the same way, as state images keyed by name, and
    // differ only in the tag looked up.
    return readNamed<_StateImages>(root, QStringLiteral("stylePushButton"), directory,
        [](const QDomElement &button, const QString &dir) { return readStateImages(button, dir); });
}

QMap<QString, _StateImages> readStyleToolButtons(QDomElement root, const QString &directory)
{
    return readNamed<_StateImages>(root, QStringLiteral("styleToolButton"), directory,
        [](const QDomElement &button, const QString &dir) { return readStateImages(button, dir); });
}

QMap<QString, _BorderImage> readWidgetBorderStyles(QDomElement root, const QString &directory)
{
    // Each named border style holds state images plus the border of its own "border" child.
    return readNamed<_BorderImage>(root, QStringLiteral("widgetBorderStyle"), directory,
        [](const QDomElement &style, const QString &dir) { return readBorderImage(style, dir); });
}

QMap<QString, _AppStyle> readAppStyles(QDomElement element, const QString &directory)
{
    QMap<QString, _AppStyle> apps;
    const QString tag = QStringLiteral("app");
    for (QDomElement app = element.firstChildElement(tag); !app.isNull();
         app = app.nextSiblingElement(tag)) {
        // All fields are read before the id check, so an app without an "id" attribute is parsed
        // and then dropped, and a repeated id keeps the later app.
        _AppStyle style;
        style.name = childText(app, QStringLiteral("name"));
        const auto path = [&](const char *name) {
            return resolvedPath(app.firstChildElement(QLatin1String(name)), directory);
        };
        style.normalIcon = path("normalIcon");
        style.hoverIcon = path("hoverIcon");
        style.pressedIcon = path("pressedIcon");
        style.tabIcon = path("tabIcon");
        style.tabBGHover = path("tabBGHover");
        // Order reads as 0 when missing, so apps without an order cannot be told apart from ones
        // set to 0.
        style.order = childNumber(app, QStringLiteral("order"));
        // The app URL is kept as written and, unlike the icon fields, is not joined to the skin
        // directory.
        style.appUrl = childText(app, QStringLiteral("appUrl"));
        if (app.hasAttribute(QStringLiteral("id")))
            apps.insert(app.attribute(QStringLiteral("id")), style);
    }
    return apps;
}
