#include "httptestserver.h"
#include "localcommmessage.h"
#include "localserver.h"
#include "session/accountscache.h"
#include "streaminghost.h"
#include "update/dialogupdate.h"
#include "update/onlineupdate.h"
#include "update/updatechecker.h"
#include "update/updatefiles.h"
#include "update/updatesettings.h"
#include "updatetesthelpers.h"
#include "veltomanager.h"
#include "widgets/widgetmessagebox.h"

#include <QDir>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace updatetest;
using testing::sentWhileHeld;
using testing::StreamingHost;

namespace {

const QString Manifest = QStringLiteral("/download/updates/version.xml");
const QString Patcher = QStringLiteral("/download/updates/patch/veltopatcher.exe");
const QString FullPatch = QStringLiteral("/download/updates/patch/full.zip");
const QString Updater = QStringLiteral("/download/updates/patch/upd.zip");
const QString Installer = QStringLiteral("/download/updates/installer/setup.exe");
const QString Sig = QStringLiteral(".sig");

const QByteArray FullPatchBytes = "the full patch";
const QByteArray UpdaterBytes = "the ordinary patch";
const QByteArray InstallerBytes = "the full installer";

// "update.xml" as the manager writes it, spelled out.
QByteArray record(int current, int reversion = 0, const QString &version = QString(),
    const QString &file = QString(), const QString &md5 = QString(),
    const QString &patcher = QString(), const QString &md5Patcher = QString(), bool patch = true,
    bool fullPatch = false, const QStringList &texts = QStringList())
{
    QString text = QStringLiteral("<update>\n"
                                  "  <current_reversion>%1</current_reversion>\n"
                                  "  <reversion>%2</reversion>\n"
                                  "  <version_string>%3</version_string>\n"
                                  "  <update_file>%4</update_file>\n"
                                  "  <md5_update>%5</md5_update>\n"
                                  "  <patcher_file>%6</patcher_file>\n"
                                  "  <md5_patcher>%7</md5_patcher>\n"
                                  "  <patch>%8</patch>\n"
                                  "  <full_patch>%9</full_patch>\n")
                       .arg(current)
                       .arg(reversion)
                       .arg(version, file, md5, patcher, md5Patcher)
                       .arg(patch ? 1 : 0)
                       .arg(fullPatch ? 1 : 0);
    if (texts.isEmpty()) {
        text += QStringLiteral("  <update_texts/>\n");
    } else {
        text += QStringLiteral("  <update_texts>\n");
        for (const QString &line : texts)
            text += QStringLiteral("    <text>%1</text>\n").arg(line);
        text += QStringLiteral("  </update_texts>\n");
    }
    return (text + QStringLiteral("</update>\n")).toUtf8();
}

// The manager with its way out recorded instead of taken.
class Manager : public VeltoManager
{
public:
    QList<int> exits;

protected:
    void exitApplication(int code) override { exits.append(code); }
};

// The (type, subType, value) of the next frame an instance receives.
QString nextFrame(QLocalSocket &socket, QByteArray &buffer)
{
    QString frame = QStringLiteral("none");
    (void)QTest::qWaitFor(
        [&] {
            buffer += socket.readAll();
            if (buffer.size() < 16)
                return false;
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
            if (quint32(buffer.size()) < length)
                return false;
            frame = QStringLiteral("%1,%2,%3")
                        .arg(qFromLittleEndian<qint32>(buffer.constData() + 4))
                        .arg(qFromLittleEndian<qint32>(buffer.constData() + 8))
                        .arg(qFromLittleEndian<qint32>(buffer.constData() + 12));
            buffer.remove(0, int(length));
            return true;
        },
        veltotest::waitTimeout());
    return frame;
}

qint64 threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

// The check and download state machine against a real HTTP server on
// loopback: which files it asks for, which it keeps, what it records, and
// that nothing unsigned or altered gets through.
class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decisionTable_data();
    void decisionTable();
    void untrustedDownloads_data();
    void untrustedDownloads();
    void refusedFileNames_data();
    void refusedFileNames();
    void upperCaseDigestFails();
    void oversizedDownloads();
    void failedManifestReply();
    void storedPatcherIsReused();
    void uidIsPercentEncoded();
    void updateHostForms_data();
    void updateHostForms();
    void manualDownloadIsNotRecorded();
    void closedDialogLetsTheDownloadBeRecorded();
    void manifestWithoutTexts();
    void closingAForcedUpdateAsks_data();
    void closingAForcedUpdateAsks();
    void encodedAnswersAreRefused_data();
    void encodedAnswersAreRefused();
    void silentHostTimesOut_data();
    void silentHostTimesOut();
    void drippingHostTimesOut_data();
    void drippingHostTimesOut();
    void forcedUpdateThroughTheManager();
    void downloadIsStreamedToDisk();
    void refusedAnswerEndsItsConnection_data();
    void refusedAnswerEndsItsConnection();
    void largeDownloadIsCheckedOffTheLoop();

private:
    // Points the checker at host, serving the signed manifest there, until
    // the guard goes.
    QScopeGuard<std::function<void()>> useStreamingHost(StreamingHost &host);
    void serve(const QString &path, const QByteArray &bytes, const SigningKey *signer = nullptr);
    QByteArray manifest(const QHash<QString, QString> &changes = {}) const;
    // Runs a check of the given installed build until the checker is idle.
    void runCheck(int installed, bool manual = false);
    QStringList requestTargets() const;

    std::unique_ptr<HttpTestServer> m_server;
    SigningKey m_key;
    SigningKey m_otherKey;
    QTemporaryDir m_keyDir;
    QByteArray m_patcherBytes;
    std::unique_ptr<DialogUpdate> m_dialog;
    std::unique_ptr<UpdateChecker> m_checker;
    std::unique_ptr<QSignalSpy> m_errors;
    QStringList m_events;
};

void tst_UpdateChecker::initTestCase()
{
    QVERIFY(m_key.isValid());
    QVERIFY(m_otherKey.isValid());
    QVERIFY(m_key.install(m_keyDir.filePath("veltoupdate.pem")));
    m_patcherBytes = standInProgram();
    QVERIFY(!m_patcherBytes.isEmpty());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    UpdateChecker::setUpdateHost(QStringLiteral("127.0.0.1:%1").arg(m_server->url().port()));
}

void tst_UpdateChecker::init()
{
    m_server->clearRules();
    m_server->clearRequests();
    serve(Manifest, manifest());
    serve(Patcher, m_patcherBytes);
    serve(FullPatch, FullPatchBytes);
    serve(Updater, UpdaterBytes);
    serve(Installer, InstallerBytes);
    clearFolder(updateDirPath());
    clearFolder(patcherDirPath());
    UpdateSignature::setPublicKeyPath(m_keyDir.filePath("veltoupdate.pem"));
    UpdateSettings &settings = UpdateSettings::instance();
    settings.clear();
    settings.setCurrentReversion(0);
    settings.save();

    m_dialog = std::make_unique<DialogUpdate>();
    m_checker = std::make_unique<UpdateChecker>(m_dialog.get());
    m_errors = std::make_unique<QSignalSpy>(m_checker.get(), &UpdateChecker::updateError);
    m_events.clear();
    const auto note = [this](const QString &event) { m_events.append(event); };
    connect(m_checker.get(), &UpdateChecker::forceUpdate, this, [note] { note("forced"); });
    connect(m_checker.get(), &UpdateChecker::noNeedUpdate, this, [note] { note("current"); });
    connect(m_checker.get(), &UpdateChecker::updateChecked, this,
        [note](const QString &version, const QStringList &texts) {
            note("checked " + version + " " + texts.join('|'));
        });
    connect(m_checker.get(), &UpdateChecker::updateFileDownloaded, this,
        [note](const QString &path) { note("downloaded " + QFileInfo(path).fileName()); });
    connect(m_checker.get(), &UpdateChecker::updateError, this,
        [note](int code) { note("error " + QString::number(code)); });
}

void tst_UpdateChecker::cleanup()
{
    m_errors.reset();
    m_checker.reset();
    m_dialog.reset();
}

void tst_UpdateChecker::serve(
    const QString &path, const QByteArray &bytes, const SigningKey *signer)
{
    m_server->setFile(path, bytes);
    m_server->setFile(path + Sig, (signer ? signer : &m_key)->sign(bytes));
}

QByteArray tst_UpdateChecker::manifest(const QHash<QString, QString> &changes) const
{
    const QList<QPair<QString, QString>> fields{{"release_dt", "2026_12_01_10_00_00"},
        {"strversion", "2.1.0"}, {"reversion", "100"}, {"installer_file", "setup.exe"},
        {"md5_installer", md5Hex(InstallerBytes)}, {"full_patch_file", "full.zip"},
        {"md5_full_patch", md5Hex(FullPatchBytes)}, {"updater_file", "upd.zip"},
        {"md5_updater", md5Hex(UpdaterBytes)}, {"md5_patcher", md5Hex(m_patcherBytes)},
        {"min_updater_reversion", "95"}, {"min_full_patch_reversion", "85"},
        {"min_force_reversion", "80"}, {"update_texts", "<text>one</text><text>two</text>"}};
    QString text = QStringLiteral("<version>");
    for (const auto &field : fields) {
        const QString value = changes.value(field.first, field.second);
        if (value == QLatin1String("-"))
            continue; // left out
        const QString inner =
            field.first == QLatin1String("update_texts") ? value : value.toHtmlEscaped();
        text += QStringLiteral("<%1>%2</%1>").arg(field.first, inner);
    }
    return (text + QStringLiteral("</version>")).toUtf8();
}

void tst_UpdateChecker::runCheck(int installed, bool manual)
{
    VersionInfo version;
    version.reversion = installed;
    m_checker->setInstalledVersion(version);
    UpdateSettings::instance().setCurrentReversion(installed);
    UpdateSettings::instance().save();
    if (manual)
        m_checker->manualCheck();
    else
        m_checker->autoCheck();
    QTRY_COMPARE(m_checker->state(), int(UpdateChecker::Idle));
}

QStringList tst_UpdateChecker::requestTargets() const
{
    QStringList targets;
    for (const HttpTestServer::Request &request : m_server->requests())
        targets.append(QString::fromLatin1(request.target));
    return targets;
}

void tst_UpdateChecker::decisionTable_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("patch");
    QTest::addColumn<bool>("fullPatch");
    QTest::addColumn<bool>("recorded");

    const QStringList manifest{Manifest, Manifest + Sig};
    const QString checked = QStringLiteral("checked 2.1.0 one|two");
    QTest::newRow("same build") << 100 << manifest << QStringList{"current"} << QString() << true
                                << false << false;
    QTest::newRow("older than the updater: installer")
        << 90 << manifest + QStringList{Installer, Installer + Sig}
        << QStringList{checked, "downloaded setup.exe"} << "setup.exe" << false << false << true;
    QTest::newRow("ordinary patch, patcher first")
        << 96 << manifest + QStringList{Patcher, Patcher + Sig, Updater, Updater + Sig}
        << QStringList{checked, "downloaded upd.zip"} << "upd.zip" << true << false << true;
    QTest::newRow("at the full-patch limit")
        << 85 << manifest + QStringList{Patcher, Patcher + Sig, FullPatch, FullPatch + Sig}
        << QStringList{checked, "downloaded full.zip"} << "full.zip" << true << true << true;
    // Forced: the dialog is the user's, so nothing waits for the next start.
    QTest::newRow("forced, full patch")
        << 80 << manifest + QStringList{Patcher, Patcher + Sig, FullPatch, FullPatch + Sig}
        << QStringList{"forced", checked, "downloaded full.zip"} << "full.zip" << true << true
        << false;
    // Before any instance reported its build the installed build is unknown:
    // nothing is forced or offered, not even an old manifest played again.
    QTest::newRow("no build reported yet")
        << 0 << manifest << QStringList{"error 0"} << QString() << true << false << false;
}

// The Part's decision table, request by request, with the record left for
// the next start.
void tst_UpdateChecker::decisionTable()
{
    QFETCH(int, installed);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, events);
    QFETCH(QString, file);
    QFETCH(bool, patch);
    QFETCH(bool, fullPatch);
    QFETCH(bool, recorded);

    runCheck(installed);
    QCOMPARE(requestTargets(), requests);
    QCOMPARE(m_events, events);
    // Every request asks for the bytes as they are, so that the caps count
    // what the host sends.
    for (const HttpTestServer::Request &request : m_server->requests()) {
        QByteArray encoding = "none";
        for (const auto &header : request.headers) {
            if (header.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0)
                encoding = header.second;
        }
        QCOMPARE(encoding, QByteArray("identity"));
    }
    QCOMPARE(m_checker->isForced(), events.contains("forced"));

    const QString updateFile = file.isEmpty() ? QString() : updateDirPath() + file;
    const QString patcher =
        patch && !file.isEmpty() ? patcherDirPath() + "veltopatcher.exe" : QString();
    if (recorded) {
        const QString md5 = md5Hex(readAll(updateFile));
        QCOMPARE(readAll(UpdateSettings::filePath()),
            record(installed, 100, "2.1.0", updateFile, md5, patcher, md5Hex(m_patcherBytes), patch,
                fullPatch, {"one", "two"}));
    } else {
        QCOMPARE(readAll(UpdateSettings::filePath()), record(installed));
    }
    if (updateFile.isEmpty())
        return;
    // Kept under its own name with its signature; a program can run, a patch
    // is only read.
    QVERIFY(QFile::exists(updateFile + Sig));
    QVERIFY(!QFile::exists(updateFile + ".download"));
    QCOMPARE(QFileInfo(updateFile).isExecutable(), !patch);
    if (patch) {
        QCOMPARE(readAll(patcher), m_patcherBytes);
        QVERIFY(QFileInfo(patcher).isExecutable());
        QVERIFY(UpdateSignature::verifyFileWithKeptSignature(patcher));
    }
    QCOMPARE(m_dialog->findChild<QStackedWidget *>("stackedWidget")->currentIndex(),
        int(DialogUpdate::QueryInstallPage));
}

void tst_UpdateChecker::untrustedDownloads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("installed");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("requestCount");

    QTest::newRow("manifest unsigned")
        << "manifest unsigned" << 90 << int(UpdateChecker::SignatureMissing) << 2;
    QTest::newRow("manifest signed by another key")
        << "manifest other key" << 90 << int(UpdateChecker::SignatureInvalid) << 2;
    QTest::newRow("manifest changed after signing")
        << "manifest changed" << 90 << int(UpdateChecker::SignatureInvalid) << 2;
    QTest::newRow("no public key installed")
        << "no key" << 90 << int(UpdateChecker::SignatureInvalid) << 2;
    QTest::newRow("signature too large")
        << "huge signature" << 90 << int(UpdateChecker::SignatureInvalid) << 2;
    QTest::newRow("installer unsigned")
        << "installer unsigned" << 90 << int(UpdateChecker::SignatureMissing) << 4;
    QTest::newRow("installer signed by another key")
        << "installer other key" << 90 << int(UpdateChecker::SignatureInvalid) << 4;
    QTest::newRow("installer tampered") << "installer tampered" << 90 << 0 << 3;
    QTest::newRow("patcher signed by another key")
        << "patcher other key" << 96 << int(UpdateChecker::SignatureInvalid) << 4;
    QTest::newRow("patch signed by another key")
        << "patch other key" << 96 << int(UpdateChecker::SignatureInvalid) << 6;
}

// Whatever fails its signature or digest is an error with its code: nothing
// is kept under its final name, nothing is recorded, no step follows.
void tst_UpdateChecker::untrustedDownloads()
{
    QFETCH(QString, kind);
    QFETCH(int, installed);
    QFETCH(int, error);
    QFETCH(int, requestCount);

    if (kind == "manifest unsigned")
        m_server->setStatus(Manifest + Sig, 404);
    else if (kind == "manifest other key")
        serve(Manifest, manifest(), &m_otherKey);
    else if (kind == "manifest changed")
        m_server->setFile(Manifest, manifest({{"installer_file", "evil.exe"}}));
    else if (kind == "no key")
        UpdateSignature::setPublicKeyPath(m_keyDir.filePath("missing.pem"));
    else if (kind == "huge signature")
        m_server->setFile(Manifest + Sig, QByteArray(UpdateSignature::MaxSignatureSize + 1, 'x'));
    else if (kind == "installer unsigned")
        m_server->setStatus(Installer + Sig, 404);
    else if (kind == "installer other key")
        serve(Installer, InstallerBytes, &m_otherKey);
    else if (kind == "installer tampered")
        m_server->setFile(Installer, InstallerBytes + "!");
    else if (kind == "patcher other key")
        serve(Patcher, m_patcherBytes, &m_otherKey);
    else if (kind == "patch other key")
        serve(Updater, UpdaterBytes, &m_otherKey);

    runCheck(installed);
    QCOMPARE(m_errors->count(), 1);
    QCOMPARE(m_errors->first().first().toInt(), error);
    QCOMPARE(m_server->requests().size(), requestCount);
    QCOMPARE(readAll(UpdateSettings::filePath()), record(installed));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());
    QTRY_COMPARE(QDir(patcherDirPath()).entryList(QDir::Files),
        kind == "patch other key" ? QStringList({"veltopatcher.exe", "veltopatcher.exe.sig"})
                                  : QStringList());
    QCOMPARE(m_dialog->findChild<QLabel *>("errorTextLabel")->text(),
        error ? QStringLiteral("Update error. (error code:%1)").arg(error)
              : QStringLiteral("Update error."));
}

void tst_UpdateChecker::refusedFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent step") << "../x";
    QTest::newRow("sub-folder") << "a/b.exe";
    QTest::newRow("backslash") << "a\\b.exe";
    QTest::newRow("two dots") << "..";
    QTest::newRow("empty") << "";
}

// A file name from the manifest is one name in the update folder, refused
// before anything is downloaded.
void tst_UpdateChecker::refusedFileNames()
{
    QFETCH(QString, name);
    serve(Manifest, manifest({{"installer_file", name}}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UpdateChecker::checkDone: refused"));
    runCheck(90);
    QCOMPARE(m_events, QStringList({"error 0"}));
    QCOMPARE(requestTargets(), QStringList({Manifest, Manifest + Sig}));
}

// The digest is compared as the manifest writes it: lower case only.
void tst_UpdateChecker::upperCaseDigestFails()
{
    serve(Manifest, manifest({{"md5_updater", md5Hex(UpdaterBytes).toUpper()}}));
    runCheck(96);
    QCOMPARE(m_events.last(), QStringLiteral("error 0"));
    QVERIFY(!QFile::exists(updateDirPath() + "upd.zip"));
    QCOMPARE(readAll(UpdateSettings::filePath()), record(96));
}

// Answers past their cap are cut off: the manifest at 1 MiB, files at the
// checker's limit.
void tst_UpdateChecker::oversizedDownloads()
{
    QByteArray big = manifest();
    big.insert(big.indexOf("</version>"), QByteArray(UpdateChecker::MaxManifestSize, ' '));
    serve(Manifest, big);
    runCheck(90);
    QCOMPARE(m_events, QStringList({"error 1003"}));
    QCOMPARE(m_server->requests().size(), 1);

    serve(Manifest, manifest());
    m_events.clear();
    m_checker->setMaxFileSize(InstallerBytes.size() - 1);
    runCheck(90);
    QCOMPARE(m_events.last(), QStringLiteral("error 1003"));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());
}

// A failed manifest request reports the reply's code; a manifest without a
// required element reports 0.
void tst_UpdateChecker::failedManifestReply()
{
    m_server->setStatus(Manifest, 500, "broken");
    runCheck(90);
    QCOMPARE(m_events, QStringList({"error 401"}));
    QCOMPARE(m_dialog->findChild<QLabel *>("errorTextLabel")->text(),
        QStringLiteral("Update error. (error code:401)"));

    m_server->clearRules();
    serve(Manifest, manifest({{"min_force_reversion", "-"}}));
    m_events.clear();
    runCheck(90);
    QCOMPARE(m_events, QStringList({"error 0"}));
}

// A patcher already downloaded, matching the manifest and its signature, is
// not fetched again.
void tst_UpdateChecker::storedPatcherIsReused()
{
    const QString patcher = patcherDirPath() + "veltopatcher.exe";
    QVERIFY(writeFile(patcher, m_patcherBytes));
    QVERIFY(writeFile(patcher + Sig, m_key.sign(m_patcherBytes)));
    runCheck(96);
    QCOMPARE(requestTargets(), QStringList({Manifest, Manifest + Sig, Updater, Updater + Sig}));
    QCOMPARE(UpdateSettings::instance().patcherFile(), patcher);

    // One that no longer verifies is fetched anew.
    QVERIFY(writeFile(patcher + Sig, m_otherKey.sign(m_patcherBytes)));
    m_server->clearRequests();
    runCheck(96);
    QVERIFY(requestTargets().contains(Patcher));
}

// The uid of the first saved account travels percent-encoded, so it cannot
// add parameters of its own.
void tst_UpdateChecker::uidIsPercentEncoded()
{
    Account account;
    account.setAccountName(QStringLiteral("alice"));
    account.setUid(QStringLiteral("a&b=c d#e"));
    AccountsCache::instance().addAccount(account);
    runCheck(100);
    AccountsCache::instance().delAccount(QStringLiteral("alice"));
    const QList<HttpTestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(
        requests.first().target, QByteArray("/download/updates/version.xml?uid=a%26b%3Dc%20d%23e"));
    QCOMPARE(requests.first().query.queryItemValue("uid", QUrl::FullyDecoded),
        QStringLiteral("a&b=c d#e"));
    QCOMPARE(requests.at(1).target,
        QByteArray("/download/updates/version.xml.sig?uid=a%26b%3Dc%20d%23e"));
}

void tst_UpdateChecker::updateHostForms_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reached");
    QTest::newRow("host and port") << "127.0.0.1:%1" << true;
    QTest::newRow("http URL") << "http://127.0.0.1:%1" << true;
    QTest::newRow("http URL with a slash") << "http://127.0.0.1:%1/" << true;
    QTest::newRow("ftp") << "ftp://127.0.0.1:%1" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_UpdateChecker::updateHostForms()
{
    QFETCH(QString, host);
    QFETCH(bool, reached);
    const QString saved = UpdateChecker::updateHost();
    UpdateChecker::setUpdateHost(host.contains("%1") ? host.arg(m_server->url().port()) : host);
    if (!reached)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UpdateChecker::check"));
    runCheck(100);
    UpdateChecker::setUpdateHost(saved);
    QCOMPARE(m_events, reached ? QStringList({"current"}) : QStringList({"error 0"}));
    QCOMPARE(m_server->requests().isEmpty(), !reached);
}

// A download the user watches is offered at once and not recorded for the
// next start.
void tst_UpdateChecker::manualDownloadIsNotRecorded()
{
    runCheck(90, true);
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_checker->isInteractive());
    QCOMPARE(m_events.last(), QStringLiteral("downloaded setup.exe"));
    QCOMPARE(readAll(UpdateSettings::filePath()), record(90));
    QCOMPARE(m_checker->updateFilePath(), updateDirPath() + "setup.exe");

    // An automatic check waits while the user's dialog is open.
    m_server->clearRequests();
    m_checker->autoCheck();
    QCOMPARE(m_checker->state(), int(UpdateChecker::Idle));
}

// Closing the dialog outside a forced update hides it; the running download
// goes on and its end is recorded as for an automatic check.
void tst_UpdateChecker::closedDialogLetsTheDownloadBeRecorded()
{
    m_server->hold(Installer);
    VersionInfo version;
    version.reversion = 90;
    m_checker->setInstalledVersion(version);
    UpdateSettings::instance().setCurrentReversion(90);
    m_checker->manualCheck();
    QTRY_COMPARE(m_server->heldCount(), 1);
    m_dialog->closeUpdate();
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(!m_checker->isInteractive());
    m_server->release(Installer);
    QTRY_COMPARE(m_checker->state(), int(UpdateChecker::Idle));
    QCOMPARE(UpdateSettings::instance().updateFile(), updateDirPath() + "setup.exe");
    QCOMPARE(UpdateSettings::instance().isPatch(), false);
    UpdateSettings read;
    read.load();
    QCOMPARE(read.reversion(), 100);
    QVERIFY(read.hasPendingUpdate());
}

void tst_UpdateChecker::manifestWithoutTexts()
{
    serve(Manifest, manifest({{"update_texts", "-"}}));
    runCheck(90);
    QCOMPARE(m_events.first(), QStringLiteral("checked 2.1.0 "));
}

void tst_UpdateChecker::closingAForcedUpdateAsks_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "close button";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("reject()") << "reject";
    QTest::newRow("window closed") << "close";
}

// In a forced update the close button asks first, and so does every other
// way of closing the dialog: Cancel keeps the dialog and the download, Ok
// abandons the update.
void tst_UpdateChecker::closingAForcedUpdateAsks()
{
    QFETCH(QString, how);
    const auto closeDialog = [this, how] {
        if (how == "close button")
            m_dialog->findChild<QPushButton *>("pushButtonClose")->click();
        else if (how == "Escape")
            QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
        else if (how == "reject")
            m_dialog->reject();
        else
            m_dialog->close();
    };
    m_server->hold(FullPatch);
    VersionInfo version;
    version.reversion = 80;
    m_checker->setInstalledVersion(version);
    m_checker->autoCheck();
    QTRY_COMPARE(m_server->heldCount(), 1);
    QVERIFY(m_checker->isForced());
    m_dialog->show();

    int answer = QDialog::Rejected;
    QStringList asked;
    WidgetMessageBox::setAsker(
        [&](int type, const QString &text, QDialogButtonBox::StandardButtons buttons,
            const QString &title) {
            asked << QString::number(type) << title << text;
            if (buttons != (QDialogButtonBox::Ok | QDialogButtonBox::Cancel))
                asked << "other buttons";
            return answer;
        });
    // The hook is the program's: it must not reach the locals once a check
    // below gives up.
    const auto noAsker = qScopeGuard([] { WidgetMessageBox::setAsker({}); });
    QSignalSpy abandoned(m_dialog.get(), &DialogUpdate::forceUpdateDialogClosed);
    closeDialog();
    QCOMPARE(asked,
        QStringList({QString::number(WidgetMessageBox::Question), "Cancel update",
            "You have to complete this update in order to use velto.\n"
            "Are you sure you want to stop this update?"}));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(abandoned.count(), 0);

    answer = QDialog::Accepted;
    closeDialog();
    WidgetMessageBox::setAsker({});
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(abandoned.count(), 1);
    // Still the user's update: interactive stays, nothing is recorded.
    QVERIFY(m_checker->isInteractive());
    m_server->release(FullPatch);
    QTRY_COMPARE(m_checker->state(), int(UpdateChecker::Idle));
    QCOMPARE(readAll(UpdateSettings::filePath()), record(0));
}

void tst_UpdateChecker::encodedAnswersAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("requestCount");
    QTest::newRow("manifest") << Manifest << 1;
    QTest::newRow("manifest's signature") << Manifest + Sig << 2;
    QTest::newRow("patcher") << Patcher << 3;
    QTest::newRow("patch") << Updater << 5;
}

// A compressed answer is refused even when it holds the very bytes that
// would pass: inflated behind the caps' back, a small reply could take
// gigabytes of memory.
void tst_UpdateChecker::encodedAnswersAreRefused()
{
    QFETCH(QString, path);
    QFETCH(int, requestCount);
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    QVERIFY(gzip.waitForStarted(veltotest::waitTimeout()));
    gzip.write(m_server->file(path));
    gzip.closeWriteChannel();
    QVERIFY(gzip.waitForFinished(veltotest::waitTimeout()));
    const QByteArray compressed = gzip.readAllStandardOutput();
    QVERIFY(compressed.startsWith("\x1f\x8b"));
    m_server->setFile(path, compressed);
    m_server->setHeader(path, "Content-Encoding", "gzip");

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^UpdateChecker::get: .* came with Content-Encoding gzip; refused$"));
    runCheck(96);
    QCOMPARE(m_events.last(), QStringLiteral("error 0"));
    QCOMPARE(m_server->requests().size(), requestCount);
    QCOMPARE(readAll(UpdateSettings::filePath()), record(96));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());
}

void tst_UpdateChecker::silentHostTimesOut_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("manual");
    QTest::newRow("manifest, automatic check") << Manifest << false;
    QTest::newRow("manifest, manual check") << Manifest << true;
    QTest::newRow("signature") << Manifest + Sig << false;
    QTest::newRow("patcher") << Patcher << false;
    QTest::newRow("patch") << Updater << true;
}

// A host that takes a request and never answers: the request times out with
// an error of its own, which the dialog shows, and the checker is free for
// the next check.
void tst_UpdateChecker::silentHostTimesOut()
{
    QFETCH(QString, path);
    QFETCH(bool, manual);
    m_server->hold(path);
    m_checker->setTransferTimeout(300);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UpdateChecker::get: nothing arrived"));
    runCheck(96, manual);
    QCOMPARE(m_events.last(), QStringLiteral("error %1").arg(UpdateChecker::TransferTimedOut));
    QCOMPARE(m_dialog->findChild<QLabel *>("errorTextLabel")->text(),
        QStringLiteral("Update error. (error code:%1)").arg(UpdateChecker::TransferTimedOut));
    QCOMPARE(m_dialog->findChild<QStackedWidget *>("stackedWidget")->currentIndex(),
        int(DialogUpdate::ErrorPage));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());

    m_server->release(path);
    m_events.clear();
    m_checker->setInteractive(false);
    runCheck(96);
    QCOMPARE(m_events.last(), QStringLiteral("downloaded upd.zip"));
}

void tst_UpdateChecker::drippingHostTimesOut_data()
{
    silentHostTimesOut_data();
}

// A host that sends its answer a byte at a time, each well within the
// silence time-out: the request still ends with the time-out error once a
// window of that time-out brings less than the least rate, and the checker
// is free for the next check.
void tst_UpdateChecker::drippingHostTimesOut()
{
    QFETCH(QString, path);
    QFETCH(bool, manual);
    // Long enough that no drip ends within a window of the time-out.
    const QByteArray original = m_server->file(path);
    m_server->setFile(path, original + QByteArray(4096, ' '));
    m_server->setDrip(path, 50);
    m_checker->setTransferTimeout(1000);
    runCheck(96, manual);
    QCOMPARE(m_events.last(), QStringLiteral("error %1").arg(UpdateChecker::TransferTimedOut));
    QCOMPARE(m_dialog->findChild<QStackedWidget *>("stackedWidget")->currentIndex(),
        int(DialogUpdate::ErrorPage));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());

    m_server->clearRules();
    m_server->setFile(path, original);
    m_events.clear();
    m_checker->setInteractive(false);
    runCheck(96);
    QCOMPARE(m_events.last(), QStringLiteral("downloaded upd.zip"));
}

// The whole way through the manager: an instance reports an old build, the
// automatic check finds a forced update, the instances are told to quit, the
// user installs, and once the last instance has gone the downloaded patcher
// starts with the downloaded patch and the manager ends.
void tst_UpdateChecker::forcedUpdateThroughTheManager()
{
    UpdateChecker *checker = m_checker.get();
    VeltoManager::setUpdateServiceFactory(
        [checker](QObject *parent) { return new OnlineUpdate(parent, checker); });
    Manager manager;
    VeltoManager::setUpdateServiceFactory({});
    QVERIFY(manager.initialize());

    QLocalSocket instance;
    QByteArray buffer;
    instance.connectToServer(manager.localServer()->fullServerName());
    QVERIFY(instance.waitForConnected(veltotest::waitTimeout()));
    QCOMPARE(nextFrame(instance, buffer), QStringLiteral("3,2,0"));
    LocalCommMessage report;
    report.setType(ServiceType);
    report.setSubType(VersionReport);
    report.setValue(2);
    report.setPayload("<v><release_dt>2026_01_01_00_00_00</release_dt><strversion>1.8</strversion>"
                      "<installer_file>i.exe</installer_file><patch_file>p.zip</patch_file>"
                      "<reversion>80</reversion><minupdatereversion>70</minupdatereversion></v>");
    instance.write(report.toByteArray());
    instance.flush();

    QCOMPARE(nextFrame(instance, buffer), QStringLiteral("3,1,0")); // quit for the update
    QCOMPARE(manager.updateState(), int(VeltoManager::UpdateForced));
    QVERIFY(m_dialog->isVisible());
    QTRY_COMPARE(m_events.last(), QStringLiteral("downloaded full.zip"));
    QCOMPARE(UpdateSettings::instance().currentReversion(), 80);
    QCOMPARE(requestTargets(),
        QStringList(
            {Manifest, Manifest + Sig, Patcher, Patcher + Sig, FullPatch, FullPatch + Sig}));

    m_dialog->findChild<QPushButton *>("installButton")->click();
    QCOMPARE(nextFrame(instance, buffer), QStringLiteral("3,1,0"));
    QCOMPARE(manager.updateState(), int(VeltoManager::UpdateInstallPending));
    instance.disconnectFromServer();
    QTRY_COMPARE(manager.exits, QList<int>({0}));

    const QString patcher = patcherDirPath() + "veltopatcher.exe";
    QCOMPARE(decodedArguments(standInArguments(patcher)),
        QStringList({"patch_file_path=" + updateDirPath() + "full.zip",
            "app_dir_path=" + QCoreApplication::applicationDirPath(), "is_show_dialog=true"}));
}

QScopeGuard<std::function<void()>> tst_UpdateChecker::useStreamingHost(StreamingHost &host)
{
    const QByteArray bytes = manifest();
    host.setFile(Manifest, bytes);
    host.setFile(Manifest + Sig, m_key.sign(bytes));
    UpdateChecker::setUpdateHost(QStringLiteral("127.0.0.1:%1").arg(host.port()));
    return qScopeGuard(std::function<void()>([this] {
        UpdateChecker::setUpdateHost(QStringLiteral("127.0.0.1:%1").arg(m_server->url().port()));
    }));
}

// An installer far larger than memory should hold, sent as fast as the host
// can while the manager's thread is busy: the download takes only a bounded
// part before the host has to wait, and once the manager serves again it
// goes on to its cap, where it is refused.
void tst_UpdateChecker::downloadIsStreamedToDisk()
{
    StreamingHost host;
    const auto restore = useStreamingHost(host);
    const qint64 total = qint64(512) * 1024 * 1024;
    host.setGenerated(Installer, total);
    m_checker->setMaxFileSize(64 * 1024 * 1024);
    VersionInfo version;
    version.reversion = 90;
    m_checker->setInstalledVersion(version);
    m_checker->autoCheck();
    QTRY_VERIFY(host.sent() > 0);
    const qint64 taken = sentWhileHeld(host, 3 * veltotest::waitTimeout());
    QVERIFY2(taken < 96 * 1024 * 1024, qPrintable(QString::number(taken)));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_checker->state(), int(UpdateChecker::Idle), 3 * veltotest::waitTimeout());
    QCOMPARE(m_events.last(), QStringLiteral("error %1").arg(UpdateChecker::DownloadTooLarge));
    QTRY_COMPARE(QDir(updateDirPath()).entryList(QDir::Files), QStringList());
    QTRY_VERIFY(host.cutByClient());
}

void tst_UpdateChecker::refusedAnswerEndsItsConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("installed");
    QTest::addColumn<int>("error");
    QTest::newRow("manifest") << Manifest << 90 << int(UpdateChecker::DownloadTooLarge);
    QTest::newRow("signature") << Manifest + Sig << 90 << int(UpdateChecker::SignatureInvalid);
    QTest::newRow("patcher") << Patcher << 96 << int(UpdateChecker::DownloadTooLarge);
    QTest::newRow("installer") << Installer << 90 << int(UpdateChecker::DownloadTooLarge);
}

// An endless answer without a length is refused at its cap, and its
// connection ends with it: the host cannot go on sending, and a host that
// serves one connection at a time answers the next check.
void tst_UpdateChecker::refusedAnswerEndsItsConnection()
{
    QFETCH(QString, path);
    QFETCH(int, installed);
    QFETCH(int, error);
    StreamingHost host;
    const auto restore = useStreamingHost(host);
    host.setGenerated(path, std::numeric_limits<qint64>::max());
    m_checker->setMaxFileSize(1024 * 1024);
    runCheck(installed);
    QCOMPARE(m_events.last(), QStringLiteral("error %1").arg(error));
    QTRY_VERIFY(host.cutByClient());
    QVERIFY2(host.sent() < 96 * 1024 * 1024, qPrintable(QString::number(host.sent())));

    host.setGenerated(path, -1);
    m_events.clear();
    runCheck(100);
    QCOMPARE(m_events, QStringList({"current"}));
}

// A large installer is hashed and its signature checked without holding the
// manager's thread: a timer on it keeps its pace from the last byte on.
void tst_UpdateChecker::largeDownloadIsCheckedOffTheLoop()
{
    StreamingHost host;
    const auto restore = useStreamingHost(host);
    const QByteArray installer(256 * 1024 * 1024, 'i');
    host.setFile(Installer, installer);
    host.setFile(Installer + Sig, m_key.sign(installer));
    const QByteArray bytes = manifest({{"md5_installer", md5Hex(installer)}});
    host.setFile(Manifest, bytes);
    host.setFile(Manifest + Sig, m_key.sign(bytes));

    // The time this thread spent working between two ticks: a busy machine
    // that leaves it waiting for a processor holds nothing up by itself.
    qint64 last = threadCpuMs();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    bool checking = false;
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = threadCpuMs();
        if (checking)
            longest = qMax(longest, now - last);
        last = now;
    });
    // From the last byte on, the file is hashed and its signature checked.
    connect(m_checker.get(), &UpdateChecker::downloadUpdateFileProgress, &tick,
        [&](qint64 received, qint64 total) { checking = checking || received == total; });
    tick.start();
    VersionInfo version;
    version.reversion = 90;
    m_checker->setInstalledVersion(version);
    m_checker->autoCheck();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_checker->state(), int(UpdateChecker::Idle), 6 * veltotest::waitTimeout());
    tick.stop();
    QCOMPARE(m_events.last(), QStringLiteral("downloaded setup.exe"));
    QCOMPARE(QFileInfo(updateDirPath() + "setup.exe").size(), qint64(installer.size()));
    // Generous for the sanitizers; a digest over the whole file on this
    // thread takes it a second or more there.
    QVERIFY(checking);
    QVERIFY2(longest < 400, qPrintable(QString::number(longest)));
}

QTEST_MAIN(tst_UpdateChecker)
#include "tst_updatechecker.moc"
