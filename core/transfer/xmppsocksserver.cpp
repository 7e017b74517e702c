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

#include <functional>
#include <utility>

namespace xmpp {

namespace {

// A peer that has not named its stream by then is not a transfer's target: a
// target that connects does so at once, as it would not be trying otherwise.
constexpr int handshakeTimeoutMs = 5000;
// Each connection in its handshake holds a file handle; beyond this many, a
// new one takes the place of another (makeRoom), so nobody can run the
// client out of handles. A connection that waits behind rivals waits for
// their places to turn over, each place once in a round trip (below), and at
// most the system's queue (maxQueuedConnections) waits: so many places that
// the target reaches one within a second or two however many rivals come.
constexpr int maxPendingHandshakes = 128;
// A target greets as soon as it is connected and answers the greeting
// within its round trip, which the system measures for each connection, and
// the time both ends take to be scheduled on a busy machine; until then its
// place is not given to a newcomer.
constexpr qint64 minimumGraceMs = 100;
// The round trip counted in it at most: a connection the system held until
// its handshake time was up measures that wait, seconds, as its round trip,
// and would keep its place for all of it.
constexpr qint64 maximumRoundTripMs = 500;
// Connections that have said nothing yet wait in the system's queue, not
// here (holdSilentInSystem); it holds this many (the system caps it at
// net.core.somaxconn, 4,096 by default) before it answers with SYN cookies,
// which skip the deferred accept and hand connections over silent.
constexpr int maxQueuedConnections = 4096;
// Connections handed over silent while every place is taken are turned away
// at once; accepting then pauses this long, so that a flood of them costs
// the listener a bounded share of the main thread, not all of it.
constexpr int turnAwayPauseMs = 100;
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

// Bytes the peer sent that the event loop has not read yet.
bool waitsUnread(QTcpSocket *socket)
{
    char first;
    return socket->bytesAvailable() > 0
        || ::recv(int(socket->socketDescriptor()), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

qint64 roundTripMs(const QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    struct tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return info.tcpi_rtt / 1000;
#else
    Q_UNUSED(socket)
#endif
    return 0;
}

// Each connection the system hands over is screened before Qt makes a
// socket of it: one refused is closed at once.
class ScreeningListener : public QTcpServer
{
public:
    ScreeningListener(const std::function<bool(qintptr)> &admit, QObject *parent)
        : QTcpServer(parent)
        , m_admit(admit)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_admit(descriptor))
            QTcpServer::incomingConnection(descriptor);
        else
            ::close(int(descriptor));
    }

private:
    std::function<bool(qintptr)> m_admit;
};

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
    , m_roomRetry(new QTimer(this))
    , m_acceptRetry(new QTimer(this))
    , m_turnAwayPause(new QTimer(this))
{
    m_clock.start();
    m_turnAwayPause->setSingleShot(true);
    m_turnAwayPause->setInterval(turnAwayPauseMs);
    connect(m_turnAwayPause, &QTimer::timeout, this, [this] {
        for (QTcpServer *listener : qAsConst(m_listeners)) {
            if (!m_failedListeners.contains(listener))
                listener->resumeAccepting();
        }
    });
    m_roomRetry->setSingleShot(true);
    connect(m_roomRetry, &QTimer::timeout, this, &QXmppSocksServer::acceptWaiting);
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
        QTcpServer *listener = newListener();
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
// connection that says nothing holds no place here and costs nothing, as
// long as the system's queue has room (past it, makeRoom).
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
    m_roomRetry->stop();
    m_turnAwayPause->stop();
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

QTcpServer *QXmppSocksServer::newListener()
{
    return new ScreeningListener([this](qintptr descriptor) { return admit(descriptor); }, this);
}

// Past the system's queue, silent connections come by the thousand, each
// opened again as soon as it is closed. While a place is free, a silent one
// takes it for its round trip: a target accepted before its greeting
// arrived speaks within it. Once every place is taken, one that has not
// spoken is not a target's (a target's greeting comes with it whenever it
// waited in the queue) and is closed before it costs more; accepting then
// pauses for a moment, and the next turn takes whatever queued meanwhile.
bool QXmppSocksServer::admit(qintptr descriptor)
{
    if (m_pending.size() < maxPendingHandshakes)
        return true;
    char first;
    if (::recv(int(descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        return true;
    if (!m_full) {
        qWarning("QXmppSocksServer::admit: %d connections in their handshake; connections "
                 "handed over silent are turned away",
            int(m_pending.size()));
        m_full = true;
    }
    if (!m_turnAwayPause->isActive()) {
        for (QTcpServer *listener : qAsConst(m_listeners))
            listener->pauseAccepting();
        m_turnAwayPause->start();
    }
    return false;
}

void QXmppSocksServer::watch(QTcpServer *listener)
{
    // A connection there is no room for yet waits in the listener, which
    // takes no more from the system's queue meanwhile.
    listener->setMaxPendingConnections(1);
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
        QTcpServer *renewed = copy < 0 ? nullptr : newListener();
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
    while (listener->hasPendingConnections() && makeRoom()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        m_acceptFailed = false;
        // The listener may go before the connection does.
        socket->setParent(this);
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
        // Its first bytes usually came with it; they are read once the event
        // loop turns, but already count.
        handshake.heard = waitsUnread(socket);
        handshake.waitingSince = m_clock.elapsed();
        handshake.grace = minimumGraceMs + 2 * qMin(roundTripMs(socket), maximumRoundTripMs);
        m_pending.insert(socket, handshake);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { readHandshake(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
        timer->start(handshakeTimeoutMs);
        // One that waited for room was read meanwhile, and its peer may have
        // left.
        if (socket->state() != QAbstractSocket::ConnectedState)
            drop(socket);
        else if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                socket, [this, socket] { readHandshake(socket); }, Qt::QueuedConnection);
    }
}

// At the cap, a connection gives its place up by what it has proven, and
// none here has proven anything: naming the stream ends a handshake. The
// system hands over silent connections too, once its queue is full (its SYN
// cookies skip the deferred accept), and a target accepted that way is
// silent until its greeting, sent at once, arrives: so every connection,
// silent or not, first has its round trip to speak (or, once greeted, to
// ask for its stream). Past it, first goes one that never said a word, then
// the one the server has waited for longest; one whose next message waits
// to be read keeps its place; and the newcomer waits in the system's queue
// until one is free. A place thus turns over at most once in a round trip,
// which bounds what a flood costs the listener, however many addresses it
// comes from. Its address says nothing: a target and a rival may share one,
// and a rival may have many.
bool QXmppSocksServer::makeRoom()
{
    if (m_pending.size() < maxPendingHandshakes)
        return true;
    if (!m_full) {
        qWarning("QXmppSocksServer::makeRoom: %d connections in their handshake; the one "
                 "waited for longest past its round trip makes room for the next",
            int(m_pending.size()));
        m_full = true;
    }
    for (;;) {
        const qint64 now = m_clock.elapsed();
        qint64 retryMs = handshakeTimeoutMs;
        QTcpSocket *victim = nullptr;
        const Handshake *longest = nullptr;
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
            const qint64 graceLeft = it->waitingSince + it->grace - now;
            if (graceLeft > 0) {
                retryMs = qMin(retryMs, graceLeft);
                continue;
            }
            if (longest
                && std::make_pair(it->heard, it->waitingSince)
                    >= std::make_pair(longest->heard, longest->waitingSince))
                continue;
            victim = it.key();
            longest = &it.value();
        }
        if (!victim) {
            m_roomRetry->start(int(retryMs));
            return false;
        }
        // Asked of the one about to go only: a question to every place for
        // every newcomer cost the listener more than the newcomers did.
        if (!waitsUnread(victim)) {
            drop(victim);
            return true;
        }
        // It spoke; the event loop reads it when it next turns.
        Handshake &spoke = m_pending[victim];
        spoke.heard = true;
        spoke.waitingSince = now;
    }
}

void QXmppSocksServer::acceptWaiting()
{
    const QList<QTcpServer *> listeners = m_listeners;
    for (QTcpServer *listener : listeners)
        accept(listener);
}

void QXmppSocksServer::readHandshake(QTcpSocket *socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->heard = true;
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
        it->waitingSince = m_clock.elapsed();
        // Its round trip starts as the answer leaves, not when the event loop
        // next turns; a write that fails drops the connection.
        socket->write(QByteArray::fromHex("0500"));
        socket->flush();
        if (!m_pending.contains(socket))
            return;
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
        // A newcomer waits for this place.
        if (m_roomRetry->isActive())
            m_roomRetry->start(0);
    }
    disconnect(socket, nullptr, this, nullptr);
}

} // namespace xmpp
