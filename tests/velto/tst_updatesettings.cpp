/*
 * Checks the pending-update record against real files on disk: when it counts as pending, how it
 * survives a save and load, what clearing keeps, and that text which is not XML leaves it
 * unchanged. VersionSetting gets the same check for a version report that fails to parse. The
 * helpers write each download into the update and patcher folders and give the MD5 hex digest of
 * its bytes, so every table row can name a digest that matches the file or one that does not.
 */
#include "update/updatefiles.h"
#include "update/updatesettings.h"
#include "update/versionsetting.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

namespace {

// Returns an empty path if the file cannot be opened or is written short. The path is a plain
// concatenation, so the folder must already end in a separator.
QString writeDownload(const QString &name, const QByteArray &bytes, const QString &folder)
{
    const QString path = folder + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString md5(const QByteArray &bytes)
{
    // toHex gives lower-case hex, and the "digest in upper case" row relies on that to expect no
    // pending update.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

// The record of a pending update decides at start-up whether something is
// launched, so each of its conditions is checked against real files.
class tst_UpdateSettings : public QObject
{
    Q_OBJECT

private slots:
    void pendingUpdate_data();
    void pendingUpdate();
    void readingKeepsTheInstalledBuild();
    void versionReportThatIsNotXml();
};

void tst_UpdateSettings::pendingUpdate_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("patch");
    QTest::addColumn<QString>("updateMd5");
    QTest::addColumn<QString>("patcherMd5");
    QTest::addColumn<bool>("pending");

    // These digests come from the same bytes that pendingUpdate writes ("update" and "patcher"),
    // so they match the files, while md5("x") never does.
    const QString update = md5("update");
    const QString patcher = md5("patcher");
    // A full installer is pending with no patcher digest at all, so the patcher is only checked
    // when patch is true.
    QTest::newRow("installer") << 90 << 100 << false << update << QString() << true;
    QTest::newRow("patch with its patcher") << 90 << 100 << true << update << patcher << true;
    QTest::newRow("patcher does not match") << 90 << 100 << true << update << md5("x") << false;
    QTest::newRow("update does not match") << 90 << 100 << false << md5("x") << QString() << false;
    QTest::newRow("digest in upper case")
        << 90 << 100 << false << update.toUpper() << QString() << false;
    // The offered build must be above a known current build: 0 against 100, 100 against 100 and
    // 101 against 100 are all not pending.
    QTest::newRow("no build reported yet") << 0 << 100 << false << update << QString() << false;
    QTest::newRow("nothing offered") << 90 << 0 << false << update << QString() << false;
    QTest::newRow("already installed") << 100 << 100 << false << update << QString() << false;
    QTest::newRow("older than installed") << 101 << 100 << false << update << QString() << false;
}

void tst_UpdateSettings::pendingUpdate()
{
    QFETCH(int, current);
    QFETCH(int, offered);
    QFETCH(bool, patch);
    QFETCH(QString, updateMd5);
    QFETCH(QString, patcherMd5);
    QFETCH(bool, pending);

    UpdateSettings settings;
    settings.setCurrentReversion(current);
    settings.setReversion(offered);
    settings.setPatch(patch);
    // Each row rewrites both files with the same contents, so only the revisions, the patch flag
    // and the recorded digests differ between rows.
    settings.setUpdateFile(writeDownload("p.zip", "update", updateDirPath()));
    settings.setMd5Update(updateMd5);
    settings.setPatcherFile(writeDownload("veltopatcher.exe", "patcher", patcherDirPath()));
    settings.setMd5Patcher(patcherMd5);
    QCOMPARE(settings.hasPendingUpdate(), pending);

    // What is saved is read back the same.
    settings.setUpdateTexts({QStringLiteral("one"), QStringLiteral("<two> & three")});
    settings.save();
    UpdateSettings read;
    read.load();
    QCOMPARE(read.toStream(), settings.toStream());
    QCOMPARE(read.hasPendingUpdate(), pending);
}

// Clearing forgets the offer, not the installed build; a record without
// "patch" reads as a full installer; text that is not XML changes nothing.
void tst_UpdateSettings::readingKeepsTheInstalledBuild()
{
    UpdateSettings settings;
    QVERIFY(settings.fromStream("<update><current_reversion>7</current_reversion>"
                                "<reversion>9</reversion><update_file>f</update_file></update>"));
    QCOMPARE(settings.isPatch(), false);
    QCOMPARE(settings.reversion(), 9);
    // The record has no patch element and reads as false, yet after clear isPatch is true. A
    // missing field and a cleared record give different values.
    settings.clear();
    QCOMPARE(settings.currentReversion(), 7);
    QCOMPARE(settings.reversion(), 0);
    QCOMPARE(settings.isPatch(), true);
    QCOMPARE(settings.updateFile(), QString());

    settings.setReversion(3);
    // The expected warning must appear and is kept off the output. The failed parse returns false
    // and leaves reversion at 3.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UpdateSettings::fromStream"));
    QVERIFY(!settings.fromStream("<update><reversion>"));
    QCOMPARE(settings.reversion(), 3);

    // An empty current_reversion keeps the one known.
    QVERIFY(settings.fromStream("<update><current_reversion></current_reversion></update>"));
    QCOMPARE(settings.currentReversion(), 7);
}

// A report that is not XML leaves the last good record in place.
void tst_UpdateSettings::versionReportThatIsNotXml()
{
    VersionSetting version;
    QVERIFY(
        version.parse("<v><release_dt>2026_01_02_03_04_05</release_dt><strversion>1</strversion>"
                      "<installer_file>i</installer_file><patch_file>p</patch_file>"
                      "<reversion>12</reversion><minupdatereversion>3</minupdatereversion></v>"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VersionSetting::parse"));
    QVERIFY(!version.parse("<v"));
    QCOMPARE(version.versionInfo().reversion, 12);
    // The underscore-separated release_dt 2026_01_02_03_04_05 reads as 2026-01-02 at 03:04:05.
    QCOMPARE(version.versionInfo().releaseDate, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
}

QTEST_MAIN(tst_UpdateSettings)
#include "tst_updatesettings.moc"
