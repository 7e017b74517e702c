#include "update/dialogupdate.h"
#include "update/launchinstaller.h"
#include "update/onlineupdate.h"
#include "update/updatechecker.h"
#include "update/updatefiles.h"
#include "update/updatesettings.h"
#include "updatetesthelpers.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace updatetest;

// What gets started, by whom and with what: only signed downloads from the
// update's own folders, with the patcher's three encoded arguments; and the
// pending update of an earlier run, checked again at the next start.
class tst_UpdateLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void launch_data();
    void launch();
    void pendingPatchAtStart();
    void pendingUpdateTamperedBetweenRuns();
    void pendingInstallerAsksFirst();
    void pendingInstallerWaitsForADisplay();
    void launchList_data();
    void launchList();
    void signatureOfTheOpensslTool();

private:
    // A signed stand-in program (or patch) in a folder, as the checker keeps it.
    QString place(const QString &folder, const QString &name, const QByteArray &bytes, bool program,
        const SigningKey *signer = nullptr);
    // Records a full installer as downloaded by an earlier run.
    static void recordPendingInstaller(const QString &file);

    SigningKey m_key;
    SigningKey m_otherKey;
    QTemporaryDir m_dir;
    QByteArray m_program;
};

void tst_UpdateLaunch::initTestCase()
{
    // Installing `m_key` first is what lets every file placed with the default signer verify.
    // `m_otherKey` is never installed here, which is why the "other key" row is refused.
    QVERIFY(m_key.install(m_dir.filePath("veltoupdate.pem")));
    m_program = standInProgram();
    QVERIFY(!m_program.isEmpty());
}

void tst_UpdateLaunch::init()
{
    clearFolder(updateDirPath());
    clearFolder(patcherDirPath());
}

QString tst_UpdateLaunch::place(const QString &folder, const QString &name, const QByteArray &bytes,
    bool program, const SigningKey *signer)
{
    // `folder` must already end with a slash, because the name is appended directly.
    const QString path = folder + name;
    // The signature goes to `path` + ".sig", made by `m_key` unless another signer is given. Any
    // write failure returns an empty path, which callers check with `QVERIFY`.
    if (!writeFile(path, bytes)
        || !writeFile(path + ".sig", (signer ? signer : &m_key)->sign(bytes)))
        return QString();
    if (program)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void tst_UpdateLaunch::recordPendingInstaller(const QString &file)
{
    // The record describes a full installer (`setPatch(false)`) moving from reversion 90 to 100.
    // No MD5 is stored, unlike the patch record in `pendingPatchAtStart`.
    UpdateSettings &settings = UpdateSettings::instance();
    settings.clear();
    settings.setCurrentReversion(90);
    settings.setReversion(100);
    settings.setVersionString("2.1.0");
    settings.setUpdateFile(file);
    settings.setPatch(false);
    settings.save();
}

void tst_UpdateLaunch::launch_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("launched");
    QTest::newRow("patch") << "patch" << true;
    QTest::newRow("installer") << "installer" << true;
    QTest::newRow("installer unsigned") << "installer unsigned" << false;
    QTest::newRow("installer changed after signing") << "installer changed" << false;
    QTest::newRow("installer signed by another key") << "installer other key" << false;
    QTest::newRow("installer outside the update folder") << "installer outside" << false;
    QTest::newRow("link in the update folder") << "installer link" << false;
    QTest::newRow("path with a parent step") << "installer dotdot" << false;
    QTest::newRow("patch file unsigned") << "patch unsigned" << false;
    QTest::newRow("patcher changed after signing") << "patcher changed" << false;
    QTest::newRow("patcher in the update folder") << "patcher misplaced" << false;
    QTest::newRow("patcher not executable") << "patcher not executable" << false;
}

void tst_UpdateLaunch::launch()
{
    QFETCH(QString, kind);
    QFETCH(bool, launched);

    // Rows whose kind starts with "patch" launch the patcher on a zip; all others launch
    // `setup.exe` itself. That is why `program` below is the patcher for patches and the file
    // otherwise.
    const bool patch = kind.startsWith("patch");
    QString file = patch ? place(updateDirPath(), "p.zip", "patch bytes", false)
                         : place(updateDirPath(), "setup.exe", m_program, true);
    QString patcher = place(patcherDirPath(), "veltopatcher.exe", m_program, true);
    QVERIFY(!file.isEmpty() && !patcher.isEmpty());
    QString program = patch ? patcher : file;

    // Each branch breaks exactly one condition of an otherwise launchable setup. Only the two
    // positive rows reach the launch untouched.
    if (kind == "installer unsigned" || kind == "patch unsigned") {
        QFile::remove(file + ".sig");
    } else if (kind == "installer changed" || kind == "patcher changed") {
        // Appending one byte after signing changes whichever program is actually started: the
        // installer, or the patcher for "patcher changed".
        QFile out(program);
        QVERIFY(out.open(QIODevice::Append));
        out.write("!");
    } else if (kind == "installer other key") {
        // Overwrites `setup.exe` and its `.sig` with a signature from the key that was never
        // installed.
        file = place(updateDirPath(), "setup.exe", m_program, true, &m_otherKey);
    } else if (kind == "installer outside") {
        // A correctly signed program outside the update folder, to show that location is checked
        // apart from the signature.
        file = program = place(m_dir.path() + "/", "setup.exe", m_program, true);
    } else if (kind == "installer link") {
        const QString target = place(m_dir.path() + "/", "real.exe", m_program, true);
        // The link lives in the update folder and carries a valid signature of the target's bytes,
        // so only the fact that it is a link can cause refusal.
        QVERIFY(QFile::link(target, updateDirPath() + "linked.exe"));
        QVERIFY(writeFile(updateDirPath() + "linked.exe.sig", m_key.sign(m_program)));
        file = program = updateDirPath() + "linked.exe";
    } else if (kind == "installer dotdot") {
        // This resolves to the real, signed `setup.exe`, so the refusal must come from the ".."
        // step in the path itself.
        file = program = updateDirPath() + "../update/setup.exe";
    } else if (kind == "patcher misplaced") {
        patcher = program = place(updateDirPath(), "veltopatcher.exe", m_program, true);
    } else if (kind == "patcher not executable") {
        // Dropping the execute bit leaves the signature valid; only the permission is wrong.
        QFile::setPermissions(patcher, QFile::ReadOwner | QFile::WriteOwner);
    }

    if (!launched)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^launchInstaller: "));
    // The last argument `false` corresponds to "is_show_dialog=false" in the patcher's decoded
    // arguments checked below.
    QCOMPARE(launchInstaller(file, patch, patcher, false), launched);
    if (!launched) {
        // No `.log` beside the program is the evidence that nothing was started.
        QVERIFY(!QFile::exists(program + ".log"));
        return;
    }
    const QStringList arguments = standInArguments(program);
    if (!patch) {
        // An installer is started with no arguments at all.
        QCOMPARE(arguments, QStringList());
        return;
    }
    // The patcher gets exactly the encoded form of the three key=value pairs; decoding them shows
    // the patch path, the application folder and the dialog flag.
    QCOMPARE(arguments, patcherArguments(file, false));
    QCOMPARE(decodedArguments(arguments),
        QStringList({"patch_file_path=" + file,
            "app_dir_path=" + QCoreApplication::applicationDirPath(), "is_show_dialog=false"}));
}

// A patch downloaded by an earlier run is started at the next start without
// a dialog, once its files verify again.
void tst_UpdateLaunch::pendingPatchAtStart()
{
    // Both the patch and the patcher are recorded with their MD5, so the start can check them
    // again before running anything.
    const QString file = place(updateDirPath(), "upd.zip", "patch bytes", false);
    const QString patcher = place(patcherDirPath(), "veltopatcher.exe", m_program, true);
    UpdateSettings &settings = UpdateSettings::instance();
    settings.clear();
    settings.setCurrentReversion(96);
    settings.setReversion(100);
    settings.setUpdateFile(file);
    settings.setMd5Update(md5Hex("patch bytes"));
    settings.setPatcherFile(patcher);
    settings.setMd5Patcher(md5Hex(m_program));
    settings.setPatch(true);
    settings.save();

    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    OnlineUpdate update(nullptr, &checker);
    QSignalSpy installs(&update, &UpdateService::startInstall);
    // The patch runs directly from the start-up: no `startInstall` signal and no visible dialog.
    // The dialog still ends as Accepted.
    QVERIFY(update.installPendingUpdate());
    QCOMPARE(installs.count(), 0);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(decodedArguments(standInArguments(patcher)),
        QStringList({"patch_file_path=" + file,
            "app_dir_path=" + QCoreApplication::applicationDirPath(), "is_show_dialog=false"}));
}

// A download changed on disk since it was verified is not started; the
// record and the file are dropped.
void tst_UpdateLaunch::pendingUpdateTamperedBetweenRuns()
{
    const QString file = place(updateDirPath(), "setup.exe", m_program, true);
    recordPendingInstaller(file);
    // Changing the installer after it was signed and recorded simulates a change between two runs.
    QFile out(file);
    QVERIFY(out.open(QIODevice::Append));
    out.write("tail");
    out.close();

    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    OnlineUpdate update(nullptr, &checker);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("does not verify; the pending update is dropped"));
    QVERIFY(!update.installPendingUpdate());
    QVERIFY(!dialog.isVisible());
    QVERIFY(!QFile::exists(file + ".log"));
    // A failed check deletes the download as well as refusing to run it.
    QVERIFY(!QFile::exists(file));
    UpdateSettings read;
    read.load();
    // The target reversion is reset to 0, while the current reversion of 90 from the record
    // survives.
    QCOMPARE(read.reversion(), 0);
    QCOMPARE(read.currentReversion(), 90);
}

// A full installer is offered in the dialog first; "Install now" starts it,
// closing the dialog keeps the offer for the next start.
void tst_UpdateLaunch::pendingInstallerAsksFirst()
{
    const QString file = place(updateDirPath(), "setup.exe", m_program, true);
    recordPendingInstaller(file);

    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    OnlineUpdate update(nullptr, &checker);
    QSignalSpy installs(&update, &UpdateService::startInstall);

    // The zero timer fires only once an event loop runs, that is, while `installPendingUpdate` is
    // waiting on the dialog. Closing it declines for now, and the file is kept.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.closeUpdate(); });
    QVERIFY(!update.installPendingUpdate());
    QVERIFY(!QFile::exists(file + ".log"));
    QVERIFY(QFile::exists(file));

    // On the second start the dialog must be showing again; pressing its "installButton" accepts
    // the offer.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QVERIFY(dialog.isVisible());
        dialog.findChild<QPushButton *>("installButton")->click();
    });
    QVERIFY(update.installPendingUpdate());
    QCOMPARE(standInArguments(file), QStringList());
    // The start-up launches it itself; the manager is not asked to.
    QCOMPARE(installs.count(), 0);
}

// Without a display nobody could answer the question: the installer is
// neither offered nor started, and its record stays for a start with one.
void tst_UpdateLaunch::pendingInstallerWaitsForADisplay()
{
    const QString file = place(updateDirPath(), "setup.exe", m_program, true);
    recordPendingInstaller(file);

    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    OnlineUpdate update(nullptr, &checker);
    bool asked = false;
    // Rejects the dialog if it ever opens, so the test cannot hang. `asked` records whether it was
    // shown.
    QTimer::singleShot(0, &dialog, [&] {
        asked = dialog.isVisible();
        dialog.done(QDialog::Rejected);
    });
    QTest::ignoreMessage(QtInfoMsg,
        QRegularExpression("no display to ask whether to install .*setup.exe; the update waits "
                           "for a start with a display"));
    // Without a display the call returns false with an info message, not a warning. The stored
    // record (reversion 100 and the file) is left for a later start.
    QVERIFY(!update.installPendingUpdate());
    QVERIFY(!asked);
    QVERIFY(!QFile::exists(file + ".log"));
    UpdateSettings read;
    read.load();
    QCOMPARE(read.reversion(), 100);
    QCOMPARE(read.updateFile(), file);
}

void tst_UpdateLaunch::launchList_data()
{
    QTest::addColumn<QString>("updateFile");
    QTest::addColumn<QString>("patcherFile");
    QTest::addColumn<bool>("kept");

    // Paths are relative to the data folder unless absolute or without a slash (see `full`). Only
    // the first row, with each file in its own folder, is kept.
    QTest::newRow("own folders") << "update/a.zip"
                                 << "patcher/veltopatcher.exe" << true;
    QTest::newRow("a system program") << "/bin/sh"
                                      << "patcher/veltopatcher.exe" << false;
    QTest::newRow("relative name") << "a.zip"
                                   << "patcher/veltopatcher.exe" << false;
    QTest::newRow("parent step") << "update/../a.zip"
                                 << "patcher/veltopatcher.exe" << false;
    QTest::newRow("double slash") << "update//a.zip"
                                  << "patcher/veltopatcher.exe" << false;
    QTest::newRow("link") << "update/link.zip"
                          << "patcher/veltopatcher.exe" << false;
    QTest::newRow("patcher in the update folder") << "update/a.zip"
                                                  << "update/veltopatcher.exe" << false;
    QTest::newRow("update in the patcher folder") << "patcher/a.zip"
                                                  << "patcher/veltopatcher.exe" << false;
}

// "update.xml" lists what the next start launches: only the update's own
// folders are taken from it.
void tst_UpdateLaunch::launchList()
{
    QFETCH(QString, updateFile);
    QFETCH(QString, patcherFile);
    QFETCH(bool, kept);

    const QString data = dataDirPath();
    // Example: "update/a.zip" becomes data + "update/a.zip", while "/bin/sh" and "a.zip" are used
    // unchanged. The relative-name row therefore really reaches the parser as a bare name.
    const auto full = [&data](const QString &path) {
        return path.startsWith('/') || !path.contains('/') ? path : data + path;
    };
    QVERIFY(writeFile(updateDirPath() + "a.zip", "a"));
    QVERIFY(writeFile(patcherDirPath() + "a.zip", "a"));
    QVERIFY(writeFile(updateDirPath() + "veltopatcher.exe", "p"));
    QVERIFY(writeFile(patcherDirPath() + "veltopatcher.exe", "p"));
    // Makes "link.zip" a link to a real file inside the update folder, so the "link" row is
    // refused for being a link, not for being missing.
    QFile::link(updateDirPath() + "a.zip", updateDirPath() + "link.zip");

    UpdateSettings settings;
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UpdateSettings::fromStream: "));
    QVERIFY(settings.fromStream("<update><reversion>5</reversion><update_file>"
        + full(updateFile).toUtf8() + "</update_file><patcher_file>" + full(patcherFile).toUtf8()
        + "</patcher_file><patch>1</patch></update>"));
    const bool updateKept = settings.updateFile() == full(updateFile);
    const bool patcherKept = settings.patcherFile() == full(patcherFile);
    QCOMPARE(updateKept && patcherKept, kept);
    // A refused path is emptied, never replaced by another value.
    QVERIFY(settings.updateFile().isEmpty() || updateKept);
    QVERIFY(settings.patcherFile().isEmpty() || patcherKept);
    // The reversion is read even when the listed paths are refused.
    QCOMPARE(settings.reversion(), 5);
}

// The host signs with the usual tool; its output is what the update checks.
void tst_UpdateLaunch::signatureOfTheOpensslTool()
{
    const QString key = m_dir.filePath("private.pem");
    QVERIFY(writeFile(key, m_key.privatePem()));
    const QString file = m_dir.filePath("signed.bin");
    QVERIFY(writeFile(file, "signed with the command-line tool"));
    QProcess openssl;
    // Produces a raw SHA-256 signature in `file` + ".sig", which is the layout the update expects
    // next to a download.
    openssl.start("openssl", {"dgst", "-sha256", "-sign", key, "-out", file + ".sig", file});
    // If the process cannot start, the tool is taken to be absent and the test is skipped instead
    // of failed.
    if (!openssl.waitForStarted())
        QSKIP("the openssl tool is not installed");
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY(UpdateSignature::verifyFileWithKeptSignature(file));
    // The same signature must not verify different data, so a check that accepted any signature
    // would fail here.
    QVERIFY(!UpdateSignature::verifyData("something else", readAll(file + ".sig")));
}

QTEST_MAIN(tst_UpdateLaunch)
#include "tst_updatelaunch.moc"
