#include "lookfolio.h"
#include "themestager.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString dataDir = QStringLiteral(VELTO_TEST_DATA_DIR);

QString readText(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool writeText(const QString &fileName, const QString &text)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// The expected sheets name the skin folder "@DIR@".
QString expectedSheet(const QString &name, const QString &directory)
{
    return readText(dataDir + "/" + name + ".qss").replace(QLatin1String("@DIR@"), directory);
}

const char skinDefinition[] = "<skins><skindef><key>skinDefFile</key>"
                              "<object mime=\"skindef/xml\">def.xml</object></skindef>%1</skins>";

QString skinEntry(const QString &key, const QString &file, const QString &mime = "skin/xml")
{
    return QStringLiteral("<skin><key>%1</key><object mime=\"%2\">%3</object></skin>")
        .arg(key, mime, file);
}

} // namespace

// The skin provider as the manager program builds it in: skin files and
// definitions, the style sheets it makes of them, and the skin manager on
// top with the manager's own skin files.
class tst_Lookfolio : public QObject
{
    Q_OBJECT

private slots:
    // The exact sheet for a few skins: every control section, a font that is
    // installed (named by a prefix in another case), no font, an unknown
    // family, only a line edit, and a scroll bar without a horizontal part.
    void styleSheet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("every section, installed font") << "allsections";
        QTest::newRow("no font") << "nofont";
        QTest::newRow("unknown family") << "unknownfont";
        QTest::newRow("line edit only") << "lineeditonly";
        QTest::newRow("vertical scroll bar only") << "verticalonly";
    }

    void styleSheet()
    {
        QFETCH(QString, name);
        Lookfolio lookfolio;
        const _WidgetSkin skin = lookfolio.parseSkinFile(dataDir + "/" + name + ".xml");
        QVERIFY(skin.valid);
        QCOMPARE(lookfolio.buildStyleSheet(skin), expectedSheet(name, dataDir));
    }

    // A folder name holding "%1" ends up in the sheet as it is: placeholders
    // are filled in one pass, never inside an argument already inserted.
    void styleSheetWithPercentInPath()
    {
        QTemporaryDir temp;
        const QString folder = temp.path() + "/skin%1%2";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(dataDir + "/lineeditonly.xml", folder + "/skin.xml"));
        Lookfolio lookfolio;
        QCOMPARE(lookfolio.buildStyleSheet(lookfolio.parseSkinFile(folder + "/skin.xml")),
            expectedSheet("lineeditonly", folder));
    }

    void invalidSkinGivesEmptySheet()
    {
        Lookfolio lookfolio;
        QCOMPARE(lookfolio.buildStyleSheet(_WidgetSkin()), QString());
        QCOMPARE(lookfolio.widgetStyleSheet("no such key"), QString());
    }

    // A skin file with an empty root is valid and carries nothing; a missing
    // or malformed one is invalid.
    void parseSkinFile()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(writeText(dir + "/empty.xml", "<emptySkin/>"));
        QVERIFY(writeText(dir + "/broken.xml", "<brokenSkin><font></brokenSkin>"));
        QVERIFY(writeText(dir + "/backgrounds.xml",
            "<s><background><file>a.png</file></background>"
            "<background name=\"bg\"><file>1.png</file></background>"
            "<background name=\"bg\"><file>2.png</file></background>"
            "<titleIcon><file>icon.png</file></titleIcon></s>"));
        Lookfolio lookfolio;

        const _WidgetSkin empty = lookfolio.parseSkinFile(dir + "/empty.xml");
        QVERIFY(empty.valid);
        QCOMPARE(empty.titleIcon, dir + "/");
        QVERIFY(empty.backgrounds.isEmpty() && empty.urls.isEmpty() && empty.colors.isEmpty());
        QVERIFY(!empty.pushButtonStyle.present && !empty.scrollBarStyle.present);
        QCOMPARE(empty.font.family + empty.font.size + empty.font.color, QString());

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Lookfolio::parseSkinFile: .*/broken.xml:1:\\d+: "));
        QVERIFY(!lookfolio.parseSkinFile(dir + "/broken.xml").valid);
        QVERIFY(!lookfolio.parseSkinFile(dir + "/missing.xml").valid);

        const _WidgetSkin backgrounds = lookfolio.parseSkinFile(dir + "/backgrounds.xml");
        QCOMPARE(backgrounds.backgrounds.keys(), (QStringList{QString(), "bg"}));
        QCOMPARE(backgrounds.backgrounds.value("bg").file, dir + "/2.png");
        QCOMPARE(backgrounds.titleIcon, dir + "/icon.png");
    }

    // The reader can be reached through the meta-object as well.
    void parseSkinFileByName()
    {
        Lookfolio lookfolio;
        WidgetSkin skin;
        QVERIFY(QMetaObject::invokeMethod(&lookfolio, "parseSkinFile",
            Q_RETURN_ARG(WidgetSkin, skin), Q_ARG(QString, dataDir + "/unknownfont.xml")));
        QVERIFY(skin.valid);
        QCOMPARE(skin.font.size, QStringLiteral("14pt"));
    }

    // Loading a definition: the "mime" attribute is never read, unusable skin
    // files are left out (a malformed one with a warning), an unreadable definition keeps the set
    // loaded before and one without skins empties it.
    void loadSkinDefinition()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(QFile::copy(dataDir + "/nofont.xml", dir + "/one.xml"));
        QVERIFY(QFile::copy(dataDir + "/unknownfont.xml", dir + "/two.xml"));
        QVERIFY(writeText(dir + "/def.xml",
            QString::fromLatin1(skinDefinition)
                .arg(skinEntry("one", "one.xml", "anything") + skinEntry("two", "missing.xml")
                    + skinEntry("two", "two.xml", QString()) + skinEntry("gone", "nothere.xml"))));
        QVERIFY(writeText(dir + "/none.xml", QString::fromLatin1(skinDefinition).arg(QString())));
        QVERIFY(writeText(dir + "/broken.xml", "<skins><skin>"));

        Lookfolio lookfolio;
        QVERIFY(lookfolio.loadSkinDefinition(dir + "/def.xml"));
        QVERIFY(lookfolio.widgetSkin("one").valid);
        QCOMPARE(lookfolio.widgetSkin("two").font.family, QStringLiteral("No Such Family"));
        QVERIFY(!lookfolio.widgetSkin("gone").valid);
        QVERIFY(!lookfolio.widgetSkin("skinDefFile").valid);

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Lookfolio::loadSkinDefinition: .*/broken.xml:"));
        QVERIFY(!lookfolio.loadSkinDefinition(dir + "/broken.xml"));
        QVERIFY(!lookfolio.loadSkinDefinition(dir + "/missing.xml"));
        QVERIFY(lookfolio.widgetSkin("one").valid);

        QVERIFY(lookfolio.loadSkinDefinition(dir + "/none.xml"));
        QVERIFY(!lookfolio.widgetSkin("one").valid);
    }

    // The manager program carries both set definitions but only its own
    // three skin files, so of the instance set only those three load.
    void managerSkinFiles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("instance set") << "veltoinstance";
        QTest::newRow("manager set") << "veltomanager";
    }

    void managerSkinFiles()
    {
        QFETCH(QString, id);
        Lookfolio lookfolio;
        QCOMPARE(lookfolio.skinIds(), (QStringList{"veltoinstance", "veltomanager"}));
        QVERIFY(lookfolio.setSkin(id));
        for (const char *key : {"app", "updateDialog", "messageBoxDialog"})
            QVERIFY2(lookfolio.widgetSkin(key).valid, key);
        for (const char *key : {"mainDialog", "chatDialog", "functionGuideDialog"})
            QVERIFY2(!lookfolio.widgetSkin(key).valid, key);
        QVERIFY(!lookfolio.setSkin("unknown"));
        QVERIFY(lookfolio.widgetSkin("app").valid);
    }

    // The skin manager of the manager program: one skinChanged per real
    // change, the "app" sheet applied to the whole application, and a failed
    // or repeated choice changing nothing.
    void themeStagerInProcess()
    {
        ThemeStager *stager = ThemeStager::instance();
        QCOMPARE(stager->skinIds(), (QStringList{"veltoinstance", "veltomanager"}));
        QSignalSpy changed(stager, &ThemeStager::skinChanged);
        QString appliedAtSignal;
        // The stager lives as long as the program: the connection must end
        // with this function, before appliedAtSignal does.
        QObject scope;
        connect(stager, &ThemeStager::skinChanged, &scope,
            [&] { appliedAtSignal = qApp->styleSheet(); });

        QVERIFY(!stager->setSkin(QString()));
        QVERIFY(!stager->setSkin("unknown"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(qApp->styleSheet(), QString());

        QVERIFY(stager->setSkin("veltomanager"));
        QCOMPARE(changed.count(), 1);
        const QString appSheet = stager->widgetStyleSheet("app");
        QVERIFY(appSheet.contains("url(:/skins/default/pushbutton_normal.png)"));
        QCOMPARE(appliedAtSignal, appSheet);
        QCOMPARE(qApp->styleSheet(), appSheet);
        const _WidgetSkin messageBox = stager->widgetSkin("messageBoxDialog");
        QVERIFY(messageBox.valid);
        QCOMPARE(messageBox.backgrounds.value("bg").topBarHeight, 40);

        QVERIFY(stager->setSkin("veltomanager"));
        QVERIFY(!stager->setSkin("unknown"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(qApp->styleSheet(), appSheet);

        QVERIFY(stager->setSkin("veltoinstance"));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!stager->widgetSkin("mainDialog").valid);
    }

    // The menu's sheet tiles its background image inside a frame of its own:
    // the image must join itself without a seam, or every menu shows a grid.
    void menuBackgroundIsSeamless()
    {
        const QImage tile =
            QImage(":/skins/default/menu_background.png").convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!tile.isNull());
        const int w = tile.width();
        const int h = tile.height();
        for (int i = 0; i < w; ++i) {
            QCOMPARE(tile.pixel(i, 0), tile.pixel(i, 1));
            QCOMPARE(tile.pixel(i, h - 1), tile.pixel(i, h - 2));
            QCOMPARE(tile.pixel(i, 0), tile.pixel(i, h - 1));
        }
        for (int i = 0; i < h; ++i) {
            QCOMPARE(tile.pixel(0, i), tile.pixel(1, i));
            QCOMPARE(tile.pixel(w - 1, i), tile.pixel(w - 2, i));
            QCOMPARE(tile.pixel(0, i), tile.pixel(w - 1, i));
        }

        // And as a menu draws it, over several tiles each way.
        QVERIFY(ThemeStager::instance()->setSkin("veltomanager"));
        QMenu menu;
        menu.setFixedSize(5 * w + 7, 5 * h + 7);
        const QImage drawn = menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int frame = 3; // the border and its rounded corners
        const QRgb inside = drawn.pixel(frame, frame);
        for (int y = frame; y < drawn.height() - frame; ++y) {
            for (int x = frame; x < drawn.width() - frame; ++x) {
                if (drawn.pixel(x, y) != inside)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
            }
        }
        QCOMPARE(QColor(inside), QColor(Qt::white));
    }
};

QTEST_MAIN(tst_Lookfolio)
#include "tst_lookfolio.moc"
