/*
 * Tests the free reader functions that turn elements of a skin file's XML into plain record
 * structs, with most attention on what each gives for missing, empty, repeated or malformed parts.
 * Each slot builds an element from inline XML with root(), passes it (and the fixed folder where
 * paths are built) to one reader, and checks the result. The fields() overloads flatten a record
 * into a list in a fixed member order, so one QCOMPARE checks every member and the expected lists
 * must follow that order. Data-driven slots pair a _data function giving XML and expected values
 * with a slot that runs the reader on each row.
 */
#include "widgetskin.h"

#include <QtTest>

namespace {

// Folder handed to every reader that builds paths; expected paths are this string, "/" and the
// element text, compared only as strings.
const QString dir = QStringLiteral(":/skins/test");

// The root element of an XML text, as a skin file's reader sees it.
QDomElement root(const QString &xml)
{
    // A parse failure stops the whole run with qFatal rather than failing one slot, since bad XML
    // here is a mistake in the test, not behaviour of a reader.
    QDomDocument document;
    if (!document.setContent(xml))
        qFatal("bad test XML: %s", qPrintable(xml));
    // The outermost element, such as <s>, is what the readers receive; they look at its children.
    return document.documentElement();
}

// Fixes the order of expected image lists: normal, hover, pressed, selected, disabled, readonly,
// background.
QStringList fields(const _StateImages &i)
{
    return {i.normal, i.hover, i.pressed, i.selected, i.disabled, i.readonly, i.background};
}

// Order is top, left, right, bottom, height, width, radius, so {0, 0, 0, 0, 17, 17, 0} means
// height and width 17.
QList<int> fields(const _Border &b)
{
    return {b.top, b.left, b.right, b.bottom, b.height, b.width, b.radius};
}

// Order is top, left, right, bottom, shared by padding and margin.
QList<int> fields(const _Insets &i)
{
    return {i.top, i.left, i.right, i.bottom};
}

// Order is normal, disabled, readonly, selected, which differs from the element order in the "all
// four" row.
QStringList fields(const _StateColors &c)
{
    return {c.normal, c.disabled, c.readonly, c.selected};
}

// Null QStrings, which compare equal to the empty strings a reader leaves in unset fields.
QStringList blanks(int count)
{
    return QVector<QString>(count).toList();
}

QList<int> zeros(int count)
{
    // The fill value 0 matches the zero a reader leaves in each missing number.
    return QVector<int>(count, 0).toList();
}

} // namespace

// The record readers: what each gives for what a skin file holds, and above
// all for what it leaves out.
class tst_WidgetSkin : public QObject
{
    Q_OBJECT

private slots:
    // Paths are the skin folder, "/" and the text as written; a state that is
    // present but empty still names the folder, a missing one stays empty.
    void stateImages()
    {
        // Traced: hover keeps its spaces; the empty <readonly/> becomes dir + "/"; the first
        // direct <normal> wins over "second.png"; <pressed> sits under <x>, not directly under the
        // root, so pressed stays empty.
        const _StateImages images = readStateImages(
            root("<s><hover> a b.png </hover><readonly/><normal>n.png</normal>"
                 "<x><pressed>deeper.png</pressed></x><normal>second.png</normal></s>"),
            dir);
        QCOMPARE(fields(images),
            QStringList({dir + "/n.png", dir + "/ a b.png ", QString(), QString(), QString(),
                dir + "/", QString()}));
    }

    void border_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QList<int>>("expected");
        // A <top> directly under the root, outside <border>, is not read, so all seven stay 0.
        QTest::newRow("no border") << "<s><top>5</top></s>" << QList<int>{0, 0, 0, 0, 0, 0, 0};
        // The check-box indicator size of the embedded skin.
        QTest::newRow("height and width only")
            << "<s><border><height>17</height><width>17</width></border></s>"
            << QList<int>{0, 0, 0, 0, 17, 17, 0};
        // Each of the seven children lands in its own field, in fields() order.
        QTest::newRow("all seven")
            << "<s><border><top>1</top><left>2</left><right>3</right><bottom>4</bottom>"
               "<height>5</height><width>6</width><radius>7</radius></border></s>"
            << QList<int>{1, 2, 3, 4, 5, 6, 7};
        // Traced: " 12\n" gives 12 and "-3" gives -3; "4px", an empty <bottom/>, "0x10" and "2.5"
        // all give 0, as does the missing radius.
        QTest::newRow("white space, sign, junk")
            << "<s><border><top> 12\n</top><left>-3</left><right>4px</right><bottom/>"
               "<height>0x10</height><width>2.5</width></border></s>"
            << QList<int>{12, -3, 0, 0, 0, 0, 0};
        // Only the first <border> is read; the second one's top of 9 is ignored.
        QTest::newRow("first border counts")
            << "<s><border><top>1</top></border><border><top>9</top></border></s>"
            << QList<int>{1, 0, 0, 0, 0, 0, 0};
        // <Border> is not <border> and <Top> is not <top>, so nothing is read.
        QTest::newRow("names are case-sensitive")
            << "<s><Border><top>1</top></Border><border><Top>2</Top></border></s>"
            << QList<int>{0, 0, 0, 0, 0, 0, 0};
    }

    void border()
    {
        QFETCH(QString, xml);
        QFETCH(QList<int>, expected);
        QCOMPARE(fields(readBorder(root(xml))), expected);
    }

    // Padding and margin read their own child only.
    void insets()
    {
        // One root holds both children: padding sets top 1 and bottom 4, margin left 2 and right
        // 3.
        const QDomElement element = root("<s><padding><top>1</top><bottom>4</bottom></padding>"
                                         "<margin><left>2</left><right>3</right></margin></s>");
        QCOMPARE(fields(readPadding(element)), QList<int>({1, 0, 0, 4}));
        QCOMPARE(fields(readMargin(element)), QList<int>({0, 2, 3, 0}));
        // With no <padding> child all four values are 0.
        QCOMPARE(fields(readPadding(root("<s/>"))), QList<int>({0, 0, 0, 0}));
    }

    void stateColors_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("expected"); // normal, disabled, readonly, selected
        // The colour text used for a state that is given no colour of its own.
        const QString black = QStringLiteral("rgb(0,0,0)");
        // With no <colors> element, selected stays empty while the other three default to black;
        // in every other row selected gets a value.
        QTest::newRow("no colors") << "<s/>" << QStringList{black, black, black, QString()};
        // A lone normal colour is copied to the three other states.
        QTest::newRow("only normal")
            << "<s><colors><color_normal>#333333</color_normal></colors></s>"
            << QStringList{"#333333", "#333333", "#333333", "#333333"};
        // An empty but present <colors> gives black to all four states, selected included.
        QTest::newRow("empty colors")
            << "<s><colors/></s>" << QStringList{black, black, black, black};
        // The children are written in reverse order and still land by name, not by position.
        QTest::newRow("all four")
            << "<s><colors><color_selected>s</color_selected><color_readonly>r</color_readonly>"
               "<color_disabled>d</color_disabled><color_normal>n</color_normal></colors></s>"
            << QStringList{"n", "d", "r", "s"};
        // Without a normal colour the missing states fall back to black, not to the given disabled
        // colour.
        QTest::newRow("without normal")
            << "<s><colors><color_disabled>#666666</color_disabled></colors></s>"
            << QStringList{black, "#666666", black, black};
    }

    void stateColors()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, expected);
        QCOMPARE(fields(readStateColors(root(xml))), expected);
    }

    void font_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("expected");
        // An empty <font> gives the default family literal, "10pt" and black.
        QTest::newRow("empty") << "<font/>"
                               << QStringList{QStringLiteral("微软雅黑"), "10pt", "rgb(0,0,0)"};
        QTest::newRow("size only") << "<font><size>12pt</size></font>"
                                   << QStringList{QStringLiteral("微软雅黑"), "12pt", "rgb(0,0,0)"};
        // The family keeps its surrounding spaces, and the order of the children does not matter.
        QTest::newRow("all, untrimmed")
            << "<font><color>#333333</color><family> Sans </family><size>9pt</size></font>"
            << QStringList{" Sans ", "9pt", "#333333"};
    }

    void font()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, expected);
        // Here the root is the <font> element itself, not a parent of it.
        const _Font font = readFont(root(xml));
        QCOMPARE((QStringList{font.family, font.size, font.color}), expected);
    }

    // Optional parts that are missing leave zeros and empty paths, while the
    // style itself counts as present.
    void missingParts()
    {
        // One childless element is reused for every style reader below.
        const QDomElement empty = root("<s/>");
        const _ProgressBarStyle progress = readProgressBarStyle(empty, dir);
        QVERIFY(progress.present);
        QCOMPARE(progress.chunk.colorBackground, QString());
        QCOMPARE(progress.chunk.width + progress.chunk.height, 0);

        const _ComboBoxStyle combo = readComboBoxStyle(empty, dir);
        QVERIFY(combo.present);
        // The drop-down part is missing, so its seven paths stay null instead of becoming dir +
        // "/" as a present but empty state does.
        QCOMPARE(fields(combo.dropDown.images), blanks(7));
        QCOMPARE(fields(combo.dropDown.border), zeros(7));

        const _MenuStyle menu = readMenuStyle(empty, dir);
        QVERIFY(menu.present);
        // Item and separator images together give 2 × 7 = 14 empty paths.
        QCOMPARE(fields(menu.item.images) + fields(menu.separator.images), blanks(14));
        // Three sets of four insets give 12 zeros.
        QCOMPARE(
            fields(menu.item.padding) + fields(menu.icon.padding) + fields(menu.separator.padding),
            zeros(12));
        QCOMPARE(fields(menu.indicator.border), zeros(7));

        const _ScrollBarStyle scrollBar = readScrollBarStyle(empty, dir);
        QVERIFY(scrollBar.present);
        // Both axes get the same checks; the initializer list holds copies of the two records.
        for (const _ScrollBarAxisStyle &axis : {scrollBar.vertical, scrollBar.horizontal}) {
            // Track, handle, add-line and sub-line images: 4 × 7 = 28 empty paths per axis.
            QCOMPARE(fields(axis.images) + fields(axis.handle.images) + fields(axis.addline.images)
                    + fields(axis.subline.images),
                blanks(28));
            QCOMPARE(fields(axis.margin), zeros(4));
            QCOMPARE(fields(axis.handle.border), zeros(7));
        }

        const _CheckStyle check = readCheckStyle(empty, dir);
        QVERIFY(check.present);
        QCOMPARE(fields(check.checked) + fields(check.unchecked), blanks(14));
        // Spacing stays 0 while the colours still take the black default, since state colours
        // default even when <colors> is missing.
        QCOMPARE(check.spacing, 0);
        QCOMPARE(check.colors.normal, QStringLiteral("rgb(0,0,0)"));
    }

    // Each part of a full style lands in its own field.
    void fullStyles()
    {
        // One menu element with every part; each child section fills only the record named after
        // it.
        const _MenuStyle menu = readMenuStyle(
            root("<m><background>bg.png</background><margin><top>1</top></margin>"
                 "<colors><color_selected>sel</color_selected></colors>"
                 "<item><background>item.png</background><border><left>2</left></border>"
                 "<padding><right>3</right></padding></item>"
                 "<icon><padding><bottom>4</bottom></padding></icon>"
                 "<separator><normal>sep.png</normal><border><height>5</height></border>"
                 "<padding><left>6</left></padding></separator>"
                 "<indicator><border><width>7</width></border></indicator></m>"),
            dir);
        QCOMPARE(menu.images.background, dir + "/bg.png");
        QCOMPARE(menu.margin.top, 1);
        QCOMPARE(menu.colors.selected, QStringLiteral("sel"));
        // Only the selected colour is given, so normal falls back to black as in the "without
        // normal" row.
        QCOMPARE(menu.colors.normal, QStringLiteral("rgb(0,0,0)"));
        QCOMPARE(menu.item.images.background, dir + "/item.png");
        QCOMPARE(menu.item.border.left, 2);
        QCOMPARE(menu.item.padding.right, 3);
        QCOMPARE(menu.icon.padding.bottom, 4);
        QCOMPARE(menu.separator.images.normal, dir + "/sep.png");
        QCOMPARE(menu.separator.border.height, 5);
        QCOMPARE(menu.separator.padding.left, 6);
        QCOMPARE(menu.indicator.border.width, 7);

        // Only the horizontal axis is given, so the vertical one must stay empty.
        const _ScrollBarStyle scrollBar = readScrollBarStyle(
            root("<s><horizontal><normal>track.png</normal><margin><left>15</left></margin>"
                 "<handle><hover>h.png</hover><border><width>20</width></border></handle>"
                 "<addline><pressed>a.png</pressed></addline>"
                 "<subline><normal>s.png</normal><border><width>15</width></border></subline>"
                 "</horizontal></s>"),
            dir);
        const _ScrollBarAxisStyle &h = scrollBar.horizontal;
        QCOMPARE(h.images.normal, dir + "/track.png");
        QCOMPARE(h.margin.left, 15);
        QCOMPARE(h.handle.images.hover, dir + "/h.png");
        QCOMPARE(h.handle.border.width, 20);
        QCOMPARE(h.addline.images.pressed, dir + "/a.png");
        QCOMPARE(h.subline.images.normal, dir + "/s.png");
        QCOMPARE(h.subline.border.width, 15);
        QCOMPARE(scrollBar.vertical.images.normal, QString());

        const _ProgressBarStyle progress = readProgressBarStyle(
            root("<p><chunk><color_background>rgb(64, 149, 212)</color_background>"
                 "<width>5</width><height>8</height></chunk></p>"),
            dir);
        // The colour text is kept as written, spaces after the commas included.
        QCOMPARE(progress.chunk.colorBackground, QStringLiteral("rgb(64, 149, 212)"));
        QCOMPARE(progress.chunk.width, 5);
        QCOMPARE(progress.chunk.height, 8);

        const _CheckStyle check = readCheckStyle(
            root("<c><checked><normal>on.png</normal></checked>"
                 "<unchecked><disabled>off.png</disabled></unchecked><spacing>5</spacing></c>"),
            dir);
        QCOMPARE(check.checked.normal, dir + "/on.png");
        QCOMPARE(check.unchecked.disabled, dir + "/off.png");
        QCOMPARE(check.spacing, 5);
    }

    // Named buttons and border styles: the later of two equal names wins, an
    // element without a name is left out.
    void namedElements()
    {
        // One root holding named, nameless and repeated elements of three kinds.
        const QDomElement skin =
            root("<skin><stylePushButton name=\"close\"><normal>1.png</normal></stylePushButton>"
                 "<stylePushButton><normal>nameless.png</normal></stylePushButton>"
                 "<stylePushButton name=\"close\"><normal>2.png</normal></stylePushButton>"
                 "<styleToolButton name=\"\"><hover>t.png</hover></styleToolButton>"
                 "<widgetBorderStyle name=\"avatar_border\"><normal>a.png</normal>"
                 "<border><top>2</top></border></widgetBorderStyle>"
                 "<widgetBorderStyle><normal>x.png</normal></widgetBorderStyle></skin>");
        // Keyed by the name attribute: the nameless button is left out, and the second "close"
        // replaces the first, so normal ends as "2.png".
        const QMap<QString, _StateImages> push = readStylePushButtons(skin, dir);
        QCOMPARE(push.keys(), QStringList{"close"});
        QCOMPARE(push.value("close").normal, dir + "/2.png");
        // A name attribute that is present but empty still counts, giving an empty key, unlike a
        // missing name.
        const QMap<QString, _StateImages> tool = readStyleToolButtons(skin, dir);
        QCOMPARE(tool.keys(), QStringList{QString()});
        QCOMPARE(tool.value(QString()).hover, dir + "/t.png");
        // The border style without a name is left out; the named one keeps both its images and its
        // border.
        const QMap<QString, _BorderImage> borders = readWidgetBorderStyles(skin, dir);
        QCOMPARE(borders.keys(), QStringList{"avatar_border"});
        QCOMPARE(borders.value("avatar_border").images.normal, dir + "/a.png");
        QCOMPARE(borders.value("avatar_border").border.top, 2);
    }

    void urls()
    {
        const QMap<QString, QString> urls =
            readUrls(root("<urls><url name=\"logo\"><file>logo.png</file></url>"
                          "<url><file>nameless.png</file></url><url name=\"nofile\"/></urls>"),
                dir);
        QCOMPARE(urls.keys(), (QStringList{"logo", "nofile"}));
        QCOMPARE(urls.value("logo"), dir + "/logo.png");
        QCOMPARE(urls.value("nofile"), dir + "/");
    }

    // Colours keep their text exactly, line breaks and tabs included.
    void colors()
    {
        // Unlike buttons and urls, the nameless <color> is kept under an empty key, and the later
        // "link" replaces the first one.
        const QMap<QString, QString> colors =
            readColors(root("<colors>\n\t<color name=\"link\">\n\t\trgb(86,176, 175)\n\t</color>"
                            "\n\t<color>#fff</color>\n\t<color name=\"link\">#000</color>"
                            "</colors>"));
        // QMap orders keys, so the empty key comes before "link".
        QCOMPARE(colors.keys(), (QStringList{QString(), "link"}));
        QCOMPARE(colors.value(QString()), QStringLiteral("#fff"));
        QCOMPARE(colors.value("link"), QStringLiteral("#000"));
        // A single colour keeps its leading line break and tabs as well as the trailing ones.
        QCOMPARE(readColors(root("<colors><color name=\"c\">\n\t\trgb(1, 2, 3)\n\t</color>"
                                 "</colors>"))
                     .value("c"),
            QStringLiteral("\n\t\trgb(1, 2, 3)\n\t"));
    }

    void appStyles()
    {
        // Apps are keyed by the id attribute; the app with only a name attribute is left out,
        // while the childless "bare" is kept.
        const QMap<QString, _AppStyle> apps =
            readAppStyles(root("<appStyles><app id=\"mail\"><name>Mail</name>"
                               "<normalIcon>n.png</normalIcon><tabBGHover>t.png</tabBGHover>"
                               "<order> 3 </order><appUrl>http://127.0.0.1/mail</appUrl></app>"
                               "<app name=\"dropped\"><name>No id</name></app>"
                               "<app id=\"bare\"/></appStyles>"),
                dir);
        QCOMPARE(apps.keys(), (QStringList{"bare", "mail"}));
        const _AppStyle mail = apps.value("mail");
        QCOMPARE(mail.name, QStringLiteral("Mail"));
        QCOMPARE(mail.normalIcon, dir + "/n.png");
        QCOMPARE(mail.tabBGHover, dir + "/t.png");
        // hoverIcon is not given yet becomes dir + "/", as do the other icon paths.
        QCOMPARE(mail.hoverIcon, dir + "/");
        // " 3 " is read as the number 3 despite its spaces.
        QCOMPARE(mail.order, 3);
        QCOMPARE(mail.appUrl, QStringLiteral("http://127.0.0.1/mail"));
        const _AppStyle bare = apps.value("bare");
        // Text fields left out stay empty rather than taking the folder prefix that icons get.
        QCOMPARE(bare.name, QString());
        QCOMPARE(bare.pressedIcon, dir + "/");
        QCOMPARE(bare.appUrl, QString());
    }

    void background()
    {
        // The file path plus nine sizes, all read from <bgsizes>.
        const _Background bg = readBackground(
            root("<background name=\"bg\"><file>bgDialogTip.png</file><bgsizes>"
                 "<borderwidth>3</borderwidth><topRadiusX>2</topRadiusX><topRadiusY>4</topRadiusY>"
                 "<bottomRadiusX>5</bottomRadiusX><bottomRadiusY>6</bottomRadiusY>"
                 "<topBarHeight>40</topBarHeight><bottomBarHeight>7</bottomBarHeight>"
                 "<leftBarWidth>8</leftBarWidth><rightBarWidth>9</rightBarWidth></bgsizes>"
                 "</background>"),
            dir);
        QCOMPARE(bg.file, dir + "/bgDialogTip.png");
        QCOMPARE((QList<int>{bg.borderwidth, bg.topRadiusX, bg.topRadiusY, bg.bottomRadiusX,
                     bg.bottomRadiusY, bg.topBarHeight, bg.bottomBarHeight, bg.leftBarWidth,
                     bg.rightBarWidth}),
            (QList<int>{3, 2, 4, 5, 6, 40, 7, 8, 9}));
        // A bare element still gives dir + "/" as its file, with every size 0.
        const _Background bare = readBackground(root("<background/>"), dir);
        QCOMPARE(bare.file, dir + "/");
        QCOMPARE(bare.borderwidth + bare.topBarHeight + bare.rightBarWidth, 0);
    }

    // Records are values: a copy keeps its own maps.
    void copies()
    {
        // A default record starts with valid false.
        _WidgetSkin skin;
        QVERIFY(!skin.valid);
        skin.valid = true;
        skin.colors.insert("a", "#111111");
        // The copy is changed after it is made, so the check below shows the original's map is
        // left as it was.
        _WidgetSkin copy = skin;
        copy.colors.insert("a", "#222222");
        QCOMPARE(skin.colors.value("a"), QStringLiteral("#111111"));
        QVERIFY(copy.valid);
        // A nested style that no reader filled is not present, unlike those the readers return for
        // an empty element.
        QVERIFY(!copy.pushButtonStyle.present);
    }
};

// The readers need only XML and strings, so the slots run under a core application with no
// widgets.
QTEST_GUILESS_MAIN(tst_WidgetSkin)
#include "tst_widgetskin.moc"
