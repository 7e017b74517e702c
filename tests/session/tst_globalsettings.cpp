/*
 * Tests the single GlobalSettings instance: its XML text form, how loading keeps, clears or
 * refuses fields, the placement rule for the saved window position, and the autostart desktop
 * entry that follows the auto-run flag. Every test works on that one shared instance, so init()
 * first sets known values that differ from the defaults and deletes the settings file, its ".bad"
 * copy and the entry. The helpers at the top name those files, read an inode and run
 * desktop-file-validate on an entry.
 */
#include "session/autostart.h"
#include "session/datapaths.h"
#include "session/globalsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

#include "sessiontesthelpers.h"

namespace {

QString settingsFile()
{
    return DataPaths::dataDir() + "globalsettings.xml";
}

// Built from XDG_CONFIG_HOME as set in the environment; the file name matches the "Velto" name
// passed to AutoStart below.
QString entryFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/Velto.desktop";
}

// Returns -1 when stat fails, for example when the file is missing. An equal inode before and
// after a save shows the entry was not replaced by a newly created file.
qint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : -1;
}

// desktop-file-validate prints its complaints and exits non-zero on errors.
QString validateEntry(const QString &path)
{
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    // A run that does not finish within the test timeout is reported as a failure instead of
    // blocking the test.
    if (!validate.waitForFinished(veltotest::waitTimeout()))
        return "desktop-file-validate did not run";
    const QString output =
        QString::fromLocal8Bit(validate.readAllStandardOutput() + validate.readAllStandardError());
    // Warnings fail too: any text on either stream, even with exit code 0, is returned after
    // "invalid: ". An empty result means the entry passed.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0
        || !output.trimmed().isEmpty())
        return "invalid: " + output;
    return QString();
}

} // namespace

// QtTest runs initTestCase once, then each slot in order with init() before it; each _data slot
// feeds rows to the test of the same name.
class TestGlobalSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void exactTextAndReadBack();
    void partialTextsKeepOrClear();
    void textsXmlCannotCarryAreDropped();
    void mainWindowPosition_data();
    void mainWindowPosition();
    void fieldsPastTheirBound_data();
    void fieldsPastTheirBound();
    void answerBuiltOncePerChange();

    void unreadableFileKeptAside();
    void clientModeTouchesNeitherFileNorEntry();

    // Starting at log-on follows the flag at each save and load in normal mode.
    void autoStartEntryFollowsFlag();
    void autoStartLeavesMatchingEntry();
    void autoStartQuoting_data();
    void autoStartQuoting();

private:
    void resetValues();

    // A reference to the singleton, so values set in one test carry into the next unless init()
    // resets them.
    GlobalSettings &g = GlobalSettings::instance();
    QRect m_area;
};

// Must run before anything changes the singleton, because it checks the untouched defaults. The
// default position 879,100 is the screen's right edge 1279 minus 400, at y = 100.
void TestGlobalSettings::initTestCase()
{
    QCoreApplication::setApplicationName("Velto");
    QVERIFY(QGuiApplication::primaryScreen());
    m_area = QGuiApplication::primaryScreen()->availableGeometry();
    // The rig's X server has one 1280x1024 screen and no panels.
    QCOMPARE(m_area, QRect(0, 0, 1280, 1024));

    // The defaults of a fresh object.
    QCOMPARE(g.mainWindowPos(), QPoint(1279 - 400, 100));
    QVERIFY(g.autoSigninAccount().isEmpty());
    QVERIFY(g.isAutoRun());
    QCOMPARE(g.shortcutSnapShot(), QString("Ctrl+Alt+A"));
    QCOMPARE(g.shortcutShowMainPanel(), QString("Ctrl+Alt+S"));
    QCOMPARE(g.shortcutGetMsg(), QString("Ctrl+Alt+X"));
    QVERIFY(!g.isClient());
}

void TestGlobalSettings::init()
{
    resetValues();
    QFile::remove(settingsFile());
    QFile::remove(settingsFile() + ".bad");
    QFile::remove(entryFile());
}

// Each value differs from its default (alice, 500,300, auto-run off, Ctrl+1 to Ctrl+3), so a test
// can tell a field a load left alone from one it reset.
void TestGlobalSettings::resetValues()
{
    g.setClient(false);
    g.setAutoSigninAccount("alice");
    g.setMainWindowPos(QPoint(500, 300));
    g.setAutoRun(false);
    g.setShortcutSnapShot("Ctrl+1");
    g.setShortcutGetMsg("Ctrl+2");
    g.setShortcutShowMainPanel("Ctrl+3");
}

void TestGlobalSettings::exactTextAndReadBack()
{
    // The expected text shows & written as &amp; and < as &lt;, while > is written as is.
    g.setAutoSigninAccount(QString::fromUtf8("张三&<b>"));
    g.setMainWindowPos(QPoint(120, 80));
    g.setAutoRun(true);
    g.setShortcutSnapShot("Ctrl+Alt+Q");
    // An empty shortcut is written as an empty element and reads back as a null string.
    g.setShortcutGetMsg("");
    g.setShortcutShowMainPanel("Shift+F2");
    const QByteArray expected =
        QString::fromUtf8("<globalsettings>\n"
                          "  <auto_signin_account>张三&amp;&lt;b></auto_signin_account>\n"
                          "  <mainwindow_pos>120,80</mainwindow_pos>\n"
                          "  <auto_run>true</auto_run>\n"
                          "  <shortcut>\n"
                          "    <snap_shot>Ctrl+Alt+Q</snap_shot>\n"
                          "    <get_message></get_message>\n"
                          "    <show_main_panel>Shift+F2</show_main_panel>\n"
                          "  </shortcut>\n"
                          "</globalsettings>\n")
            .toUtf8();
    QCOMPARE(g.toStream(), expected);
    g.save();
    QCOMPARE(fileContent(settingsFile()), expected);
    // The saved file may be read and written only by its owner.
    QCOMPARE(modeOf(settingsFile()), 0600);

    // resetValues puts other values in place, so each comparison below shows that load read the
    // file.
    resetValues();
    g.load();
    QCOMPARE(g.autoSigninAccount(), QString::fromUtf8("张三&<b>"));
    QCOMPARE(g.mainWindowPos(), QPoint(120, 80));
    QVERIFY(g.isAutoRun());
    QCOMPARE(g.shortcutSnapShot(), QString("Ctrl+Alt+Q"));
    QCOMPARE(g.shortcutGetMsg(), QString());
    QCOMPARE(g.shortcutShowMainPanel(), QString("Shift+F2"));
}

void TestGlobalSettings::partialTextsKeepOrClear()
{
    // Missing elements keep their values; a shortcut section clears what it lacks.
    QVERIFY(g.fromStream("<x><auto_run>True</auto_run><shortcut><snap_shot>F1</snap_shot>"
                         "</shortcut></x>"));
    // The root element's name is not checked: "<x>" is read like "<globalsettings>".
    QCOMPARE(g.autoSigninAccount(), QString("alice"));
    QCOMPARE(g.mainWindowPos(), QPoint(500, 300));
    // Only the exact text "true" turns auto-run on; "True" here and "1" below turn it off.
    QVERIFY(!g.isAutoRun());
    QCOMPARE(g.shortcutSnapShot(), QString("F1"));
    QCOMPARE(g.shortcutGetMsg(), QString());
    QCOMPARE(g.shortcutShowMainPanel(), QString());

    resetValues();
    QVERIFY(g.fromStream("<globalsettings><auto_run>true</auto_run></globalsettings>"));
    QVERIFY(g.isAutoRun());
    QCOMPARE(g.shortcutGetMsg(), QString("Ctrl+2"));
    QVERIFY(g.fromStream("<globalsettings><auto_run>1</auto_run></globalsettings>"));
    QVERIFY(!g.isAutoRun());

    // An unclosed root fails the whole parse, and the auto_run element read before the error is
    // not applied, so the flag stays off.
    QVERIFY(!g.fromStream("<globalsettings><auto_run>true</auto_run>"));
    QVERIFY(!g.isAutoRun());
}

void TestGlobalSettings::textsXmlCannotCarryAreDropped()
{
    // Such a character would make the saved file unreadable and cost the user
    // every global setting at the next start.
    g.setAutoSigninAccount(QString("bo") + QChar(0xffff) + "b");
    // U+FFFF and U+FFFE may not appear in XML. toStream warns once for each field holding one,
    // hence the two expected warnings.
    g.setShortcutSnapShot(QString("Ctrl+") + QChar(0xfffe) + "Q");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GlobalSettings::toStream: dropped"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GlobalSettings::toStream: dropped"));
    g.save();

    resetValues();
    // The load succeeds, no ".bad" copy appears, and each text comes back without the dropped
    // character.
    g.load();
    QVERIFY(!QFileInfo::exists(settingsFile() + ".bad"));
    QCOMPARE(g.autoSigninAccount(), QString("bob"));
    QCOMPARE(g.shortcutSnapShot(), QString("Ctrl+Q"));
    QCOMPARE(g.shortcutGetMsg(), QString("Ctrl+2"));
}

void TestGlobalSettings::mainWindowPosition_data()
{
    // The screen: right edge R = 1279, bottom B = 1023, top T = 0.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("pos");
    // x stays when it is within [50, R-300] = [50, 979], and y within [50, B-600] = [50, 423]. An
    // x outside goes to R-400 = 879 and a y outside goes to 100, each axis on its own.
    QTest::newRow("inside") << "200,200" << QPoint(200, 200);
    QTest::newRow("x = 50 stays") << "50,200" << QPoint(50, 200);
    QTest::newRow("x = 49 reset") << "49,200" << QPoint(879, 200);
    QTest::newRow("x = R-300 stays") << "979,200" << QPoint(979, 200);
    QTest::newRow("x = R-299 reset") << "980,200" << QPoint(879, 200);
    QTest::newRow("y = 50 stays") << "200,50" << QPoint(200, 50);
    QTest::newRow("y = 49 reset") << "200,49" << QPoint(200, 100);
    QTest::newRow("y = B-600 stays") << "200,423" << QPoint(200, 423);
    QTest::newRow("y = B-599 reset") << "200,424" << QPoint(200, 100);
    QTest::newRow("negative") << "-3000,-5" << QPoint(879, 100);
    // The largest int values are out of range and are reset like any other.
    QTest::newRow("largest numbers") << "2147483647,2147483647" << QPoint(879, 100);
    // A part that is not a number resets only its own axis: "100,x" keeps x = 100 and gets y =
    // 100.
    QTest::newRow("y not a number") << "100,x" << QPoint(100, 100);
    QTest::newRow("both not numbers") << "a,b" << QPoint(879, 100);
    // Text that is not exactly two comma-separated parts leaves the whole position as resetValues
    // set it.
    QTest::newRow("three numbers unchanged") << "10,20,30" << QPoint(500, 300);
    QTest::newRow("one number unchanged") << "10" << QPoint(500, 300);
    QTest::newRow("empty unchanged") << "" << QPoint(500, 300);
}

void TestGlobalSettings::mainWindowPosition()
{
    QFETCH(QString, text);
    QFETCH(QPoint, pos);
    // Only mainwindow_pos is given, so every other field keeps its reset value.
    QVERIFY(g.fromStream(
        ("<globalsettings><mainwindow_pos>" + text + "</mainwindow_pos></globalsettings>")
            .toUtf8()));
    QCOMPARE(g.mainWindowPos(), pos);
}

void TestGlobalSettings::fieldsPastTheirBound_data()
{
    QTest::addColumn<QByteArray>("text");
    // The field's text afterwards; empty when the whole text is refused.
    QTest::addColumn<QString>("kept");
    const auto settings = [](const QByteArray &inner) {
        return "<globalsettings>" + inner + "</globalsettings>";
    };
    // A shortcut may hold 64 characters; the next row adds one more and is refused.
    const QByteArray keys64(64, 'F');
    // 84 ASCII bytes plus 57 three-byte UTF-8 characters make 84 + 171 = 255 bytes, the longest
    // name accepted. The 256-byte row adds one "a".
    const QByteArray name255 = QByteArray(84, 'a') + QByteArray("\xe5\xbc\xa0").repeated(57);
    QTest::newRow("keys at the bound")
        << settings("<shortcut><snap_shot>" + keys64 + "</snap_shot></shortcut>")
        << QString(keys64);
    QTest::newRow("keys past the bound")
        << settings("<shortcut><snap_shot>" + keys64 + "F</snap_shot></shortcut>")
        << QString("Ctrl+1");
    // This is far more than the few fields can hold, so the whole text is refused and fromStream
    // returns false.
    QTest::newRow("8 MiB of keys")
        << settings("<shortcut><snap_shot>" + QByteArray(8 << 20, 'F') + "</snap_shot></shortcut>")
        << QString();
    QTest::newRow("name of 255 bytes")
        << settings("<auto_signin_account>" + name255 + "</auto_signin_account>")
        << QString::fromUtf8(name255);
    QTest::newRow("name of 256 bytes")
        << settings("<auto_signin_account>a" + name255 + "</auto_signin_account>")
        << QString("alice");
    // The x part is 31 characters long. Read as a number it is 1, which would be reset to 879, so
    // keeping 500,300 shows the field was refused for its length.
    QTest::newRow("position past the bound")
        << settings("<mainwindow_pos>" + QByteArray(30, '0') + "1,200</mainwindow_pos>")
        << QString("500,300");
    // Many elements under a megabyte took a fifth of a second to read.
    QTest::newRow("many elements") << settings(QByteArray("<x/>").repeated(150000)) << QString();
}

// A field longer than its kind allows is refused with a warning and keeps
// its value; a text beyond the few fields' room is refused whole.
void TestGlobalSettings::fieldsPastTheirBound()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kept);
    // An empty kept value marks a row whose whole text is refused, so fromStream must return
    // false.
    const bool whole = !kept.isEmpty();
    // These are the values resetValues set, so they mean one field was refused with a warning. Any
    // other kept value was accepted without a warning.
    const bool refused = kept == "Ctrl+1" || kept == "alice" || kept == "500,300";
    if (!whole || refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^GlobalSettings::fromStream: "));
    QCOMPARE(g.fromStream(text), whole);
    const QString values[] = {g.shortcutSnapShot(), g.autoSigninAccount(),
        QString("%1,%2").arg(g.mainWindowPos().x()).arg(g.mainWindowPos().y())};
    if (whole)
        QVERIFY2(std::find(std::begin(values), std::end(values), kept) != std::end(values),
            qPrintable(kept));
    // Whatever was read, the fields stay small enough that the text written back is under 1024
    // bytes.
    QVERIFY(g.toStream().size() < 1024);
}

// Every instance's settings load is answered with the same text, built once
// after each change rather than for each request.
void TestGlobalSettings::answerBuiltOncePerChange()
{
    // The same bytes, not a copy: the text was not built again.
    const auto data = [](const QByteArray &bytes) {
        // Copies of a QByteArray share one buffer, so an equal data pointer means toStream handed
        // back its stored text.
        return static_cast<const void *>(bytes.constData());
    };
    const QByteArray first = g.toStream();
    QCOMPARE(data(g.toStream()), data(first));
    // A setter discards the stored text; the next toStream builds new text, and later calls reuse
    // it.
    g.setShortcutGetMsg("Ctrl+9");
    const QByteArray changed = g.toStream();
    QVERIFY(changed.contains("<get_message>Ctrl+9</get_message>"));
    QCOMPARE(data(g.toStream()), data(changed));
    // Loading from text changes fields too, so it also leads to new text.
    QVERIFY(g.fromStream("<globalsettings><auto_run>true</auto_run></globalsettings>"));
    QVERIFY(g.toStream().contains("<auto_run>true</auto_run>"));
}

void TestGlobalSettings::unreadableFileKeptAside()
{
    // The text stops in the middle of a tag, so parsing fails.
    const QByteArray broken("<globalsettings><auto_run>false</auto_run><shortc");
    QVERIFY(writeFile(settingsFile(), broken));
    g.setAutoRun(true);
    // load moves the failed file to ".bad" with its bytes unchanged, leaves no settings file and
    // keeps the values in memory.
    g.load();
    QCOMPARE(fileContent(settingsFile() + ".bad"), broken);
    QVERIFY(!QFileInfo::exists(settingsFile()));
    QCOMPARE(g.autoSigninAccount(), QString("alice"));
    QCOMPARE(g.shortcutSnapShot(), QString("Ctrl+1"));
    // The start entry still follows the flag kept in memory.
    QVERIFY(QFileInfo::exists(entryFile()));
}

void TestGlobalSettings::clientModeTouchesNeitherFileNorEntry()
{
    // The file holds "bob", so a read of it would show in autoSigninAccount.
    QVERIFY(writeFile(settingsFile(),
        "<globalsettings><auto_signin_account>bob"
        "</auto_signin_account></globalsettings>"));
    g.setClient(true);
    g.setAutoRun(true);
    QSignalSpy loads(&g, &GlobalSettings::loadRequest);
    QSignalSpy saves(&g, &GlobalSettings::saveRequest);
    // In client mode, load emits loadRequest and does not read the file, so the name stays
    // "alice".
    g.load();
    QCOMPARE(loads.size(), 1);
    QCOMPARE(g.autoSigninAccount(), QString("alice"));
    // Before the manager's copy has arrived, a save would replace the user's
    // settings with this program's values: it waits for that copy.
    g.save();
    QCOMPARE(saves.size(), 0);
    // The copy arriving releases the save held back above, as one saveRequest.
    QVERIFY(g.fromStream(g.toStream()));
    QCOMPARE(saves.size(), 1);
    g.save();
    QCOMPARE(saves.size(), 2);
    // Each saveRequest carries the current text form as its argument.
    QCOMPARE(saves.at(1).at(0).toByteArray(), g.toStream());
    QVERIFY(fileContent(settingsFile()).contains("bob"));
    QVERIFY(!QFileInfo::exists(entryFile()));

    // The manager applies the relayed text to its own copy.
    g.setClient(false);
    // Applying the first relayed text in normal mode and saving writes "alice" to the file, and
    // the entry appears because that text has auto-run on.
    QVERIFY(g.fromStream(saves.at(0).at(0).toByteArray()));
    g.save();
    QVERIFY(fileContent(settingsFile()).contains("alice"));
    QVERIFY(QFileInfo::exists(entryFile()));
}

void TestGlobalSettings::autoStartEntryFollowsFlag()
{
    // With auto-run on, save writes an entry whose Exec holds this test program's path in double
    // quotes, and the entry must pass desktop-file-validate.
    g.setAutoRun(true);
    g.save();
    const QString program = QCoreApplication::applicationFilePath();
    QCOMPARE(fileContent(entryFile()),
        QByteArray("[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Velto\n"
                   "Exec=\"")
            + program.toUtf8() + "\"\nX-GNOME-Autostart-enabled=true\n");
    QCOMPARE(validateEntry(entryFile()), QString());
    QVERIFY(AutoStart::isEnabled("Velto", program));

    // Turning the flag off and saving removes the entry.
    g.setAutoRun(false);
    g.save();
    QVERIFY(!QFileInfo::exists(entryFile()));

    // Loading a file that asks for it puts the entry back.
    QVERIFY(
        writeFile(settingsFile(), "<globalsettings><auto_run>true</auto_run></globalsettings>"));
    g.load();
    QVERIFY(AutoStart::isEnabled("Velto", program));
}

void TestGlobalSettings::autoStartLeavesMatchingEntry()
{
    const QString program = QCoreApplication::applicationFilePath();
    // An entry that already names this program is left in place by both save and load, so its
    // inode stays the same.
    QVERIFY(AutoStart::enable("Velto", program));
    const qint64 inode = inodeOf(entryFile());
    g.setAutoRun(true);
    g.save();
    g.load();
    QCOMPARE(inodeOf(entryFile()), inode);

    // An entry for another program is rewritten.
    QVERIFY(AutoStart::enable("Velto", "/opt/old/velto"));
    QVERIFY(!AutoStart::isEnabled("Velto", program));
    g.save();
    QVERIFY(AutoStart::isEnabled("Velto", program));
}

void TestGlobalSettings::autoStartQuoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("spaces") << "/opt/my apps/velto"
                            << "Exec=\"/opt/my apps/velto\"";
    QTest::newRow("quote") << "/opt/a\"b/velto"
                           << "Exec=\"/opt/a\\\\\"b/velto\"";
    QTest::newRow("dollar and backtick") << "/opt/$x`y`/velto"
                                         << "Exec=\"/opt/\\\\$x\\\\`y\\\\`/velto\"";
    QTest::newRow("backslash") << "/opt/a\\b/velto"
                               << "Exec=\"/opt/a\\\\\\\\b/velto\"";
    QTest::newRow("percent") << "/opt/100%/velto"
                             << "Exec=\"/opt/100%%/velto\"";
    QTest::newRow("non-ascii") << QString::fromUtf8("/opt/程序/velto")
                               << QString::fromUtf8("Exec=\"/opt/程序/velto\"");
}

void TestGlobalSettings::autoStartQuoting()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    // enable is called directly with the unusual path. isEnabled must then match the same path, so
    // reading the entry back undoes the quoting.
    QVERIFY(AutoStart::enable("Velto", program));
    const QStringList lines = QString::fromUtf8(fileContent(entryFile())).split('\n');
    QVERIFY2(lines.contains(exec), qPrintable(lines.join(" | ")));
    QCOMPARE(validateEntry(entryFile()), QString());
    QVERIFY(AutoStart::isEnabled("Velto", program));
}

QTEST_MAIN(TestGlobalSettings)
#include "tst_globalsettings.moc"
