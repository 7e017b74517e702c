/*
 * Keeps one manager per user and lets later starts pass it a message. The process that takes the
 * lock file in the user's runtime folder listens on a socket named after the application id. Other
 * processes connect to that socket, write a single length-prefixed UTF-8 message and wait for
 * "ack". Each incoming connection carries one message and must deliver it whole within the message
 * time-out, or it is closed.
 */
#include "qtlocalpeer.h"

#include "locallistener.h"
#include "userlocalsocket.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

namespace {
// sendMessage compares exactly these three bytes, so AckSize must stay equal to the string's
// length.
const char Ack[] = "ack";
constexpr int AckSize = 3;

// Both sides derive the name from the id alone, so every process of one id reaches the same
// listener.
QString socketName(const QString &appId)
{
    return appId + QStringLiteral("_peer");
}
} // namespace

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &appId)
    : QObject(parent)
    , m_id(appId)
    , m_listener(new LocalListener(socketName(appId), DefaultMaxConnections, this))
{
    connect(m_listener, &LocalListener::newConnection, this, &QtLocalPeer::onNewConnection);
}

QtLocalPeer::~QtLocalPeer() = default;

bool QtLocalPeer::isClient()
{
    // Once this process holds the lock, further calls return false without touching the file
    // again.
    if (m_lock && m_lock->isLocked())
        return false;
    const QString lockPath = UserLocalSocket::path(m_id + QStringLiteral(".lock"));
    if (lockPath.isEmpty()) {
        qWarning("QtLocalPeer::isClient: no runtime folder, cannot keep a single instance");
        return false;
    }
    m_lock.reset(new QLockFile(lockPath));
    // A running manager holds its lock for days; only a dead holder makes
    // the lock stale, never its age.
    m_lock->setStaleLockTime(0);
    // A zero wait makes this return at once; LockFailedError means another live process holds the
    // lock, and any other error lets this process run as the first.
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return true;
        qWarning("QtLocalPeer::isClient: cannot take %s", qPrintable(lockPath));
        return false;
    }
    // The listener starts only after the lock is taken, so only the lock holder serves messages.
    if (!m_listener->listen())
        qWarning("QtLocalPeer::isClient: running without a message socket");
    return false;
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout)
{
    const QString path = UserLocalSocket::path(socketName(m_id));
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeout))
        return false;
    if (!UserLocalSocket::peerIsCurrentUser(socket.socketDescriptor())) {
        qWarning("QtLocalPeer::sendMessage: %s is served by another user", qPrintable(path));
        return false;
    }
    const QByteArray text = message.toUtf8();
    // A longer message is refused before any byte is written, because the receiver would close the
    // connection on its length.
    if (quint32(text.size()) > MaxMessageSize)
        return false;
    char header[4];
    // The frame is four little-endian length bytes, then the text: "hello" goes as 05 00 00 00 and
    // five bytes.
    qToLittleEndian<quint32>(quint32(text.size()), header);
    socket.write(header, sizeof(header));
    socket.write(text);
    if (!socket.waitForBytesWritten(timeout))
        return false;
    // Each wait gets the whole timeout, so an ack arriving in pieces may take longer than timeout
    // in all.
    while (socket.bytesAvailable() < AckSize) {
        if (!socket.waitForReadyRead(timeout))
            return false;
    }
    return socket.read(AckSize) == QByteArray(Ack);
}

QString QtLocalPeer::fullServerName() const
{
    return m_listener->fullServerName();
}

void QtLocalPeer::setMaxConnections(int connections)
{
    m_listener->setMaxConnections(connections);
}

void QtLocalPeer::onNewConnection(QLocalSocket *socket)
{
    // The header and the largest message; anything beyond waits in the
    // kernel and goes with the connection.
    socket->setReadBufferSize(qint64(sizeof(quint32)) + MaxMessageSize);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // As the socket's only QTimer child, this timer is what stopReading finds, and it is deleted
    // with the socket.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
    connect(deadline, &QTimer::timeout, this, [this, socket] {
        // What arrived while the event loop was busy counts.
        if (readMessage(socket))
            return;
        qWarning("QtLocalPeer::onNewConnection: no whole message within %d ms; connection closed",
            m_messageTimeout);
        closeConnection(socket);
    });
    deadline->start(m_messageTimeout);
}

// Nothing more is read from the connection, nor timed.
void QtLocalPeer::stopReading(QLocalSocket *socket)
{
    // This drops the readyRead and deadline lambdas, while deleteLater on disconnect stays, since
    // the socket is that connection's receiver.
    disconnect(socket, nullptr, this, nullptr);
    if (QTimer *deadline = socket->findChild<QTimer *>())
        deadline->stop();
}

void QtLocalPeer::closeConnection(QLocalSocket *socket)
{
    stopReading(socket);
    socket->abort();
    socket->deleteLater();
}

// True once the connection is done with: its message answered, or refused.
bool QtLocalPeer::readMessage(QLocalSocket *socket)
{
    char header[4];
    // Peeking leaves the header buffered, so a partial message is read again from its start when
    // more arrives.
    if (socket->peek(header, sizeof(header)) < qint64(sizeof(header)))
        return false;
    const quint32 length = qFromLittleEndian<quint32>(header);
    if (length > MaxMessageSize) {
        qWarning("QtLocalPeer::readMessage: message of %u bytes refused", length);
        closeConnection(socket);
        return true;
    }
    // A length of 10 needs 14 bytes available before anything is consumed.
    if (socket->bytesAvailable() < qint64(sizeof(header)) + length)
        return false;
    socket->skip(sizeof(header));
    const QString message = QString::fromUtf8(socket->read(length));
    // One message per connection: answer before anything slow runs on it.
    stopReading(socket);
    socket->write(Ack, AckSize);
    socket->disconnectFromServer();
    emit messageReceived(message);
    return true;
}
