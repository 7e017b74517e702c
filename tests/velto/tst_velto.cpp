#include "capturetesthelpers.h"
#include "httptestserver.h"
#include "session/accountscache.h"
#include "update/updatesettings.h"
#include "updatetesthelpers.h"
#include "userlocalsocket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

const QString ServerName = QStringLiteral("veltu_manager_server");
// The frame that asks the first instance for its version.
const QByteArray VersionRequest = "10000000"
                                  "03000000"
                                  "02000000"
                                  "00000000";

QString dataDir()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Velto/Velto/");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool press(const char *keys)
{
    return QProcess::execute(
               QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(keys)})
        == 0;
}

// A program started under its own limit on open files, set in the child
// before the program runs.
class LimitedProcess : public QProcess
{
public:
    rlim_t softFiles = 0;
    rlim_t hardFiles = 0;

protected:
    void setupChildProcess() override
    {
        if (hardFiles == 0)
            return;
        struct rlimit limit;
        limit.rlim_cur = softFiles;
        limit.rlim_max = hardFiles;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
};

// How the manager is started, beyond its instances' script.
struct Launch
{
    QStringList arguments;
    // Variables taken out of its environment.
    QStringList unset;
    // A limit on open files (soft, hard); none when 0.
    rlim_t softFiles = 0;
    rlim_t hardFiles = 0;
};

// The real manager program. The instance it starts (the stand-in, from the
// same folder) writes everything it sees to a log and runs the given script.
class Velto
{
public:
    explicit Velto(const QString &script = QString(), const QString &program = QString(),
        const QByteArray &version = QByteArray(), const Launch &launch = Launch())
        : m_logPath(QDir::tempPath() + QStringLiteral("/instances-%1.log").arg(++s_count))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTO_INSTANCE_LOG"), m_logPath);
        env.insert(QStringLiteral("VELTO_INSTANCE_SCRIPT"), script);
        if (!version.isEmpty())
            env.insert(QStringLiteral("VELTO_INSTANCE_VERSION"), QString::fromUtf8(version));
        for (const QString &name : launch.unset)
            env.remove(name);
        m_process.setProcessEnvironment(env);
        m_process.softFiles = launch.softFiles;
        m_process.hardFiles = launch.hardFiles;
        m_process.start(
            program.isEmpty() ? QStringLiteral(VELTO_BIN_DIR "/velto") : program, launch.arguments);
    }
    ~Velto()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(veltotest::waitTimeout()))
                m_process.kill();
            m_process.waitForFinished(veltotest::waitTimeout());
        }
    }

    QStringList log() const
    {
        return QString::fromUtf8(readAll(m_logPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits for the instances' log to hold the line, count times.
    bool logged(const QString &line, int count = 1) const
    {
        return QTest::qWaitFor(
            [&] { return log().count(line) >= count; }, veltotest::waitTimeout());
    }
    // The exit code once the program has ended by itself, or -1000.
    int exitCode()
    {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; },
                veltotest::waitTimeout())
            || m_process.exitStatus() != QProcess::NormalExit)
            return -1000;
        return m_process.exitCode();
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(veltotest::waitTimeout());
    }

private:
    static int s_count;
    QString m_logPath;
    LimitedProcess m_process;
    QByteArray m_errors;
    QByteArray m_output;
};

int Velto::s_count = 0;

// A stand-in instance driven from here, one command line at a time.
class Instance
{
public:
    Instance()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELTO_INSTANCE_SCRIPT"));
        env.remove(QStringLiteral("VELTO_INSTANCE_LOG"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(VELTO_BIN_DIR "/veltoinstance"), QStringList());
        m_connected = nextLine() == "connected";
    }
    ~Instance()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(veltotest::waitTimeout()))
            m_process.kill();
    }
    bool isConnected() const { return m_connected; }
    QByteArray command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return nextLine();
    }
    // Sends, then answers with the next frame received.
    QByteArray ask(const QByteArray &line)
    {
        const QByteArray sent = command(line);
        return sent == "sent" ? command("next") : sent;
    }

private:
    QByteArray nextLine()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, veltotest::waitTimeout()))
            return QByteArray("no answer");
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
    bool m_connected = false;
};

QByteArray frame(int type, int subType, int value, const QByteArray &payload = QByteArray())
{
    QByteArray bytes(16, '\0');
    qToLittleEndian<quint32>(quint32(16 + payload.size()), bytes.data());
    qToLittleEndian<qint32>(type, bytes.data() + 4);
    qToLittleEndian<qint32>(subType, bytes.data() + 8);
    qToLittleEndian<qint32>(value, bytes.data() + 12);
    return "frame " + (bytes + payload).toHex();
}

enum class Outcome { Served, Closed, Undecided };

// A connection of its own to the manager's socket, with a request for the
// saved accounts: served when the answer comes, closed when the manager
// closes it (or when there is no socket to connect to).
Outcome connectAndAsk(QLocalSocket &socket)
{
    socket.connectToServer(UserLocalSocket::path(ServerName));
    if (!socket.waitForConnected(veltotest::waitTimeout()))
        return Outcome::Closed;
    QByteArray request(16, '\0');
    qToLittleEndian<quint32>(16, request.data());
    qToLittleEndian<qint32>(3, request.data() + 4);
    qToLittleEndian<qint32>(5, request.data() + 8);
    socket.write(request);
    socket.flush();
    Outcome outcome = Outcome::Undecided;
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            if (socket.bytesAvailable() > 0)
                answer += socket.readAll();
            if (answer.size() >= 16)
                outcome = Outcome::Served;
            else if (socket.state() == QLocalSocket::UnconnectedState)
                outcome = Outcome::Closed;
            return outcome != Outcome::Undecided;
        },
        veltotest::waitTimeout());
    return outcome;
}

// Connects anew until a connection is served: the manager notices the end
// of earlier connections in its own time.
bool servedAgain(std::vector<std::unique_ptr<QLocalSocket>> &clients)
{
    return QTest::qWaitFor(
        [&clients] {
            clients.push_back(std::make_unique<QLocalSocket>());
            return connectAndAsk(*clients.back()) == Outcome::Served;
        },
        veltotest::waitTimeout());
}

int openFiles(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        .size();
}

// The "Max open files" line of a process: soft and hard limit.
QString fileLimits(qint64 pid)
{
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line.mid(26).simplified()).section(QLatin1Char(' '), 0, 1);
    }
    return QString();
}

// A copy of the manager and the stand-in instance in a folder of their own,
// with the public key the online update trusts beside them. The manager's
// path, or an empty string.
QString installWithKey(const QTemporaryDir &dir, const SigningKey &key)
{
    const QString program = dir.filePath(QStringLiteral("velto"));
    if (!dir.isValid() || !QFile::copy(QStringLiteral(VELTO_BIN_DIR "/velto"), program)
        || !QFile::copy(QStringLiteral(VELTO_BIN_DIR "/veltoinstance"),
            dir.filePath(QStringLiteral("veltoinstance")))
        || !writeFile(dir.filePath(QStringLiteral("veltoupdate.pem")), key.publicPem()))
        return QString();
    return program;
}

// A program downloaded by an earlier run, with its signature, as the online
// update keeps it.
bool placeSignedProgram(const QString &path, const QByteArray &bytes, const SigningKey &key)
{
    return writeFile(path, bytes) && writeFile(path + ".sig", key.sign(bytes))
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_Velto : public QObject
{
    Q_OBJECT

private slots:
    void startUpAndEnd();
    void unsignedPendingUpdateIsDropped();
    void changedPendingPatchIsDropped();
    void pendingInstallerWaitsForADisplay_data();
    void pendingInstallerWaitsForADisplay();
    void updateFoundThroughTheInstancesReport();
    void secondLaunchOnlyStartsAnInstance();
    void instancesOverTheSocket();
    void foreignListenerEndsTheStart();
    void staleSocketAfterAKill();
    void missingInstanceProgram();
    void withoutADisplay_data();
    void withoutADisplay();
    void unknownOptionsAreRefused_data();
    void unknownOptionsAreRefused();
    void outOfFileHandles();
    void sessionsAreCapped();

    void hotkeysReachTheOldestInstance();
    void hotkeyHeldByAnotherProgram();
    void captureReachesEveryInstance();
};

// The first launch cleans the update folder, rewrites "update.xml" without a
// pending update, starts one instance with "first=1", asks it for its
// version and ends with 0 once it has gone.
void tst_Velto::startUpAndEnd()
{
    const QString update = dataDir() + QStringLiteral("update/");
    QVERIFY(writeFile(update + "old.zip", "zip"));
    QVERIFY(writeFile(update + "old.exe", "exe"));
    QVERIFY(writeFile(update + "old.exe.sig", "signature"));
    QVERIFY(writeFile(update + "new.zip.download", "part"));
    QVERIFY(writeFile(update + "notes.txt", "kept"));
    const QString patcher = dataDir() + QStringLiteral("patcher/");
    QVERIFY(writeFile(patcher + "veltopatcher.exe.download", "part"));
    QVERIFY(writeFile(patcher + "veltopatcher.exe", "kept for the next update"));
    // Newer than the installed build, but its file is not there.
    QVERIFY(writeFile(dataDir() + "update.xml",
        "<update><current_reversion>42</current_reversion><reversion>50</reversion>"
        "<update_file>"
            + update.toUtf8()
            + "gone.zip</update_file><md5_update>0</md5_update>"
              "<patch>0</patch><update_texts><text>a</text></update_texts></update>"));

    Velto velto(
        QStringLiteral("expect ") + VersionRequest + QStringLiteral(";quit"), QString(), "none");
    QCOMPARE(velto.exitCode(), 0);
    QCOMPARE(velto.log(),
        QStringList(
            {"args first=1", "connected", "received " + VersionRequest, "ok", "bye", "closed"}));

    QVERIFY(!QFile::exists(update + "old.zip"));
    QVERIFY(!QFile::exists(update + "old.exe"));
    QVERIFY(!QFile::exists(update + "old.exe.sig"));
    QVERIFY(!QFile::exists(update + "new.zip.download"));
    QVERIFY(QFile::exists(update + "notes.txt"));
    QVERIFY(!QFile::exists(patcher + "veltopatcher.exe.download"));
    QVERIFY(QFile::exists(patcher + "veltopatcher.exe"));
    QCOMPARE(readAll(dataDir() + "update.xml"),
        QByteArray("<update>\n"
                   "  <current_reversion>42</current_reversion>\n"
                   "  <reversion>0</reversion>\n"
                   "  <version_string></version_string>\n"
                   "  <update_file></update_file>\n"
                   "  <md5_update></md5_update>\n"
                   "  <patcher_file></patcher_file>\n"
                   "  <md5_patcher></md5_patcher>\n"
                   "  <patch>1</patch>\n"
                   "  <full_patch>0</full_patch>\n"
                   "  <update_texts/>\n"
                   "</update>\n"));
}

// A pending update whose download carries no signature is not started at
// the next start: the record and the file are dropped, and the instance
// starts as usual.
void tst_Velto::unsignedPendingUpdateIsDropped()
{
    const QString installer = dataDir() + QStringLiteral("update/setup.exe");
    QVERIFY(writeFile(installer, "installer"));
    QVERIFY(
        QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray record = "<update><current_reversion>42</current_reversion>"
                              "<reversion>50</reversion><update_file>"
        + installer.toUtf8() + "</update_file><md5_update>"
        + QCryptographicHash::hash("installer", QCryptographicHash::Md5).toHex()
        + "</md5_update><patch>0</patch></update>";
    QVERIFY(writeFile(dataDir() + "update.xml", record));

    Velto velto(QStringLiteral("next;quit"), QString(), "none");
    QCOMPARE(velto.exitCode(), 0);
    QVERIFY(velto.log().contains("args first=1"));
    UpdateSettings read;
    read.load();
    QCOMPARE(read.currentReversion(), 42);
    QCOMPARE(read.reversion(), 0);
    QVERIFY(!QFile::exists(installer));
}

// A patch downloaded earlier whose signature no longer verifies is not
// handed to the patcher at the next start: it is dropped and the instance
// starts instead.
void tst_Velto::changedPendingPatchIsDropped()
{
    QTemporaryDir install;
    SigningKey key;
    const QString program = installWithKey(install, key);
    QVERIFY(!program.isEmpty());

    const QByteArray patcherBytes = updatetest::standInProgram();
    const QString patcher = dataDir() + QStringLiteral("patcher/veltopatcher.exe");
    const QString patch = dataDir() + QStringLiteral("update/p.zip");
    QVERIFY(placeSignedProgram(patcher, patcherBytes, key));
    QVERIFY(writeFile(patch, "patch bytes"));
    // The digest in the record still matches; only the signature is wrong.
    QVERIFY(writeFile(patch + ".sig", SigningKey().sign("patch bytes")));
    QVERIFY(writeFile(dataDir() + "update.xml",
        "<update><current_reversion>42</current_reversion><reversion>50</reversion>"
        "<update_file>"
            + patch.toUtf8() + "</update_file><md5_update>"
            + updatetest::md5Hex("patch bytes").toUtf8() + "</md5_update><patcher_file>"
            + patcher.toUtf8() + "</patcher_file><md5_patcher>"
            + updatetest::md5Hex(patcherBytes).toUtf8()
            + "</md5_patcher><patch>1</patch></update>"));

    Velto velto(QStringLiteral("next;quit"), program, "none");
    QCOMPARE(velto.exitCode(), 0);
    QVERIFY(velto.log().contains("args first=1"));
    QVERIFY(!QFile::exists(patch));
    QVERIFY(!QFile::exists(patcher + ".log"));
    UpdateSettings read;
    read.load();
    QCOMPARE(read.currentReversion(), 42);
    QCOMPARE(read.reversion(), 0);
}

void tst_Velto::pendingInstallerWaitsForADisplay_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("an instance that reports no build") << QByteArray("none");
    QTest::newRow("an instance that reports its build")
        << QByteArray("<v><release_dt>2026_01_01_00_00_00</release_dt><strversion>2.0.42"
                      "</strversion><installer_file>i.exe</installer_file><patch_file>p.zip"
                      "</patch_file><reversion>42</reversion><minupdatereversion>40"
                      "</minupdatereversion></v>");
}

// A verified installer pending at a start without a display: nobody could
// answer whether to install it, so the manager says it waits for a start
// with a display, serves its instances and keeps the record, also when an
// instance's report of its build would start the automatic check (which
// begins by forgetting what an earlier run downloaded).
void tst_Velto::pendingInstallerWaitsForADisplay()
{
    QFETCH(QByteArray, version);
    HttpTestServer host;
    QVERIFY(host.listen());
    QTemporaryDir install;
    SigningKey key;
    const QString program = installWithKey(install, key);
    QVERIFY(!program.isEmpty());
    QVERIFY(writeFile(install.filePath("veltoupdate.ini"),
        "host=127.0.0.1:" + QByteArray::number(host.url().port()) + "\n"));
    const QByteArray installerBytes = updatetest::standInProgram();
    const QString installer = dataDir() + QStringLiteral("update/setup.exe");
    QVERIFY(placeSignedProgram(installer, installerBytes, key));
    QVERIFY(writeFile(dataDir() + "update.xml",
        "<update><current_reversion>42</current_reversion><reversion>50</reversion>"
        "<update_file>"
            + installer.toUtf8() + "</update_file><md5_update>"
            + updatetest::md5Hex(installerBytes).toUtf8()
            + "</md5_update><patch>0</patch></update>"));

    const QString go = install.filePath(QStringLiteral("go"));
    Velto velto(QStringLiteral("next;waitfor ") + go + QStringLiteral(";quit"), program, version);
    // The instance stays until the manager has dealt with its report.
    QTRY_VERIFY2(velto.log().contains("answered version request")
            ? !host.requests().isEmpty() || velto.errors().contains("no automatic check")
            : velto.log().contains("args first=1"),
        velto.errors().constData());
    QVERIFY(writeFile(go, "go"));
    QCOMPARE(velto.exitCode(), 0);
    QVERIFY2(velto.errors().contains("the update waits for a start with a display"),
        velto.errors().constData());
    QVERIFY(!QFile::exists(installer + ".log"));
    UpdateSettings read;
    read.load();
    QVERIFY(read.hasPendingUpdate());
    QVERIFY(QFile::exists(installer));
}

// The installed program end to end: the instance reports an old build, the
// manager's automatic check fetches the patcher and the patch from the update
// host named beside the program and records them; the next start hands the
// patch to the patcher and starts no instance.
void tst_Velto::updateFoundThroughTheInstancesReport()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    SigningKey key;
    const auto serve = [&server, &key](const QString &path, const QByteArray &bytes) {
        server.setFile(path, bytes);
        server.setFile(path + ".sig", key.sign(bytes));
    };
    const QByteArray patcherBytes = updatetest::standInProgram();
    const QByteArray patchBytes = "the ordinary patch";
    serve("/download/updates/version.xml",
        "<version><release_dt>2026_12_01_10_00_00</release_dt><strversion>2.1.0</strversion>"
        "<reversion>100</reversion><installer_file>setup.exe</installer_file>"
        "<md5_installer>0</md5_installer><full_patch_file>full.zip</full_patch_file>"
        "<md5_full_patch>0</md5_full_patch><updater_file>upd.zip</updater_file><md5_updater>"
            + updatetest::md5Hex(patchBytes).toUtf8() + "</md5_updater><md5_patcher>"
            + updatetest::md5Hex(patcherBytes).toUtf8()
            + "</md5_patcher><min_updater_reversion>95</min_updater_reversion>"
              "<min_full_patch_reversion>85</min_full_patch_reversion>"
              "<min_force_reversion>80</min_force_reversion></version>");
    serve("/download/updates/patch/veltopatcher.exe", patcherBytes);
    serve("/download/updates/patch/upd.zip", patchBytes);

    QTemporaryDir install;
    const QString program = installWithKey(install, key);
    QVERIFY(!program.isEmpty());
    QVERIFY(writeFile(install.filePath("veltoupdate.ini"),
        "host=127.0.0.1:" + QByteArray::number(server.url().port()) + "\n"));
    updatetest::clearFolder(dataDir() + "update");
    updatetest::clearFolder(dataDir() + "patcher");
    QFile::remove(dataDir() + "update.xml");

    const QString patch = dataDir() + QStringLiteral("update/upd.zip");
    const QString patcher = dataDir() + QStringLiteral("patcher/veltopatcher.exe");
    {
        Velto first(QStringLiteral("next;waitfor ") + patch + QStringLiteral(";quit"), program,
            "<v><release_dt>2026_01_01_00_00_00</release_dt><strversion>2.0.96</strversion>"
            "<installer_file>i.exe</installer_file><patch_file>p.zip</patch_file>"
            "<reversion>96</reversion><minupdatereversion>90</minupdatereversion></v>");
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(first.log().contains("answered version request"));
    }
    QStringList targets;
    for (const HttpTestServer::Request &request : server.requests())
        targets.append(QString::fromLatin1(request.target));
    QCOMPARE(targets,
        QStringList({"/download/updates/version.xml", "/download/updates/version.xml.sig",
            "/download/updates/patch/veltopatcher.exe",
            "/download/updates/patch/veltopatcher.exe.sig", "/download/updates/patch/upd.zip",
            "/download/updates/patch/upd.zip.sig"}));
    UpdateSettings recorded;
    recorded.load();
    QCOMPARE(recorded.currentReversion(), 96);
    QCOMPARE(recorded.reversion(), 100);
    QCOMPARE(recorded.updateFile(), patch);
    QCOMPARE(recorded.patcherFile(), patcher);
    QVERIFY(recorded.isPatch());
    QVERIFY(recorded.hasPendingUpdate());

    Velto second(QStringLiteral("next;quit"), program, "none");
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(updatetest::decodedArguments(updatetest::standInArguments(patcher)),
        QStringList({"patch_file_path=" + patch, "app_dir_path=" + install.path(),
            "is_show_dialog=false"}));
    QCOMPARE(second.log(), QStringList());
    UpdateSettings read;
    read.load();
    QCOMPARE(read.reversion(), 0);
}

// A second launch starts an instance with "first=0" and ends with 0; it
// touches none of the manager's files.
void tst_Velto::secondLaunchOnlyStartsAnInstance()
{
    Velto first;
    QVERIFY(first.logged("connected"));
    const QString leftOver = dataDir() + QStringLiteral("update/late.zip");
    QVERIFY(writeFile(leftOver, "zip"));

    Velto second;
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.logged("args first=0"));
    QVERIFY(second.logged("connected"));
    QVERIFY(!second.log().contains("received " + VersionRequest));
    QVERIFY(first.isRunning());
    QVERIFY(QFile::exists(leftOver));
}

// Stand-in instances against the real manager: bindings seen across
// instances, and saved accounts that come back and lie on disk as sent.
void tst_Velto::instancesOverTheSocket()
{
    Velto velto;
    QVERIFY(velto.logged("received " + VersionRequest));
    // The instance answered with its version: build 100 is recorded.
    QTRY_VERIFY(readAll(dataDir() + "update.xml").contains("<current_reversion>100<"));

    auto a = std::make_unique<Instance>();
    Instance b;
    QVERIFY(a->isConnected() && b.isConnected());
    QCOMPARE(a->command("send 3 7 0 alice"), "sent");
    QCOMPARE(b.ask("send 3 8 0 alice"), frame(3, 8, 8, "true"));
    QCOMPARE(a->command("quit"), "bye");
    a.reset();
    QCOMPARE(b.ask("send 3 8 0 alice"), frame(3, 8, 8, "false"));

    AccountsCache accounts;
    Account carol;
    carol.setAccountName(QStringLiteral("carol"));
    carol.setPasswd(QStringLiteral("pa ss"));
    carol.setUid(QStringLiteral("77"));
    accounts.addAccount(carol);
    const QByteArray saved = accounts.toStream();
    const QString file = QDir::tempPath() + QStringLiteral("/accounts-to-save.xml");
    QVERIFY(writeFile(file, saved));
    QCOMPARE(b.command("sendfile 3 6 0 " + file.toUtf8()), "sent");
    QCOMPARE(b.ask("send 3 5 0"), frame(3, 5, 5, saved));
    QTRY_COMPARE(readAll(dataDir() + "accounts.xml"), saved);

    // Offscreen no hotkey registers.
    QCOMPARE(b.ask("send 1 1 0 as sent"), frame(1, 1, onX11() ? 14 : 0, "as sent"));
    QVERIFY(velto.isRunning());
}

// A live program already serving the manager's socket: the start fails with
// -1 (255) and starts no instance.
void tst_Velto::foreignListenerEndsTheStart()
{
    QLocalServer foreign;
    QVERIFY(UserLocalSocket::listen(&foreign, ServerName));
    Velto velto;
    QCOMPARE(velto.exitCode(), 255);
    QVERIFY(velto.errors().contains("Error: start local server failed."));
    QVERIFY(velto.log().isEmpty());
}

// A manager killed outright leaves its socket file and lock behind; the next
// start takes both over and serves.
void tst_Velto::staleSocketAfterAKill()
{
    auto first = std::make_unique<Velto>();
    QVERIFY(first->logged("connected"));
    first->killHard();
    first.reset();
    QVERIFY(QFile::exists(UserLocalSocket::path(ServerName)));

    Velto second;
    QVERIFY(second.logged("received " + VersionRequest));
    QVERIFY(second.isRunning());
}

// Without the instance program the manager says where it looked and serves
// all the same; first it says in one line where it waits for instances.
void tst_Velto::missingInstanceProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("velto"));
    QVERIFY(QFile::copy(QStringLiteral(VELTO_BIN_DIR "/velto"), program));
    Velto velto(QString(), program);
    const QByteArray warning =
        "startInstance: no instance program at " + dir.filePath("veltoinstance").toUtf8();
    // Written once the socket is served.
    QTRY_VERIFY(velto.errors().contains(warning));
    const QByteArray waiting = "velto: waiting for instance programs on "
        + UserLocalSocket::path(ServerName).toUtf8() + " (Ctrl+C stops the manager)\n";
    const int said = velto.errors().indexOf(waiting);
    QVERIFY2(said >= 0 && said < velto.errors().indexOf(warning), velto.errors().constData());
    QCOMPARE(velto.errors().count("waiting for instance programs"), 1);

    Instance late;
    QVERIFY(late.isConnected());
    QCOMPARE(late.command("next"), "frame " + VersionRequest);
    QCOMPARE(late.command("quit"), "bye");
    QCOMPARE(velto.exitCode(), 0);
}

void tst_Velto::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    // Every spelling of help that the help itself names, or that Windows
    // users type, answers with the usage and the line saying what this is.
    const QString usage = QStringLiteral("Velto manager: starts the Velto instance programs");
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h") << QStringList{"-h"} << usage;
    QTest::newRow("-?") << QStringList{"-?"} << usage;
    QTest::newRow("--help-all") << QStringList{"--help-all"} << usage;
    QTest::newRow("--help-all among others") << QStringList{"first=1", "--help-all"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << "Velto " VELTO_VERSION;
    QTest::newRow("the manager itself") << QStringList() << QString();
}

void tst_Velto::unknownOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refused");
    QTest::newRow("--versio") << QStringList{"--versio"} << "--versio";
    QTest::newRow("--bogus") << QStringList{"--bogus"} << "--bogus";
    QTest::newRow("-x") << QStringList{"-x"} << "-x";
    QTest::newRow("-hv") << QStringList{"-hv"} << "-hv";
    QTest::newRow("--help=1") << QStringList{"--help=1"} << "--help=1";
    QTest::newRow("beside Qt's own")
        << QStringList{"-platform", "offscreen", "first=1", "-x"} << "-x";
}

// An option the manager does not know is named on the terminal and ends the
// program with 2, before any manager or instance starts.
void tst_Velto::unknownOptionsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refused);
    Launch launch;
    launch.arguments = arguments;
    Velto velto(QStringLiteral("quit"), QString(), QByteArray(), launch);
    QCOMPARE(velto.exitCode(), 2);
    QVERIFY2(velto.errors().contains("velto: unknown option '" + refused.toUtf8() + "'"),
        velto.errors().constData());
    QVERIFY(velto.log().isEmpty());
    QVERIFY(!QFile::exists(UserLocalSocket::path(ServerName)));
}

// No display at all: --help and --version answer on the terminal, and the
// manager serves its instances without hotkeys after one sentence saying so.
void tst_Velto::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    Launch launch;
    launch.arguments = arguments;
    launch.unset = QStringList{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    Velto velto(
        QStringLiteral("expect ") + VersionRequest + QStringLiteral(";send 1 1 0;next;quit"),
        QString(), QByteArray(), launch);
    QCOMPARE(velto.exitCode(), 0);
    if (!said.isEmpty()) {
        QVERIFY2(velto.output().contains(said.toUtf8()), velto.output().constData());
        if (said != QStringLiteral("Velto " VELTO_VERSION))
            QVERIFY2(velto.output().startsWith("Usage:"), velto.output().constData());
        QVERIFY(velto.log().isEmpty());
        return;
    }
    // Served, without hotkeys.
    QVERIFY(velto.log().contains("frame 10000000010000000100000000000000"));
    QCOMPARE(velto.errors().count("no display answers"), 1);
}

// The manager runs out of file handles while connections keep coming: each
// is closed at once, the socket stays served, and one warning says so; once
// handles are free again, a new instance is served.
void tst_Velto::outOfFileHandles()
{
    Velto velto;
    QVERIFY(velto.logged("connected"));
    // The sanitizers check a dynamic type once over a pipe, which needs two
    // handles: the end of a session is seen once while there are handles. A
    // later connection's answer comes after the manager has seen that end.
    {
        QLocalSocket first;
        QCOMPARE(connectAndAsk(first), Outcome::Served);
    }
    QLocalSocket second;
    QCOMPARE(connectAndAsk(second), Outcome::Served);
    // Room for 20 more connections than the manager holds now.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(openFiles(velto.pid()) + 20);
    QCOMPARE(::prlimit(pid_t(velto.pid()), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<std::unique_ptr<QLocalSocket>> clients;
    int served = 0;
    int closed = 0;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        const Outcome outcome = connectAndAsk(*clients.back());
        QVERIFY(outcome != Outcome::Undecided);
        (outcome == Outcome::Served ? served : closed) += 1;
    }
    // About 20 are served, whatever else holds a handle in the manager.
    QVERIFY2(served >= 10 && closed >= 30, qPrintable(QString::number(served)));
    QVERIFY(QFile::exists(UserLocalSocket::path(ServerName)));
    QTRY_COMPARE(velto.errors().count(
                     "LocalListener::acceptConnections: veltu_manager_server: cannot accept"),
        1);

    clients.clear();
    QVERIFY(servedAgain(clients));
    QVERIFY(velto.isRunning());
}

// The manager raises its soft limit on open files to the hard one, and
// serves at most 128 sessions: later connections are closed at once with one
// warning, until a session ends.
void tst_Velto::sessionsAreCapped()
{
    Launch launch;
    launch.softFiles = 64;
    launch.hardFiles = 4096;
    Velto velto(QString(), QString(), QByteArray(), launch);
    QVERIFY(velto.logged("connected"));
    QCOMPARE(fileLimits(velto.pid()), QStringLiteral("4096 4096"));

    std::vector<std::unique_ptr<QLocalSocket>> clients;
    QList<Outcome> outcomes;
    for (int i = 0; i < 140; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        outcomes.append(connectAndAsk(*clients.back()));
    }
    // The stand-in instance holds the first session.
    QCOMPARE(outcomes.count(Outcome::Served), 127);
    QCOMPARE(outcomes.count(Outcome::Closed), 13);
    QCOMPARE(outcomes.indexOf(Outcome::Closed), 127);
    QTRY_COMPARE(velto.errors().count("veltu_manager_server: too many connections"), 1);

    // Once a session has ended, the next connection is served.
    clients.front()->disconnectFromServer();
    QVERIFY(servedAgain(clients));
}

// Under X the get-message and show-panel hotkeys reach the longest-connected
// instance as frames, and no other.
void tst_Velto::hotkeysReachTheOldestInstance()
{
    if (!onX11())
        QSKIP("needs an X server");
    Velto velto;
    QVERIFY(velto.logged("received " + VersionRequest));
    Instance younger;
    QCOMPARE(younger.ask("send 1 1 0"), frame(1, 1, 14));

    QVERIFY(press("ctrl+alt+x"));
    QVERIFY(velto.logged("received 10000000010000000200000000000000"));
    QVERIFY(press("ctrl+alt+s"));
    QVERIFY(velto.logged("received 10000000010000000400000000000000"));
    // The next frame the younger one sees is the answer to its own request.
    QCOMPARE(younger.ask("send 3 8 0 x"), frame(3, 8, 8, "false"));
}

// Another program holds the capture hotkey: the bitmask lacks its bit.
void tst_Velto::hotkeyHeldByAnotherProgram()
{
    if (!onX11())
        QSKIP("needs an X server");
    QProcess holder;
    holder.start(QStringLiteral(VELTO_BIN_DIR "/hotkey_holder"), {QStringLiteral("Ctrl+Alt+A")});
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("registered"));

    Velto velto;
    QVERIFY(velto.logged("connected"));
    Instance instance;
    QCOMPARE(instance.ask("send 1 1 0"), frame(1, 1, 6));
    holder.kill();
    holder.waitForFinished(veltotest::waitTimeout());
}

// The capture hotkey and an instance's capture request both start the
// manager's capture tool. A cancelled capture tells no one; a completed one
// leaves the selected pixels on the clipboard and the capture frame at every
// instance.
void tst_Velto::captureReachesEveryInstance()
{
    if (!onX11())
        QSKIP("needs an X server");
    PatternWindow pattern;
    pattern.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pattern));
    Velto velto;
    QVERIFY(velto.logged("received " + VersionRequest));
    Instance a;
    Instance b;
    QCOMPARE(a.ask("send 1 1 0"), frame(1, 1, 14));
    // xdotool runs while this process goes on serving its events: the
    // pattern must be repainted whenever a capture's window leaves it, or the
    // next capture freezes whatever the X server left there.
    const auto xdotool = [](const QString &commands) {
        QProcess process;
        QSignalSpy finished(
            &process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        const QString seconds = QString::number(veltotest::waitTimeout() / 1000);
        process.start(
            QStringLiteral("timeout"), QStringList{seconds, "xdotool"} + commands.split(' '));
        return finished.wait(2 * veltotest::waitTimeout())
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    const QString pid = QString::number(velto.pid());
    // Waits until the manager shows a window: the frozen screen.
    const auto captureShown = [&] { return xdotool("search --sync --onlyvisible --pid " + pid); };
    // Whether the manager shows no window: the capture has ended. A request
    // that comes while a capture is still on screen starts none.
    const auto captureGone = [&] { return !xdotool("search --onlyvisible --pid " + pid); };

    QVERIFY(xdotool("mousemove 640 512"));
    QVERIFY(press("ctrl+alt+a"));
    QVERIFY(captureShown());
    QVERIFY(
        xdotool("mousemove 50 50 mousedown 1 mousemove 80 90 mouseup 1 mousemove 60 60 click 3"));
    QTRY_VERIFY(captureGone());

    QCOMPARE(b.command("send 1 8 0"), "sent");
    QVERIFY(captureShown());
    QVERIFY(xdotool("mousemove 100 200 mousedown 1 mousemove 300 350 mouseup 1"));
    QVERIFY(xdotool("mousemove 200 300 click --repeat 2 --delay 60 1"));

    // The first frame either instance sees after the version exchange is the
    // capture: the cancelled one sent nothing.
    const QByteArray captured = frame(1, 8, 0);
    QCOMPARE(a.command("next"), captured);
    QCOMPARE(b.command("next"), captured);

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
    QVERIFY(xclip.waitForFinished(veltotest::waitTimeout()));
    const QImage copied = QImage::fromData(xclip.readAllStandardOutput(), "PNG");
    QCOMPARE(copied.size(), QSize(201, 151));
    QVERIFY(showsPattern(copied, QRect(QPoint(100, 200), QPoint(300, 350))));
}

QTEST_MAIN(tst_Velto)
#include "tst_velto.moc"
