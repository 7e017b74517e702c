#include "localserver.h"

#include "userlocalsocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QUuid>
#include <QtEndian>

namespace {
constexpr qint64 ReadChunk = 4096;
}

LocalServer::LocalServer(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_server(new QLocalServer(this))
{
    qRegisterMetaType<LocalCommMessage>("LocalCommMessage");
    connect(m_server, &QLocalServer::newConnection, this, &LocalServer::onNewConnection);
}

LocalServer::~LocalServer()
{
    closeAllSessions();
    if (m_server->isListening()) {
        m_buffers.clear();
        m_server->close();
    }
}

bool LocalServer::listen()
{
    m_buffers.clear();
    return UserLocalSocket::listen(m_server, m_serverName);
}

QString LocalServer::fullServerName() const
{
    return m_server->fullServerName();
}

int LocalServer::sessionCount() const
{
    return m_count;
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

void LocalServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!UserLocalSocket::peerIsCurrentUser(socket->socketDescriptor())) {
            qWarning("LocalServer::onNewConnection: refused a peer of another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, this, &LocalServer::onDisconnected);
        connect(socket, &QLocalSocket::readyRead, this, &LocalServer::onReadyRead);
        ++m_count;
        const QString id = QUuid::createUuid().toString();
        m_sessions.insert(socket, id);
        m_sessionIds.append(id);
        m_buffers.insert(socket, QByteArray());
        emit newSessionConnected(id);
    }
}

void LocalServer::onReadyRead()
{
    QPointer<QLocalSocket> socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket || !m_sessions.contains(socket))
        return;
    const QString id = m_sessions.value(socket);
    char chunk[ReadChunk];
    qint64 got;
    while (socket && m_sessions.contains(socket) && (got = socket->read(chunk, ReadChunk)) > 0) {
        m_buffers[socket].append(chunk, int(got));
        while (socket && m_sessions.contains(socket)) {
            QByteArray &buffer = m_buffers[socket];
            if (buffer.size() < 4)
                break;
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
            if (length < quint32(LocalCommMessage::HeaderSize) || length > MaxFrameSize) {
                dropSession(socket, "frame length out of range");
                return;
            }
            if (length > quint32(buffer.size()))
                break;
            LocalCommMessage msg;
            msg.fromByteArray(buffer.left(int(length)));
            buffer.remove(0, int(length));
            emit messageReceived(id, msg);
        }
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
    m_buffers.remove(socket);
    --m_count;
    return id;
}

void LocalServer::dropSession(QLocalSocket *socket, const char *reason)
{
    const QString id = forgetSession(socket);
    qWarning("LocalServer::onReadyRead: %s, closing session %s", reason, qPrintable(id));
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
    m_buffers.clear();
    m_count = 0;
    for (QLocalSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}
