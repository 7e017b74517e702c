/*
 * Loads skins and turns them into Qt style sheets. The constructor reads an index of skin ids and
 * definition files. setSkin reads one definition, which names a skin file for each key. It parses
 * each file into a _WidgetSkin and keeps the valid ones by key, replacing the previous skin's.
 * widgetStyleSheet then builds text for one key on demand: a font rule, then one block for each
 * style the skin file held. Each block is made by filling a fixed template's numbered placeholders
 * from the style's fields in a single pass. File names inside a skin file are joined to that
 * file's directory.
 */
#include "lookfolio.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <utility>

namespace {

// Resource path of the index that maps skin ids to definition files.
const char skinIndexFile[] = ":/skins/skins.xml";

// Fills %1, %2, ... in a single pass, so that an argument holding text such
// as "%1" (a folder name, say) is inserted as it is and never read again as a
// placeholder. Placeholders have one or two digits, as with QString::arg.
QString fillPlaceholders(const QString &format, const QStringList &args)
{
    QString result;
    // Reserves room for the format plus about 64 characters an argument. This is only an estimate;
    // the string grows past it if needed.
    result.reserve(format.size() + 64 * args.size());
    const int length = format.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = format.at(i);
        // A '%' is a placeholder only when a digit follows. A '%' at the end, or before any other
        // character, is copied as it is.
        if (c == QLatin1Char('%') && i + 1 < length && format.at(i + 1).isDigit()) {
            int number = format.at(i + 1).digitValue();
            int end = i + 2;
            // Two digits are always taken when present, so "%15" is placeholder 15 and never %1
            // followed by a 5. A placeholder therefore cannot be followed directly by a literal
            // digit.
            if (end < length && format.at(end).isDigit())
                number = number * 10 + format.at(end++).digitValue();
            // An out-of-range number stays literal. Example: format "url(%1) %12" with args "a/%2"
            // and "b" gives "url(a/%2) %12". %1 takes "a/%2", which is not read again, and 12
            // exceeds the two args, so "%12" is copied character by character.
            if (number >= 1 && number <= args.size()) {
                result += args.at(number - 1);
                // Resumes just past the last digit read, since the loop's ++i follows.
                i = end - 1;
                continue;
            }
        }
        result += c;
    }
    return result;
}

// Short helper so the argument lists below stay readable.
QString number(int value)
{
    return QString::number(value);
}

// A family that no installed family begins with would make Qt fall back to
// whatever it likes; the sheet names a font of our choosing instead.
void checkFont(QString &family, QString &size)
{
    // An empty family is left as it is, so the sheet then names an empty family.
    if (family.isEmpty())
        return;
    const QStringList families = QFontDatabase().families();
    for (const QString &installed : families) {
        // A prefix match, ignoring case, is enough: "Arial" is accepted when any installed family
        // begins with it.
        if (installed.startsWith(family, Qt::CaseInsensitive))
            return;
    }
    // Size is replaced along with family, so a skin's size never applies to the fallback font.
    family = QObject::tr("Songti");
    size = QStringLiteral("10pt");
}

QStringList editBoxArguments(const _BoxStyle &style)
{
    // Order matches the %1..%16 of the push-button and line-edit templates, padding right first.
    // The push button uses only the first 14.
    return {number(style.padding.right), number(style.padding.left), number(style.padding.top),
        number(style.padding.bottom), style.images.normal, number(style.border.top),
        number(style.border.left), number(style.border.right), number(style.border.bottom),
        style.colors.normal, style.images.hover, style.images.pressed, style.images.disabled,
        style.colors.disabled, style.images.readonly, style.colors.readonly};
}

QStringList checkArguments(const _CheckStyle &style)
{
    // Order matches the %1..%13 of both the check-box and radio-button templates.
    return {number(style.spacing), style.colors.normal, number(style.border.width),
        number(style.border.height), style.unchecked.normal, style.unchecked.hover,
        style.unchecked.pressed, style.unchecked.disabled, style.checked.normal,
        style.checked.hover, style.checked.pressed, style.checked.disabled, style.colors.disabled};
}

QStringList axisArguments(const _ScrollBarAxisStyle &axis, int extent)
{
    // Ten values for an axis block, the tenth being the bar's width or height as the caller
    // chooses.
    return {number(axis.margin.top), number(axis.margin.left), number(axis.margin.right),
        number(axis.margin.bottom), axis.images.normal, number(axis.border.top),
        number(axis.border.left), number(axis.border.right), number(axis.border.bottom),
        number(extent)};
}

QStringList partArguments(const _BorderImage &part, int extent)
{
    // Eight values for a handle or arrow block: image, four borders, extent, then hover and
    // pressed images.
    return {part.images.normal, number(part.border.top), number(part.border.left),
        number(part.border.right), number(part.border.bottom), number(extent), part.images.hover,
        part.images.pressed};
}

QString scrollBarSheet(const _ScrollBarStyle &style)
{
    // Each axis fills four blocks: the bar, its handle and its two arrows. The vertical ones take
    // widths for the bar and heights for its parts; the horizontal ones take the reverse.
    const _ScrollBarAxisStyle &v = style.vertical;
    const _ScrollBarAxisStyle &h = style.horizontal;
    // Each template is paired with its own argument list, so numbering restarts at %1 in every
    // block.
    const std::pair<QString, QStringList> sections[] = {
        {QStringLiteral(
             "QScrollBar::vertical {margin-top: %1px;margin-left: %2px;margin-right: "
             "%3px;margin-bottom: %4px;border-image: url(%5);border-top: %6px;border-left: "
             "%7px;border-right: %8px;border-bottom: %9px;width: %10px;}"),
            axisArguments(v, v.border.width)},
        {QStringLiteral(
             "QScrollBar::handle:vertical {border-image: url(%1);border-top: %2px;border-left: "
             "%3px;border-right: %4px;border-bottom: %5px;min-height: %6px;}"
             "QScrollBar::handle:vertical:hover {border-image: url(%7);}"
             "QScrollBar::handle:vertical:pressed {border-image: url(%8);}"),
            partArguments(v.handle, v.handle.border.height)},
        {QStringLiteral("QScrollBar::sub-line:vertical {border-image: url(%1);border-top: "
                        "%2px;border-left: %3px;border-right: %4px;border-bottom: %5px;height: "
                        "%6px;subcontrol-position: top;subcontrol-origin: margin;}"
                        "QScrollBar::sub-line:vertical:hover {border-image: url(%7);}"
                        "QScrollBar::sub-line:vertical:pressed {border-image: url(%8);}"),
            partArguments(v.subline, v.subline.border.height)},
        {QStringLiteral("QScrollBar::add-line:vertical {border-image: url(%1);border-top: "
                        "%2px;border-left: %3px;border-right: %4px;border-bottom: %5px;height: "
                        "%6px;subcontrol-position: bottom;subcontrol-origin: margin;}"
                        "QScrollBar::add-line:vertical:hover {border-image: url(%7);}"
                        "QScrollBar::add-line:vertical:pressed {border-image: url(%8);}"),
            partArguments(v.addline, v.addline.border.height)},
        {QStringLiteral(
             "QScrollBar::horizontal {margin-top: %1px;margin-left: %2px;margin-right: "
             "%3px;margin-bottom: %4px;border-image: url(%5);border-top: %6px;border-left: "
             "%7px;border-right: %8px;border-bottom: %9px;height: %10px;}"),
            axisArguments(h, h.border.height)},
        {QStringLiteral(
             "QScrollBar::handle:horizontal {border-image: url(%1);border-top: %2px;border-left: "
             "%3px;border-right: %4px;border-bottom: %5px;min-width: %6px;}"
             "QScrollBar::handle:horizontal:hover {border-image: url(%7);}"
             "QScrollBar::handle:horizontal:pressed {border-image: url(%8);}"),
            partArguments(h.handle, h.handle.border.width)},
        {QStringLiteral("QScrollBar::sub-line:horizontal {border-image: url(%1);border-top: "
                        "%2px;border-left: %3px;border-right: %4px;border-bottom: %5px;width: "
                        "%6px;subcontrol-position: left;subcontrol-origin: margin;}"
                        "QScrollBar::sub-line:horizontal:hover {border-image: url(%7);}"
                        "QScrollBar::sub-line:horizontal:pressed {border-image: url(%8);}"),
            partArguments(h.subline, h.subline.border.width)},
        {QStringLiteral("QScrollBar::add-line:horizontal {border-image: url(%1);border-top: "
                        "%2px;border-left: %3px;border-right: %4px;border-bottom: %5px;width: "
                        "%6px;subcontrol-position: right;subcontrol-origin: margin;}"
                        "QScrollBar::add-line:horizontal:hover {border-image: url(%7);}"
                        "QScrollBar::add-line:horizontal:pressed {border-image: url(%8);}"),
            partArguments(h.addline, h.addline.border.width)},
    };
    QString sheet;
    // The blocks are joined in the order listed above.
    for (const auto &section : sections)
        sheet += fillPlaceholders(section.first, section.second);
    return sheet;
}

// Reads a whole XML file. A missing file is no news (the manager program
// carries only some of a set's skin files); a malformed one is reported under
// the caller's name. Either is then treated as absent.
bool readDocument(
    const QString &fileName, QDomDocument &document, bool namespaces, const char *caller)
{
    QFile file(fileName);
    // An absent or unreadable file gives false without a warning.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString error;
    int line = 0;
    int column = 0;
    // With namespaces true, namespace processing is on; only the index is read that way.
    if (!document.setContent(file.readAll(), namespaces, &error, &line, &column)) {
        // Prints caller, file, line and column of the first parse error.
        qWarning("%s: %s:%d:%d: %s", caller, qPrintable(fileName), line, column, qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

Lookfolio::Lookfolio(QObject *parent)
    : QObject(parent)
{
    QDomDocument index;
    // Without the index, no skin ids are known and every setSkin returns false.
    if (!readDocument(QLatin1String(skinIndexFile), index, true, "Lookfolio::Lookfolio"))
        return;
    const QString tag = QStringLiteral("skin");
    // Walks every <skin> directly under the root, in document order.
    for (QDomElement skin = index.documentElement().firstChildElement(tag); !skin.isNull();
         skin = skin.nextSiblingElement(tag)) {
        // A skin with no def_file child maps its id to an empty file name, which later fails to
        // read.
        skinDefFiles.insert(skin.attribute(QStringLiteral("id")),
            skin.firstChildElement(QStringLiteral("def_file")).text());
    }
}

Lookfolio::~Lookfolio() = default;

QStringList Lookfolio::skinIds() const
{
    // The ids come from the index read by the constructor; the list is empty when that index could
    // not be read.
    return skinDefFiles.keys();
}

bool Lookfolio::setSkin(const QString &id)
{
    const auto found = skinDefFiles.constFind(id);
    // An unknown id returns false and leaves the current skins untouched.
    if (found == skinDefFiles.constEnd())
        return false;
    return loadSkinDefinition(found.value());
}

_WidgetSkin Lookfolio::widgetSkin(const QString &key) const
{
    // An unknown key gives a default-constructed skin, which buildStyleSheet treats as invalid.
    return widgetSkins.value(key);
}

QString Lookfolio::widgetStyleSheet(const QString &key) const
{
    // Rebuilt from the stored skin on every call; nothing is cached.
    return buildStyleSheet(widgetSkin(key));
}

bool Lookfolio::loadSkinDefinition(const QString &defFile)
{
    QDomDocument definition;
    // A definition that cannot be read returns false before the clear, so the previous skin stays
    // in place.
    if (!readDocument(defFile, definition, false, "Lookfolio::loadSkinDefinition"))
        return false;
    // From here on the previous skin's entries are gone even if none of the new files parse.
    widgetSkins.clear();
    // Skin files listed in the definition are resolved against the definition's own directory.
    const QString directory = QFileInfo(defFile).absolutePath();
    const QString tag = QStringLiteral("skin");
    for (QDomElement entry = definition.documentElement().firstChildElement(tag); !entry.isNull();
         entry = entry.nextSiblingElement(tag)) {
        const QString key = entry.firstChildElement(QStringLiteral("key")).text();
        // A missing <object> gives just the directory and a slash, which fails to read and is
        // dropped.
        const _WidgetSkin skin = parseSkinFile(directory + QLatin1Char('/')
            + entry.firstChildElement(QStringLiteral("object")).text());
        // Only files that parsed are stored; a missing or empty key is stored like any other key.
        if (skin.valid)
            widgetSkins.insert(key, skin);
    }
    // True even when no entry produced a valid skin.
    return true;
}

WidgetSkin Lookfolio::parseSkinFile(QString fileName)
{
    _WidgetSkin skin;
    QDomDocument document;
    // On a read failure the skin returns with valid still unset.
    if (!readDocument(fileName, document, false, "Lookfolio::parseSkinFile"))
        return skin;
    // Once the file parses the skin counts as valid, even if it holds no style at all.
    skin.valid = true;
    const QString directory = QFileInfo(fileName).absolutePath();
    const QDomElement root = document.documentElement();

    const QString backgroundTag = QStringLiteral("background");
    // Backgrounds are keyed by their name attribute; two with the same name leave one entry.
    for (QDomElement background = root.firstChildElement(backgroundTag); !background.isNull();
         background = background.nextSiblingElement(backgroundTag)) {
        skin.backgrounds.insert(
            background.attribute(QStringLiteral("name")), readBackground(background, directory));
    }
    // With no titleIcon or file element this is just the directory and a trailing slash.
    skin.titleIcon = directory + QLatin1Char('/')
        + root.firstChildElement(QStringLiteral("titleIcon"))
              .firstChildElement(QStringLiteral("file"))
              .text();
    // These three readers get the root itself rather than a single child element.
    skin.stylePushButton = readStylePushButtons(root, directory);
    skin.styleToolButton = readStyleToolButtons(root, directory);
    skin.widgetBorderStyle = readWidgetBorderStyles(root, directory);

    // Looks up only the first child of that name; later duplicates are ignored.
    const auto styleElement = [&](const char *name) {
        return root.firstChildElement(QLatin1String(name));
    };
    QDomElement element;
    // A style whose element is absent keeps its default value, and buildStyleSheet tests its
    // present flag before using it.
    if (!(element = styleElement("pushButtonStyle")).isNull())
        skin.pushButtonStyle = readBoxStyle(element, directory);
    if (!(element = styleElement("lineEditStyle")).isNull())
        skin.lineEditStyle = readBoxStyle(element, directory);
    if (!(element = styleElement("checkBoxStyle")).isNull())
        skin.checkBoxStyle = readCheckStyle(element, directory);
    if (!(element = styleElement("progressBarStyle")).isNull())
        skin.progressBarStyle = readProgressBarStyle(element, directory);
    if (!(element = styleElement("toolButtonStyle")).isNull())
        skin.toolButtonStyle = readToolButtonStyle(element, directory);
    if (!(element = styleElement("radioButtonStyle")).isNull())
        skin.radioButtonStyle = readCheckStyle(element, directory);
    if (!(element = styleElement("comboBoxStyle")).isNull())
        skin.comboBoxStyle = readComboBoxStyle(element, directory);
    if (!(element = styleElement("menuStyle")).isNull())
        skin.menuStyle = readMenuStyle(element, directory);
    if (!(element = styleElement("scrollBarStyle")).isNull())
        skin.scrollBarStyle = readScrollBarStyle(element, directory);
    if (!(element = styleElement("font")).isNull())
        skin.font = readFont(element);
    if (!(element = styleElement("urls")).isNull())
        skin.urls = readUrls(element, directory);
    if (!(element = styleElement("appStyles")).isNull())
        skin.appStyles = readAppStyles(element, directory);
    if (!(element = styleElement("colors")).isNull())
        skin.colors = readColors(element);
    return skin;
}

QString Lookfolio::buildStyleSheet(const _WidgetSkin &skin) const
{
    // An invalid skin, which is what an unknown key yields, gives an empty sheet.
    if (!skin.valid)
        return QString();
    QString family = skin.font.family;
    QString size = skin.font.size;
    // Works on copies, so the stored skin keeps its own font names.
    checkFont(family, size);

    // Comes first, so every widget gets the font and text colour, and the blocks below can set a
    // different colour for their own widgets.
    QString sheet = fillPlaceholders(
        QStringLiteral("QWidget{font: %1 \"%2\";color: %3;}"), {size, family, skin.font.color});

    if (skin.pushButtonStyle.present) {
        const _BoxStyle &style = skin.pushButtonStyle;
        // Templates are filled by number, not by position: the disabled rule below uses %14 before
        // %13.
        sheet += fillPlaceholders(
            QStringLiteral(
                "QPushButton{padding-right: %1px;padding-left: %2px;padding-top: "
                "%3px;padding-bottom: %4px;border-image: url(%5);border-top: %6px;border-left: "
                "%7px;border-right: %8px;border-bottom: %9px;color: %10;}"
                "QPushButton:hover:!pressed{border-image: url(%11);}"
                "QPushButton:hover:pressed{border-image: url(%12);}"
                "QPushButton:disabled{color: %14;border-image: url(%13);}"),
            editBoxArguments(style).mid(0, 14));
    }
    if (skin.lineEditStyle.present) {
        // Text edits and text browsers look like line edits.
        const QString format = QStringLiteral(
            "QLineEdit{padding-right: %1px;padding-left: %2px;padding-top: %3px;padding-bottom: "
            "%4px;border-image: url(%5);border-top: %6px;border-left: %7px;border-right: "
            "%8px;border-bottom: %9px;color: %10;}"
            "QLineEdit:hover:!read-only:!disabled{border-image: url(%11);}"
            "QLineEdit:focus:!read-only:!disabled{border-image: url(%12);}"
            "QLineEdit:disabled{border-image: url(%13);color: %14;}"
            "QLineEdit:read-only{border-image: url(%15);color: %16;}");
        const QStringList arguments = editBoxArguments(skin.lineEditStyle);
        const QString lineEdit = QStringLiteral("QLineEdit");
        sheet += fillPlaceholders(format, arguments);
        // The same template and arguments are filled twice more, with every "QLineEdit" in the
        // format renamed, so all three widget types share one look.
        sheet += fillPlaceholders(
            QString(format).replace(lineEdit, QStringLiteral("QTextEdit")), arguments);
        sheet += fillPlaceholders(
            QString(format).replace(lineEdit, QStringLiteral("QTextBrowser")), arguments);
    }
    if (skin.checkBoxStyle.present) {
        // Same argument order as the radio-button block below, so one skin element can be read for
        // either.
        sheet += fillPlaceholders(
            QStringLiteral("QCheckBox {spacing: %1px;color: %2;}"
                           "QCheckBox::indicator {width: %3px;height: %4px;}"
                           "QCheckBox::indicator:unchecked {image: url(%5);}"
                           "QCheckBox::indicator:unchecked:hover {image: url(%6);}"
                           "QCheckBox::indicator:unchecked:pressed {image: url(%7);}"
                           "QCheckBox::indicator:unchecked:disabled {image: url(%8);}"
                           "QCheckBox::indicator:checked {image: url(%9);}"
                           "QCheckBox::indicator:checked:hover {image: url(%10);}"
                           "QCheckBox::indicator:checked:pressed {image: url(%11);}"
                           "QCheckBox::indicator:checked:disabled {image: url(%12);}"
                           "QCheckBox:disabled {color: %13;}"),
            checkArguments(skin.checkBoxStyle));
    }
    if (skin.radioButtonStyle.present) {
        sheet += fillPlaceholders(
            QStringLiteral("QRadioButton {spacing: %1px;color: %2;border: transparent;}"
                           "QRadioButton::indicator {width: %3px;height: %4px;}"
                           "QRadioButton::indicator:unchecked {image: url(%5);}"
                           "QRadioButton::indicator:unchecked:hover {image: url(%6);}"
                           "QRadioButton::indicator:unchecked:pressed {image: url(%7);}"
                           "QRadioButton::indicator:unchecked:disabled {image: url(%8);}"
                           "QRadioButton::indicator:checked {image: url(%9);}"
                           "QRadioButton::indicator:checked:hover {image: url(%10);}"
                           "QRadioButton::indicator:checked:pressed {image: url(%11);}"
                           "QRadioButton::indicator:checked:disabled {image: url(%12);}"
                           "QRadioButton:disabled {color: %13;}"),
            checkArguments(skin.radioButtonStyle));
    }
    if (skin.progressBarStyle.present) {
        const _ProgressBarStyle &style = skin.progressBarStyle;
        // Height takes the border record's height; the chunk has its own width, height and
        // background colour.
        sheet += fillPlaceholders(
            QStringLiteral("QProgressBar{border-image: url(%1);border-top: %2px;border-left: "
                           "%3px;border-right: %4px;border-bottom: %5px;height: %6px;color: %7;}"
                           "QProgressBar::chunk {background-color: %8;width: %9px;height:%10px;}"),
            {style.images.normal, number(style.border.top), number(style.border.left),
                number(style.border.right), number(style.border.bottom),
                number(style.border.height), style.colors.normal, style.chunk.colorBackground,
                number(style.chunk.width), number(style.chunk.height)});
    }
    if (skin.toolButtonStyle.present) {
        const _ToolButtonStyle &style = skin.toolButtonStyle;
        // %9 is used twice: a checked, disabled button shows the normal checked image.
        sheet += fillPlaceholders(
            QStringLiteral("QToolButton{border-top: %1px;border-left: %2px;border-right: "
                           "%3px;border-bottom: %4px;color: %5;border-image: url(%6);}"
                           "QToolButton:!checked:hover:!pressed{border-image: url(%7);}"
                           "QToolButton:!checked:hover:pressed{border-image: url(%8);}"
                           "QToolButton:checked{border-image: url(%9);}"
                           "QToolButton:checked:hover:!pressed{border-image: url(%10);}"
                           "QToolButton:checked:hover:pressed{border-image: url(%11);}"
                           "QToolButton:disabled{color: %12;}"
                           "QToolButton:checked:disabled{border-image: url(%9);}"),
            {number(style.border.top), number(style.border.left), number(style.border.right),
                number(style.border.bottom), style.colors.normal, style.unchecked.normal,
                style.unchecked.hover, style.unchecked.pressed, style.checked.normal,
                style.checked.hover, style.checked.pressed, style.colors.disabled});
    }
    if (skin.comboBoxStyle.present) {
        const _ComboBoxStyle &style = skin.comboBoxStyle;
        const _StateImages &dropDown = style.dropDown.images;
        // The drop-down arrow's width comes from its border record's width; its four state images
        // fill %18 to %21.
        sheet += fillPlaceholders(
            QStringLiteral(
                "QComboBox{padding-top: %1px;padding-left: %2px;padding-right: "
                "%3px;padding-bottom: %4px;border-image: url(%5);border-top: %6px;border-left: "
                "%7px;border-right: %8px;border-bottom: %9px;color: %10;}"
                "QComboBox:hover:!read-only:!disabled{border-image: url(%11);}"
                "QComboBox:focus:!read-only:!disabled{border-image: url(%12);}"
                "QComboBox:disabled{border-image: url(%13);color: %14;}"
                "QComboBox:!editable{border-image: url(%15);color: %16;}"
                "QComboBox::drop-down {width: %17px;border-image: url(%18);}"
                "QComboBox::drop-down:hover {border-image: url(%19);}"
                "QComboBox::drop-down:pressed {border-image: url(%20);}"
                "QComboBox::drop-down:disabled {border-image: url(%21);}"),
            {number(style.padding.top), number(style.padding.left), number(style.padding.right),
                number(style.padding.bottom), style.images.normal, number(style.border.top),
                number(style.border.left), number(style.border.right), number(style.border.bottom),
                style.colors.normal, style.images.hover, style.images.pressed,
                style.images.disabled, style.colors.disabled, style.images.readonly,
                style.colors.readonly, number(style.dropDown.border.width), dropDown.normal,
                dropDown.hover, dropDown.pressed, dropDown.disabled});
    }
    if (skin.menuStyle.present) {
        const _MenuStyle &style = skin.menuStyle;
        const _MenuPartStyle &item = style.item;
        const _MenuPartStyle &separator = style.separator;
        // The menu's border colour is fixed in the template; the skin sets only the border widths.
        // %33, the disabled colour, sits mid-template but is the last argument.
        sheet += fillPlaceholders(
            QStringLiteral(
                "QMenu {margin-top: %1px;margin-left: %2px;margin-right: %3px;margin-bottom: "
                "%4px;background-image: url(%5);border-radius: 2px;border-top: %6px solid rgb(126, "
                "148, 150);border-left: %7px solid rgb(126, 148, 150);border-right: %8px solid "
                "rgb(126, 148, 150);border-bottom: %9px solid rgb(126, 148, 150);}"
                "QMenu::item {color: %10;padding-top: %11px;padding-left: %12px;padding-right: "
                "%13px;padding-bottom: %14px;}"
                "QMenu::item:selected:!disabled {border-image: url(%15);border-top: "
                "%16px;border-left: %17px;border-right: %18px;border-bottom: %19px;color: %20;}"
                "QMenu::item:disabled {color: %33;}"
                "QMenu::icon {padding-top: %21px;padding-left: %22px;padding-right: "
                "%23px;padding-bottom: %24px;}"
                "QMenu::separator {height: %25px;border-image: url(%26);border-top: "
                "%27px;border-left: %28px;border-right: %29px;border-bottom: %30px;}"
                "QMenu::indicator {width: %31px;height: %32px;}"),
            {number(style.margin.top), number(style.margin.left), number(style.margin.right),
                number(style.margin.bottom), style.images.background, number(style.border.top),
                number(style.border.left), number(style.border.right), number(style.border.bottom),
                style.colors.normal, number(item.padding.top), number(item.padding.left),
                number(item.padding.right), number(item.padding.bottom), item.images.background,
                number(item.border.top), number(item.border.left), number(item.border.right),
                number(item.border.bottom), style.colors.selected, number(style.icon.padding.top),
                number(style.icon.padding.left), number(style.icon.padding.right),
                number(style.icon.padding.bottom), number(separator.border.height),
                separator.images.background, number(separator.border.top),
                number(separator.border.left), number(separator.border.right),
                number(separator.border.bottom), number(style.indicator.border.width),
                number(style.indicator.border.height), style.colors.disabled});
    }
    // The scroll bar's eight blocks are built separately, each numbered from %1.
    if (skin.scrollBarStyle.present)
        sheet += scrollBarSheet(skin.scrollBarStyle);
    // Only the styles present in the skin file add rules, so a skin with no styles still yields
    // the font rule.
    return sheet;
}
