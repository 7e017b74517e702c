/*
 * Tests how FlashCheck parses dotted version text and decides whether an install is needed,
 * handing it a FakeReader in place of the registry. Each data row fills the fake's key flag and
 * named values. FlashCheck then takes ownership of the reader, and the test reads
 * installedVersion, needsInstall and the test-owned closed flag. The Linux test writes a shell
 * script that touches a marker file, so whether install started it shows on disk.
 */
#include "flashcheck.h"
#include "flashpluginreader.h"

#include <QHash>
#include <QtTest>

namespace {

// Stands in for the Windows registry key of the plug-in.
class FakeReader : public FlashPluginReader
{
public:
    // Returned by isApplicable; left true so a check built with this reader goes through its
    // registry decision.
    bool applicable = true;
    bool keyExists = true;
    QHash<QString, QString> values;
    // Points at a flag owned by the test, because the reader itself is moved into FlashCheck; left
    // null, close records nothing.
    bool *closed = nullptr;

    bool isApplicable() const override { return applicable; }
    // A false result models a missing key; the tests then expect close never to be called.
    bool open() override { return keyExists; }
    bool readValue(const QString &name, QString *value) const override
    {
        // An absent name fails without touching *value, which is how a missing registry value is
        // modelled.
        if (!values.contains(name))
            return false;
        *value = values.value(name);
        return true;
    }
    void close() override
    {
        if (closed)
            *closed = true;
    }
};

const FlashVersion Required(11, 3, 300, 257);
// Named like the browser plug-in DLL, which the decision accepts; the version comes from the
// Version value, not from this name.
const QString PluginPath =
    QStringLiteral("C:\\Windows\\SysWOW64\\Macromed\\Flash\\NPSWF32_11_3_300_257.dll");

} // namespace

// Needed so FlashVersion can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(FlashVersion)

class tst_FlashCheck : public QObject
{
    Q_OBJECT

private slots:
    void versionFromText_data();
    void versionFromText();
    void installedAgainstRequired_data();
    void installedAgainstRequired();
    void linuxHasNothingToCheck();
};

void tst_FlashCheck::versionFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<FlashVersion>("version");
    // Matches the starting value in versionFromText, so a row expecting it shows that
    // setFromString left the version untouched.
    const FlashVersion unchanged(1, 2, 3, 4);
    QTest::newRow("four parts") << "11.3.300.257" << FlashVersion(11, 3, 300, 257);
    // Only text with exactly four dot-separated parts is taken; three or five parts leave the old
    // version.
    QTest::newRow("three parts") << "11.3.300" << unchanged;
    QTest::newRow("five parts") << "1.1.3.300.257" << unchanged;
    // Still four parts, so the text is accepted and the empty part reads as 0.
    QTest::newRow("empty part kept") << "11..300.257" << FlashVersion(11, 0, 300, 257);
    // Likewise, a part that is not a number reads as 0 while the other parts are kept.
    QTest::newRow("not a number") << "11.x.300.257" << FlashVersion(11, 0, 300, 257);
    QTest::newRow("empty") << "" << unchanged;
}

void tst_FlashCheck::versionFromText()
{
    QFETCH(QString, text);
    QFETCH(FlashVersion, version);
    // Starts from a non-default value so that an untouched result and a zeroed one differ.
    FlashVersion parsed(1, 2, 3, 4);
    parsed.setFromString(text);
    QVERIFY(parsed == version);
}

void tst_FlashCheck::installedAgainstRequired_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("playerPath");
    QTest::addColumn<FlashVersion>("installed");
    QTest::addColumn<bool>("needsInstall");

    // A default FlashVersion, the installed version expected whenever the plug-in is rejected or
    // cannot be read.
    const FlashVersion none;
    QTest::newRow("same version") << true << "11.3.300.257" << PluginPath << Required << false;
    QTest::newRow("older minor") << true << "11.2.202.235" << PluginPath
                                 << FlashVersion(11, 2, 202, 235) << true;
    QTest::newRow("older revision")
        << true << "11.3.300.256" << PluginPath << FlashVersion(11, 3, 300, 256) << true;
    // Parts compare from major down: 12 beats 11 before the lower minor 0 is looked at.
    QTest::newRow("newer major, lower minor")
        << true << "12.0.0.38" << PluginPath << FlashVersion(12, 0, 0, 38) << false;
    QTest::newRow("newer build") << true << "11.3.301.0" << PluginPath
                                 << FlashVersion(11, 3, 301, 0) << false;
    // Unparseable text leaves installed at its default even though the path is valid.
    QTest::newRow("three parts") << true << "11.3.300" << PluginPath << none << true;
    // A valid version under a player executable rather than the plug-in DLL is rejected.
    QTest::newRow("not the browser plug-in")
        << true << "11.3.300.257"
        << "C:\\Windows\\SysWOW64\\Macromed\\Flash\\FlashPlayerPlugin_11_3_300_257.exe" << none
        << true;
    // The DLL name matches regardless of case and without a version in it.
    QTest::newRow("lower-case plug-in name")
        << true << "11.3.300.257"
        << "C:\\Windows\\SysWOW64\\Macromed\\Flash\\npswf32.dll" << Required << false;
    // The file name has to end at .dll; any further suffix rejects it.
    QTest::newRow("other suffix after dll") << true << "11.3.300.257"
                                            << "C:\\Flash\\NPSWF32.dll.bak" << none << true;
    // A null QString leaves the value out of the fake, so readValue fails for it.
    QTest::newRow("no version value") << true << QString() << PluginPath << none << true;
    QTest::newRow("no path value") << true << "11.3.300.257" << QString() << none << true;
    // open fails, so nothing is read and close is not expected.
    QTest::newRow("no key") << false << "11.3.300.257" << PluginPath << none << true;
}

// The Windows decision: the installed plug-in must be the browser one and at
// least the required version; anything unreadable counts as missing.
void tst_FlashCheck::installedAgainstRequired()
{
    QFETCH(bool, keyExists);
    QFETCH(QString, versionText);
    QFETCH(QString, playerPath);
    QFETCH(FlashVersion, installed);
    QFETCH(bool, needsInstall);

    auto reader = std::make_unique<FakeReader>();
    bool closed = false;
    reader->keyExists = keyExists;
    reader->closed = &closed;
    // isNull rather than isEmpty: only a null text means an absent value, and an empty one would
    // still be inserted.
    if (!versionText.isNull())
        reader->values.insert(QStringLiteral("Version"), versionText);
    if (!playerPath.isNull())
        reader->values.insert(QStringLiteral("PlayerPath"), playerPath);

    // The installer path is never run here; once the reader moves into the check, only the closed
    // flag stays observable.
    const FlashCheck check(
        QStringLiteral("/opt/velto/tools/install_flash_player.exe"), Required, std::move(reader));
    QVERIFY(check.installedVersion() == installed);
    QCOMPARE(check.needsInstall(), needsInstall);
    // An opened key is always closed again.
    QCOMPARE(closed, keyExists);
}

// Linux has no plug-in registration: nothing is asked and nothing started.
void tst_FlashCheck::linuxHasNothingToCheck()
{
    const QString marker = QDir::tempPath() + QStringLiteral("/installer-ran");
    const QString installer = QDir::tempPath() + QStringLiteral("/install_flash_player.sh");
    QFile script(installer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Running the script creates the marker, so its existence afterwards tells whether install
    // started it; encodeName gives the path in local 8-bit form.
    script.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
    script.close();
    // Owner execute permission lets the script be started directly as a program.
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Built without a reader, the check is not applicable here.
    FlashCheck check(installer, Required);
    QVERIFY(!check.isApplicable());
    QVERIFY(!check.needsInstall());
    QVERIFY(check.installedVersion() == FlashVersion());
    // The check is not applicable, so install must leave the marker absent.
    check.install();
    QVERIFY(!QFile::exists(marker));

    // The same installer does run where the check applies.
    auto reader = std::make_unique<FakeReader>();
    // A missing key, with the fake's default applicable flag, means the plug-in is needed, so
    // install runs the same script.
    reader->keyExists = false;
    FlashCheck windowsLike(installer, Required, std::move(reader));
    QVERIFY(windowsLike.needsInstall());
    windowsLike.install();
    QVERIFY(QFile::exists(marker));
}

// GUI-less main: these checks need only a core application.
QTEST_GUILESS_MAIN(tst_FlashCheck)
#include "tst_flashcheck.moc"
