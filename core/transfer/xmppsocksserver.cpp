#include "transfer/xmppsocksserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace xmpp {

namespace {

// A peer that has not named its stream by then is not a transfer's target: a
// target that connects does so at once, as it would not be trying otherwise.
constexpr int handshakeTimeoutMs = 5000;
// Each connection in its handshake holds a file handle; beyond this many,
// new ones are refused at once, so nobody can run the client out of handles.
constexpr int maxPendingHandshakes = 16;
// The greeting (version, count, up to 255 methods) and the CONNECT request
// (header, name of up to 255 bytes, port) together; a peer that sends more
// before it is answered is not speaking SOCKS5.
constexpr int maxHandshakeBytes = 2 + 255 + 5 + 255 + 2;

constexpr char socksVersion = 5;
constexpr char noAuthentication = 0;
constexpr char connectCommand = 1;
constexpr char domainName = 3;

// RFC 1928 replies.
constexpr char succeeded = 0;
constexpr char notAllowed = 2;
constexpr char commandNotSupported = 7;
constexpr char addressTypeNotSupported = 8;

QByteArray reply(char code, const QByteArray &hostName = QByteArray(), quint16 port = 0)
{
    QByteArray out;
    out += socksVersion;
    out += code;
    out += '\0';
    out += domainName;
    out += char(hostName.size());
    out += hostName;
    out += char(port >> 8);
    out += char(port & 0xff);
    return out;
}

} // namespace

QXmppSocksServer::QXmppSocksServer(QObject *parent)
    : QObject(parent)
{}

QXmppSocksServer::~QXmppSocksServer()
{
    // The sockets go with their parent; none may call back meanwhile.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
}

void QXmppSocksServer::listen(const QList<QHostAddress> &addresses)
{
    for (int i = m_listeners.size() - 1; i >= 0; --i) {
        QTcpServer *listener = m_listeners.at(i);
        if (addresses.contains(listener->serverAddress()))
            continue;
        listener->close();
        listener->deleteLater();
        m_listeners.removeAt(i);
    }
    for (const QHostAddress &address : addresses) {
        if (serverPort(address))
            continue;
        auto *listener = new QTcpServer(this);
        if (!listener->listen(address, 0)) {
            qWarning("QXmppSocksServer::listen: could not start listening on %s: %s",
                qPrintable(address.toString()), qPrintable(listener->errorString()));
            delete listener;
            continue;
        }
        connect(listener, &QTcpServer::newConnection, this, [this, listener] { accept(listener); });
        m_listeners << listener;
    }
}

void QXmppSocksServer::close()
{
    for (QTcpServer *listener : qAsConst(m_listeners)) {
        listener->close();
        listener->deleteLater();
    }
    m_listeners.clear();
    const QList<QTcpSocket *> pending = m_pending.keys();
    for (QTcpSocket *socket : pending)
        drop(socket);
}

quint16 QXmppSocksServer::serverPort(const QHostAddress &address) const
{
    for (const QTcpServer *listener : m_listeners) {
        if (listener->serverAddress() == address)
            return listener->serverPort();
    }
    return 0;
}

void QXmppSocksServer::accept(QTcpServer *listener)
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        // The listener may go before the connection does.
        socket->setParent(this);
        if (m_pending.size() >= maxPendingHandshakes) {
            if (!m_full) {
                qWarning("QXmppSocksServer::accept: %d connections in their handshake, "
                         "refusing more",
                    maxPendingHandshakes);
            }
            m_full = true;
            drop(socket);
            continue;
        }
        socket->setReadBufferSize(maxHandshakeBytes);
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] {
            qWarning("QXmppSocksServer: %s:%u did not finish its handshake in time",
                qPrintable(socket->peerAddress().toString()), unsigned(socket->peerPort()));
            drop(socket);
        });
        m_pending.insert(socket, Handshake{QByteArray(), false, timer});
        connect(socket, &QIODevice::readyRead, this, [this, socket] { readHandshake(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
        timer->start(handshakeTimeoutMs);
    }
}

void QXmppSocksServer::readHandshake(QTcpSocket *socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    QByteArray &in = it->received;
    in += socket->readAll();
    if (in.size() > maxHandshakeBytes) {
        qWarning("QXmppSocksServer::readHandshake: %s sent %d bytes before it was answered",
            qPrintable(socket->peerAddress().toString()), int(in.size()));
        drop(socket);
        return;
    }

    if (!it->greeted) {
        if (in.size() < 2)
            return;
        if (in.at(0) != socksVersion) {
            qWarning("QXmppSocksServer::readHandshake: %s does not speak SOCKS5",
                qPrintable(socket->peerAddress().toString()));
            drop(socket);
            return;
        }
        const int methods = quint8(in.at(1));
        if (in.size() < 2 + methods)
            return;
        if (!in.mid(2, methods).contains(noAuthentication)) {
            drop(socket, QByteArray::fromHex("05ff"));
            return;
        }
        in.remove(0, 2 + methods);
        it->greeted = true;
        socket->write(QByteArray::fromHex("0500"));
    }

    if (in.size() < 5)
        return;
    if (in.at(0) != socksVersion || in.at(1) != connectCommand) {
        qWarning("QXmppSocksServer::readHandshake: %s asked for something other than CONNECT",
            qPrintable(socket->peerAddress().toString()));
        drop(socket, reply(commandNotSupported));
        return;
    }
    if (in.at(3) != domainName) {
        qWarning("QXmppSocksServer::readHandshake: %s named no stream",
            qPrintable(socket->peerAddress().toString()));
        drop(socket, reply(addressTypeNotSupported));
        return;
    }
    const int length = quint8(in.at(4));
    if (in.size() < 5 + length + 2)
        return;
    if (in.size() > 5 + length + 2) {
        qWarning("QXmppSocksServer::readHandshake: %s sent data before it was answered",
            qPrintable(socket->peerAddress().toString()));
        drop(socket);
        return;
    }
    const QByteArray hostName = in.mid(5, length);
    const quint16 port = quint16((quint8(in.at(5 + length)) << 8) | quint8(in.at(6 + length)));
    finishHandshake(socket, hostName, port);
}

void QXmppSocksServer::finishHandshake(QTcpSocket *socket, const QByteArray &hostName, quint16 port)
{
    endHandshake(socket);

    const QPointer<QTcpSocket> guard(socket);
    emit newConnection(socket, QString::fromLatin1(hostName), port);
    if (!guard)
        return;
    if (socket->parent() == this) {
        drop(socket, reply(notAllowed, hostName, port));
        return;
    }
    socket->write(reply(succeeded, hostName, port));
}

void QXmppSocksServer::drop(QTcpSocket *socket, const QByteArray &lastWords)
{
    endHandshake(socket);
    if (!lastWords.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(lastWords);
        socket->flush();
    }
    socket->abort();
    socket->deleteLater();
}

void QXmppSocksServer::endHandshake(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it != m_pending.end()) {
        // Its time-out may be what called, so it may not be deleted at once.
        it->timer->stop();
        it->timer->deleteLater();
        m_pending.erase(it);
        // accept() inserts only below the cap, so there is room again.
        m_full = false;
    }
    disconnect(socket, nullptr, this, nullptr);
}

} // namespace xmpp
