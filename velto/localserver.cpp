#include "localserver.h"

#include "locallistener.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <poll.h>
#include <sys/ioctl.h>
#include <utility>
#include <vector>

namespace {

// Ordinary frames are read in pieces of this size at most; a large one up to
// Qt's buffer at a time.
constexpr int ReadChunk = 4096;
// What one turn of the event loop reads of a session, and what one session's
// socket is handed of its replies at a time: a large frame passes in slices,
// between which the other sessions are served.
constexpr qint64 ReadBudget = 1024 * 1024;
constexpr qint64 WriteSlice = 256 * 1024;
// Each frame taken costs at least this much of the budget, whatever its
// size: a small frame brings work of its own (a hotkey registration under a
// display takes a fifth of a millisecond), so one turn takes 64 at most.
constexpr qint64 FrameCost = ReadBudget / 64;

} // namespace

quint32 LocalServer::Session::announcedLength() const
{
    return qFromLittleEndian<quint32>(header);
}

LocalServer::LocalServer(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_listener(new LocalListener(serverName, MaxSessions, this))
    , m_stallCheck(new QTimer(this))
{
    qRegisterMetaType<LocalCommMessage>("LocalCommMessage");
    m_clock.start();
    connect(m_listener, &LocalListener::newConnection, this, &LocalServer::onNewConnection);
    m_listener->setSlotReclaimer([this] { return reclaimIdleSlot(); });
    m_stallCheck->setInterval(qMax(1, m_stallTimeout / 4));
    connect(m_stallCheck, &QTimer::timeout, this, &LocalServer::closeStalledSessions);
}

LocalServer::~LocalServer()
{
    closeAllSessions();
    m_listener->close();
}

bool LocalServer::listen()
{
    return m_listener->listen();
}

QString LocalServer::fullServerName() const
{
    return m_listener->fullServerName();
}

int LocalServer::sessionCount() const
{
    return m_count;
}

int LocalServer::maxSessions() const
{
    return m_listener->maxConnections();
}

void LocalServer::setMaxSessions(int sessions)
{
    m_listener->setMaxConnections(sessions);
}

void LocalServer::setStallTimeout(int milliseconds)
{
    m_stallTimeout = milliseconds;
    m_stallCheck->setInterval(qMax(1, milliseconds / 4));
}

qint64 LocalServer::bufferedInput() const
{
    qint64 total = 0;
    for (const Session &session : m_inputs)
        total += session.headerFill + session.payloadFill;
    return total;
}

qint64 LocalServer::pendingOutput(QLocalSocket *socket) const
{
    const auto it = m_inputs.constFind(socket);
    return socket->bytesToWrite() + (it == m_inputs.cend() ? 0 : it->queuedOutput);
}

qint64 LocalServer::unsentOutput() const
{
    qint64 total = 0;
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it)
        total += it.key()->bytesToWrite() + it->queuedOutput;
    return total;
}

void LocalServer::setSessionProven(const QString &sessionId)
{
    if (QLocalSocket *socket = m_sessions.key(sessionId, nullptr))
        m_inputs[socket].proven = true;
}

bool LocalServer::sendToSession(const QString &sessionId, const LocalCommMessage &msg, int timeout)
{
    QLocalSocket *socket = m_sessions.key(sessionId, nullptr);
    if (!socket)
        return false;
    writeFrame(socket, msg.header(), msg.payload(), timeout);
    return true;
}

bool LocalServer::sendToFirst(int n, const LocalCommMessage &msg, int timeout)
{
    if (n < 1)
        return false;
    n = qMin(n, m_count);
    const QByteArray header = msg.header();
    // Copied: a blocking write may let a session go away underneath.
    const QStringList first = m_sessionIds.mid(0, n);
    for (const QString &id : first) {
        if (QLocalSocket *socket = m_sessions.key(id, nullptr))
            writeFrame(socket, header, msg.payload(), timeout);
    }
    return true;
}

bool LocalServer::broadcast(const LocalCommMessage &msg, int timeout)
{
    if (m_count == 0)
        return true;
    const QByteArray header = msg.header();
    const QList<QLocalSocket *> sockets = m_sessions.keys();
    for (QLocalSocket *socket : sockets) {
        if (m_sessions.contains(socket))
            writeFrame(socket, header, msg.payload(), timeout);
    }
    return true;
}

// The payload is shared, not copied, and handed to the socket a slice at a
// time as the session takes it.
void LocalServer::writeFrame(
    QLocalSocket *socket, const QByteArray &header, const QByteArray &payload, int timeout)
{
    Session &session = m_inputs[socket];
    if (pendingOutput(socket) == 0)
        session.lastTaken = m_clock.elapsed();
    session.output.append(header);
    if (!payload.isEmpty())
        session.output.append(payload);
    session.queuedOutput += header.size() + payload.size();
    pumpOutput(socket, session);
    if (timeout > 0)
        socket->waitForBytesWritten(timeout);
}

void LocalServer::pumpOutput(QLocalSocket *socket, Session &session)
{
    while (!session.output.isEmpty() && socket->bytesToWrite() < WriteSlice) {
        const QByteArray &front = session.output.first();
        const qint64 size = qMin(qint64(front.size() - session.outputOffset), WriteSlice);
        const qint64 written = socket->write(front.constData() + session.outputOffset, size);
        if (written <= 0)
            return;
        session.outputOffset += int(written);
        session.queuedOutput -= written;
        if (session.outputOffset == front.size()) {
            session.output.removeFirst();
            session.outputOffset = 0;
        }
    }
}

void LocalServer::onNewConnection(QLocalSocket *socket)
{
    socket->setReadBufferSize(SocketReadBuffer);
    connect(socket, &QLocalSocket::disconnected, this, &LocalServer::onDisconnected);
    connect(socket, &QLocalSocket::readyRead, this, &LocalServer::onReadyRead);
    connect(socket, &QLocalSocket::bytesWritten, this, &LocalServer::onBytesWritten);
    ++m_count;
    const QString id = QUuid::createUuid().toString();
    m_sessions.insert(socket, id);
    m_sessionIds.append(id);
    Session session;
    session.lastInput = session.lastTaken = m_clock.elapsed();
    session.deadline = new QTimer(socket);
    session.deadline->setSingleShot(true);
    connect(session.deadline, &QTimer::timeout, this, [this, socket] { deadlinePassed(socket); });
    m_inputs.insert(socket, session);
    updateDeadline(socket);
    emit newSessionConnected(id);
}

void LocalServer::onReadyRead()
{
    readSession(qobject_cast<QLocalSocket *>(sender()));
}

void LocalServer::onBytesWritten()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    auto it = m_inputs.find(socket);
    if (it == m_inputs.end())
        return;
    it->lastTaken = m_clock.elapsed();
    pumpOutput(socket, *it);
    if (it->waitingForOutput && pendingOutput(socket) <= MaxPendingOutput) {
        it->waitingForOutput = false;
        resumeSession(socket);
    }
    if (!m_outputQueue.isEmpty())
        scheduleQueues();
}

// From the event loop: a resume may come from inside a blocking write or
// from inside the session's own reading.
void LocalServer::resumeSession(QLocalSocket *socket)
{
    QTimer::singleShot(0, socket, [this, socket] { readSession(socket); });
}

void LocalServer::scheduleQueues()
{
    if (m_queuesScheduled)
        return;
    m_queuesScheduled = true;
    QTimer::singleShot(0, this, &LocalServer::serveQueues);
}

// Room goes to the waiting sessions strictly in the order they came: a frame
// that does not fit yet holds back the ones behind it, so that a stream of
// smaller frames cannot starve it.
void LocalServer::serveQueues()
{
    m_queuesScheduled = false;
    QList<QLocalSocket *> granted;
    while (!m_inputQueue.isEmpty()) {
        QLocalSocket *head = m_inputQueue.first();
        Session &session = m_inputs[head];
        const qint64 length = session.announcedLength();
        if (m_reservedInput + length > m_maxBufferedInput)
            break;
        m_inputQueue.removeFirst();
        session.reserved = length;
        m_reservedInput += length;
        granted.append(head);
    }
    for (QLocalSocket *socket : granted)
        readSession(socket);
    // Each turn takes the head's requests until the replies fill the cap
    // again; the head then goes to the back of the line.
    while (!m_outputQueue.isEmpty() && unsentOutput() < m_maxUnsentOutput) {
        QLocalSocket *head = m_outputQueue.first();
        readSession(head);
        // Still first without a request waiting: it had none to take.
        if (!m_outputQueue.isEmpty() && m_outputQueue.first() == head
            && !m_inputs.value(head).frameUnderWay())
            m_outputQueue.removeFirst();
    }
    if (m_inputQueue.isEmpty() && m_outputQueue.isEmpty())
        m_stallCheck->stop();
}

// While sessions wait for room, those holding it without moving give it up:
// replies none are taken of, largest first, while the replies fill the cap,
// and frames none are brought of, largest first, while the head of the
// line's frame does not fit.
void LocalServer::closeStalledSessions()
{
    const qint64 now = m_clock.elapsed();
    // A check that comes late was held up by this process itself, which also
    // kept the sessions from being served: they are not judged on it.
    const bool late = now - m_lastStallCheck > 2 * m_stallCheck->interval() + 100;
    m_lastStallCheck = now;
    if (late)
        return;
    // held gives what a session holds and how long it has not moved.
    const auto mostStalled = [this, now](auto held) {
        QLocalSocket *most = nullptr;
        QPair<qint64, qint64> largest(0, 0);
        for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
            const QPair<qint64, qint64> bytesAndStill = held(it.key(), *it, now);
            if (bytesAndStill.second >= m_stallTimeout && bytesAndStill.first > 0
                && bytesAndStill > largest) {
                largest = bytesAndStill;
                most = it.key();
            }
        }
        return most;
    };
    while (!m_outputQueue.isEmpty() && unsentOutput() >= m_maxUnsentOutput) {
        QLocalSocket *socket =
            mostStalled([this](QLocalSocket *candidate, const Session &session, qint64 at) {
                return qMakePair(pendingOutput(candidate), at - session.lastTaken);
            });
        if (!socket)
            break;
        dropSession(socket,
            QStringLiteral("none of its %1 bytes of replies taken for %2 ms while others wait "
                           "for room")
                .arg(pendingOutput(socket))
                .arg(m_stallTimeout));
    }
    while (!m_inputQueue.isEmpty()
        && m_reservedInput + m_inputs[m_inputQueue.first()].announcedLength()
            > m_maxBufferedInput) {
        QLocalSocket *socket = mostStalled([](QLocalSocket *, const Session &session, qint64 at) {
            return qMakePair(session.reserved, at - session.lastInput);
        });
        if (!socket)
            break;
        dropSession(socket,
            QStringLiteral("nothing of its frame of %1 bytes came for %2 ms while others wait "
                           "for room")
                .arg(m_inputs[socket].announcedLength())
                .arg(m_stallTimeout));
    }
    scheduleQueues();
}

// At the session cap: sessions whose peer has gone make way first. Else
// the session silent longest among those that have not proven themselves
// an instance, when it has been silent past the frame time-out and is not
// held back by a cap; a proven instance never makes way for a newcomer.
bool LocalServer::reclaimIdleSlot()
{
    if (reclaimDeadSlots())
        return true;
    const qint64 now = m_clock.elapsed();
    QLocalSocket *idlest = nullptr;
    qint64 longest = m_frameTimeout - 1;
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
        const bool held = it->waitingForOutput || m_inputQueue.contains(it.key())
            || m_outputQueue.contains(it.key());
        if (!it->proven && !held && now - it->lastInput > longest) {
            longest = now - it->lastInput;
            idlest = it.key();
        }
    }
    if (!idlest)
        return false;
    dropSession(
        idlest, QStringLiteral("silent for %1 ms while a new session needs its slot").arg(longest));
    // Its slot counts as free only once the socket is gone.
    delete idlest;
    return true;
}

// Connections made and closed at once come many to one turn of the event
// loop, before it notices any close: without this they would take every
// slot and the instances connecting among them would be turned away. A
// session whose peer has closed both ways (one that only stopped writing
// may still read its replies), with nothing it sent left to read, has
// ended; it goes as a disconnection does, without a warning.
bool LocalServer::reclaimDeadSlots()
{
    std::vector<pollfd> polled;
    polled.reserve(size_t(m_inputs.size()));
    QList<QLocalSocket *> sockets;
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
        if (it.key()->bytesAvailable() > 0)
            continue;
        polled.push_back({int(it.key()->socketDescriptor()), POLLIN, 0});
        sockets.append(it.key());
    }
    if (polled.empty() || ::poll(polled.data(), nfds_t(polled.size()), 0) <= 0)
        return false;
    bool freed = false;
    for (size_t i = 0; i < polled.size(); ++i) {
        int unread = 0;
        if (!(polled[i].revents & POLLHUP) || ::ioctl(polled[i].fd, FIONREAD, &unread) != 0
            || unread > 0)
            continue;
        QLocalSocket *socket = sockets.at(int(i));
        const QString id = forgetSession(socket);
        socket->disconnect(this);
        delete socket;
        emit sessionDisconnected(id);
        freed = true;
    }
    return freed;
}

void LocalServer::readSession(QLocalSocket *session)
{
    if (!session || !m_sessions.contains(session))
        return;
    QPointer<QLocalSocket> socket = session;
    readFrames(socket);
    if (socket && m_sessions.contains(socket))
        updateDeadline(socket);
}

// A request is taken only in its turn, while the replies of all sessions
// together leave room for its answer. A small request of a session that
// holds no replies of its own takes its turn at once while they stay below
// twice the cap: otherwise a question whose answer is a few bytes would wait
// for the large replies of others to drain.
bool LocalServer::mayTakeRequest(QLocalSocket *socket, Session &session)
{
    const qint64 unsent = unsentOutput();
    const bool small = session.announcedLength() <= UncountedFrameSize && pendingOutput(socket) == 0
        && unsent < 2 * m_maxUnsentOutput;
    const bool full = unsent >= m_maxUnsentOutput;
    if (!small && (full || (!m_outputQueue.isEmpty() && m_outputQueue.first() != socket))) {
        if (!m_outputQueue.contains(socket))
            m_outputQueue.append(socket);
        if (!full)
            scheduleQueues();
        if (!m_stallCheck->isActive()) {
            m_lastStallCheck = m_clock.elapsed();
            m_stallCheck->start();
        }
        return false;
    }
    m_outputQueue.removeOne(socket);
    return true;
}

// Room in the input cap for a frame over the uncounted size: taken at once
// when it fits and nobody waits, else the session takes its place in line.
bool LocalServer::takeInputRoom(QLocalSocket *socket, Session &session)
{
    const qint64 length = session.announcedLength();
    if (session.reserved > 0 || length <= UncountedFrameSize)
        return true;
    if (m_inputQueue.isEmpty() && m_reservedInput + length <= m_maxBufferedInput) {
        session.reserved = length;
        m_reservedInput += length;
        return true;
    }
    if (!m_inputQueue.contains(socket))
        m_inputQueue.append(socket);
    if (!m_stallCheck->isActive()) {
        m_lastStallCheck = m_clock.elapsed();
        m_stallCheck->start();
    }
    return false;
}

void LocalServer::readFrames(QLocalSocket *session)
{
    QPointer<QLocalSocket> socket = session;
    qint64 budget = ReadBudget;
    for (;;) {
        Session *input = &m_inputs[socket];
        if (budget <= 0) {
            resumeSession(socket);
            return;
        }
        // A client that asks and never reads would pile up replies without
        // end: its next request waits until they drain.
        if (!input->frameUnderWay() && socket->bytesAvailable() > 0
            && pendingOutput(socket) > MaxPendingOutput) {
            input->waitingForOutput = true;
            m_outputQueue.removeOne(socket);
            return;
        }
        if (input->headerFill < LocalCommMessage::HeaderSize) {
            const qint64 got = socket->read(input->header + input->headerFill,
                LocalCommMessage::HeaderSize - input->headerFill);
            if (got <= 0)
                return;
            input->headerFill += int(got);
            input->lastInput = m_clock.elapsed();
            const quint32 length = input->announcedLength();
            if (input->headerFill >= int(sizeof(length))
                && (length < quint32(LocalCommMessage::HeaderSize) || length > MaxFrameSize)) {
                dropSession(socket, QStringLiteral("frame length %1 out of range").arg(length));
                return;
            }
            if (input->headerFill < LocalCommMessage::HeaderSize)
                continue;
        }
        if (!input->payloadStarted) {
            if (!mayTakeRequest(socket, *input) || !takeInputRoom(socket, *input))
                return;
            input->payload = QByteArray(
                int(input->announcedLength()) - LocalCommMessage::HeaderSize, Qt::Uninitialized);
            input->payloadStarted = true;
        }
        if (input->payloadFill < input->payload.size()) {
            const qint64 want = qMin<qint64>(input->payload.size() - input->payloadFill,
                input->payload.size() > ReadChunk ? SocketReadBuffer : ReadChunk);
            const qint64 got = socket->read(input->payload.data() + input->payloadFill, want);
            if (got <= 0)
                return;
            input->payloadFill += int(got);
            input->lastInput = m_clock.elapsed();
            budget -= got;
            if (input->payloadFill < input->payload.size())
                continue;
        }
        budget -= FrameCost;
        takeFrame(socket, *input);
        if (!socket || !m_sessions.contains(socket))
            return;
    }
}

// Hands the complete frame on; its payload moves into the message.
void LocalServer::takeFrame(QLocalSocket *socket, Session &input)
{
    LocalCommMessage msg;
    msg.setType(qFromLittleEndian<qint32>(input.header + 4));
    msg.setSubType(qFromLittleEndian<qint32>(input.header + 8));
    msg.setValue(qFromLittleEndian<qint32>(input.header + 12));
    msg.setPayload(std::exchange(input.payload, QByteArray()));
    input.headerFill = 0;
    input.payloadFill = 0;
    input.payloadStarted = false;
    ++input.frames;
    input.deadline->stop();
    const qint64 reserved = std::exchange(input.reserved, 0);
    if (reserved > 0) {
        m_reservedInput -= reserved;
        scheduleQueues();
    }
    emit messageReceived(m_sessions.value(socket), msg);
}

// The deadline runs while the session owes a frame and is being read; a
// session held back by the caps is not timed, as the wait is not its doing.
void LocalServer::updateDeadline(QLocalSocket *socket)
{
    Session &input = m_inputs[socket];
    const bool owing = input.frames == 0 || input.frameUnderWay();
    const bool held =
        input.waitingForOutput || m_inputQueue.contains(socket) || m_outputQueue.contains(socket);
    if (!owing || held)
        input.deadline->stop();
    else if (!input.deadline->isActive())
        input.deadline->start(m_frameTimeout);
}

void LocalServer::deadlinePassed(QLocalSocket *socket)
{
    if (!m_sessions.contains(socket))
        return;
    // What arrived while the event loop was busy counts.
    const int before = m_inputs.value(socket).frames;
    readSession(socket);
    if (!m_sessions.contains(socket))
        return;
    const Session &input = m_inputs[socket];
    if (input.frames != before || input.waitingForOutput || m_inputQueue.contains(socket)
        || m_outputQueue.contains(socket))
        return;
    dropSession(socket,
        input.frames == 0 && !input.frameUnderWay()
            ? QStringLiteral("no frame within %1 ms of connecting").arg(m_frameTimeout)
            : QStringLiteral("a frame took longer than %1 ms to arrive").arg(m_frameTimeout));
}

void LocalServer::onDisconnected()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket || !m_sessions.contains(socket))
        return;
    const QString id = forgetSession(socket);
    socket->deleteLater();
    emit sessionDisconnected(id);
}

QString LocalServer::forgetSession(QLocalSocket *socket)
{
    const QString id = m_sessions.take(socket);
    m_sessionIds.removeOne(id);
    const Session input = m_inputs.take(socket);
    input.deadline->stop();
    m_inputQueue.removeOne(socket);
    m_outputQueue.removeOne(socket);
    --m_count;
    m_reservedInput -= input.reserved;
    // Its room, input or output, may be what others wait for.
    if (!m_inputQueue.isEmpty() || !m_outputQueue.isEmpty())
        scheduleQueues();
    return id;
}

void LocalServer::dropSession(QLocalSocket *socket, const QString &reason)
{
    const QString id = forgetSession(socket);
    qWarning(
        "LocalServer::dropSession: %s; closing session %s", qPrintable(reason), qPrintable(id));
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit sessionDisconnected(id);
}

void LocalServer::closeAllSessions()
{
    const QList<QLocalSocket *> sockets = m_sessions.keys();
    m_sessions.clear();
    m_sessionIds.clear();
    m_inputs.clear();
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_reservedInput = 0;
    m_count = 0;
    for (QLocalSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}
