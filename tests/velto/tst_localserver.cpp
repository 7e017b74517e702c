#include "../support/warningcounter.h"
#include "localcommmessage.h"
#include "localserver.h"
#include "userlocalsocket.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString ServerName = QStringLiteral("veltu_manager_server");

LocalCommMessage makeMessage(int type, int subType, int value, const QByteArray &payload)
{
    LocalCommMessage msg;
    msg.setType(type);
    msg.setSubType(subType);
    msg.setValue(value);
    msg.setPayload(payload);
    return msg;
}

// A stand-in instance program in a process of its own (localpeer_client).
class PeerProcess
{
public:
    bool start(const QString &serverPath)
    {
        m_process.start(QStringLiteral(VELTO_BIN_DIR "/localpeer_client"), {serverPath});
        return nextLine() == "connected";
    }
    QByteArray command(const QByteArray &line, int timeout = veltotest::waitTimeout())
    {
        m_process.write(line + '\n');
        return nextLine(timeout);
    }
    bool quit()
    {
        m_process.write("quit\n");
        return QTest::qWaitFor(
            [this] { return m_process.state() == QProcess::NotRunning; }, veltotest::waitTimeout());
    }
    ~PeerProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(veltotest::waitTimeout()))
            m_process.kill();
    }

private:
    // Waits with the event loop running, so that the server in this process
    // keeps serving while the peer works.
    QByteArray nextLine(int timeout = veltotest::waitTimeout())
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, timeout))
            return QByteArray("no answer");
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

// Everything a test needs to watch one server.
struct Watched
{
    explicit Watched(LocalServer *server)
        : connected(server, &LocalServer::newSessionConnected)
        , disconnected(server, &LocalServer::sessionDisconnected)
        , received(server, &LocalServer::messageReceived)
    {}
    QSignalSpy connected;
    QSignalSpy disconnected;
    QSignalSpy received;

    LocalCommMessage message(int i) const { return received.at(i).at(1).value<LocalCommMessage>(); }
    QString sessionOf(int i) const { return received.at(i).at(0).toString(); }
};

// Reads what an in-process client got: exactly the bytes of n frames.
QByteArray readFrames(QLocalSocket *client, int bytes)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += client->readAll();
            return got.size() >= bytes;
        },
        veltotest::waitTimeout());
    return got;
}

// A client holding a plain socket that reads only when told: a client of
// the manager that asks and never reads its answers.
class RawClient
{
public:
    explicit RawClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool isConnected() const { return m_connected; }
    // Writes everything, serving this thread's events (the server) meanwhile.
    bool send(const QByteArray &bytes)
    {
        qint64 done = 0;
        return QTest::qWaitFor(
                   [&] {
                       const ssize_t n =
                           ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
                       if (n > 0)
                           done += n;
                       return done == bytes.size() || (n < 0 && errno != EAGAIN);
                   },
                   veltotest::waitTimeout())
            && done == bytes.size();
    }
    // Reads what has come, and tells whether the server closed the connection.
    bool closedByServer()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                return false;
            m_read += n;
        }
    }
    qint64 bytesRead() const { return m_read; }

private:
    int m_fd = -1;
    bool m_connected = false;
    qint64 m_read = 0;
};

} // namespace

class tst_LocalServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<LocalCommMessage>("LocalCommMessage"); }

    // The frame layout is what instance programs are built against.
    void encoding_data();
    void encoding();
    // Only a whole, self-consistent frame changes a message.
    void decoding_data();
    void decoding();

    void socketLivesInTheUserRuntimeFolder();
    void runtimeFolderFallback();
    void liveServerKeepsItsNameStaleOneIsReplaced();

    void sessionsAndRouting();
    void framesFromAPeerProcess();
    void badLengthEndsTheSession_data();
    void badLengthEndsTheSession();
    void peerOfAnotherUserIsRefused();
    void unreadRepliesStopTheReading();
    void inputOfAllSessionsIsCapped();
    void unsentRepliesOfAllSessionsAreCapped_data();
    void unsentRepliesOfAllSessionsAreCapped();
    void smallFramesPassStalledLargeOnes();
    void stalledAndSilentSessionsAreClosed();
    void waitingFrameTakesRoomInItsTurn();
    void idleSessionGivesUpItsSlot();
    void closedConnectionsLeaveTheirSlots();
    void largeFrameHoldsNoOneUp();
    void manySmallFramesHoldNoOneUp();
};

void tst_LocalServer::encoding_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("subType");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("default") << 0 << 0 << 0 << QByteArray()
                             << QByteArray("10000000"
                                           "00000000"
                                           "00000000"
                                           "00000000");
    QTest::newRow("snapshot shortcut") << 1 << 8 << 0 << QByteArray()
                                       << QByteArray("10000000"
                                                     "01000000"
                                                     "08000000"
                                                     "00000000");
    QTest::newRow("query reply") << 3 << 8 << 8 << QByteArray("true")
                                 << QByteArray("14000000"
                                               "03000000"
                                               "08000000"
                                               "08000000"
                                               "74727565");
    QTest::newRow("negative and wide numbers")
        << -1 << 0x12345678 << int(0x80000000) << QByteArray("\x00\xff", 2)
        << QByteArray("12000000"
                      "ffffffff"
                      "78563412"
                      "00000080"
                      "00ff");
    QTest::newRow("payload over 255 bytes") << 3 << 4 << 0 << QByteArray(300, 'x')
                                            << QByteArray("3c010000"
                                                          "03000000"
                                                          "04000000"
                                                          "00000000")
            + QByteArray(300, 'x').toHex();
}

void tst_LocalServer::encoding()
{
    QFETCH(int, type);
    QFETCH(int, subType);
    QFETCH(int, value);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, hex);

    const LocalCommMessage msg = makeMessage(type, subType, value, payload);
    const QByteArray frame = msg.toByteArray();
    QCOMPARE(frame.toHex(), hex);

    LocalCommMessage back;
    back.fromByteArray(frame);
    QCOMPARE(back.type(), type);
    QCOMPARE(back.subType(), subType);
    QCOMPARE(back.value(), value);
    QCOMPARE(back.payload(), payload);
}

void tst_LocalServer::decoding_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("header only") << QByteArray("10000000"
                                               "02000000"
                                               "01000000"
                                               "05000000")
                                 << true << QByteArray();
    QTest::newRow("with payload") << QByteArray("13000000"
                                                "02000000"
                                                "01000000"
                                                "05000000"
                                                "616263")
                                  << true << QByteArray("abc");
    QTest::newRow("fewer than 16 bytes") << QByteArray("0f000000"
                                                       "02000000"
                                                       "01000000"
                                                       "050000")
                                         << false << QByteArray();
    QTest::newRow("length above size") << QByteArray("14000000"
                                                     "02000000"
                                                     "01000000"
                                                     "05000000")
                                       << false << QByteArray();
    QTest::newRow("length below size") << QByteArray("10000000"
                                                     "02000000"
                                                     "01000000"
                                                     "05000000"
                                                     "61")
                                       << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void tst_LocalServer::decoding()
{
    QFETCH(QByteArray, hex);
    QFETCH(bool, taken);
    QFETCH(QByteArray, payload);

    const LocalCommMessage before = makeMessage(9, 9, 9, "old");
    LocalCommMessage msg = before;
    msg.fromByteArray(QByteArray::fromHex(hex));
    if (!taken) {
        QCOMPARE(msg, before);
        return;
    }
    QCOMPARE(msg, makeMessage(2, 1, 5, payload));
}

// Instance programs find the server at a fixed place of the user's runtime
// folder, and nobody else may enter or take the socket.
void tst_LocalServer::socketLivesInTheUserRuntimeFolder()
{
    LocalServer server(ServerName);
    QVERIFY(server.listen());
    const QString expected =
        qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + ServerName;
    QCOMPARE(server.fullServerName(), expected);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(expected).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(int(st.st_mode & 0077), 0);
}

// Without $XDG_RUNTIME_DIR the folder is made in the temp folder for this
// user only; a folder there that is not a plain folder of ours is refused.
void tst_LocalServer::runtimeFolderFallback()
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString expected =
        QDir::tempPath() + QStringLiteral("/velto-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(expected);

    QCOMPARE(UserLocalSocket::runtimeDirectory(), expected);
    struct stat st;
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // Left too open by someone: closed again.
    QCOMPARE(::chmod(native.constData(), 0777), 0);
    QCOMPARE(UserLocalSocket::runtimeDirectory(), expected);
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // A link planted in its place would send our sockets elsewhere.
    QVERIFY(QDir(expected).removeRecursively());
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, expected));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a folder of this user"));
    QCOMPARE(UserLocalSocket::runtimeDirectory(), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a folder of this user"));
    LocalServer server(ServerName);
    QVERIFY(!server.listen());
    QVERIFY(QFile::remove(expected));

    qputenv("XDG_RUNTIME_DIR", saved);
}

// A second manager must not take the socket from a running one; a socket
// file left by a crashed one must not stop the next start.
void tst_LocalServer::liveServerKeepsItsNameStaleOneIsReplaced()
{
    auto first = std::make_unique<LocalServer>(ServerName);
    QVERIFY(first->listen());
    LocalServer second(ServerName);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is served by another process"));
    QVERIFY(!second.listen());
    first.reset();

    // A socket bound and then abandoned, as after kill -9.
    const QString path = UserLocalSocket::path(ServerName);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));

    LocalServer third(ServerName);
    QVERIFY(third.listen());
    QLocalSocket client;
    QSignalSpy connected(&third, &LocalServer::newSessionConnected);
    client.connectToServer(third.fullServerName());
    QTRY_COMPARE(connected.count(), 1);
}

// Sessions get fresh ids; replies reach exactly the sessions they are for.
void tst_LocalServer::sessionsAndRouting()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const LocalCommMessage msg = makeMessage(1, 2, 0, QByteArray());
    const QByteArray frame = msg.toByteArray();

    QVERIFY(server.broadcast(msg, 0));
    QVERIFY(server.sendToFirst(3, msg, 0));
    QVERIFY(server.listen());

    QLocalSocket clients[3];
    for (int i = 0; i < 3; ++i) {
        clients[i].connectToServer(server.fullServerName());
        QTRY_COMPARE(watch.connected.count(), i + 1);
    }
    QCOMPARE(server.sessionCount(), 3);
    QStringList ids;
    const QRegularExpression uuid(
        "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
    for (const QList<QVariant> &args : qAsConst(watch.connected)) {
        const QString id = args.at(0).toString();
        QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
        QVERIFY(!ids.contains(id));
        ids << id;
    }

    // The marker frame shows what came before it, and that nothing else did.
    const LocalCommMessage marker = makeMessage(3, 2, 0, "end");
    const QByteArray markerFrame = marker.toByteArray();
    auto expectThenMarker = [&](const QList<int> &reached) {
        QVERIFY(server.broadcast(marker, 1000));
        for (int i = 0; i < 3; ++i) {
            const QByteArray want = (reached.contains(i) ? frame : QByteArray()) + markerFrame;
            QCOMPARE(readFrames(&clients[i], want.size()).toHex(), want.toHex());
        }
    };

    QVERIFY(server.sendToSession(ids.at(1), msg, 1000));
    expectThenMarker({1});
    QVERIFY(!server.sendToFirst(0, msg, 0));
    QVERIFY(server.sendToFirst(2, msg, 1000));
    expectThenMarker({0, 1});
    QVERIFY(server.sendToFirst(5, msg, 0));
    expectThenMarker({0, 1, 2});
    QVERIFY(server.broadcast(msg, 0));
    expectThenMarker({0, 1, 2});

    // The oldest session leaves: the next oldest becomes first.
    clients[0].disconnectFromServer();
    QTRY_COMPARE(watch.disconnected.count(), 1);
    QCOMPARE(watch.disconnected.at(0).at(0).toString(), ids.at(0));
    QCOMPARE(server.sessionCount(), 2);
    QVERIFY(!server.sendToSession(ids.at(0), msg, 0));
    QVERIFY(server.sendToFirst(1, msg, 0));
    QVERIFY(server.broadcast(marker, 1000));
    for (int i = 1; i < 3; ++i) {
        const QByteArray want = (i == 1 ? frame : QByteArray()) + markerFrame;
        QCOMPARE(readFrames(&clients[i], want.size()).toHex(), want.toHex());
    }

    // Messages come tagged with the session that sent them.
    clients[2].write(makeMessage(3, 5, 0, "x").toByteArray());
    clients[1].write(makeMessage(3, 3, 0, "y").toByteArray());
    QTRY_COMPARE(watch.received.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const LocalCommMessage got = watch.message(i);
        QCOMPARE(watch.sessionOf(i), got.payload() == "x" ? ids.at(2) : ids.at(1));
    }
}

// A real peer process: frames in one write, frames cut in pieces, and the
// exact bytes of a reply.
void tst_LocalServer::framesFromAPeerProcess()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    QVERIFY(server.listen());
    PeerProcess peer;
    QVERIFY(peer.start(server.fullServerName()));
    QTRY_COMPARE(watch.connected.count(), 1);
    const QString peerId = watch.connected.at(0).at(0).toString();

    const LocalCommMessage load = makeMessage(3, 3, 0, QByteArray());
    const LocalCommMessage bind = makeMessage(3, 7, 0, "alice");
    QCOMPARE(peer.command("write " + (load.toByteArray() + bind.toByteArray()).toHex()), "written");
    QTRY_COMPARE(watch.received.count(), 2);
    QCOMPARE(watch.message(0), load);
    QCOMPARE(watch.message(1), bind);
    QCOMPARE(watch.sessionOf(1), peerId);

    // Pieces of one frame; another session's frames pass meanwhile without
    // mixing with them.
    QLocalSocket other;
    other.connectToServer(server.fullServerName());
    QTRY_COMPARE(watch.connected.count(), 2);
    const QByteArray save = makeMessage(3, 6, 0, QByteArray("<accounts/>")).toByteArray();
    const QList<QByteArray> pieces = {save.left(3), save.mid(3, 14), save.mid(17)};
    auto countFrom = [&](const QString &id) {
        int n = 0;
        for (int i = 2; i < watch.received.count(); ++i)
            n += watch.sessionOf(i) == id ? 1 : 0;
        return n;
    };
    const QString otherId = watch.connected.at(1).at(0).toString();
    for (int i = 0; i < pieces.size(); ++i) {
        QCOMPARE(peer.command("write " + pieces.at(i).toHex()), "written");
        other.write(makeMessage(1, 8, i, QByteArray()).toByteArray());
        QTRY_COMPARE(countFrom(otherId), i + 1);
        if (i < pieces.size() - 1)
            QCOMPARE(countFrom(peerId), 0);
    }
    QTRY_COMPARE(countFrom(peerId), 1);
    for (int i = 2; i < watch.received.count(); ++i) {
        if (watch.sessionOf(i) == peerId)
            QCOMPARE(watch.message(i), makeMessage(3, 6, 0, "<accounts/>"));
        else
            QCOMPARE(watch.message(i).subType(), 8);
    }

    // The reply, byte for byte.
    QVERIFY(server.sendToSession(peerId, makeMessage(3, 8, 8, "true"), 1000));
    QCOMPARE(peer.command("read 20"),
        QByteArray("14000000"
                   "03000000"
                   "08000000"
                   "08000000"
                   "74727565"));

    // The peer goes away.
    QVERIFY(peer.quit());
    QTRY_COMPARE(watch.disconnected.count(), 1);
    QCOMPARE(watch.disconnected.at(0).at(0).toString(), peerId);
    QVERIFY(!server.sendToSession(peerId, load, 0));
}

void tst_LocalServer::badLengthEndsTheSession_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("zero") << QByteArray("00000000"
                                        "01000000"
                                        "01000000"
                                        "00000000");
    QTest::newRow("fifteen") << QByteArray("0f000000"
                                           "01000000"
                                           "01000000"
                                           "000000");
    QTest::newRow("length only, too small") << QByteArray("04000000");
    QTest::newRow("above 64 MiB") << QByteArray("01000004"
                                                "01000000");
}

// A stream out of frame cannot be resynchronised: the session is closed with
// a warning, and other sessions go on.
void tst_LocalServer::badLengthEndsTheSession()
{
    QFETCH(QByteArray, hex);
    LocalServer server(ServerName);
    Watched watch(&server);
    QVERIFY(server.listen());
    QLocalSocket other;
    other.connectToServer(server.fullServerName());
    QTRY_COMPARE(watch.connected.count(), 1);
    PeerProcess peer;
    QVERIFY(peer.start(server.fullServerName()));
    QTRY_COMPARE(watch.connected.count(), 2);
    const QString peerId = watch.connected.at(1).at(0).toString();

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^LocalServer::dropSession: frame length .* out of range"));
    QCOMPARE(peer.command("write " + hex), "written");
    QTRY_COMPARE(watch.disconnected.count(), 1);
    QCOMPARE(watch.disconnected.at(0).at(0).toString(), peerId);
    QCOMPARE(peer.command("waitclosed"), "closed");
    QCOMPARE(watch.received.count(), 0);
    QCOMPARE(server.sessionCount(), 1);

    other.write(makeMessage(2, 1, 0, QByteArray()).toByteArray());
    QTRY_COMPARE(watch.received.count(), 1);
    QCOMPARE(watch.message(0), makeMessage(2, 1, 0, QByteArray()));
}

namespace {

enum ChildResult { Closed = 0, Answered = 1, NoConnect = 12, KeptWaiting = 13 };

// Runs in a forked child: connects to the socket (by its name relative to
// the folder, so that only that folder has to be reachable), sends one
// frame and reports what the server did with the connection.
[[noreturn]] void childPeer(const QByteArray &folder, const QByteArray &name, const passwd *as)
{
    if (::chdir(folder.constData()) != 0)
        ::_exit(10);
    if (as
        && (::setgroups(0, nullptr) != 0 || ::setgid(as->pw_gid) != 0 || ::setuid(as->pw_uid) != 0))
        ::_exit(11);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, name.constData(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        ::_exit(NoConnect);
    const char frame[16] = {16, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    if (::write(fd, frame, sizeof(frame)) != ssize_t(sizeof(frame)))
        ::_exit(Closed);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
        ::_exit(KeptWaiting);
    char c;
    ::_exit(::read(fd, &c, 1) > 0 ? Answered : Closed);
}

int waitChild(pid_t pid)
{
    int status = 0;
    if (!QTest::qWaitFor(
            [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, veltotest::waitTimeout())) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Only processes of this user may talk to the manager; the socket folder is
// opened to another user here solely to prove that the server itself checks.
// The other user's peer comes when a session silent past the frame time-out
// holds the only slot: it is refused without costing that session its slot.
void tst_LocalServer::peerOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a peer under another user id");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const passwd other = *nobody;

    LocalServer server(ServerName);
    Watched watch(&server);
    server.setMaxSessions(1);
    QVERIFY(server.listen());
    testing::WarningCounter closings("LocalServer::dropSession");
    const QFileInfo socketFile(server.fullServerName());
    const QByteArray folder = QFile::encodeName(socketFile.absolutePath());
    const QByteArray name = QFile::encodeName(socketFile.fileName());

    // Same user: accepted and answered.
    pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        childPeer(folder, name, nullptr);
    QTRY_COMPARE(watch.received.count(), 1);
    QVERIFY(server.sendToSession(watch.sessionOf(0), makeMessage(3, 5, 5, "ok"), 1000));
    QCOMPARE(waitChild(pid), int(Answered));
    QTRY_COMPARE(watch.disconnected.count(), 1);

    // Short only now: the forked peer above may take long to send its
    // first frame on a busy machine.
    const int timeout = 100;
    server.setFrameTimeout(timeout);
    RawClient idle(server.fullServerName());
    QVERIFY(idle.isConnected());
    QVERIFY(idle.send(makeMessage(3, 3, 0, QByteArray()).toByteArray()));
    QTRY_COMPARE(watch.received.count(), 2);
    QElapsedTimer silence;
    silence.start();
    QVERIFY(QTest::qWaitFor([&] { return silence.elapsed() > 2 * timeout; }));

    struct stat folderStat;
    QCOMPARE(::stat(folder.constData(), &folderStat), 0);
    QCOMPARE(::chmod(folder.constData(), 0711), 0);
    QCOMPARE(::chmod(QFile::encodeName(socketFile.filePath()).constData(), 0777), 0);

    QTest::ignoreMessage(QtWarningMsg,
        "LocalListener::acceptConnections: veltu_manager_server: refused a peer of another user");
    pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        childPeer(folder, name, &other);
    const int result = waitChild(pid);
    ::chmod(folder.constData(), folderStat.st_mode & 07777);
    QCOMPARE(result, int(Closed));
    QCOMPARE(watch.connected.count(), 2);
    QCOMPARE(watch.received.count(), 2);
    QVERIFY2(closings.count() == 0, qPrintable(closings.texts().join('\n')));
    QCOMPARE(server.sessionCount(), 1);
    QVERIFY(!idle.closedByServer());
}

// A client that sends request after request and reads nothing: the server
// stops taking its requests once the replies waiting for it pass the cap,
// instead of piling up replies; when the client reads, every request is
// answered.
void tst_LocalServer::unreadRepliesStopTheReading()
{
    LocalServer server(ServerName);
    QVERIFY(server.listen());
    // As large as a reply of saved accounts with their pictures.
    const QByteArray replyPayload(4096, 'r');
    int handled = 0;
    connect(&server, &LocalServer::messageReceived, this,
        [&](const QString &id, const LocalCommMessage &msg) {
            ++handled;
            LocalCommMessage reply = msg;
            reply.setPayload(replyPayload);
            server.sendToSession(id, reply, 0);
        });
    // A plain socket: a QLocalSocket here would take every reply into a
    // buffer of its own whenever this thread's event loop turns.
    RawClient client(server.fullServerName());
    QVERIFY(client.isConnected());
    const int requests = 5000;
    QByteArray all;
    for (int i = 0; i < requests; ++i)
        all += makeMessage(3, 3, i, QByteArray()).toByteArray();
    QVERIFY(client.send(all));
    QTRY_VERIFY(server.findChild<QLocalSocket *>());
    QLocalSocket *session = server.findChild<QLocalSocket *>();

    // Either every request was taken, or the server holds unread ones back
    // behind a full output.
    QTRY_VERIFY_WITH_TIMEOUT(handled == requests
            || (server.unsentOutput() > LocalServer::MaxPendingOutput
                && session->bytesAvailable() > 0),
        30000);
    QVERIFY2(handled < requests, "every request was taken while no reply was read");
    QVERIFY(server.unsentOutput()
        <= LocalServer::MaxPendingOutput + LocalCommMessage::HeaderSize + replyPayload.size());

    const qint64 expected = qint64(requests) * (LocalCommMessage::HeaderSize + replyPayload.size());
    QVERIFY(
        QTest::qWaitFor([&] { return client.closedByServer() || client.bytesRead() >= expected; },
            2 * veltotest::waitTimeout()));
    QCOMPARE(client.bytesRead(), expected);
    QCOMPARE(handled, requests);
}

// Frames under way in several sessions together stay within the input cap:
// a session whose announced frame does not fit waits, unread, until another
// completes its own; none is lost or ended.
void tst_LocalServer::inputOfAllSessionsIsCapped()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const qint64 cap = 1024 * 1024;
    server.setMaxBufferedInput(cap);
    QVERIFY(server.listen());

    const int payloadSize = 700 * 1024;
    const int sentFirst = 600 * 1024;
    QLocalSocket clients[3];
    QByteArray frames[3];
    for (int i = 0; i < 3; ++i) {
        clients[i].connectToServer(server.fullServerName());
        QVERIFY(clients[i].waitForConnected(veltotest::waitTimeout()));
        frames[i] = makeMessage(3, 6, i, QByteArray(payloadSize, char('a' + i))).toByteArray();
        clients[i].write(frames[i].left(LocalCommMessage::HeaderSize + sentFirst));
    }
    QTRY_COMPARE(watch.connected.count(), 3);
    const QList<QLocalSocket *> sessions = server.findChildren<QLocalSocket *>();
    QCOMPARE(sessions.size(), 3);
    const auto holdsUnread = [&sessions] {
        for (QLocalSocket *session : sessions) {
            if (session->bytesAvailable() > 0)
                return true;
        }
        return false;
    };
    const qint64 everything = 3 * (LocalCommMessage::HeaderSize + sentFirst);
    QTRY_VERIFY_WITH_TIMEOUT(server.bufferedInput() >= everything || holdsUnread(), 30000);
    // A session not yet let in may hold one small read of its own.
    QVERIFY2(server.bufferedInput() <= cap + 3 * 4096,
        qPrintable(QString::number(server.bufferedInput())));

    for (int i = 0; i < 3; ++i)
        clients[i].write(frames[i].mid(LocalCommMessage::HeaderSize + sentFirst));
    QTRY_COMPARE_WITH_TIMEOUT(watch.received.count(), 3, 30000);
    QSet<int> values;
    for (int i = 0; i < 3; ++i) {
        const LocalCommMessage got = watch.message(i);
        values.insert(got.value());
        QCOMPARE(got.payload(), QByteArray(payloadSize, char('a' + got.value())));
    }
    QCOMPARE(values, QSet<int>({0, 1, 2}));
    QCOMPARE(server.bufferedInput(), qint64(0));
    QCOMPARE(watch.disconnected.count(), 0);
}

// Clients that each ask for a large echo and never read, and clients that
// read: while the unsent replies reach the cap no request is read, and the
// waiting sessions are served in turn once clients that take none of their
// replies are closed for them; a client that reads is never closed, however
// large its reply.
void tst_LocalServer::unsentRepliesOfAllSessionsAreCapped_data()
{
    QTest::addColumn<int>("hogs");
    QTest::addColumn<int>("readers");
    QTest::newRow("beside clients that never read") << 2 << 1;
    QTest::newRow("many readers at once") << 0 << 4;
    QTest::newRow("both") << 2 << 3;
}

void tst_LocalServer::unsentRepliesOfAllSessionsAreCapped()
{
    QFETCH(int, hogs);
    QFETCH(int, readers);
    LocalServer server(ServerName);
    Watched watch(&server);
    const qint64 cap = 1536 * 1024;
    server.setMaxUnsentOutput(cap);
    server.setStallTimeout(1000);
    QVERIFY(server.listen());
    // Replies as RegisterShortcuts gives them: the payload as received.
    connect(&server, &LocalServer::messageReceived, this,
        [&](const QString &id, const LocalCommMessage &msg) { server.sendToSession(id, msg, 0); });
    const QByteArray request = makeMessage(1, 1, 0, QByteArray(1024 * 1024, 'e')).toByteArray();
    testing::WarningCounter closings("LocalServer::dropSession");
    std::vector<std::unique_ptr<RawClient>> stuck;
    for (int i = 0; i < hogs; ++i) {
        stuck.push_back(std::make_unique<RawClient>(server.fullServerName()));
        QVERIFY(stuck.back()->isConnected());
        QVERIFY(stuck.back()->send(request));
    }
    if (hogs > 0)
        QTRY_VERIFY(server.unsentOutput() >= cap);

    std::vector<std::unique_ptr<QLocalSocket>> reading;
    for (int i = 0; i < readers; ++i) {
        reading.push_back(std::make_unique<QLocalSocket>());
        reading.back()->connectToServer(server.fullServerName());
        QVERIFY(reading.back()->waitForConnected(veltotest::waitTimeout()));
        reading.back()->write(request);
    }
    QVector<qint64> got(readers);
    QVERIFY(QTest::qWaitFor(
        [&] {
            bool all = true;
            for (int i = 0; i < readers; ++i) {
                got[i] += reading[size_t(i)]->readAll().size();
                all = all && got[i] >= request.size();
            }
            return all;
        },
        3 * veltotest::waitTimeout()));
    for (int i = 0; i < readers; ++i) {
        QCOMPARE(got[i], qint64(request.size()));
        QCOMPARE(reading[size_t(i)]->state(), QLocalSocket::ConnectedState);
    }
    // Only clients that never read were closed, with one warning each.
    QVERIFY(closings.count() <= hogs);
    QCOMPARE(closings.texts().filter("none of its").size(), closings.count());
    QCOMPARE(server.sessionCount(), hogs + readers - closings.count());
    if (hogs > 0)
        QVERIFY(closings.count() >= 1);
}

// Two sessions announce large frames and stall, filling the input cap:
// ordinary frames of other sessions, whole or in pieces, are still taken at
// once.
void tst_LocalServer::smallFramesPassStalledLargeOnes()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const qint64 cap = 1024 * 1024;
    server.setMaxBufferedInput(cap);
    QVERIFY(server.listen());
    RawClient stalled[2] = {RawClient(server.fullServerName()), RawClient(server.fullServerName())};
    for (RawClient &client : stalled) {
        const QByteArray frame = makeMessage(3, 6, 0, QByteArray(cap / 2 - 16, 's')).toByteArray();
        QVERIFY(client.send(frame.left(1000)));
    }
    QTRY_COMPARE(server.bufferedInput(), qint64(2000));

    QLocalSocket other;
    other.connectToServer(server.fullServerName());
    QVERIFY(other.waitForConnected(veltotest::waitTimeout()));
    const QByteArray large = makeMessage(3, 4, 1, QByteArray(8 * 1024, 'l')).toByteArray();
    other.write(large);
    QTRY_COMPARE(watch.received.count(), 1);
    QCOMPARE(watch.message(0).payload(), QByteArray(8 * 1024, 'l'));
    const QByteArray tiny = makeMessage(3, 7, 2, "alice").toByteArray();
    other.write(tiny.left(10));
    other.flush();
    QTRY_VERIFY(server.bufferedInput() >= 2010);
    other.write(tiny.mid(10));
    QTRY_COMPARE(watch.received.count(), 2);
    QCOMPARE(watch.message(1), makeMessage(3, 7, 2, "alice"));
    QCOMPARE(watch.disconnected.count(), 0);
}

// A session that never sends, and one whose frame stops half-way, are closed
// with one warning each once the frame time-out has passed, which frees the
// room their frames held; a session that has sent whole frames may stay
// silent as long as it likes.
void tst_LocalServer::stalledAndSilentSessionsAreClosed()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const qint64 cap = 1024 * 1024;
    server.setMaxBufferedInput(cap);
    const int timeout = 1500;
    server.setFrameTimeout(timeout);
    QVERIFY(server.listen());
    testing::WarningCounter closings("LocalServer::dropSession");

    QLocalSocket talker;
    talker.connectToServer(server.fullServerName());
    QVERIFY(talker.waitForConnected(veltotest::waitTimeout()));
    talker.write(makeMessage(3, 5, 0, QByteArray()).toByteArray());
    QTRY_COMPARE(watch.received.count(), 1);
    const QString talkerId = watch.sessionOf(0);

    RawClient silent(server.fullServerName());
    RawClient stalled(server.fullServerName());
    const QByteArray stalledFrame = makeMessage(3, 6, 0, QByteArray(cap - 16, 's')).toByteArray();
    QVERIFY(stalled.send(stalledFrame.left(1000)));
    QTRY_COMPARE(watch.connected.count(), 3);

    // Waits for the stalled frame's room.
    QLocalSocket waiting;
    waiting.connectToServer(server.fullServerName());
    QVERIFY(waiting.waitForConnected(veltotest::waitTimeout()));
    const QByteArray waitingFrame = makeMessage(3, 4, 9, QByteArray(300 * 1024, 'w')).toByteArray();
    waiting.write(waitingFrame);

    QTRY_COMPARE(watch.disconnected.count(), 2);
    QTRY_VERIFY(silent.closedByServer());
    QTRY_VERIFY(stalled.closedByServer());
    QTRY_COMPARE(watch.received.count(), 2);
    QCOMPARE(watch.message(1).value(), 9);
    QCOMPARE(watch.message(1).payload().size(), 300 * 1024);
    QCOMPARE(closings.count(), 2);
    QCOMPARE(closings.texts().filter("no frame within 1500 ms of connecting").size(), 1);
    QCOMPARE(closings.texts().filter("a frame took longer than 1500 ms to arrive").size(), 1);

    // Silent for longer than the time-out by now: the talker is kept.
    QCOMPARE(watch.disconnected.count(), 2);
    talker.write(makeMessage(3, 3, 0, QByteArray()).toByteArray());
    QTRY_COMPARE(watch.received.count(), 3);
    QCOMPARE(watch.sessionOf(2), talkerId);
    QCOMPARE(server.sessionCount(), 2);
}

// Two sessions hold the input room with frames that stopped coming; a frame
// that waits for room is taken once they are closed for it, before the
// stalled frames of sessions that came after it.
void tst_LocalServer::waitingFrameTakesRoomInItsTurn()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const qint64 cap = 1024 * 1024;
    server.setMaxBufferedInput(cap);
    server.setStallTimeout(500);
    QVERIFY(server.listen());
    testing::WarningCounter closings("LocalServer::dropSession");
    const QByteArray stalledFrame =
        makeMessage(3, 6, 0, QByteArray(cap / 2 - 16, 's')).toByteArray();
    RawClient holders[2] = {RawClient(server.fullServerName()), RawClient(server.fullServerName())};
    for (RawClient &holder : holders)
        QVERIFY(holder.send(stalledFrame.left(1000)));
    QTRY_COMPARE(server.bufferedInput(), qint64(2000));

    QLocalSocket waiting;
    waiting.connectToServer(server.fullServerName());
    QVERIFY(waiting.waitForConnected(veltotest::waitTimeout()));
    waiting.write(makeMessage(3, 4, 9, QByteArray(300 * 1024, 'w')).toByteArray());
    QTRY_COMPARE(watch.connected.count(), 3);
    QTRY_VERIFY(server.bufferedInput() > 2000);
    RawClient later[2] = {RawClient(server.fullServerName()), RawClient(server.fullServerName())};
    for (RawClient &client : later)
        QVERIFY(client.send(stalledFrame.left(1000)));

    QTRY_COMPARE(watch.received.count(), 1);
    QCOMPARE(watch.message(0).value(), 9);
    QCOMPARE(watch.message(0).payload(), QByteArray(300 * 1024, 'w'));
    // The holders made way, not the sessions behind the waiting frame.
    QVERIFY(closings.count() >= 1);
    QCOMPARE(closings.texts().filter("nothing of its frame").size(), closings.count());
    for (RawClient &client : later)
        QVERIFY(!client.closedByServer());
    QTRY_VERIFY(holders[0].closedByServer() || holders[1].closedByServer());
}

// Every slot is held by a session that sent one frame and fell silent: a new
// session takes the slot of the one silent longest, once it is silent past
// the frame time-out; before that, it is closed at once.
void tst_LocalServer::idleSessionGivesUpItsSlot()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    const int timeout = 3000;
    server.setFrameTimeout(timeout);
    server.setMaxSessions(3);
    QVERIFY(server.listen());
    testing::WarningCounter closings("LocalServer::dropSession");
    QLocalSocket idle[3];
    QElapsedTimer silence;
    for (int i = 0; i < 3; ++i) {
        idle[i].connectToServer(server.fullServerName());
        QVERIFY(idle[i].waitForConnected(veltotest::waitTimeout()));
        idle[i].write(makeMessage(3, 3, i, QByteArray()).toByteArray());
        QTRY_COMPARE(watch.received.count(), i + 1);
        if (i == 0)
            silence.start();
        // The server counts silence in milliseconds: sessions that spoke
        // within the same one would be equally silent, and either may go.
        QElapsedTimer spoke;
        spoke.start();
        QVERIFY(QTest::qWaitFor([&] { return spoke.elapsed() >= 2; }));
    }
    // A new client, kept: served, or closed by the server.
    std::vector<std::unique_ptr<QLocalSocket>> joining;
    const auto joins = [&] {
        joining.push_back(std::make_unique<QLocalSocket>());
        QLocalSocket &client = *joining.back();
        client.connectToServer(server.fullServerName());
        if (!client.waitForConnected(veltotest::waitTimeout()))
            return false;
        const int before = watch.received.count();
        client.write(makeMessage(3, 3, 7, QByteArray()).toByteArray());
        (void)QTest::qWaitFor(
            [&] {
                return watch.received.count() > before
                    || client.state() == QLocalSocket::UnconnectedState;
            },
            veltotest::waitTimeout());
        return watch.received.count() > before;
    };
    const bool early = joins();
    QVERIFY(!early || silence.elapsed() >= timeout);
    if (!early)
        QVERIFY(QTest::qWaitFor(joins, 2 * veltotest::waitTimeout()));
    QVERIFY2(closings.count() == 1, qPrintable(closings.texts().join('\n')));
    // The first to fall silent made way.
    QVERIFY(closings.texts().first().contains("silent for"));
    QVERIFY(closings.texts().first().contains(watch.sessionOf(0)));
    QCOMPARE(server.sessionCount(), 3);
}

// Connections made and closed at once, more than there are slots, before
// the event loop turns: an instance connecting among them is served, and
// none of them is reported as a session closed by the server.
void tst_LocalServer::closedConnectionsLeaveTheirSlots()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    server.setMaxSessions(4);
    QVERIFY(server.listen());
    testing::WarningCounter closings("LocalServer::dropSession");
    for (int i = 0; i < 12; ++i) {
        RawClient gone(server.fullServerName());
        QVERIFY(gone.isConnected());
    }
    RawClient instance(server.fullServerName());
    QVERIFY(instance.isConnected());
    QVERIFY(instance.send(makeMessage(3, 3, 0, QByteArray()).toByteArray()));
    QTRY_COMPARE(watch.received.count(), 1);
    QTRY_COMPARE(server.sessionCount(), 1);
    QVERIFY2(closings.count() == 0, qPrintable(closings.texts().join('\n')));
}

// Another process sends a 64 MiB frame as fast as it can and takes its
// echo, while a client here asks small questions: each is answered within a
// short time, however long the large frame takes to pass.
void tst_LocalServer::largeFrameHoldsNoOneUp()
{
    LocalServer server(ServerName);
    QVERIFY(server.listen());
    connect(&server, &LocalServer::messageReceived, this,
        [&](const QString &id, const LocalCommMessage &msg) { server.sendToSession(id, msg, 0); });
    QLocalSocket small;
    small.connectToServer(server.fullServerName());
    QVERIFY(small.waitForConnected(veltotest::waitTimeout()));
    PeerProcess large;
    QVERIFY(large.start(server.fullServerName()));

    const QByteArray ping = makeMessage(3, 3, 0, "ping").toByteArray();
    qint64 longest = 0;
    int answers = 0;
    QElapsedTimer asked;
    const auto ask = [&] {
        small.write(ping);
        asked.start();
    };
    connect(&small, &QLocalSocket::readyRead, this, [&] {
        small.readAll();
        longest = qMax(longest, asked.elapsed());
        ++answers;
        ask();
    });
    ask();
    const int payload = int(LocalServer::MaxFrameSize) - LocalCommMessage::HeaderSize;
    QCOMPARE(large.command("echo " + QByteArray::number(payload), 8 * veltotest::waitTimeout()),
        "echoed");
    small.disconnect(this);
    QVERIFY(answers > 10);
    // Generous for the sanitizers and a machine busy with other tests (the
    // round trip's wall time reached 1.2 s there); a frame taken or written
    // in one piece held the loop for 3.5 s.
    QVERIFY2(longest < 2000, qPrintable(QString::number(longest)));
}

// One write of thousands of small frames, each work for the manager, is
// taken a part per turn of the event loop: another session's question, sent
// once the first of them is taken, is served among them, not after them all.
void tst_LocalServer::manySmallFramesHoldNoOneUp()
{
    LocalServer server(ServerName);
    Watched watch(&server);
    QVERIFY(server.listen());
    QLocalSocket other;
    other.connectToServer(server.fullServerName());
    QVERIFY(other.waitForConnected(veltotest::waitTimeout()));
    RawClient busy(server.fullServerName());
    QVERIFY(busy.isConnected());
    QTRY_COMPARE(server.sessionCount(), 2);

    bool asked = false;
    connect(&server, &LocalServer::messageReceived, this, [&] {
        if (asked)
            return;
        asked = true;
        other.write(makeMessage(3, 8, 0, "question").toByteArray());
        other.flush();
    });
    const int frames = 4096;
    QByteArray burst;
    for (int i = 0; i < frames; ++i)
        burst += makeMessage(1, 1, i, QByteArray()).toByteArray();
    QVERIFY(busy.send(burst));
    QTRY_COMPARE(watch.received.count(), frames + 1);
    int question = -1;
    for (int i = 0; i < watch.received.count() && question < 0; ++i) {
        if (watch.message(i).subType() == 8)
            question = i;
    }
    QVERIFY2(question > 0 && question < frames, qPrintable(QString::number(question)));
}

QTEST_GUILESS_MAIN(tst_LocalServer)
#include "tst_localserver.moc"
