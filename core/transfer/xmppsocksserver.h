#ifndef VELTO_TRANSFER_XMPPSOCKSSERVER_H
#define VELTO_TRANSFER_XMPPSOCKSSERVER_H

#include "core_global.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace xmpp {

// The local SOCKS5 server of direct transfers (RFC 1928, no authentication,
// CONNECT to a domain name): a peer names the stream it comes for, and the
// owner takes or refuses the connection. Whoever can reach its addresses can
// connect without an account, so it listens only where and while it is told,
// ends handshakes that take too long, holds only so many at once (making
// room from whoever has kept the server waiting longest, and turning away
// at once whoever comes silent while every place is taken), and frees every
// connection it drops.
class CORE_EXPORT QXmppSocksServer : public QObject
{
    Q_OBJECT

public:
    explicit QXmppSocksServer(QObject *parent = nullptr);
    ~QXmppSocksServer() override;

    // Listens on exactly these addresses, each on a port the system chooses
    // and kept while the address stays in the list, and on no other.
    void listen(const QList<QHostAddress> &addresses);
    // Stops listening and drops every connection still in its handshake.
    void close();
    // 0 when it does not listen on that address.
    quint16 serverPort(const QHostAddress &address) const;

signals:
    // A peer finished its handshake asking for hostName and port. A receiver
    // takes the socket by giving it a parent of its own; a socket still the
    // server's child when the signal returns is refused and freed.
    void newConnection(QTcpSocket *socket, const QString &hostName, quint16 port);

private:
    struct Handshake
    {
        QByteArray received;
        bool greeted = false;
        QTimer *timer = nullptr;
        bool heard = false;
        // Since when the server waits for the peer's next message (its
        // connection, then the answer to its greeting), on m_clock, and how
        // long a peer that means it takes to send it.
        qint64 waitingSince = 0;
        qint64 grace = 0;
    };

    QTcpServer *newListener();
    bool admit(qintptr descriptor);
    void holdSilentInSystem(QTcpServer *listener);
    void watch(QTcpServer *listener);
    void accept(QTcpServer *listener);
    void acceptFailed(QTcpServer *listener);
    void renewFailedListeners();
    bool makeRoom();
    void acceptWaiting();
    void readHandshake(QTcpSocket *socket);
    void finishHandshake(QTcpSocket *socket, const QByteArray &hostName, quint16 port);
    void drop(QTcpSocket *socket, const QByteArray &lastWords = QByteArray());
    void endHandshake(QTcpSocket *socket);

    QList<QTcpServer *> m_listeners;
    QHash<QTcpSocket *, Handshake> m_pending;
    QElapsedTimer m_clock;
    // Full of handshakes still in their grace, the server leaves newcomers
    // in the system's queue until this fires.
    QTimer *m_roomRetry;
    // Warned once until no handshake is left.
    bool m_full = false;
    // Listeners that could not accept (out of file handles) are paused; this
    // renews them, and the failure is warned once until an accept works.
    QTimer *m_acceptRetry;
    QList<QTcpServer *> m_failedListeners;
    bool m_acceptFailed = false;
    // Accepting pauses while it runs, after silent connections were turned
    // away at the cap.
    QTimer *m_turnAwayPause;
};

} // namespace xmpp

#endif // VELTO_TRANSFER_XMPPSOCKSSERVER_H
