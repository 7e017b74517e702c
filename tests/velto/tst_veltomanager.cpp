#include "localcommmessage.h"
#include "localserver.h"
#include "screencapture.h"
#include "session/accountscache.h"
#include "session/globalsettings.h"
#include "update/updateservice.h"
#include "update/updatesettings.h"
#include "veltomanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const char VersionXml[] = "<v><release_dt>2026_12_01_10_30_00</release_dt>"
                          "<strversion>1.0.100</strversion><installer_file>i.exe</installer_file>"
                          "<patch_file>p.zip</patch_file><reversion>100</reversion>"
                          "<minupdatereversion>90</minupdatereversion></v>";

QByteArray frameHex(int type, int subType, int value, const QByteArray &payload = QByteArray())
{
    LocalCommMessage msg;
    msg.setType(type);
    msg.setSubType(subType);
    msg.setValue(value);
    msg.setPayload(payload);
    return msg.toByteArray().toHex();
}

// An instance program in this process: a real connection to the manager's
// socket that writes frames and takes the frames it is sent apart.
class Instance
{
public:
    explicit Instance(const QString &path)
    {
        m_socket.connectToServer(path);
        m_connected = m_socket.waitForConnected(veltotest::waitTimeout());
    }
    bool isConnected() const { return m_connected; }

    void send(int type, int subType, int value = 0, const QByteArray &payload = QByteArray())
    {
        m_socket.write(QByteArray::fromHex(frameHex(type, subType, value, payload)));
        m_socket.flush();
    }
    // The next whole frame as hex, or "none" when nothing came in time; the
    // manager keeps serving meanwhile.
    QByteArray next(int timeout = veltotest::waitTimeout())
    {
        QByteArray frame;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                if (m_buffer.size() < 4)
                    return false;
                const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData());
                if (quint32(m_buffer.size()) < length)
                    return false;
                frame = m_buffer.left(int(length));
                m_buffer.remove(0, int(length));
                return true;
            },
            timeout);
        return frame.isEmpty() ? QByteArray("none") : frame.toHex();
    }
    // Proves that nothing came before: a load request's answer is the very
    // next frame on this connection.
    bool nothingElseArrived()
    {
        send(ServiceType, LoadAccounts);
        const QByteArray got = QByteArray::fromHex(next());
        return got.mid(4, 12) == QByteArray::fromHex(frameHex(3, 5, 5)).mid(4, 12);
    }
    void leave()
    {
        m_socket.disconnectFromServer();
        if (m_socket.state() != QLocalSocket::UnconnectedState)
            m_socket.waitForDisconnected(veltotest::waitTimeout());
    }

private:
    QLocalSocket m_socket;
    QByteArray m_buffer;
    bool m_connected = false;
};

// The manager with its way out recorded instead of taken.
class Manager : public VeltoManager
{
public:
    QList<int> exits;

protected:
    void exitApplication(int code) override { exits.append(code); }
};

class FakeUpdates : public UpdateService
{
public:
    using UpdateService::UpdateService;
    QStringList calls;
    VersionInfo installed;

    bool installPendingUpdate() override { return false; }
    void setInstalledVersion(const VersionInfo &version) override
    {
        installed = version;
        calls << QStringLiteral("setInstalledVersion");
    }
    void autoCheck() override { calls << QStringLiteral("autoCheck"); }
    void manualCheck() override { calls << QStringLiteral("manualCheck"); }
    void showUpdateDialog() override { calls << QStringLiteral("showUpdateDialog"); }
    void closeUpdateDialog() override { calls << QStringLiteral("closeUpdateDialog"); }
    bool launchInstaller(
        const QString &filePath, bool patch, const QString &patcherPath, bool showDialog) override
    {
        calls << QStringLiteral("launch %1 %2 %3 %4")
                     .arg(filePath)
                     .arg(patch)
                     .arg(patcherPath)
                     .arg(showDialog);
        return true;
    }
};

class FakeCapture : public ScreenCapture
{
public:
    using ScreenCapture::ScreenCapture;
    int shots = 0;
    void shot() override { ++shots; }
    void finish() { emit snapShotted(); }
};

int connectRaw(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Another instance in a thread of its own, so that it waits while this
// thread serves the manager: once let go it asks for the saved accounts and
// waits the suite's time-out for the answer.
class Asker
{
public:
    explicit Asker(const QString &path)
        : m_fd(connectRaw(path))
        , m_thread([this] { run(); })
    {}
    ~Asker()
    {
        m_go.release();
        m_thread.join();
        ::close(m_fd);
    }
    void go() { m_go.release(); }
    // 1 answered, 0 not answered in time, -1 still waiting.
    int result() const { return m_result; }

private:
    void run()
    {
        m_go.acquire();
        const QByteArray request = QByteArray::fromHex(frameHex(3, 5, 0));
        if (m_fd < 0
            || ::write(m_fd, request.constData(), size_t(request.size())) != request.size()) {
            m_result = 0;
            return;
        }
        QByteArray buffer;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < veltotest::waitTimeout()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(veltotest::waitTimeout() - clock.elapsed())) <= 0)
                break;
            char bytes[4096];
            const ssize_t n = ::read(m_fd, bytes, sizeof(bytes));
            if (n <= 0)
                break;
            buffer.append(bytes, int(n));
            while (buffer.size() >= 16) {
                const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
                if (quint32(buffer.size()) < length)
                    break;
                if (qFromLittleEndian<qint32>(buffer.constData() + 4) == ServiceType
                    && qFromLittleEndian<qint32>(buffer.constData() + 8) == LoadAccounts) {
                    m_result = 1;
                    return;
                }
                buffer.remove(0, int(length));
            }
        }
        m_result = 0;
    }

    int m_fd;
    QSemaphore m_go;
    std::atomic<int> m_result{-1};
    std::thread m_thread;
};

} // namespace

class tst_VeltoManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandTable_data();
    void commandTable();
    void versionRequestGoesToALoneInstance();
    void accountBindings();
    void provenInstancesKeepTheirSlots_data();
    void provenInstancesKeepTheirSlots();
    void accountsRoundTrip();
    void globalSettingsRoundTrip();
    void settingsSavedManyTimesAtOnceAreWrittenOnce();
    void unreadableSettingsAreDropped();
    void versionReport_data();
    void versionReport();
    void versionReportOnlyWhenAsked();
    void hotkeyFramesAndCapture();
    void lastInstanceLeavingEndsTheManager();
    void forcedUpdate();
    void forcedUpdateWaitsOnNoInstance();
    void installAfterTheInstancesQuit_data();
    void installAfterTheInstancesQuit();
    void abandonedForcedUpdateEnds();
    void secondManagerCannotServe();

private:
    Instance *connectInstance();

    std::unique_ptr<Manager> m_manager;
    FakeUpdates *m_updates = nullptr;
    FakeCapture *m_capture = nullptr;
    QList<Instance *> m_instances;
};

void tst_VeltoManager::initTestCase()
{
    qRegisterMetaType<LocalCommMessage>("LocalCommMessage");
    VeltoManager::setUpdateServiceFactory([this](QObject *parent) {
        m_updates = new FakeUpdates(parent);
        return m_updates;
    });
    VeltoManager::setScreenCaptureFactory([this](QObject *parent) {
        m_capture = new FakeCapture(parent);
        return m_capture;
    });
}

void tst_VeltoManager::init()
{
    m_manager = std::make_unique<Manager>();
    // Without an X server the hotkeys cannot be had.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QxtGlobalShortcut failed to register"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QxtGlobalShortcut failed to register"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QxtGlobalShortcut failed to register"));
    QVERIFY(m_manager->initialize());
}

void tst_VeltoManager::cleanup()
{
    qDeleteAll(m_instances);
    m_instances.clear();
    m_manager.reset();
    m_updates = nullptr;
    m_capture = nullptr;
}

Instance *tst_VeltoManager::connectInstance()
{
    auto *instance = new Instance(m_manager->localServer()->fullServerName());
    m_instances.append(instance);
    const int before = m_manager->localServer()->sessionCount();
    if (!QTest::qWaitFor([&] { return m_manager->localServer()->sessionCount() > before; },
            veltotest::waitTimeout()))
        qWarning("connectInstance: the manager did not take the connection");
    return instance;
}

void tst_VeltoManager::commandTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("subType");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("payload");
    // Empty: no reply at all.
    QTest::addColumn<QByteArray>("reply");
    // What reached the update service or the capture tool.
    QTest::addColumn<QString>("effect");

    // Offscreen no hotkey registers: every bit is clear, the payload comes back.
    QTest::newRow("register shortcuts")
        << 1 << 1 << 7 << QByteArray("keep") << frameHex(1, 1, 0, "keep") << QString("");
    QTest::newRow("load global settings")
        << 3 << 3 << 99 << QByteArray("ignored")
        << frameHex(3, 3, 3, GlobalSettings::instance().toStream()) << QString("");
    QTest::newRow("load accounts")
        << 3 << 5 << 0 << QByteArray() << frameHex(3, 5, 5, AccountsCache::instance().toStream())
        << QString("");
    QTest::newRow("query unbound account")
        << 3 << 8 << 0 << QByteArray("nobody") << frameHex(3, 8, 8, "false") << QString("");

    QTest::newRow("capture request")
        << 1 << 8 << 0 << QByteArray() << QByteArray() << QString("shot");
    QTest::newRow("get-message code from an instance")
        << 1 << 2 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("show-panel code from an instance")
        << 1 << 4 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("manual update check")
        << 2 << 1 << 0 << QByteArray() << QByteArray() << QString("manualCheck");
    QTest::newRow("update type, other sub-kind")
        << 2 << 2 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("quit for update from an instance")
        << 3 << 1 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("version report without value 2")
        << 3 << 2 << 0 << QByteArray(VersionXml) << QByteArray() << QString("");
    QTest::newRow("bind") << 3 << 7 << 0 << QByteArray("carol") << QByteArray() << QString("");
    QTest::newRow("unbind") << 3 << 9 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("service sub-kind 10")
        << 3 << 10 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("type 0") << 0 << 0 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("type 4") << 4 << 1 << 0 << QByteArray() << QByteArray() << QString("");
    QTest::newRow("negative type") << -1 << 1 << 0 << QByteArray() << QByteArray() << QString("");
}

// Every code of the protocol: the reply byte for byte, or none at all (then
// the answer to a later load request is the next frame).
void tst_VeltoManager::commandTable()
{
    QFETCH(int, type);
    QFETCH(int, subType);
    QFETCH(int, value);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, effect);

    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));

    if (type == 1 && subType == 1) {
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("QxtGlobalShortcut failed to register"));
    }
    instance->send(type, subType, value, payload);
    if (reply.isEmpty()) {
        instance->send(3, 5);
        QCOMPARE(instance->next(), frameHex(3, 5, 5, AccountsCache::instance().toStream()));
    } else {
        QCOMPARE(instance->next(), reply);
    }
    QCOMPARE(m_updates->calls, effect == "manualCheck" ? QStringList{effect} : QStringList());
    QCOMPARE(m_capture->shots, effect == "shot" ? 1 : 0);
    QCOMPARE(m_manager->exits, QList<int>());
}

// Only the instance that finds no other connected is asked for its version.
void tst_VeltoManager::versionRequestGoesToALoneInstance()
{
    Instance *first = connectInstance();
    QCOMPARE(first->next(),
        QByteArray("10000000"
                   "03000000"
                   "02000000"
                   "00000000"));
    Instance *second = connectInstance();
    second->send(3, 8, 0, "x");
    QCOMPARE(second->next(), frameHex(3, 8, 8, "false"));

    first->leave();
    second->leave();
    QTRY_COMPARE(m_manager->localServer()->sessionCount(), 0);
    QCOMPARE(m_manager->exits, QList<int>{0});

    Instance *third = connectInstance();
    QCOMPARE(third->next(), frameHex(3, 2, 0));
}

void tst_VeltoManager::accountBindings()
{
    Instance *a = connectInstance();
    Instance *b = connectInstance();
    QCOMPARE(a->next(), frameHex(3, 2, 0));

    a->send(3, 7, 0, "alice");
    b->send(3, 8, 0, "alice");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "true"));
    // The name is compared as it is.
    b->send(3, 8, 0, "Alice");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "false"));
    // An instance asking about its own account gets "true" too.
    a->send(3, 8, 0, "alice");
    QCOMPARE(a->next(), frameHex(3, 8, 8, "true"));

    // A second bind replaces the first.
    a->send(3, 7, 0, "bob");
    b->send(3, 8, 0, "alice");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "false"));
    b->send(3, 8, 0, "bob");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "true"));

    a->send(3, 9);
    b->send(3, 8, 0, "bob");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "false"));

    // Leaving forgets the binding.
    a->send(3, 7, 0, "\xe5\xbc\xa0\xe4\xb8\x89");
    b->send(3, 8, 0, "\xe5\xbc\xa0\xe4\xb8\x89");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "true"));
    a->leave();
    QTRY_COMPARE(m_manager->localServer()->sessionCount(), 1);
    b->send(3, 8, 0, "\xe5\xbc\xa0\xe4\xb8\x89");
    QCOMPARE(b->next(), frameHex(3, 8, 8, "false"));
}

void tst_VeltoManager::provenInstancesKeepTheirSlots_data()
{
    QTest::addColumn<int>("subType");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("firstKept");
    QTest::newRow("answered the build question") << 2 << QByteArray(VersionXml) << true;
    QTest::newRow("bound an account") << 7 << QByteArray("alice") << true;
    QTest::newRow("an account name past its bound") << 7 << QByteArray(256, 'a') << false;
    QTest::newRow("asked for the settings") << 3 << QByteArray() << false;
}

// With every slot taken by quiet sessions, a new instance gets the slot of
// the quietest one that has not shown itself an instance; the first
// instance, which spoke first and then only listened, keeps its own once it
// has answered the manager's question or bound an account.
void tst_VeltoManager::provenInstancesKeepTheirSlots()
{
    QFETCH(int, subType);
    QFETCH(QByteArray, payload);
    QFETCH(bool, firstKept);

    LocalServer *server = m_manager->localServer();
    server->setFrameTimeout(2000);
    server->setMaxSessions(3);
    QSignalSpy connected(server, &LocalServer::newSessionConnected);
    QSignalSpy gone(server, &LocalServer::sessionDisconnected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^LocalServer::dropSession: silent for"));
    if (payload.size() > 255)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("account name of 256 bytes refused"));

    Instance *first = connectInstance();
    QCOMPARE(first->next(), frameHex(3, 2, 0));
    first->send(3, subType, 2, payload);
    if (subType == 3)
        QCOMPARE(first->next(), frameHex(3, 3, 3, GlobalSettings::instance().toStream()));
    for (int i = 0; i < 2; ++i) {
        // Silence is counted in milliseconds: each falls silent after the last.
        QElapsedTimer spoke;
        spoke.start();
        QVERIFY(QTest::qWaitFor([&] { return spoke.elapsed() >= 2; }));
        QVERIFY(connectInstance()->nothingElseArrived());
    }
    QCOMPARE(connected.count(), 3);

    // Turned away until the others have been silent long enough.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QLocalSocket newcomer;
            newcomer.connectToServer(server->fullServerName());
            if (!newcomer.waitForConnected(veltotest::waitTimeout()))
                return false;
            newcomer.write(QByteArray::fromHex(frameHex(3, 8, 0, "x")));
            QByteArray answer;
            (void)QTest::qWaitFor(
                [&] {
                    answer += newcomer.readAll();
                    return answer.size() >= 21
                        || newcomer.state() == QLocalSocket::UnconnectedState;
                },
                veltotest::waitTimeout());
            return answer.size() >= 21;
        },
        4 * veltotest::waitTimeout()));
    QVERIFY(!gone.isEmpty());
    QCOMPARE(gone.at(0).at(0), connected.at(firstKept ? 1 : 0).at(0));
    if (firstKept)
        QVERIFY(first->nothingElseArrived());
}

// Saved accounts come back at once; the file follows from the event loop and
// holds exactly what a load answers.
void tst_VeltoManager::accountsRoundTrip()
{
    AccountsCache source;
    Account alice;
    alice.setAccountName(QStringLiteral("alice"));
    alice.setPasswd(QStringLiteral("s3cret"));
    alice.setStatus(2);
    alice.setUid(QStringLiteral("1001"));
    source.addAccount(alice);
    Account bob;
    bob.setAccountName(QStringLiteral("bob"));
    source.addAccount(bob);
    const QByteArray saved = source.toStream();

    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));
    instance->send(3, 6, 0, saved);
    instance->send(3, 5);
    QCOMPARE(instance->next(), frameHex(3, 5, 5, saved));
    QCOMPARE(AccountsCache::instance().getAccounts(), QStringList({"bob", "alice"}));

    QByteArray onDisk;
    QTRY_VERIFY(QFile::exists(AccountsCache::accountsFilePath()));
    QFile file(AccountsCache::accountsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
    QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

void tst_VeltoManager::globalSettingsRoundTrip()
{
    const QByteArray saved = "<globalsettings><auto_signin_account>alice</auto_signin_account>"
                             "<auto_run>false</auto_run><shortcut><snap_shot>Ctrl+Alt+Q</snap_shot>"
                             "<get_message>Ctrl+Alt+W</get_message>"
                             "<show_main_panel>Ctrl+Alt+E</show_main_panel></shortcut>"
                             "</globalsettings>";
    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));
    instance->send(3, 4, 0, saved);
    instance->send(3, 3);
    const QByteArray answer = instance->next();
    QCOMPARE(answer, frameHex(3, 3, 3, GlobalSettings::instance().toStream()));
    const QByteArray text = QByteArray::fromHex(answer).mid(16);
    QVERIFY(text.contains("<auto_signin_account>alice</auto_signin_account>"));
    QVERIFY(text.contains("<snap_shot>Ctrl+Alt+Q</snap_shot>"));
    // The file follows from the event loop.
    const auto written = [] {
        QFile file(QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/Velto/Velto/globalsettings.xml");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE(written(), text);
    // The next registration takes the new keys (none registers offscreen,
    // each failure names its keys).
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+Q");
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+W");
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+E");
    instance->send(1, 1);
    QCOMPARE(instance->next(), frameHex(1, 1, 0));

    GlobalSettings::instance().setShortcutSnapShot(QStringLiteral("Ctrl+Alt+A"));
    GlobalSettings::instance().setShortcutGetMsg(QStringLiteral("Ctrl+Alt+X"));
    GlobalSettings::instance().setShortcutShowMainPanel(QStringLiteral("Ctrl+Alt+S"));
}

// An instance that sends its settings hundreds of times in one write: each
// write of the file waits for the disk, so the saves of one turn of the
// event loop are written once, with the last of them.
void tst_VeltoManager::settingsSavedManyTimesAtOnceAreWrittenOnce()
{
    const QString folder = QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/Velto/Velto";
    QVERIFY(QDir().mkpath(folder));
    // Each write replaces the file by a rename; the temporary file's move
    // away is watched too, since the system merges like events in a row.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(
                watch, QFile::encodeName(folder).constData(), IN_MOVED_FROM | IN_MOVED_TO)
        >= 0);
    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));
    const int saves = 256;
    for (int i = 0; i < saves; ++i)
        instance->send(3, 4, 0,
            "<globalsettings><auto_signin_account>user" + QByteArray::number(i)
                + "</auto_signin_account></globalsettings>");
    instance->send(3, 3);
    const QByteArray text = QByteArray::fromHex(instance->next()).mid(16);
    QVERIFY(text.contains("<auto_signin_account>user255</auto_signin_account>"));
    const auto written = [&folder] {
        QFile file(folder + "/globalsettings.xml");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE(written(), text);
    int writes = 0;
    char events[64 * 1024];
    for (ssize_t got; (got = ::read(watch, events, sizeof(events))) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if ((event->mask & IN_MOVED_TO) && qstrcmp(event->name, "globalsettings.xml") == 0)
                ++writes;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    ::close(watch);
    QVERIFY2(writes < saves / 8, qPrintable(QString::number(writes)));
    GlobalSettings::instance().setAutoSigninAccount(QString());
}

// Text that is not settings changes nothing and writes nothing.
void tst_VeltoManager::unreadableSettingsAreDropped()
{
    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));
    const QByteArray accounts = AccountsCache::instance().toStream();
    const QByteArray settings = GlobalSettings::instance().toStream();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AccountsCache::fromStream"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^GlobalSettings::fromStream"));
    instance->send(3, 6, 0, "<accounts><account>");
    instance->send(3, 4, 0, "not xml");
    instance->send(3, 5);
    QCOMPARE(instance->next(), frameHex(3, 5, 5, accounts));
    instance->send(3, 3);
    QCOMPARE(instance->next(), frameHex(3, 3, 3, settings));
}

void tst_VeltoManager::versionReport_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");
    QTest::newRow("complete") << QByteArray(VersionXml) << true;
    QTest::newRow("not xml") << QByteArray("<v><reversion>7") << false;
    QTest::newRow("without minupdatereversion")
        << QByteArray(VersionXml).replace("<minupdatereversion>90</minupdatereversion>", "")
        << false;
    // A report of under a megabyte took a fifth of a second of the main
    // thread to read.
    QTest::newRow("complete, with many more elements")
        << QByteArray(VersionXml).replace("</v>", QByteArray("<x/>").repeated(150000) + "</v>")
        << false;
    QTest::newRow("complete, with a long version text")
        << QByteArray(VersionXml).replace("1.0.100", QByteArray(64 * 1024, '1')) << false;
}

// A parsed report records the installed build in "update.xml" and starts an
// automatic check; anything else is ignored.
void tst_VeltoManager::versionReport()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, taken);

    UpdateSettings::instance().setCurrentReversion(0);
    QFile::remove(UpdateSettings::filePath());
    Instance *instance = connectInstance();
    QCOMPARE(instance->next(), frameHex(3, 2, 0));
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VersionSetting::parse"));
    instance->send(3, 2, 2, payload);
    QVERIFY(instance->nothingElseArrived());
    if (!taken) {
        QCOMPARE(m_updates->calls, QStringList());
        QVERIFY(!QFile::exists(UpdateSettings::filePath()));
        return;
    }
    QCOMPARE(m_updates->calls, QStringList({"setInstalledVersion", "autoCheck"}));
    QCOMPARE(m_updates->installed.reversion, 100);
    QCOMPARE(m_updates->installed.minUpdateReversion, 90);
    QCOMPARE(m_updates->installed.versionString, QStringLiteral("1.0.100"));
    QCOMPARE(m_updates->installed.releaseDate, QDateTime(QDate(2026, 12, 1), QTime(10, 30)));
    UpdateSettings read;
    read.load();
    QCOMPARE(read.currentReversion(), 100);
}

// Only the answer to the manager's question is taken, once: a report
// repeated, or sent by an instance nobody asked, records nothing and starts
// no check.
void tst_VeltoManager::versionReportOnlyWhenAsked()
{
    Instance *first = connectInstance();
    QCOMPARE(first->next(), frameHex(3, 2, 0));
    Instance *second = connectInstance();
    for (int i = 0; i < 3; ++i)
        first->send(3, 2, 2, VersionXml);
    second->send(3, 2, 2, VersionXml);
    QVERIFY(first->nothingElseArrived());
    QVERIFY(second->nothingElseArrived());
    QCOMPARE(m_updates->calls, QStringList({"setInstalledVersion", "autoCheck"}));
}

// The get-message and show-panel hotkeys go to the longest-connected
// instance only; a finished capture goes to all. Capture requests reach the
// capture tool.
void tst_VeltoManager::hotkeyFramesAndCapture()
{
    Instance *oldest = connectInstance();
    QCOMPARE(oldest->next(), frameHex(3, 2, 0));
    Instance *younger = connectInstance();

    m_manager->getMsg();
    m_manager->showMainPanel();
    QCOMPARE(oldest->next(),
        QByteArray("10000000"
                   "01000000"
                   "02000000"
                   "00000000"));
    QCOMPARE(oldest->next(), frameHex(1, 4, 0));
    QVERIFY(younger->nothingElseArrived());

    QVERIFY(m_capture);
    younger->send(1, 8, 5, "x");
    QTRY_COMPARE(m_capture->shots, 1);
    m_capture->finish();
    QCOMPARE(oldest->next(), frameHex(1, 8, 0));
    QCOMPARE(younger->next(), frameHex(1, 8, 0));
}

void tst_VeltoManager::lastInstanceLeavingEndsTheManager()
{
    Instance *a = connectInstance();
    Instance *b = connectInstance();
    a->leave();
    QTRY_COMPARE(m_manager->localServer()->sessionCount(), 1);
    QCOMPARE(m_manager->exits, QList<int>());
    b->leave();
    QTRY_COMPARE(m_manager->exits, QList<int>{0});
}

// A forced update tells every instance to quit and keeps the manager up
// without them; choosing to install then launches at once and ends.
void tst_VeltoManager::forcedUpdate()
{
    Instance *a = connectInstance();
    QCOMPARE(a->next(), frameHex(3, 2, 0));
    Instance *b = connectInstance();
    emit m_updates->forceUpdate();
    QCOMPARE(m_manager->updateState(), int(VeltoManager::UpdateForced));
    QCOMPARE(m_updates->calls, QStringList{"showUpdateDialog"});
    QCOMPARE(a->next(), frameHex(3, 1, 0));
    QCOMPARE(b->next(), frameHex(3, 1, 0));
    a->leave();
    b->leave();
    QTRY_COMPARE(m_manager->localServer()->sessionCount(), 0);
    QTest::qWait(2 * VeltoManager::InstallDelay);
    QCOMPARE(m_manager->exits, QList<int>());

    emit m_updates->startInstall(QStringLiteral("/u/setup.exe"), false, QString());
    QCOMPARE(m_updates->calls, QStringList({"showUpdateDialog", "launch /u/setup.exe 0  1"}));
    QCOMPARE(m_manager->exits, QList<int>{0});
}

// Instances that do not read their answers hold the sockets' buffers full
// when a forced update begins: the manager tells every instance to quit
// without waiting on any of them, and another instance's request is
// answered within the suite's time-out. Waiting a second on each of these
// instances would hold the manager longer than that.
void tst_VeltoManager::forcedUpdateWaitsOnNoInstance()
{
    const QString path = m_manager->localServer()->fullServerName();
    const int stuck = 48;
    // Each asks for an echo larger than a socket's buffer and never reads.
    const QByteArray request = QByteArray::fromHex(
        frameHex(ShortcutType, RegisterShortcuts, 0, QByteArray(512 * 1024, 'e')));
    std::vector<int> fds;
    for (int i = 0; i < stuck; ++i) {
        for (int j = 0; j < 3; ++j) {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("QxtGlobalShortcut failed to register"));
        }
        const int fd = connectRaw(path);
        QVERIFY(fd >= 0);
        fds.push_back(fd);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        qint64 done = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const ssize_t n =
                    ::write(fd, request.constData() + done, size_t(request.size() - done));
                done += qMax<ssize_t>(n, 0);
                return done == request.size();
            },
            veltotest::waitTimeout()));
    }
    QTRY_VERIFY(m_manager->localServer()->unsentOutput() >= qint64(stuck) * 64 * 1024);

    Asker asker(path);
    QTRY_COMPARE(m_manager->localServer()->sessionCount(), stuck + 1);
    asker.go();
    emit m_updates->forceUpdate();
    QCOMPARE(m_manager->updateState(), int(VeltoManager::UpdateForced));
    QTRY_VERIFY(asker.result() >= 0);
    QCOMPARE(asker.result(), 1);
    for (int fd : fds)
        ::close(fd);
}

void tst_VeltoManager::installAfterTheInstancesQuit_data()
{
    QTest::addColumn<bool>("patch");
    QTest::addColumn<QString>("patcher");
    QTest::addColumn<QString>("launch");
    QTest::newRow("patch") << true << "/p/veltopatcher.exe"
                           << "launch /u/p.zip 1 /p/veltopatcher.exe 1";
    QTest::newRow("installer") << false << ""
                               << "launch /u/p.zip 0  1";
    // A patch without its patcher launches nothing and still ends.
    QTest::newRow("patch without patcher") << true << ""
                                           << "";
}

void tst_VeltoManager::installAfterTheInstancesQuit()
{
    QFETCH(bool, patch);
    QFETCH(QString, patcher);
    QFETCH(QString, launch);

    Instance *a = connectInstance();
    QCOMPARE(a->next(), frameHex(3, 2, 0));
    Instance *b = connectInstance();
    emit m_updates->startInstall(QStringLiteral("/u/p.zip"), patch, patcher);
    QCOMPARE(m_manager->updateState(), int(VeltoManager::UpdateInstallPending));
    QCOMPARE(a->next(), frameHex(3, 1, 0));
    QCOMPARE(b->next(), frameHex(3, 1, 0));
    a->leave();
    QTest::qWait(2 * VeltoManager::InstallDelay);
    QCOMPARE(m_updates->calls, QStringList());

    b->leave();
    QTRY_COMPARE(m_manager->exits, QList<int>{0});
    QCOMPARE(m_updates->calls, launch.isEmpty() ? QStringList() : QStringList{launch});
}

void tst_VeltoManager::abandonedForcedUpdateEnds()
{
    Instance *a = connectInstance();
    emit m_updates->forceUpdate();
    QCOMPARE(a->next(), frameHex(3, 2, 0));
    QCOMPARE(a->next(), frameHex(3, 1, 0));
    emit m_updates->forceUpdateDialogClosed();
    QCOMPARE(m_manager->exits, QList<int>{0});
}

// The socket is the single instance's too: a second manager cannot serve it.
void tst_VeltoManager::secondManagerCannotServe()
{
    Manager second;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is served by another process"));
    QTest::ignoreMessage(QtDebugMsg, "Error: start local server failed.");
    QVERIFY(!second.initialize());
}

QTEST_MAIN(tst_VeltoManager)
#include "tst_veltomanager.moc"
