#ifndef VELTO_XMPP_XMPPRECONNECTIONMANAGER_H
#define VELTO_XMPP_XMPPRECONNECTIONMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclient.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace xmpp {

// Says when the client should try to connect again after losing the
// connection: 10 s for the first five tries, 20 s for the next five, 40 s for
// the next five and 60 s after that, each wait drawn at random between that
// and half as much again (RFC 6120 section 3.3), so that the clients a
// server's restart dropped do not all return at once. It never reconnects by
// itself.
class CORE_EXPORT QXmppReconnectionManager : public QObject
{
    Q_OBJECT

public:
    explicit QXmppReconnectionManager(QXmppClient *client);

    // The next delay in seconds, the shortest the wait may be; each call
    // counts one try.
    int getNextReconnectingInTime();
    // The delay in seconds after this many tries.
    static int delayForTry(int tries);
    // A wait of at least these seconds and less than half as much again.
    static int jitteredDelayMs(int seconds, int millisecondsPerSecond);

signals:
    void reconnectingIn(int seconds);
    void reconnectingNow();

public slots:
    void cancelReconnection();
    void connected();
    void error(xmpp::QXmppClient::Error error);

private slots:
    void reconnect();

private:
    bool m_receivedConflict = false;
    int m_reconnectionTries = 0;
    QTimer m_timer;
    QPointer<QXmppClient> m_client;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPRECONNECTIONMANAGER_H
