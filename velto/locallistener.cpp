#include "locallistener.h"

#include "userlocalsocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With the file handles used up and no spare to give, accepting pauses this
// long instead of spinning on a connection it cannot take.
constexpr int AcceptRetryInterval = 1000;

int openSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

LocalListener::LocalListener(const QString &name, int maxConnections, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_maxConnections(maxConnections)
    , m_server(new QLocalServer(this))
    , m_acceptRetry(new QTimer(this))
{
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(AcceptRetryInterval);
    connect(m_acceptRetry, &QTimer::timeout, this, [this] {
        if (!m_acceptNotifier)
            return;
        m_acceptNotifier->setEnabled(true);
        acceptConnections();
    });
}

LocalListener::~LocalListener()
{
    close();
}

bool LocalListener::listen()
{
    close();
    if (!UserLocalSocket::listen(m_server, m_name))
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
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &LocalListener::acceptConnections);
    return true;
}

void LocalListener::close()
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

bool LocalListener::isListening() const
{
    return m_acceptNotifier != nullptr;
}

QString LocalListener::fullServerName() const
{
    return m_server->fullServerName();
}

void LocalListener::acceptConnections()
{
    if (!m_acceptNotifier)
        return;
    const int listenFd = int(m_acceptNotifier->socket());
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Another user's peer is refused before anything is reclaimed
            // for it: it must not cost one of this user's sessions its slot.
            if (!UserLocalSocket::peerIsCurrentUser(fd)) {
                qWarning("LocalListener::acceptConnections: %s: refused a peer of another user",
                    qPrintable(m_name));
                ::close(fd);
            } else if (m_connections >= m_maxConnections && !(m_reclaimer && m_reclaimer())) {
                refuseConnection(fd, "too many connections");
            } else {
                serveConnection(fd);
            }
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (!m_refusalReported) {
            qWarning("LocalListener::acceptConnections: %s: cannot accept a connection (%s); "
                     "connections are closed until it can",
                qPrintable(m_name), std::strerror(error));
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
LocalListener::SpareAccept LocalListener::acceptOverSpare()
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

void LocalListener::refuseConnection(int fd, const char *reason)
{
    if (!m_refusalReported) {
        qWarning("LocalListener::acceptConnections: %s: %s; connections are closed until one "
                 "ends",
            qPrintable(m_name), reason);
        m_refusalReported = true;
    }
    ::close(fd);
}

void LocalListener::serveConnection(int fd)
{
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning("LocalListener::acceptConnections: %s: %s", qPrintable(m_name),
            qPrintable(socket->errorString()));
        ::close(fd);
        delete socket;
        return;
    }
    m_refusalReported = false;
    if (m_spareFd < 0)
        m_spareFd = openSpare();
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    emit newConnection(socket);
}
