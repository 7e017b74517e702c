/*
 * Checks the back-off schedule that the client's reconnection manager runs after errors. Most
 * tests emit the client's error signal by hand and read the delay, in seconds, from the first
 * argument of the manager's reconnectingIn signal. Others sign in against a scripted server and
 * have it send a stream conflict or drop the socket. The manager follows the client's error and
 * connected signals and its own cancelReconnection, so each test builds its own client to start
 * from an empty schedule.
 */
#include "scriptedserver.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QSignalSpy>
#include <QtTest>

class tst_XmppReconnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backOffSchedule_data();
    void backOffSchedule();
    void waitsDrawnWithinStep();
    void connectionResetsSchedule();
    void conflictBlocksBackOff();
    void keepAliveErrorStartsNothing();
    void timerOnlyAnnounces();
    void serverGoingAwayStartsBackOff();
    void autoReconnectionOff();
};

void tst_XmppReconnection::initTestCase()
{
    // QSignalSpy can only record the error signal's argument once its type is registered as a
    // metatype.
    qRegisterMetaType<xmpp::QXmppClient::Error>();
}

void tst_XmppReconnection::backOffSchedule_data()
{
    QTest::addColumn<int>("errors");
    QTest::addColumn<QList<int>>("delays");
    // Tries one to five wait 10 s, so the sixth error is the first to announce 20.
    QTest::newRow("six in a row") << 6 << QList<int>{10, 10, 10, 10, 10, 20};
    // Tries six to ten wait 20 s: the tenth error still announces 20 and the eleventh starts 40.
    QTest::newRow("eleventh") << 11 << QList<int>{20, 40};
    // Tries eleven to fifteen wait 40 s; from the sixteenth on every try waits 60.
    QTest::newRow("sixteenth") << 16 << QList<int>{40, 60};
    QTest::newRow("long after") << 30 << QList<int>{60, 60};
}

// 10 s for five tries, then 20 s, 40 s, and 60 s for every later one.
void tst_XmppReconnection::backOffSchedule()
{
    QFETCH(int, errors);
    QFETCH(QList<int>, delays);
    xmpp::QXmppClient client;
    xmpp::QXmppReconnectionManager *manager = client.reconnectionManager();
    QSignalSpy reconnectingIn(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
    for (int i = 0; i < errors; ++i)
        emit client.error(xmpp::QXmppClient::SocketError);
    QCOMPARE(reconnectingIn.count(), errors);
    QList<int> last;
    // Takes the last delays.size() announcements: with 11 errors and two delays, indices 9 and 10.
    for (int i = errors - delays.size(); i < errors; ++i)
        last << reconnectingIn.at(i).first().toInt();
    QCOMPARE(last, delays);
}

// Each wait is drawn between its step and half as much again, so that the
// clients one server dropped come back spread out (RFC 6120 section 3.3).
void tst_XmppReconnection::waitsDrawnWithinStep()
{
    xmpp::QXmppClient client;
    xmpp::QXmppReconnectionManager *manager = client.reconnectionManager();
    // findChild returns the first QTimer child of the manager, which the test takes as the one
    // holding the wait.
    QTimer *timer = manager->findChild<QTimer *>();
    QVERIFY(timer);
    QSet<int> waits;
    for (int i = 0; i < 20; ++i) {
        // The step in milliseconds: 10 s gives 10000, so the drawn interval must lie in 10000 to
        // 15000.
        const int step = xmpp::QXmppReconnectionManager::delayForTry(i) * 1000;
        emit client.error(xmpp::QXmppClient::SocketError);
        QVERIFY2(timer->interval() >= step && timer->interval() <= step * 3 / 2,
            qPrintable(QString::number(timer->interval())));
        waits.insert(timer->interval());
    }
    // Twenty draws over four steps.
    QVERIFY2(waits.size() > 4, qPrintable(QString::number(waits.size())));
    // The last error leaves the wait running.
    timer->stop();
}

// A successful connection (or a cancellation) starts the schedule again.
void tst_XmppReconnection::connectionResetsSchedule()
{
    xmpp::QXmppClient client;
    xmpp::QXmppReconnectionManager *manager = client.reconnectionManager();
    QSignalSpy reconnectingIn(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
    for (int i = 0; i < 7; ++i)
        emit client.error(xmpp::QXmppClient::SocketError);
    // The seventh error falls in the second step of five tries, hence 20.
    QCOMPARE(reconnectingIn.last().first().toInt(), 20);
    // A connection starts the schedule over, so the next error is a first try again.
    emit client.connected();
    emit client.error(xmpp::QXmppClient::SocketError);
    QCOMPARE(reconnectingIn.last().first().toInt(), 10);
}

// After a resource conflict no back-off starts until a cancellation.
void tst_XmppReconnection::conflictBlocksBackOff()
{
    Session s;
    xmpp::QXmppReconnectionManager *manager = s.client.reconnectionManager();
    QSignalSpy reconnectingIn(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
    QSignalSpy errors(&s.client, &xmpp::QXmppClient::error);
    QVERIFY(s.signIn());
    // The peer ends the stream with a conflict error and closes it.
    s.server.send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                  "</stream:error></stream:stream>");
    QTRY_VERIFY(s.client.state() == xmpp::QXmppClient::DisconnectedState);
    QCOMPARE(s.client.xmppStreamError(), QXmppStanza::Error::Conflict);
    QVERIFY(errors.count() >= 1);
    // Even a later socket error announces no delay while the conflict holds.
    emit s.client.error(xmpp::QXmppClient::SocketError);
    QCOMPARE(reconnectingIn.count(), 0);
    // Cancelling lifts the block: the next error is announced as a first try, at 10 s.
    manager->cancelReconnection();
    emit s.client.error(xmpp::QXmppClient::SocketError);
    QCOMPARE(reconnectingIn.count(), 1);
    QCOMPARE(reconnectingIn.first().first().toInt(), 10);
}

void tst_XmppReconnection::keepAliveErrorStartsNothing()
{
    xmpp::QXmppClient client;
    QSignalSpy reconnectingIn(
        client.reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
    // A keep-alive error on its own starts no back-off.
    emit client.error(xmpp::QXmppClient::KeepAliveError);
    QCOMPARE(reconnectingIn.count(), 0);
}

// When the delay is over the manager only announces it; nobody connects.
void tst_XmppReconnection::timerOnlyAnnounces()
{
    ScriptedServer server;
    xmpp::QXmppClient client;
    client.configuration() = server.configuration();
    // At 5 ms per second, the first wait of 10 to 15 s lasts 50 to 75 ms.
    client.configuration().setMillisecondsPerSecond(5);
    QSignalSpy now(client.reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingNow);
    emit client.error(xmpp::QXmppClient::SocketError);
    // The announcement only comes once the timer fires, never within the emit.
    QCOMPARE(now.count(), 0);
    QTRY_COMPARE(now.count(), 1);
    // The scripted server counts no connection, so nothing connected when the delay ended.
    QCOMPARE(server.connections, 0);
    QCOMPARE(client.state(), xmpp::QXmppClient::DisconnectedState);
}

// A server that goes away gives a socket error and the first 10 s delay.
void tst_XmppReconnection::serverGoingAwayStartsBackOff()
{
    Session s;
    QSignalSpy reconnectingIn(
        s.client.reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
    QSignalSpy errors(&s.client, &xmpp::QXmppClient::error);
    QVERIFY(s.signIn());
    // Dropping the server's side of the socket stands for a server that goes away.
    s.server.peer->abort();
    QTRY_COMPARE(reconnectingIn.count(), 1);
    QCOMPARE(reconnectingIn.first().first().toInt(), 10);
    QCOMPARE(
        errors.first().first().value<xmpp::QXmppClient::Error>(), xmpp::QXmppClient::SocketError);
}

// With automatic reconnection off there is no manager and no back-off.
void tst_XmppReconnection::autoReconnectionOff()
{
    Session s;
    xmpp::QXmppConfiguration config = s.server.configuration();
    config.setAutoReconnectionEnabled(false);
    QVERIFY(s.start(config));
    // With automatic reconnection off the client creates no manager at all.
    QVERIFY(s.client.reconnectionManager() == nullptr);
    s.server.peer->abort();
    QTRY_COMPARE(s.client.state(), xmpp::QXmppClient::DisconnectedState);
}

QTEST_GUILESS_MAIN(tst_XmppReconnection)
#include "tst_xmppreconnection.moc"
