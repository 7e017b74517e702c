/*
 * Schedules reconnection after socket errors. error() takes the next delay from the tries counter,
 * starts a single-shot timer with jitter and announces the delay; the timer's timeout only emits
 * reconnectingNow for the owner to act on. A Conflict stream error stops socket errors from
 * scheduling until connected() or cancelReconnection() clears it.
 */
#include "xmpp/xmppreconnectionmanager.h"

#include "xmpp/xmppconfiguration.h"

#include <QRandomGenerator>

namespace xmpp {

QXmppReconnectionManager::QXmppReconnectionManager(QXmppClient *client)
    : QObject(client)
    , m_client(client)
{
    m_timer.setParent(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QXmppReconnectionManager::reconnect);
}

int QXmppReconnectionManager::getNextReconnectingInTime()
{
    // Post-increment, so the first try uses 0 and waits 10 s.
    return delayForTry(m_reconnectionTries++);
}

int QXmppReconnectionManager::delayForTry(int tries)
{
    // Tries 0 to 4 wait 10 s, 5 to 9 wait 20 s, 10 to 14 wait 40 s, later ones 60 s.
    if (tries < 5)
        return 10;
    if (tries < 10)
        return 20;
    if (tries < 15)
        return 40;
    return 60;
}

int QXmppReconnectionManager::jitteredDelayMs(int seconds, int millisecondsPerSecond)
{
    const int base = seconds * millisecondsPerSecond;
    // Adds up to half the base: 10 s at 1000 ms per second gives 10000 to 15000 ms.
    return base + int(QRandomGenerator::global()->bounded(base / 2 + 1));
}

void QXmppReconnectionManager::cancelReconnection()
{
    m_timer.stop();
    m_receivedConflict = false;
    m_reconnectionTries = 0;
}

void QXmppReconnectionManager::connected()
{
    cancelReconnection();
}

void QXmppReconnectionManager::error(QXmppClient::Error error)
{
    if (!m_client)
        return;
    if (error == QXmppClient::XmppStreamError) {
        if (m_client->xmppStreamError() == QXmppStanza::Error::Conflict)
            m_receivedConflict = true;
    } else if (error == QXmppClient::SocketError && !m_receivedConflict) {
        const int delay = getNextReconnectingInTime();
        m_timer.start(jitteredDelayMs(delay, m_client->configuration().millisecondsPerSecond()));
        // Announces the unjittered seconds, not the timer's actual length.
        emit reconnectingIn(delay);
    }
}

void QXmppReconnectionManager::reconnect()
{
    emit reconnectingNow();
}

} // namespace xmpp
