#include "localserver.h"

#include "userlocalsocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Small frames are read in pieces of this size; a large one up to its end.
constexpr qint64 ReadChunk = 4096;
// With the file handles used up and no spare to give, accepting pauses this
// long instead of spinning on a connection it cannot take.
constexpr int AcceptRetryInterval = 1000;

int openSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

LocalServer::LocalServer(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_server(new QLocalServer(this))
    , m_acceptRetry(new QTimer(this))
{
    qRegisterMetaType<LocalCommMessage>("LocalCommMessage");
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(AcceptRetryInterval);
    connect(m_acceptRetry, &QTimer::timeout, this, [this] {
        if (!m_acceptNotifier)
            return;
        m_acceptNotifier->setEnabled(true);
        acceptConnections();
    });
}

LocalServer::~LocalServer()
{
    closeAllSessions();
    stopListening();
}

bool LocalServer::listen()
{
    stopListening();
    if (!UserLocalSocket::listen(m_server, m_serverName))
        return false;
    const int fd = int(m_server->socketDescriptor());
    // QLocalServer's own notifier would race ours for each connection, and
    // its first failed accept would end the listening.
    const QList<QSocketNotifier *> own = m_server->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : own)
        notifier->setEnabled(false);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_spareFd = openSpare();
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &LocalServer::acceptConnections);
    return true;
}

void LocalServer::stopListening()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    m_acceptRetry->stop();
    if (m_spareFd >= 0) {
        ::close(m_spareFd);
        m_spareFd = -1;
    }
    if (m_server->isListening())
        m_server->close();
}

QString LocalServer::fullServerName() const
{
    return m_server->fullServerName();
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
    // Copied: a blocking write may let a session go away underneath.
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
    socket->write(frame);
    if (timeout > 0)
        socket->waitForBytesWritten(timeout);
}

void LocalServer::acceptConnections()
{
    if (!m_acceptNotifier)
        return;
    const int listenFd = int(m_acceptNotifier->socket());
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (m_count >= MaxSessions)
                refuseConnection(fd, "too many sessions");
            else
                serveConnection(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (!m_refusalReported) {
            qWarning("LocalServer::acceptConnections: cannot accept a connection (%s); "
                     "connections are closed until it can",
                std::strerror(error));
            m_refusalReported = true;
        }
        if (error == EMFILE || error == ENFILE) {
            const SpareAccept spared = acceptOverSpare();
            if (spared == SpareAccept::Closed)
                continue;
            if (spared == SpareAccept::NoneWaiting)
                return;
        }
        m_acceptNotifier->setEnabled(false);
        m_acceptRetry->start();
        return;
    }
}

// Out of file handles: the spare makes room for one accept, so that the
// waiting client is closed (and learns it) rather than left in the queue.
// The system reports the lack of handles before it looks for a waiting
// connection, so there may be none.
LocalServer::SpareAccept LocalServer::acceptOverSpare()
{
    if (m_spareFd < 0)
        return SpareAccept::Failed;
    ::close(m_spareFd);
    const int fd = ::accept4(int(m_acceptNotifier->socket()), nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    m_spareFd = openSpare();
    if (fd >= 0)
        return SpareAccept::Closed;
    return error == EAGAIN || error == EWOULDBLOCK ? SpareAccept::NoneWaiting : SpareAccept::Failed;
}

void LocalServer::refuseConnection(int fd, const char *reason)
{
    if (!m_refusalReported) {
        qWarning("LocalServer::acceptConnections: %s; connections are closed until one ends",
            reason);
        m_refusalReported = true;
    }
    ::close(fd);
}

void LocalServer::serveConnection(int fd)
{
    if (!UserLocalSocket::peerIsCurrentUser(fd)) {
        qWarning("LocalServer::acceptConnections: refused a peer of another user");
        ::close(fd);
        return;
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning("LocalServer::acceptConnections: %s", qPrintable(socket->errorString()));
        ::close(fd);
        delete socket;
        return;
    }
    m_refusalReported = false;
    if (m_spareFd < 0)
        m_spareFd = openSpare();
    socket->setReadBufferSize(SocketReadBuffer);
    connect(socket, &QLocalSocket::disconnected, this, &LocalServer::onDisconnected);
    connect(socket, &QLocalSocket::readyRead, this, &LocalServer::onReadyRead);
    connect(socket, &QLocalSocket::bytesWritten, this, &LocalServer::onBytesWritten);
    ++m_count;
    const QString id = QUuid::createUuid().toString();
    m_sessions.insert(socket, id);
    m_sessionIds.append(id);
    m_inputs.insert(socket, Input());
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
    if (it == m_inputs.end() || !it->waitingForOutput
        || socket->bytesToWrite() > MaxPendingOutput)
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
    const QString id = m_sessions.value(socket);
    for (;;) {
        Input *input = &m_inputs[socket];
        if (socket->bytesToWrite() > MaxPendingOutput) {
            input->waitingForOutput = true;
            return;
        }
        if (input->buffer.size() >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(input->buffer.constData());
            if (length < quint32(LocalCommMessage::HeaderSize) || length > MaxFrameSize) {
                dropSession(socket, "frame length out of range");
                return;
            }
            if (length <= quint32(input->buffer.size())) {
                LocalCommMessage msg;
                msg.fromByteArray(input->buffer.left(int(length)));
                input->buffer.remove(0, int(length));
                const qint64 reserved = input->reserved;
                input->reserved = 0;
                if (reserved > 0)
                    roomFreed(reserved);
                emit messageReceived(id, msg);
                if (!socket || !m_sessions.contains(socket))
                    return;
                continue;
            }
            if (input->reserved == 0) {
                if (m_reservedInput + length > m_maxBufferedInput) {
                    input->waitingForRoom = true;
                    return;
                }
                input->reserved = length;
                m_reservedInput += length;
            }
        }
        // The rest of the frame under way, or a piece of small frames.
        const qint64 want = input->reserved > 0
            ? qMin(input->reserved - input->buffer.size(), SocketReadBuffer)
            : ReadChunk - input->buffer.size();
        const int old = input->buffer.size();
        input->buffer.resize(old + int(want));
        const qint64 got = socket->read(input->buffer.data() + old, want);
        input->buffer.resize(old + int(qMax<qint64>(got, 0)));
        if (got <= 0)
            return;
    }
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
    const qint64 reserved = m_inputs.take(socket).reserved;
    --m_count;
    if (reserved > 0)
        roomFreed(reserved);
    return id;
}

void LocalServer::dropSession(QLocalSocket *socket, const char *reason)
{
    const QString id = forgetSession(socket);
    qWarning("LocalServer::readSession: %s, closing session %s", reason, qPrintable(id));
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
