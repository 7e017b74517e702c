#include "transfer/xmppsocksserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace xmpp {

namespace {

// A peer that has not named its stream by then is not a transfer's target: a
// target that connects does so at once, as it would not be trying otherwise.
constexpr int handshakeTimeoutMs = 5000;
// Each connection in its handshake holds a file handle; beyond this many, a
// new one takes the place of another (makeRoomFor), so nobody can run the
// client out of handles, nor keep the target out by holding every place.
constexpr int maxPendingHandshakes = 16;
// Connections that have said nothing yet wait in the system's queue, not
// here (holdSilentInSystem); it holds this many before it hands over
// connections that have not spoken.
constexpr int maxQueuedConnections = 1024;
// Out of file handles, accepting pauses this long instead of spinning on a
// connection it cannot take.
constexpr int acceptRetryMs = 1000;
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
    , m_acceptRetry(new QTimer(this))
{
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(acceptRetryMs);
    connect(m_acceptRetry, &QTimer::timeout, this, &QXmppSocksServer::renewFailedListeners);
}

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
        holdSilentInSystem(listener);
        watch(listener);
        m_listeners << listener;
    }
}

// A target speaks first and at once. The system hands a connection over only
// once its first bytes have come (or its handshake time is up): a
// connection that says nothing holds no place here and costs nothing, and
// however many addresses such connections come from, a target that speaks
// finds them no rival.
void QXmppSocksServer::holdSilentInSystem(QTcpServer *listener)
{
#ifdef Q_OS_LINUX
    const int descriptor = int(listener->socketDescriptor());
    const int seconds = handshakeTimeoutMs / 1000;
    if (::setsockopt(descriptor, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0
        || ::listen(descriptor, maxQueuedConnections) != 0)
        qWarning("QXmppSocksServer::holdSilentInSystem: %s", strerror(errno));
#else
    Q_UNUSED(listener)
#endif
}

void QXmppSocksServer::close()
{
    for (QTcpServer *listener : qAsConst(m_listeners)) {
        listener->close();
        listener->deleteLater();
    }
    m_listeners.clear();
    m_failedListeners.clear();
    m_acceptRetry->stop();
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

void QXmppSocksServer::watch(QTcpServer *listener)
{
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { accept(listener); });
    connect(listener, &QTcpServer::acceptError, this, [this, listener] { acceptFailed(listener); });
}

// Qt pauses a listener at its first failed accept (out of file handles, say),
// and nothing resumes it.
void QXmppSocksServer::acceptFailed(QTcpServer *listener)
{
    if (!m_acceptFailed) {
        qWarning("QXmppSocksServer::acceptFailed: could not accept a connection on %s (%s); "
                 "trying again until it can",
            qPrintable(listener->serverAddress().toString()), qPrintable(listener->errorString()));
        m_acceptFailed = true;
    }
    if (!m_failedListeners.contains(listener))
        m_failedListeners << listener;
    m_acceptRetry->start();
}

// A listener that failed once reports every later empty accept queue as the
// same failure and pauses again: its socket goes on under a new listener,
// with the connections waiting in it. Duplicating the socket takes a handle,
// so it succeeds only once there are handles again.
void QXmppSocksServer::renewFailedListeners()
{
    const QList<QTcpServer *> failed = m_failedListeners;
    m_failedListeners.clear();
    for (QTcpServer *listener : failed) {
        const int index = m_listeners.indexOf(listener);
        if (index < 0)
            continue;
        const int copy = ::fcntl(int(listener->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        auto *renewed = copy < 0 ? nullptr : new QTcpServer(this);
        if (!renewed || !renewed->setSocketDescriptor(copy)) {
            if (copy >= 0)
                ::close(copy);
            delete renewed;
            m_failedListeners << listener;
            m_acceptRetry->start();
            continue;
        }
        watch(renewed);
        m_listeners[index] = renewed;
        listener->close();
        listener->deleteLater();
    }
}

void QXmppSocksServer::accept(QTcpServer *listener)
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        m_acceptFailed = false;
        // The listener may go before the connection does.
        socket->setParent(this);
        makeRoomFor(socket->peerAddress());
        // Its first bytes usually came with it; they are read once the event
        // loop turns, but already count.
        char first;
        const bool spoke =
            ::recv(int(socket->socketDescriptor()), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        socket->setReadBufferSize(maxHandshakeBytes);
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] {
            qWarning("QXmppSocksServer: %s:%u did not finish its handshake in time",
                qPrintable(socket->peerAddress().toString()), unsigned(socket->peerPort()));
            drop(socket);
        });
        Handshake handshake;
        handshake.timer = timer;
        handshake.lastHeard = ++m_tick;
        handshake.heard = spoke;
        m_pending.insert(socket, handshake);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { readHandshake(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
        timer->start(handshakeTimeoutMs);
    }
}

// At the cap, a connection gives its place up by what it has shown: first one
// that never said a word, then the one silent longest. Its address says
// nothing: a target and a rival may share one, and a rival may have many.
void QXmppSocksServer::makeRoomFor(const QHostAddress &peer)
{
    if (m_pending.size() < maxPendingHandshakes)
        return;
    if (!m_full) {
        qWarning("QXmppSocksServer::makeRoomFor: %d connections in their handshake; the "
                 "longest silent ones make room (first for %s)",
            int(m_pending.size()), qPrintable(peer.toString()));
        m_full = true;
    }
    QTcpSocket *victim = nullptr;
    const Handshake *oldest = nullptr;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (oldest
            && std::make_pair(it->heard, it->lastHeard)
                >= std::make_pair(oldest->heard, oldest->lastHeard))
            continue;
        victim = it.key();
        oldest = &it.value();
    }
    if (victim)
        drop(victim);
}

void QXmppSocksServer::readHandshake(QTcpSocket *socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->heard = true;
    it->lastHeard = ++m_tick;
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
    // Every byte of the name, a NUL too: cut there, a name could end in the
    // stream's own and pass for it.
    emit newConnection(socket, QString::fromLatin1(hostName.constData(), hostName.size()), port);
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
        if (m_pending.isEmpty())
            m_full = false;
    }
    disconnect(socket, nullptr, this, nullptr);
}

} // namespace xmpp
