/*
 * Loads the fixture's facts once, then each test builds its clients on the stack with TLS required
 * and reconnection off, so their connections end when the test returns.
 */
#include "prosodyinfo.h"

#include <QTcpSocket>
#include <QXmppClient.h>
#include <QXmppMessage.h>
#include <QtTest>

// The throwaway Prosody works for a standard client: two accounts of the
// installed QXmpp library's client log in over STARTTLS, trusting only the
// fixture's certificate, and a message with CJK text and emoji goes from one
// to the other. The SOCKS5 proxy listens on loopback.
class tst_Prosody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_info;

    QXmppConfiguration configuration(int account) const
    {
        // Every account signs in with resource smoke; the message test addresses the full JID
        // built from it.
        auto config = m_info.configuration<QXmppConfiguration>(account, QStringLiteral("smoke"));
        // Requiring TLS makes a connection without STARTTLS fail instead of going on in plain
        // text.
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        // Without reconnection a refused login stays one error and is not tried again while the
        // test waits.
        config.setAutoReconnectionEnabled(false);
        return config;
    }

private slots:
    void initTestCase()
    {
        // Registered so that QSignalSpy can keep message and error arguments as QVariants.
        qRegisterMetaType<QXmppMessage>();
        qRegisterMetaType<QXmppClient::Error>();
        m_info = ProsodyInfo::load();
        QVERIFY(m_info.isValid());
        QCOMPARE(m_info.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(m_info.caCertificates.size(), 1);
    }

    void twoAccountsExchangeAMessage()
    {
        QXmppClient alice;
        QXmppClient bob;
        QSignalSpy aliceUp(&alice, &QXmppClient::connected);
        QSignalSpy bobUp(&bob, &QXmppClient::connected);
        QSignalSpy bobMessages(&bob, &QXmppClient::messageReceived);
        alice.connectToServer(configuration(0));
        bob.connectToServer(configuration(1));
        // Both must be signed in before the send, since the message goes to bob's full JID.
        QTRY_COMPARE(aliceUp.count(), 1);
        QTRY_COMPARE(bobUp.count(), 1);

        const QString text = QStringLiteral("中文消息 😀");
        alice.sendMessage(m_info.jid(1) + QStringLiteral("/smoke"), text);
        QTRY_VERIFY(!bobMessages.isEmpty());
        // The first emission's first argument, the message bob received.
        const QXmppMessage message = bobMessages.first().first().value<QXmppMessage>();
        QCOMPARE(message.body(), text);
        QCOMPARE(message.from(), m_info.jid(0) + QStringLiteral("/smoke"));
    }

    void wrongPasswordIsRefused()
    {
        QXmppClient client;
        QSignalSpy errors(&client, &QXmppClient::error);
        QXmppConfiguration config = configuration(2);
        config.setPassword(QStringLiteral("wrong"));
        client.connectToServer(config);
        QTRY_VERIFY(!errors.isEmpty());
        // A refusal counts only as an error and no authentication together.
        QVERIFY(!client.isAuthenticated());
    }

    void proxyListensOnLoopback()
    {
        QTcpSocket socket;
        socket.connectToHost(m_info.proxyHost, m_info.proxyPort);
        // Waits the suite's time-out from testwait.h rather than QTcpSocket's default.
        QVERIFY(socket.waitForConnected(veltotest::waitTimeout()));
    }
};

QTEST_GUILESS_MAIN(tst_Prosody)
#include "tst_prosody.moc"
