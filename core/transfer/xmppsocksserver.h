#ifndef VELTO_TRANSFER_XMPPSOCKSSERVER_H
#define VELTO_TRANSFER_XMPPSOCKSSERVER_H

#include "core_global.h"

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
// room from whoever has said the least), and frees every connection it
// drops.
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
        // When the peer last sent something, on the server's own count; a
        // peer that never did counts from its connection.
        quint64 lastHeard = 0;
        bool heard = false;
    };

    void holdSilentInSystem(QTcpServer *listener);
    void watch(QTcpServer *listener);
    void accept(QTcpServer *listener);
    void acceptFailed(QTcpServer *listener);
    void renewFailedListeners();
    void makeRoomFor(const QHostAddress &peer);
    void readHandshake(QTcpSocket *socket);
    void finishHandshake(QTcpSocket *socket, const QByteArray &hostName, quint16 port);
    void drop(QTcpSocket *socket, const QByteArray &lastWords = QByteArray());
    void endHandshake(QTcpSocket *socket);

    QList<QTcpServer *> m_listeners;
    QHash<QTcpSocket *, Handshake> m_pending;
    quint64 m_tick = 0;
    // Warned once until no handshake is left.
    bool m_full = false;
    // Listeners that could not accept (out of file handles) are paused; this
    // renews them, and the failure is warned once until an accept works.
    QTimer *m_acceptRetry;
    QList<QTcpServer *> m_failedListeners;
    bool m_acceptFailed = false;
};

} // namespace xmpp

#endif // VELTO_TRANSFER_XMPPSOCKSSERVER_H
