#include "localserver.h"

#include "locallistener.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <utility>

namespace {

// Small frames are read in pieces of this size; a large one up to its end.
constexpr qint64 ReadChunk = 4096;

} // namespace

LocalServer::LocalServer(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_listener(new LocalListener(serverName, MaxSessions, this))
{
    qRegisterMetaType<LocalCommMessage>("LocalCommMessage");
    connect(m_listener, &LocalListener::newConnection, this, &LocalServer::onNewConnection);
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

qint64 LocalServer::bufferedInput() const
{
    qint64 total = 0;
    for (const Input &input : m_inputs)
        total += input.buffer.size();
    return total;
}

qint64 LocalServer::unsentOutput() const
{
    qint64 total = 0;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        total += it.key()->bytesToWrite();
    return total;
}

bool LocalServer::sendToSession(const QString &sessionId, const LocalCommMessage &msg, int timeout)
{
    QLocalSocket *socket = m_sessions.key(sessionId, nullptr);
    if (!socket)
        return false;
    writeFrame(socket, msg.toByteArray(), timeout);
    return true;
}

bool LocalServer::sendToFirst(int n, const LocalCommMessage &msg, int timeout)
{
    if (n < 1)
        return false;
    n = qMin(n, m_count);
    const QByteArray frame = msg.toByteArray();
    // Copied: a blocking write, or a session closed for its unsent replies,
    // may let a session go away underneath.
    const QStringList first = m_sessionIds.mid(0, n);
    for (const QString &id : first) {
        if (QLocalSocket *socket = m_sessions.key(id, nullptr))
            writeFrame(socket, frame, timeout);
    }
    return true;
}

bool LocalServer::broadcast(const LocalCommMessage &msg, int timeout)
{
    if (m_count == 0)
        return true;
    const QByteArray frame = msg.toByteArray();
    const QList<QLocalSocket *> sockets = m_sessions.keys();
    for (QLocalSocket *socket : sockets) {
        if (m_sessions.contains(socket))
            writeFrame(socket, frame, timeout);
    }
    return true;
}

void LocalServer::writeFrame(QLocalSocket *socket, const QByteArray &frame, int timeout)
{
    if (!makeRoomForOutput(socket, frame.size()))
        return;
    socket->write(frame);
    if (timeout > 0)
        socket->waitForBytesWritten(timeout);
}

// Keeps the unsent replies of all sessions within the cap by closing the
// sessions that hold the most, largest first; false when that is the
// session about to be written to.
bool LocalServer::makeRoomForOutput(QLocalSocket *socket, qint64 bytes)
{
    qint64 total = unsentOutput();
    while (total + bytes > m_maxUnsentOutput) {
        QLocalSocket *largest = socket;
        qint64 most = socket->bytesToWrite() + bytes;
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
            if (it.key()->bytesToWrite() > most) {
                largest = it.key();
                most = largest->bytesToWrite();
            }
        }
        total -= largest->bytesToWrite();
        dropSession(largest,
            QStringLiteral("replies of %1 bytes wait unsent while all sessions together may hold "
                           "%2")
                .arg(most)
                .arg(m_maxUnsentOutput));
        if (largest == socket)
            return false;
    }
    return true;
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
    Input input;
    input.deadline = new QTimer(socket);
    input.deadline->setSingleShot(true);
    connect(input.deadline, &QTimer::timeout, this, [this, socket] { deadlinePassed(socket); });
    m_inputs.insert(socket, input);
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
    if (it == m_inputs.end() || !it->waitingForOutput || socket->bytesToWrite() > MaxPendingOutput)
        return;
    it->waitingForOutput = false;
    resumeSession(socket);
}

// From the event loop: a resume may come from inside a blocking write.
void LocalServer::resumeSession(QLocalSocket *socket)
{
    QTimer::singleShot(0, socket, [this, socket] { readSession(socket); });
}

void LocalServer::roomFreed(qint64 bytes)
{
    m_reservedInput -= bytes;
    for (auto it = m_inputs.begin(); it != m_inputs.end(); ++it) {
        if (it->waitingForRoom) {
            it->waitingForRoom = false;
            resumeSession(it.key());
        }
    }
}

void LocalServer::readSession(QLocalSocket *session)
{
    QPointer<QLocalSocket> socket = session;
    if (!socket || !m_sessions.contains(socket))
        return;
    readFrames(socket);
    if (socket && m_sessions.contains(socket))
        updateDeadline(socket);
}

void LocalServer::readFrames(QLocalSocket *session)
{
    QPointer<QLocalSocket> socket = session;
    const QString id = m_sessions.value(socket);
    for (;;) {
        Input *input = &m_inputs[socket];
        if (socket->bytesToWrite() > MaxPendingOutput) {
            input->waitingForOutput = true;
            return;
        }
        qint64 want = ReadChunk - input->buffer.size();
        if (input->buffer.size() >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(input->buffer.constData());
            if (length < quint32(LocalCommMessage::HeaderSize) || length > MaxFrameSize) {
                dropSession(socket, QStringLiteral("frame length %1 out of range").arg(length));
                return;
            }
            if (length <= quint32(input->buffer.size())) {
                LocalCommMessage msg;
                if (length == quint32(input->buffer.size())) {
                    msg.fromByteArray(std::exchange(input->buffer, QByteArray()));
                } else {
                    msg.fromByteArray(input->buffer.left(int(length)));
                    input->buffer.remove(0, int(length));
                    // A large frame's room is not kept for the small ones after it.
                    if (input->buffer.capacity() > 2 * ReadChunk)
                        input->buffer.squeeze();
                }
                ++input->frames;
                input->deadline->stop();
                const qint64 reserved = input->reserved;
                input->reserved = 0;
                if (reserved > 0)
                    roomFreed(reserved);
                emit messageReceived(id, msg);
                if (!socket || !m_sessions.contains(socket))
                    return;
                continue;
            }
            if (input->reserved == 0 && length > UncountedFrameSize) {
                if (m_reservedInput + length > m_maxBufferedInput) {
                    input->waitingForRoom = true;
                    return;
                }
                input->reserved = length;
                m_reservedInput += length;
                // Grown step by step, the buffer would end up to twice the frame.
                input->buffer.reserve(int(length));
            }
            // The rest of the frame under way.
            want = qMin(qint64(length) - input->buffer.size(), SocketReadBuffer);
        }
        const int old = input->buffer.size();
        input->buffer.resize(old + int(want));
        const qint64 got = socket->read(input->buffer.data() + old, want);
        input->buffer.resize(old + int(qMax<qint64>(got, 0)));
        if (got <= 0)
            return;
    }
}

// The deadline runs while the session owes a frame and is being read; a
// session held back by the caps is not timed, as the wait is not its doing.
void LocalServer::updateDeadline(QLocalSocket *socket)
{
    Input &input = m_inputs[socket];
    const bool owing = input.frames == 0 || !input.buffer.isEmpty();
    if (!owing || input.waitingForRoom || input.waitingForOutput)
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
    const Input &input = m_inputs[socket];
    if (input.frames != before || input.waitingForRoom || input.waitingForOutput)
        return;
    dropSession(socket,
        input.frames == 0 && input.buffer.isEmpty()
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
    const Input input = m_inputs.take(socket);
    input.deadline->stop();
    const qint64 reserved = input.reserved;
    --m_count;
    if (reserved > 0)
        roomFreed(reserved);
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
    m_reservedInput = 0;
    m_count = 0;
    for (QLocalSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}
