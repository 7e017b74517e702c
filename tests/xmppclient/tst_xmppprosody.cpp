#include "prosodyinfo.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppreconnectionmanager.h"
#include "xmpp/xmpprostermanager.h"

#include <QDomElement>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmppDiscoveryIq.h>
#include <QXmppPingIq.h>
#include <QXmppRosterIq.h>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(QXmppIq)
Q_DECLARE_METATYPE(QXmppDiscoveryIq)

namespace {

// Serves a namespace of its own, so that discovery has something to list.
class CompanyExtension : public xmpp::QXmppClientExtension
{
public:
    QStringList discoveryFeatures() const override { return {"jabber:iq:ent-struct"}; }
    bool handleStanza(const QDomElement &) override { return false; }
};

// Forwards one connection to Prosody, and can go away like a server does.
class Relay
{
public:
    explicit Relay(const ProsodyInfo &prosody)
        : m_prosody(prosody)
    {
        listen();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *client = m_server.nextPendingConnection();
            auto *upstream = new QTcpSocket(client);
            QObject::connect(client, &QIODevice::readyRead,
                [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QIODevice::readyRead,
                [client, upstream] { client->write(upstream->readAll()); });
            QObject::connect(upstream, &QAbstractSocket::disconnected, client,
                &QAbstractSocket::disconnectFromHost);
            upstream->connectToHost(m_prosody.host, m_prosody.port);
            m_clients << client;
        });
    }

    bool listen()
    {
        if (!m_server.listen(QHostAddress::LocalHost, m_port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    quint16 port() const { return m_port; }

    void goAway()
    {
        m_server.close();
        for (QTcpSocket *client : qAsConst(m_clients))
            client->abort();
        qDeleteAll(m_clients);
        m_clients.clear();
    }

private:
    ProsodyInfo m_prosody;
    QTcpServer m_server;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_clients;
};

} // namespace

class tst_XmppProsody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;

    xmpp::QXmppConfiguration configuration(int account, const QString &resource) const
    {
        auto config = m_prosody.configuration<xmpp::QXmppConfiguration>(account, resource);
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        return config;
    }

    static bool signIn(xmpp::QXmppClient &client, const xmpp::QXmppConfiguration &config)
    {
        client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        return veltotest::waitUntil([&] { return client.isConnected(); });
    }

private slots:
    void initTestCase();
    void loginOverStartTls();
    void rosterFetchAndPush();
    void presenceBetweenAccounts();
    void chatMessageIntact();
    void ping();
    void discoveryFromSecondClient();
    void sameResourceConflict();
    void serverGoingAway();
};

void tst_XmppProsody::initTestCase()
{
    qRegisterMetaType<xmpp::QXmppClient::Error>();
    qRegisterMetaType<QXmppIq>();
    qRegisterMetaType<QXmppDiscoveryIq>();
    qRegisterMetaType<xmpp::QXmppMessage>();
    qRegisterMetaType<xmpp::QXmppPresence>();
    m_prosody = ProsodyInfo::load();
    QVERIFY(m_prosody.isValid());
}

// STARTTLS with the server's certificate checked against its domain, then
// SASL PLAIN with a password in CJK characters, bind and session.
void tst_XmppProsody::loginOverStartTls()
{
    xmpp::QXmppClient client;
    QStringList log;
    connect(&client, &QXmppLoggable::logMessage,
        [&log](QXmppLogger::MessageType, const QString &text) { log << text; });
    QVERIFY(signIn(client, configuration(0, "Velto")));
    QVERIFY(client.stream()->socket()->isEncrypted());
    QCOMPARE(client.configuration().jid(), m_prosody.jid(0) + "/Velto");
    QVERIFY(!log.join('\n').contains(m_prosody.accounts.at(0).password));
    client.disconnectFromServer();
}

// The roster arrives at connection; a change made by one session reaches
// another session of the same account as a push.
void tst_XmppProsody::rosterFetchAndPush()
{
    xmpp::QXmppClient first;
    xmpp::QXmppClient second;
    QSignalSpy received(&second.rosterManager(), &xmpp::QXmppRosterManager::rosterReceived);
    QSignalSpy changed(&second.rosterManager(), &xmpp::QXmppRosterManager::rosterChanged);
    QVERIFY(signIn(first, configuration(2, "one")));
    QVERIFY(signIn(second, configuration(2, "two")));
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(second.rosterManager().isRosterReceived());

    QXmppRosterIq::Item item;
    item.setBareJid(m_prosody.jid(1));
    item.setName(QString::fromUtf8("鲍勃"));
    item.setGroups({QString::fromUtf8("同事")});
    QXmppRosterIq set;
    set.setType(QXmppIq::Set);
    set.addItem(item);
    QVERIFY(first.sendPacket(set));
    // Other tests sign carol in too and may push a change of the same entry
    // first: wait for the push that carries this one.
    QTRY_COMPARE(
        second.rosterManager().getRosterEntry(m_prosody.jid(1)).name(), QString::fromUtf8("鲍勃"));
    QCOMPARE(changed.last().first().toString(), m_prosody.jid(1));
    const QXmppRosterIq::Item entry = second.rosterManager().getRosterEntry(m_prosody.jid(1));
    QCOMPARE(entry.groups(), QSet<QString>{QString::fromUtf8("同事")});
}

// A directed presence keeps its status text, the company's <content> and its
// <stamp>; a subscription request carries its request text.
void tst_XmppProsody::presenceBetweenAccounts()
{
    xmpp::QXmppClient alice;
    xmpp::QXmppClient bob;
    QVERIFY(signIn(alice, configuration(0, "pres")));
    QVERIFY(signIn(bob, configuration(1, "pres")));
    QList<xmpp::QXmppPresence> fromAlice;
    connect(&bob, &xmpp::QXmppClient::presenceReceived, this,
        [&fromAlice, this](const xmpp::QXmppPresence &presence) {
            if (presence.from().startsWith(m_prosody.jid(0)))
                fromAlice << presence;
        });

    xmpp::QXmppPresence directed(xmpp::QXmppPresence::Available,
        xmpp::QXmppPresence::Status(
            xmpp::QXmppPresence::Status::Away, QString::fromUtf8("开会中 📅"), 5));
    directed.status().setStamp(Q_UINT64_C(18446744073709551615));
    directed.setContent(QString::fromUtf8("内容"));
    directed.setTo(m_prosody.jid(1) + "/pres");
    QVERIFY(alice.sendPacket(directed));
    // The server hands bob, at sign-in, subscription requests alice left
    // pending earlier; take the presences this test sent.
    const auto first = [&fromAlice](const std::function<bool(const xmpp::QXmppPresence &)> &match) {
        for (const xmpp::QXmppPresence &presence : qAsConst(fromAlice))
            if (match(presence))
                return presence;
        return xmpp::QXmppPresence(xmpp::QXmppPresence::Error);
    };
    const QString sender = m_prosody.jid(0) + "/pres";
    const auto isDirected = [&sender](const xmpp::QXmppPresence &presence) {
        return presence.from() == sender;
    };
    QTRY_COMPARE(first(isDirected).from(), sender);
    const xmpp::QXmppPresence got = first(isDirected);
    QCOMPARE(got.status().type(), xmpp::QXmppPresence::Status::Away);
    QCOMPARE(got.status().statusText(), QString::fromUtf8("开会中 📅"));
    QCOMPARE(got.status().priority(), 5);
    QCOMPARE(got.content(), QString::fromUtf8("内容"));
    bool stamp = false;
    for (const QXmppElement &extension : got.extensions())
        stamp |= extension.tagName() == "stamp" && extension.value() == "18446744073709551615";
    QVERIFY(stamp);

    xmpp::QXmppPresence subscribe(xmpp::QXmppPresence::Subscribe);
    subscribe.setTo(m_prosody.jid(1));
    subscribe.setContent(QString::fromUtf8("我是爱丽丝"));
    QVERIFY(alice.sendPacket(subscribe));
    const auto isRequest = [](const xmpp::QXmppPresence &presence) {
        return presence.type() == xmpp::QXmppPresence::Subscribe
            && presence.content() == QString::fromUtf8("我是爱丽丝");
    };
    QTRY_COMPARE(first(isRequest).type(), xmpp::QXmppPresence::Subscribe);
}

// A long chat message in CJK with emoji arrives unchanged, however the server
// and TLS cut it into reads.
void tst_XmppProsody::chatMessageIntact()
{
    xmpp::QXmppClient alice;
    xmpp::QXmppClient bob;
    QVERIFY(signIn(alice, configuration(0, "chat")));
    QVERIFY(signIn(bob, configuration(1, "chat")));
    QSignalSpy messages(&bob, &xmpp::QXmppClient::messageReceived);
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QString::fromUtf8("中文消息😀👍漢字テスト%1 ").arg(i);
    xmpp::QXmppMessage message(QString(), m_prosody.jid(1) + "/chat", text);
    QVERIFY(alice.sendPacket(message));
    // Other tests chat with bob's bare JID meanwhile: take this client's message.
    const QString sender = m_prosody.jid(0) + "/chat";
    const auto fromSender = [&] {
        for (const QList<QVariant> &signal : qAsConst(messages)) {
            const auto candidate = signal.first().value<xmpp::QXmppMessage>();
            if (candidate.from() == sender)
                return candidate;
        }
        return xmpp::QXmppMessage();
    };
    QTRY_VERIFY(!fromSender().from().isEmpty());
    const auto got = fromSender();
    QCOMPARE(got.body().size(), text.size());
    QVERIFY(got.body() == text);
    QCOMPARE(got.bodyElement().text(), text);
}

// The server answers a ping, and with a short keep-alive the client's own
// pings are answered too: no timeout is ever counted.
void tst_XmppProsody::ping()
{
    xmpp::QXmppClient client;
    QStringList warnings;
    connect(&client, &QXmppLoggable::logMessage,
        [&warnings](QXmppLogger::MessageType type, const QString &text) {
            if (type == QXmppLogger::WarningMessage)
                warnings << text;
        });
    QSignalSpy iqs(&client, &xmpp::QXmppClient::iqReceived);
    xmpp::QXmppConfiguration config = configuration(0, "ping");
    config.setKeepAliveInterval(1);
    config.setKeepAliveTimeout(1);
    config.setMillisecondsPerSecond(200);
    QVERIFY(signIn(client, config));
    QXmppPingIq ping;
    ping.setTo(m_prosody.domain);
    QVERIFY(client.sendPacket(ping));
    QTRY_VERIFY(iqs.count() >= 3);
    bool answered = false;
    for (const auto &args : qAsConst(iqs))
        answered |= args.first().value<QXmppIq>().id() == ping.id();
    QVERIFY(answered);
    QVERIFY(!warnings.contains("Ping timeout"));
}

// Another client's discovery request is answered with the features of every
// registered extension.
void tst_XmppProsody::discoveryFromSecondClient()
{
    xmpp::QXmppClient alice;
    alice.addExtension(new CompanyExtension);
    xmpp::QXmppClient bob;
    QVERIFY(signIn(alice, configuration(0, "disco")));
    QVERIFY(signIn(bob, configuration(1, "disco")));
    QSignalSpy infos(&bob, &xmpp::QXmppClient::discoveryIqReceived);
    QXmppDiscoveryIq request;
    request.setType(QXmppIq::Get);
    request.setQueryType(QXmppDiscoveryIq::InfoQuery);
    request.setTo(m_prosody.jid(0) + "/disco");
    QVERIFY(bob.sendPacket(request));
    QTRY_COMPARE(infos.count(), 1);
    const auto info = infos.first().first().value<QXmppDiscoveryIq>();
    QCOMPARE(info.from(), m_prosody.jid(0) + "/disco");
    for (const char *feature : {"jabber:iq:ent-struct", "jabber:iq:roster", "jabber:iq:version",
             "urn:xmpp:time", "urn:xmpp:ping"})
        QVERIFY2(info.features().contains(feature), feature);
}

// A second login with the same resource ends the first stream with
// <conflict/>, and the first client does not try to reconnect.
void tst_XmppProsody::sameResourceConflict()
{
    xmpp::QXmppClient first;
    xmpp::QXmppClient second;
    xmpp::QXmppConfiguration config = configuration(0, "same");
    config.setMillisecondsPerSecond(1);
    QVERIFY(signIn(first, config));
    QSignalSpy errors(&first, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&first, &xmpp::QXmppClient::disconnected);
    QSignalSpy reconnecting(
        first.reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
    QVERIFY(signIn(second, config));
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(first.xmppStreamError(), QXmppStanza::Error::Conflict);
    QVERIFY(errors.count() >= 1);
    QCOMPARE(errors.first().first().value<xmpp::QXmppClient::Error>(),
        xmpp::QXmppClient::XmppStreamError);
    QCOMPARE(reconnecting.count(), 0);
    QVERIFY(second.isConnected());
}

// A server that goes away starts the back-off at 10 s (run fast here); the
// announced reconnection signs in again, which resets the schedule.
void tst_XmppProsody::serverGoingAway()
{
    Relay relay(m_prosody);
    xmpp::QXmppClient client;
    xmpp::QXmppConfiguration config = configuration(1, "away");
    config.setPort(relay.port());
    config.setMillisecondsPerSecond(10);
    QVERIFY(signIn(client, config));
    xmpp::QXmppReconnectionManager *manager = client.reconnectionManager();
    QSignalSpy reconnectingIn(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
    QSignalSpy reconnectingNow(manager, &xmpp::QXmppReconnectionManager::reconnectingNow);
    connect(manager, &xmpp::QXmppReconnectionManager::reconnectingNow, &client, [&client, config] {
        client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    });

    relay.goAway();
    QTRY_VERIFY(reconnectingIn.count() >= 2); // the retry while away fails too
    QCOMPARE(reconnectingIn.at(0).first().toInt(), 10);
    QCOMPARE(reconnectingIn.at(1).first().toInt(), 10);
    QVERIFY(relay.listen());
    QTRY_VERIFY(client.isConnected());
    QVERIFY(reconnectingNow.count() >= 2);
    QCOMPARE(manager->getNextReconnectingInTime(), 10);
}

QTEST_GUILESS_MAIN(tst_XmppProsody)
#include "tst_xmppprosody.moc"
