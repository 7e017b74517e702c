// The manager's two sockets under clients of the same user that ask and do
// not read, or announce and do not send: what the real manager program
// holds, and how long another instance waits for an answer meanwhile.
//
//   bench_managersockets [path of velto] [row...]   (Release build, build-rel/bin/)
//
// The manager runs offscreen with folders of its own (runtime, data and
// configuration in a temporary folder), so it meets no manager of the user.
// One connection stays open throughout, so that the manager does not end
// when the others leave. Rows:
//   replies   12 clients each send a 64 MiB RegisterShortcuts request, whose
//             reply echoes the payload, and never read
//   stalled   2 clients announce 64 MiB frames, send 1 KiB and stall; another
//             instance sends an 8 KiB frame, then a 21-byte one in two pieces
//   peer      3000 connections to the single-instance socket each send 64 KiB
//             of a message and stop; then a launch sends its message
//   readers   22 clients each ask a 3 MiB echo and never read; then an
//             instance that reads asks an 8 MiB one
//   loaders   9 instances each ask an 8 MiB echo at once and read
//   queue     30 clients announce 64 MiB frames and stall, each replaced when
//             closed; an instance sends a 5 MiB frame
//   large     1 and 12 instances each send a 64 MiB echo and read it while
//             another asks for the settings again and again
//   quiet     the first instance binds its account; 127 clients each send
//             one frame and go quiet; a new instance asks until answered,
//             then the first asks again
//   fields    one save of settings with a 16 MiB hotkey, then settings
//             requests; 8 clients each bind a 64 MiB account name
//   burst     one client writes 4,096 hotkey registrations at once; another
//             instance asks for the accounts meanwhile
//   storm     10,000 connections made and closed at once; then an instance
//             asks
//   reports   a version report and a settings text of just under 1 MB, each
//             followed at once by another instance's question
//   saves     one client writes 4,096 small settings saves at once; another
//             instance asks for the accounts meanwhile
//   versions  the first instance answers the build question and repeats the
//             answer 4,095 times in the same write; another client sends
//             4,096 reports nobody asked for; another instance asks meanwhile
#include "../benchprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Mib = 1024 * 1024;
// How long a row waits for an answer before it counts as none.
constexpr int AnswerWait = 20000;

// Builds one frame: a 16-byte little-endian header (length, type, subType, value) followed by the
// payload. The length is 16 + payload size unless announced is non-zero, which lets a row claim
// more than it sends. For example, frame(3, 6, 0, 1008 bytes, 64u * Mib) is 1024 bytes long, but
// its header announces 67108864. A zero announced always means the real length.
QByteArray frame(int type, int subType, int value, const QByteArray &payload, quint32 announced = 0)
{
    QByteArray bytes(16, '\0');
    // The length field counts the header too, so an empty payload gives 16.
    qToLittleEndian<quint32>(announced ? announced : quint32(16 + payload.size()), bytes.data());
    qToLittleEndian<qint32>(type, bytes.data() + 4);
    qToLittleEndian<qint32>(subType, bytes.data() + 8);
    qToLittleEndian<qint32>(value, bytes.data() + 12);
    return bytes + payload;
}

// Opens a blocking Unix stream socket and connects it to path. Returns the fd, or -1 when either
// socket() or connect() fails.
int connectTo(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is value-initialised and strncpy is given one byte less than sun_path, so the path
    // always stays zero-terminated.
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
    // Both failures share one exit, and only a created fd is closed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of bytes, or until the other end closes or waitMs passes.
bool sendAll(int fd, const char *bytes, qint64 size, int waitMs = AnswerWait)
{
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    // poll waits at most 100 ms, so the deadline is checked at least that often even while the
    // manager is not reading.
    while (done < size && clock.elapsed() < waitMs) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the bench. MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const ssize_t n =
            ::send(fd, bytes + done, size_t(size - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN only means the buffer filled between poll and send. It counts as 0 bytes, and the
        // loop tries again.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        done += qMax<ssize_t>(n, 0);
    }
    // A partial write is false. A 64 MiB frame to a manager that stops reading returns false after
    // 20 s, with only part of it sent.
    return done == size;
}

// Milliseconds until a whole frame of the given type and subType arrives on
// fd (other frames are skipped), or -1.
double answerMs(int fd, int type, int subType, const QElapsedTimer &since)
{
    // Bytes are gathered across reads, because a frame may arrive in many pieces or several frames
    // may arrive in one read.
    QByteArray buffer;
    // The deadline runs on the caller's clock, which was started before the request was sent. The
    // time returned therefore includes writing it.
    while (since.elapsed() < AnswerWait) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char bytes[65536];
        const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        // A recv of 0 (the manager closed) or an error gives -1 at once, without waiting out the
        // deadline.
        if (n <= 0)
            return -1;
        buffer.append(bytes, int(n));
        // Each whole frame at the front is inspected by its header. A frame whose announced length
        // exceeds what has arrived waits for the next read.
        while (buffer.size() >= 16) {
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
            if (quint32(buffer.size()) < length)
                break;
            if (qFromLittleEndian<qint32>(buffer.constData() + 4) == type
                && qFromLittleEndian<qint32>(buffer.constData() + 8) == subType)
                return since.nsecsElapsed() / 1e6;
            // A frame of another type is dropped by its own announced length, so the next header
            // lines up.
            buffer.remove(0, int(length));
        }
    }
    return -1;
}

// True when the other end has closed the connection (unread bytes dropped).
bool closedByPeer(int fd)
{
    // Drains every byte already waiting, with non-blocking reads. A read of 0 or a hard error
    // means closed; EAGAIN means still open with nothing left. Replies waiting on the fd are
    // consumed, so a later answerMs on it will not see them.
    char bytes[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
}

// A field of the manager's /proc status in MiB.
double managerMb(qint64 pid, const char *field)
{
    // Reads the child's status file through bench::statusMb. The result is -1 when the file cannot
    // be read, for example once the process is gone.
    return bench::statusMb(field, QStringLiteral("/proc/%1/status").arg(pid));
}

// Runs the manager program as a child whose XDG folders all lie under root, so its socket, data
// and configuration are private to one row. The constructor waits for the socket file and then
// holds an anchor connection. The destructor closes that connection before stopping the process.
// Each row builds its own Manager inside its own QTemporaryDir, so no state passes between rows.
class Manager
{
public:
    Manager(const QString &program, const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Runtime, data and configuration folders all go under root. The offscreen platform lets
        // the manager run with no display.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QDir().mkpath(root + QStringLiteral("/run"));
        // The runtime folder is made accessible to its owner only.
        QFile::setPermissions(
            root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, QStringList());
        // These are the socket paths the manager is expected to create in the runtime folder. Only
        // the first is waited for.
        m_socket = root + QStringLiteral("/run/veltu_manager_server");
        m_peer = root + QStringLiteral("/run/veltomanager_peer");
        // If the socket file does not appear within AnswerWait, the next connect fails, m_anchor
        // stays -1 and isUp() is false.
        bench::waitUntil([this] { return QFile::exists(m_socket); }, AnswerWait);
        // Keeps the manager up while the rows' clients come and go.
        m_anchor = connectTo(m_socket);
    }
    // The anchor is closed first so the manager sees its first instance leave. The process is then
    // asked to terminate and is killed if it is still running after 5 s.
    ~Manager()
    {
        ::close(m_anchor);
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Both conditions are needed: a running process whose socket never accepted the anchor still
    // counts as not up.
    bool isUp() const { return m_anchor >= 0 && m_process.state() == QProcess::Running; }
    // The connection kept open throughout: the first instance, which the
    // manager asks for its build.
    int anchor() const { return m_anchor; }
    qint64 pid() const { return m_process.processId(); }
    QString socket() const { return m_socket; }
    QString peer() const { return m_peer; }
    double rssMb() const { return managerMb(pid(), "VmRSS:"); }
    // Until the manager has used no processor time for half a second: it
    // has done what it was given.
    void waitIdle() const
    {
        // Samples the manager's CPU ticks after each pause of about 500 ms and returns when two
        // samples match, giving up after 600 samples. If the stat file cannot be read, cpuTicks
        // gives -1 and matches the initial last. waitIdle then returns at once.
        qint64 last = -1;
        for (int i = 0; i < 600; ++i) {
            const qint64 now = cpuTicks();
            if (now == last)
                return;
            last = now;
            QElapsedTimer pause;
            pause.start();
            // Qt events keep being processed during the pause, so the bench's own objects are not
            // stalled while it waits.
            while (pause.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    double peakMb() const { return managerMb(pid(), "VmHWM:"); }

    // Another instance asks for the saved accounts: milliseconds to the
    // answer, or -1.
    double askAccounts() const
    {
        // Opens a fresh connection for each question. A failed connect reaches askAccountsOn as
        // -1, which gives -1 without sending.
        const int fd = connectTo(m_socket);
        const double ms = askAccountsOn(fd);
        ::close(fd);
        return ms;
    }
    static double askAccountsOn(int fd)
    {
        // The clock starts before the request is written, so the figure is the whole round trip as
        // a new instance sees it.
        QElapsedTimer clock;
        clock.start();
        const QByteArray request = frame(3, 5, 0, QByteArray());
        if (fd < 0 || !sendAll(fd, request.constData(), request.size()))
            return -1;
        // Frames of other types on the same fd are skipped, so an anchor with unread answers can
        // still be timed.
        return answerMs(fd, 3, 5, clock);
    }
    // Processor time the manager has used so far, in milliseconds.
    double cpuMs() const { return cpuTicks() * 1000.0 / double(::sysconf(_SC_CLK_TCK)); }

private:
    // Splits the stat line after the last ')', since the command name may hold spaces. Index 0 is
    // then the state field, and indexes 11 and 12 are utime and stime in clock ticks. A missing
    // field reads as 0 through value().
    qint64 cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // The fields after the command name, which may hold spaces.
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }

    QProcess m_process;
    QString m_socket;
    QString m_peer;
    int m_anchor = -1;
};

// Twelve clients each write one 64 MiB echo request and never read the reply. After the manager
// goes idle, the row counts how many sessions it closed, reads its resident and peak memory, and
// times a new instance's accounts question.
void replies(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("replies: the manager did not start\n");
        return;
    }
    const double before = manager.rssMb();
    // The payload is 64 MiB less the 16-byte header, so each frame is exactly 64 MiB.
    const QByteArray request = frame(1, 1, 0, QByteArray(64 * Mib - 16, 'e'));
    std::vector<int> clients;
    int written = 0;
    for (int i = 0; i < 12; ++i) {
        const int fd = connectTo(manager.socket());
        clients.push_back(fd);
        // A failed connect counts as not written, and the short-circuit skips sendAll. A write
        // that stalls for 20 s or is cut off also counts as not written.
        written += fd >= 0 && sendAll(fd, request.constData(), request.size()) ? 1 : 0;
    }
    // Every request read and answered, or its session closed.
    manager.waitIdle();
    int closed = 0;
    // Counting also drains whatever replies reached each socket.
    for (int fd : clients)
        closed += closedByPeer(fd) ? 1 : 0;
    const double after = manager.rssMb();
    const double peak = manager.peakMb();
    // The question comes after the counts and the idle wait, so it times a manager that has
    // already dealt with the twelve requests.
    const double answer = manager.askAccounts();
    std::printf(
        "replies   12 x 64 MiB echo requests (%d written), never read: manager %.0f -> %.0f "
        "MiB resident (peak %.0f MiB), %d sessions closed; another instance answered in "
        "%.1f ms. Cap on unsent replies of all sessions: 65 MiB. Before: 34 -> 1525 MiB, "
        "2900 ms\n",
        written, before, after, peak, closed, answer);
    // The clients are closed only after all figures are read, so the manager holds them throughout
    // the measurement.
    for (int fd : clients)
        ::close(fd);
}

// Two clients send 1 KiB of frames that announce 64 MiB and then stop. A third connection times an
// 8 KiB frame and a 21-byte frame written in two pieces. The row then waits up to 40 s for the
// stalled sessions to be closed.
void stalled(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("stalled: the manager did not start\n");
        return;
    }
    std::vector<int> stalledClients;
    for (int i = 0; i < 2; ++i) {
        const int fd = connectTo(manager.socket());
        // Each stalled frame is 1024 bytes long, but its header announces 64 MiB, leaving 67107840
        // bytes the manager waits for.
        const QByteArray head = frame(3, 6, 0, QByteArray(1024 - 16, 's'), 64u * Mib);
        sendAll(fd, head.constData(), head.size());
        stalledClients.push_back(fd);
    }
    const int other = connectTo(manager.socket());
    QElapsedTimer clock;
    clock.start();
    const QByteArray large = frame(3, 8, 0, QByteArray(8 * 1024 - 16, 'a'));
    // The 8 KiB frame is sent and timed on the same connection the tiny frame later uses.
    sendAll(other, large.constData(), large.size());
    const double largeMs = answerMs(other, 3, 8, clock);
    // QueryAccountBound for "alice": 21 bytes, written in two pieces.
    const QByteArray tiny = frame(3, 8, 0, "alice");
    clock.restart();
    // The first 10 bytes hold the length, the type and half of the subType. The manager must keep
    // an incomplete header across reads; 21 is 16 header bytes plus a 5-byte name.
    sendAll(other, tiny.constData(), 10);
    QElapsedTimer pause;
    pause.start();
    // The 50 ms pause, with events processed, makes the second piece arrive as a read of its own.
    while (pause.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sendAll(other, tiny.constData() + 10, tiny.size() - 10);
    const double tinyMs = answerMs(other, 3, 8, clock);
    std::printf("stalled   2 frames announcing 64 MiB stall (input cap 128 MiB): an 8 KiB frame "
                "answered in %.1f ms, a 21-byte frame in two pieces in %.1f ms (-1: none within "
                "%d ms). Before: none within 15000 ms and 5000 ms\n",
        largeMs, tinyMs, AnswerWait);
    clock.restart();
    // Polls both stalled sockets until each reads as closed, giving up after 40 s. The elapsed
    // time is printed either way.
    const bool gone = bench::waitUntil(
        [&] { return closedByPeer(stalledClients[0]) && closedByPeer(stalledClients[1]); }, 40000);
    std::printf("stalled   the stalled sessions closed after %.1f s (frame time-out 30 s)%s\n",
        clock.elapsed() / 1000.0, gone ? "" : ", not within 40 s");
    for (int fd : stalledClients)
        ::close(fd);
    ::close(other);
}

// Opens 3000 connections to the single-instance socket, each sending one buffer's worth of a 64
// KiB message and stopping. It then measures the manager's memory and how long a launch takes to
// get its message acknowledged while they are held.
void peer(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("peer: the manager did not start\n");
        return;
    }
    const int connections = 3000;
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Never lowers the soft limit. It raises it to 3256 where the hard limit allows, so the bench
    // itself does not run out of descriptors.
    limit.rlim_cur = qMax<rlim_t>(limit.rlim_cur, qMin<rlim_t>(limit.rlim_max, connections + 256));
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const double before = manager.rssMb();
    // The 4-byte little-endian length announces 65536, and 65535 bytes follow it.
    QByteArray partial(4, '\0');
    qToLittleEndian<quint32>(64 * 1024, partial.data());
    partial += QByteArray(64 * 1024 - 1, 'p');
    std::vector<int> clients;
    int refused = 0;
    for (int i = 0; i < connections; ++i) {
        const int fd = connectTo(manager.peer());
        // Connections the manager's socket does not accept are counted and skipped, not retried.
        if (fd < 0) {
            ++refused;
            continue;
        }
        ::send(fd, partial.constData(), size_t(partial.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        clients.push_back(fd);
    }
    manager.waitIdle();
    int closed = 0;
    for (int fd : clients)
        closed += closedByPeer(fd) ? 1 : 0;
    const double after = manager.rssMb();

    // Launches that find the manager, one after the other, until one's
    // message is acknowledged: the connections held count against the cap
    // until their time-out.
    QElapsedTimer clock;
    clock.start();
    // A launch's message is a 4-byte little-endian length of 14 followed by the 14 bytes of text.
    QByteArray message(4, '\0');
    qToLittleEndian<quint32>(14, message.data());
    message += "new Mainwindow";
    double ackMs = -1;
    int launches = 0;
    // Each try is a new connection that waits up to 1 s for a reply and then closes. Tries are
    // spaced 100 ms apart until one is acknowledged or AnswerWait passes.
    while (ackMs < 0 && clock.elapsed() < AnswerWait) {
        ++launches;
        const int launch = connectTo(manager.peer());
        if (launch >= 0 && sendAll(launch, message.constData(), message.size())) {
            QByteArray got;
            QElapsedTimer one;
            one.start();
            // Stops at three bytes, at a close or error, or after 1 s. Only the exact three bytes
            // "ack" count.
            while (one.elapsed() < 1000 && got.size() < 3) {
                pollfd p{launch, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char bytes[16];
                const ssize_t n = ::recv(launch, bytes, sizeof(bytes), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                got.append(bytes, int(n));
            }
            if (got == "ack")
                ackMs = clock.nsecsElapsed() / 1e6;
        }
        ::close(launch);
        if (ackMs < 0)
            ::usleep(100 * 1000);
    }
    std::printf(
        "peer      %d connections with 64 KiB of a message each: manager %.0f -> %.0f MiB "
        "resident, %d closed, %d not connected; a launch's message acknowledged after %.0f ms "
        "(%d launches; -1: none within %d ms). Caps: 16 connections, 64 KiB, 5 s. Before: "
        "+246 MiB\n",
        connections, before, after, closed, refused, ackMs, launches, AnswerWait);
    for (int fd : clients)
        ::close(fd);
}

// Reads what comes on each fd until it holds want[i] bytes or is closed:
// milliseconds since clock for each, -1 when closed or not within the wait.
std::vector<double> readAnswers(
    const std::vector<int> &fds, const std::vector<qint64> &want, const QElapsedTimer &clock)
{
    // Per fd, ms holds the time its answer completed, got the bytes read so far, and open whether
    // it is still followed. pending counts the fds not yet finished.
    std::vector<double> ms(fds.size(), -1);
    std::vector<qint64> got(fds.size(), 0);
    std::vector<bool> open(fds.size(), true);
    size_t pending = fds.size();
    // The 60 s budget runs on the caller's clock, so it includes any time already spent sending
    // before the call.
    while (pending > 0 && clock.elapsed() < 3 * AnswerWait) {
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), nfds_t(polls.size()), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP and POLLERR are read too, so a close shows up as a recv of 0 or an error and
            // ends that fd.
            if (!open[i] || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char bytes[65536];
            const ssize_t n = ::recv(fds[i], bytes, sizeof(bytes), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                open[i] = false;
                --pending;
                continue;
            }
            got[i] += qMax<ssize_t>(n, 0);
            // Only bytes are counted, with no frame parsing. Callers pass the request's size, so
            // an echo counts as whole once that many bytes have arrived.
            if (got[i] >= want[i]) {
                ms[i] = clock.nsecsElapsed() / 1e6;
                open[i] = false;
                --pending;
            }
        }
    }
    return ms;
}

int closedCount(const std::vector<int> &fds)
{
    // Draining is a side effect, as in closedByPeer.
    int closed = 0;
    for (int fd : fds)
        closed += closedByPeer(fd) ? 1 : 0;
    return closed;
}

// Twenty-two clients each ask for a 3 MiB echo and never read. Once the manager is idle, a reading
// instance asks for an 8 MiB echo. The row reports how long the whole answer took and how many of
// the 22 were closed.
void readers(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("readers: the manager did not start\n");
        return;
    }
    const QByteArray hog = frame(1, 1, 0, QByteArray(3 * Mib - 16, 'h'));
    std::vector<int> hogs;
    for (int i = 0; i < 22; ++i) {
        hogs.push_back(connectTo(manager.socket()));
        sendAll(hogs.back(), hog.constData(), hog.size());
    }
    manager.waitIdle();
    const QByteArray ask = frame(1, 1, 0, QByteArray(8 * Mib - 16, 'r'));
    const int reader = connectTo(manager.socket());
    QElapsedTimer clock;
    clock.start();
    sendAll(reader, ask.constData(), ask.size());
    // The echo is counted whole when as many bytes as the request have arrived.
    const double ms = readAnswers({reader}, {ask.size()}, clock).front();
    std::printf("readers   22 x 3 MiB echo requests never read, then an instance asks an 8 MiB "
                "echo and reads: answered whole in %.0f ms (-1: closed or none), %d of the 22 "
                "closed; manager peak %.0f MiB. Before: the instance closed after 1.8 s\n",
        ms, closedCount(hogs), manager.peakMb());
    ::close(reader);
    for (int fd : hogs)
        ::close(fd);
}

// Nine connections each write an 8 MiB echo request, one after the other, then all are read
// together. A sendAll that waits for the manager to read delays the next write, and the shared
// clock includes that delay.
void loaders(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("loaders: the manager did not start\n");
        return;
    }
    const QByteArray ask = frame(1, 1, 0, QByteArray(8 * Mib - 16, 'l'));
    std::vector<int> fds;
    for (int i = 0; i < 9; ++i)
        fds.push_back(connectTo(manager.socket()));
    QElapsedTimer clock;
    clock.start();
    for (int fd : fds)
        sendAll(fd, ask.constData(), ask.size());
    const std::vector<double> ms =
        readAnswers(fds, std::vector<qint64>(fds.size(), ask.size()), clock);
    int closed = 0;
    double slowest = 0;
    for (double one : ms) {
        // A -1 means closed or not answered within readAnswers' wait. It is counted here and never
        // raises slowest.
        closed += one < 0 ? 1 : 0;
        slowest = qMax(slowest, one);
    }
    std::printf("loaders   9 instances ask an 8 MiB echo at once and read: all answered within "
                "%.0f ms, %d closed; manager peak %.0f MiB (unsent cap 65 MiB). Before: the 9th "
                "closed at 14.4 s, the others 16 to 18.6 s\n",
        slowest, closed, manager.peakMb());
    for (int fd : fds)
        ::close(fd);
}

void queue(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("queue: the manager did not start\n");
        return;
    }
    // Each stalled frame is 1 KiB long and announces 64 MiB, as in stalled().
    const QByteArray head = frame(3, 6, 0, QByteArray(1024 - 16, 's'), 64u * Mib);
    std::vector<int> stalled;
    const auto refill = [&] {
        // Each turn, every stalled client the manager closed is replaced by a new one that sends
        // the same head. The manager therefore always faces 30 stalled sessions. A failed
        // reconnect leaves -1, which reads as closed, so it is retried on the next turn.
        for (int &fd : stalled) {
            if (closedByPeer(fd)) {
                ::close(fd);
                fd = connectTo(manager.socket());
                sendAll(fd, head.constData(), head.size());
            }
        }
    };
    for (int i = 0; i < 30; ++i) {
        stalled.push_back(connectTo(manager.socket()));
        sendAll(stalled.back(), head.constData(), head.size());
    }
    const int asker = connectTo(manager.socket());
    // QueryAccountBound with a 5 MiB name: answered "false" once taken.
    const QByteArray ask = frame(3, 8, 0, QByteArray(5 * Mib - 16, 'q'));
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    QByteArray answer;
    double ms = -1;
    // The 5 MiB request is written without blocking, interleaved with reading, so the refill loop
    // keeps running. The wait gives up after 150 s.
    while (ms < 0 && clock.elapsed() < 150000) {
        refill();
        // POLLOUT is asked for only while bytes remain unsent, so poll does not return at once on
        // every turn after the request is out.
        pollfd p{asker, short(POLLIN | (sent < ask.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if ((p.revents & POLLOUT) && sent < ask.size()) {
            const ssize_t n = ::send(asker, ask.constData() + sent, size_t(ask.size() - sent),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            sent += qMax<ssize_t>(n, 0);
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            char bytes[4096];
            const ssize_t n = ::recv(asker, bytes, sizeof(bytes), MSG_DONTWAIT);
            // A close or error ends the loop with ms still -1.
            if (n <= 0)
                break;
            answer.append(bytes, int(n));
            // The first whole frame of any type counts as the answer, judged by its length header.
            if (answer.size() >= 16
                && quint32(answer.size()) >= qFromLittleEndian<quint32>(answer.constData()))
                ms = clock.nsecsElapsed() / 1e6;
        }
    }
    std::printf("queue     30 clients announce 64 MiB frames and stall, replaced when closed: "
                "a 5 MiB frame answered after %.0f ms (-1: none within 150 s). Before: none "
                "within 150 s\n",
        ms);
    ::close(asker);
    for (int fd : stalled)
        ::close(fd);
}

// Each of the given number of clients sends a 64 MiB echo and reads it back, all at once.
// Meanwhile a separate connection sends a settings request, waits for its answer, and sends the
// next. The longest such round trip is the figure. The run ends when every echo is whole or after
// 120 s.
void large(const QString &program, int clients)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!manager.isUp()) {
        std::printf("large: the manager did not start\n");
        return;
    }
    const QByteArray echo = frame(1, 1, 0, QByteArray(64 * Mib - 16, 'L'));
    std::vector<int> fds;
    std::vector<qint64> sent(size_t(clients), 0);
    std::vector<qint64> got(size_t(clients), 0);
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(manager.socket()));
    // This connection only times the settings requests, so its answers never mix with echo bytes.
    const int pinger = connectTo(manager.socket());
    const QByteArray ping = frame(3, 3, 0, QByteArray());
    QElapsedTimer clock;
    clock.start();
    double longest = 0;
    int pings = 0;
    QElapsedTimer asked;
    ::send(pinger, ping.constData(), size_t(ping.size()), MSG_NOSIGNAL);
    asked.start();
    QByteArray answer;
    qint64 done = 0;
    while (done < clients && clock.elapsed() < 6 * AnswerWait) {
        std::vector<pollfd> polls;
        for (int i = 0; i < clients; ++i)
            polls.push_back(
                {fds[size_t(i)], short(POLLIN | (sent[size_t(i)] < echo.size() ? POLLOUT : 0)), 0});
        polls.push_back({pinger, POLLIN, 0});
        if (::poll(polls.data(), nfds_t(polls.size()), 100) <= 0)
            continue;
        for (int i = 0; i < clients; ++i) {
            const size_t k = size_t(i);
            if ((polls[k].revents & POLLOUT) && sent[k] < echo.size()) {
                const ssize_t n = ::send(fds[k], echo.constData() + sent[k],
                    size_t(echo.size() - sent[k]), MSG_NOSIGNAL | MSG_DONTWAIT);
                sent[k] += qMax<ssize_t>(n, 0);
            }
            if (polls[k].revents & POLLIN) {
                char bytes[65536];
                const ssize_t n = ::recv(fds[k], bytes, sizeof(bytes), MSG_DONTWAIT);
                if (n > 0) {
                    got[k] += n;
                    // Each client is counted once, when its byte count reaches exactly the frame's
                    // size.
                    if (got[k] == echo.size())
                        ++done;
                }
            }
        }
        if (polls.back().revents & POLLIN) {
            char bytes[4096];
            const ssize_t n = ::recv(pinger, bytes, sizeof(bytes), MSG_DONTWAIT);
            if (n > 0)
                answer.append(bytes, int(n));
            // An answer is whole once the buffer holds as many bytes as its length header says.
            // Its round trip is recorded and the next request goes out at once.
            if (answer.size() >= 16
                && quint32(answer.size()) >= qFromLittleEndian<quint32>(answer.constData())) {
                answer.clear();
                longest = qMax(longest, asked.nsecsElapsed() / 1e6);
                ++pings;
                ::send(pinger, ping.constData(), size_t(ping.size()), MSG_NOSIGNAL);
                asked.restart();
            }
        }
    }
    // The request still unanswered when the loop ends counts too, so an answer held back to the
    // end is not lost.
    longest = qMax(longest, asked.nsecsElapsed() / 1e6);
    std::printf("large     %d instance(s) send a 64 MiB echo and read it (%lld of %d whole, in "
                "%.1f s): another instance's %d settings requests each answered within %.1f ms "
                "(aim: 50 ms); manager peak %.0f MiB. Before: 2.1 to 2.9 s for one, 9.7 s "
                "during 12\n",
        clients, done, clients, clock.elapsed() / 1000.0, pings, longest, manager.peakMb());
    ::close(pinger);
    for (int fd : fds)
        ::close(fd);
}

// Starts the manager for a row, or says it did not start.
bool started(const Manager &manager, const char *row)
{
    if (!manager.isUp())
        std::printf("%s: the manager did not start\n", row);
    return manager.isUp();
}

// The anchor binds an account with a five-byte name. 127 more clients each make one accounts
// request and then stay connected without sending. A new instance retries about every 200 ms for
// up to 60 s, and then the anchor asks again on its own connection.
void quiet(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "quiet"))
        return;
    const QByteArray bind = frame(3, 7, 0, "alice");
    sendAll(manager.anchor(), bind.constData(), bind.size());
    std::vector<int> clients;
    for (int i = 0; i < 127; ++i) {
        const int fd = connectTo(manager.socket());
        // Each client waits for its answer, up to 20 s, before the next connects, so every held
        // session has made exactly one exchange.
        Manager::askAccountsOn(fd);
        clients.push_back(fd);
    }
    QElapsedTimer clock;
    clock.start();
    double served = -1;
    int tries = 0;
    while (served < 0 && clock.elapsed() < 3 * AnswerWait) {
        ++tries;
        if (manager.askAccounts() >= 0) {
            // Measured in seconds here, unlike the other rows' millisecond figures.
            served = clock.elapsed() / 1000.0;
        } else {
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    // The bind's answer may still be unread on the anchor. answerMs skips frames of other types,
    // so it does not disturb this timing.
    const double first = Manager::askAccountsOn(manager.anchor());
    int closed = 0;
    for (int fd : clients)
        closed += closedByPeer(fd) ? 1 : 0;
    std::printf("quiet     127 one-frame sessions held beside the first instance (slots: 128): a "
                "new instance served after %.1f s (%d tries; -1: not within %d s), %d quiet "
                "sessions closed; the first instance %s (%.1f ms). Silence that gives up a "
                "slot: 30 s; aim: within 60 s, the first still served. Before: the first "
                "instance closed\n",
        served, tries, 3 * AnswerWait / 1000, closed, first >= 0 ? "answered" : "not answered",
        first);
    for (int fd : clients)
        ::close(fd);
}

// One connection saves settings holding a 16 MiB element, then times 20 settings requests on the
// same connection. Eight more clients then bind 64 MiB account names, and the manager's resident
// memory is compared with its idle figure.
void fields(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "fields"))
        return;
    const double idle = manager.rssMb();
    const int saver = connectTo(manager.socket());
    const QByteArray save = frame(3, 4, 0,
        "<globalsettings><shortcut><snap_shot>" + QByteArray(16 * Mib, 'F')
            + "</snap_shot></shortcut></globalsettings>");
    sendAll(saver, save.constData(), save.size());
    // Waiting for idle first keeps the settings requests from queueing behind the large save.
    manager.waitIdle();
    double longest = 0;
    const QByteArray ask = frame(3, 3, 0, QByteArray());
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        sendAll(saver, ask.constData(), ask.size());
        // Frames other than settings answers, such as any reply to the save, are skipped on this
        // fd.
        longest = qMax(longest, answerMs(saver, 3, 3, clock));
    }
    std::vector<int> binders;
    // The payload is 64 MiB less the header, so each bind frame is exactly 64 MiB.
    const QByteArray bind = frame(3, 7, 0, QByteArray(64 * Mib - 16, 'n'));
    for (int i = 0; i < 8; ++i) {
        const int fd = connectTo(manager.socket());
        sendAll(fd, bind.constData(), bind.size());
        binders.push_back(fd);
    }
    manager.waitIdle();
    std::printf("fields    after a save with a 16 MiB hotkey, 20 settings requests each answered "
                "within %.1f ms (aim: 100 ms); 8 bindings of 64 MiB names: manager %.0f -> %.0f "
                "MiB resident (aim: under 300 MiB above idle). Before: 470 to 720 ms a request, "
                "+1025 MiB\n",
        longest, idle, manager.rssMb());
    ::close(saver);
    for (int fd : binders)
        ::close(fd);
}

void burst(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "burst"))
        return;
    const int busy = connectTo(manager.socket());
    const int other = connectTo(manager.socket());
    QByteArray frames;
    // 4096 empty frames of 16 bytes each make 65536 bytes, written with one sendAll. Each frame
    // carries its index as value.
    for (int i = 0; i < 4096; ++i)
        frames += frame(1, 1, i, QByteArray());
    sendAll(busy, frames.constData(), frames.size());
    // The question goes out right after the burst, so it lands while the manager is working
    // through it.
    const double answer = Manager::askAccountsOn(other);
    std::printf("burst     4096 hotkey registrations in one 64 KiB write (offscreen: no display "
                "to register with): another instance answered in %.1f ms. Frames a turn: 64. "
                "Before, under a display: 450 to 920 ms\n",
        answer);
    ::close(busy);
    ::close(other);
}

void storm(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "storm"))
        return;
    int made = 0;
    // Connects and closes 10,000 times as fast as the loop runs. made counts the connects that
    // succeeded.
    for (int i = 0; i < 10000; ++i) {
        const int fd = connectTo(manager.socket());
        made += fd >= 0 ? 1 : 0;
        ::close(fd);
    }
    // One question from a new connection, asked straight after the last close.
    const double answer = manager.askAccounts();
    std::printf("storm     %d connections made and closed at once: an instance connecting "
                "next answered in %.1f ms (-1: closed). Before: turned away while the closed "
                "ones held the slots\n",
        made, answer);
}

void reports(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "reports"))
        return;
    const int other = connectTo(manager.socket());
    // 240000 four-byte elements make 960000 bytes. The version report frame is 16 + 3 + 960000 + 4
    // = 960023 bytes, and the settings frame is 16 + 16 + 960000 + 17 = 960049.
    const QByteArray elements = QByteArray("<x/>").repeated(240000);
    const QByteArray texts[] = {frame(3, 2, 2, "<v>" + elements + "</v>"),
        frame(3, 4, 0, "<globalsettings>" + elements + "</globalsettings>")};
    const char *names[] = {"a version report", "a settings text"};
    for (int i = 0; i < 2; ++i) {
        const int fd = connectTo(manager.socket());
        // Read before sending and again after waitIdle, so the difference covers all the manager's
        // work on the text and the question, plus anything else it did meanwhile.
        const double cpuBefore = manager.cpuMs();
        sendAll(fd, texts[i].constData(), texts[i].size());
        const double answer = Manager::askAccountsOn(other);
        manager.waitIdle();
        std::printf("reports   %s of %d bytes: another instance answered in %.1f ms; the "
                    "manager used %.0f ms of processor time for it. Aim: under 50 ms. Before: "
                    "150 to 240 ms\n",
            names[i], texts[i].size(), answer, manager.cpuMs() - cpuBefore);
        ::close(fd);
    }
    ::close(other);
}

// Counts the settings file's writes in a folder: each write replaces the
// file by a rename.
class SettingsWrites
{
public:
    // The folder is created first so the watch exists before the manager writes there. Only
    // IN_MOVED_TO is watched, so renames into the folder count and direct writes do not. If
    // inotify fails, m_fd is -1, reads fail, and count() stays 0.
    explicit SettingsWrites(const QString &folder)
    {
        QDir().mkpath(folder);
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~SettingsWrites() { ::close(m_fd); }
    int count()
    {
        char events[64 * 1024];
        // Reads without blocking until no events are left. Each record is an inotify_event header
        // plus len bytes of padded name, so at advances by both.
        for (ssize_t got; (got = ::read(m_fd, events, sizeof(events))) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                // Only renames to exactly this name count. The total accumulates across calls.
                if (qstrcmp(event->name, "globalsettings.xml") == 0)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
};

void saves(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "saves"))
        return;
    // The watch is set before any save is sent, so no rename is missed.
    SettingsWrites writes(root.path() + QStringLiteral("/data/Velto/Velto"));
    const int saver = connectTo(manager.socket());
    const int other = connectTo(manager.socket());
    QByteArray frames;
    for (int i = 0; i < 4096; ++i)
        frames += frame(3, 4, 0,
            "<globalsettings><auto_signin_account>user" + QByteArray::number(i)
                + "</auto_signin_account></globalsettings>");
    const double cpuBefore = manager.cpuMs();
    sendAll(saver, frames.constData(), frames.size());
    // Asked straight after the write, while the manager works through the 4096 saves.
    const double answer = Manager::askAccountsOn(other);
    manager.waitIdle();
    std::printf("saves     4096 settings saves of %d bytes in all, in one write: another instance "
                "answered in %.1f ms; the file written %d times; %.0f ms of the manager's "
                "processor time. Saves of one turn written once, 64 frames a turn. Before: "
                "seconds of the main thread, a disk write each\n",
        int(frames.size()), answer, writes.count(), manager.cpuMs() - cpuBefore);
    ::close(saver);
    ::close(other);
}

void versions(const QString &program)
{
    QTemporaryDir root;
    Manager manager(program, root.path());
    if (!started(manager, "versions"))
        return;
    // One version report frame with a fixed body. It is repeated 4096 times into a single buffer
    // and written at once.
    const QByteArray report = frame(3, 2, 2,
        "<v><release_dt>2026_12_01_10_30_00</release_dt><strversion>1.0.100</strversion>"
        "<installer_file>i.exe</installer_file><patch_file>p.zip</patch_file>"
        "<reversion>100</reversion><minupdatereversion>90</minupdatereversion></v>");
    const QByteArray reports = report.repeated(4096);
    const int unasked = connectTo(manager.socket());
    const int other = connectTo(manager.socket());
    const char *senders[] = {"the first instance (asked once)", "a client nobody asked"};
    // The anchor is the instance the manager asks for its build, so it goes first. A client that
    // was never asked follows.
    const int fds[] = {manager.anchor(), unasked};
    for (int i = 0; i < 2; ++i) {
        const double cpuBefore = manager.cpuMs();
        sendAll(fds[i], reports.constData(), reports.size());
        const double answer = Manager::askAccountsOn(other);
        // Waiting for idle before the next sender keeps the two CPU figures apart.
        manager.waitIdle();
        std::printf("versions  4096 version reports in one write from %s: another instance "
                    "answered in %.1f ms; %.0f ms of the manager's processor time. Only the "
                    "answer to the question taken. Before: another instance held 4.7 s\n",
            senders[i], answer, manager.cpuMs() - cpuBefore);
    }
    ::close(unasked);
    ::close(other);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With no argument, the program is expected beside the bench's own executable.
    const QString program = argc > 1
        ? QString::fromLocal8Bit(argv[1])
        : QCoreApplication::applicationDirPath() + QStringLiteral("/velto");
    if (!QFileInfo::exists(program)) {
        std::printf("no manager program at %s\n", qPrintable(program));
        return 1;
    }
    // Rows are named only after the program path, so choosing rows requires giving the path first.
    // No names means every row runs.
    const QStringList chosen = QCoreApplication::arguments().mid(2);
    const auto wanted = [&chosen](const char *row) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(row));
    };
    // Printed before and after the rows, so a shared machine's load can be set beside the figures.
    std::printf("load average %s\n", bench::loadAverage().constData());
    if (wanted("replies"))
        replies(program);
    if (wanted("stalled"))
        stalled(program);
    if (wanted("peer"))
        peer(program);
    if (wanted("readers"))
        readers(program);
    if (wanted("loaders"))
        loaders(program);
    if (wanted("queue"))
        queue(program);
    if (wanted("large")) {
        // large runs twice, with one client and with twelve, each time against a new manager.
        large(program, 1);
        large(program, 12);
    }
    // The remaining rows run in this order from a table of name and function. A name given on the
    // command line that matches no row is ignored.
    for (const auto &row :
        {std::make_pair("quiet", &quiet), {"fields", &fields}, {"burst", &burst}, {"storm", &storm},
            {"reports", &reports}, {"saves", &saves}, {"versions", &versions}}) {
        if (wanted(row.first))
            row.second(program);
    }
    std::printf("load average %s\n", bench::loadAverage().constData());
    return 0;
}
