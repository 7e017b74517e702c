#include "fakeserverprocess.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The first element of the client's last stanza that holds the marker.
QDomElement lastSent(const FakeServerProcess &server, const QString &marker)
{
    const QStringList sent = server.receivedContaining(marker);
    if (sent.isEmpty())
        return QDomElement();
    QDomDocument doc;
    doc.setContent(sent.last(), true);
    return doc.documentElement();
}

} // namespace

// The session's client on the wire, against the fake company server.
class tst_SessionClient : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    Core *m_core = nullptr;

    XmppClient *client() const { return m_core->client(); }

private slots:
    void initTestCase()
    {
        m_server = new FakeServerProcess(this);
        QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}}}));
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(m_server->domain());
        m_core = new Core(this);
        client()->configuration().setPort(m_server->port());
        client()->configuration().setCaCertificates(m_server->caCertificates());
    }

    // Sign-in takes user and password from the account, logs in with PLAIN,
    // binds the resource "Velto" and announces the account's status with
    // priority 8; the other settings stay as the constructor made them.
    void signin()
    {
        Account account;
        account.setAccountName(QStringLiteral("alice"));
        account.setPasswd(QStringLiteral("pw"));
        account.setStatus(2);
        QSignalSpy connected(client(), &xmpp::QXmppClient::connected);
        client()->signin(account);
        QTRY_COMPARE(connected.count(), 1);

        QVERIFY(!lastSent(*m_server, "mechanism=\"PLAIN\"").isNull());
        const QDomElement bind = lastSent(*m_server, "<resource>").firstChildElement("bind");
        QCOMPARE(bind.namespaceURI(), QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind"));
        QCOMPARE(bind.firstChildElement("resource").text(), QStringLiteral("Velto"));
        QTRY_VERIFY(!lastSent(*m_server, "<presence").isNull());
        const QDomElement presence = lastSent(*m_server, "<presence");
        QCOMPARE(presence.attribute("type"), QString());
        QCOMPARE(presence.firstChildElement("show").text(), QStringLiteral("away"));
        QCOMPARE(presence.firstChildElement("priority").text(), QStringLiteral("8"));
        QCOMPARE(client()->configuration().user(), QStringLiteral("alice"));
        QCOMPARE(client()->configuration().resource(), QStringLiteral("Velto"));
        QCOMPARE(client()->configuration().keepAliveInterval(), 30);
        QCOMPARE(m_core->myUsername(), QStringLiteral("alice"));
    }

    // Each roster helper sends one item: the contact's JID (the given one
    // for a contact not in the roster), its name unless replaced, and at most
    // one group; an empty group or name is left out, never sent empty.
    void rosterHelpers_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QStringList>("sentGroups");

        enum { note, update, move };
        const QString bob = QStringLiteral("bob@corp.test");
        const QString dan = QStringLiteral("dan@corp.test");
        QTest::newRow("update, two groups become one")
            << int(update) << bob << "Robert" << "Friends" << "Robert" << QStringList{"Friends"};
        QTest::newRow("note name keeps the groups")
            << int(note) << bob << "Rob" << "" << "Rob" << QStringList{"Work", "Friends"};
        QTest::newRow("move keeps the name")
            << int(move) << bob << "" << "Strangers" << "Bob" << QStringList{"Strangers"};
        QTest::newRow("move to no group") << int(move) << bob << "" << "" << "Bob" << QStringList{};
        QTest::newRow("update with no name") << int(update) << bob << "" << "Work" << ""
                                             << QStringList{"Work"};
        QTest::newRow("note name for a contact not in the roster")
            << int(note) << dan << "Danny" << "" << "Danny" << QStringList{};
        QTest::newRow("move a contact not in the roster")
            << int(move) << dan << "" << "Friends" << "" << QStringList{"Friends"};
    }
    void rosterHelpers()
    {
        QFETCH(int, operation);
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, sentName);
        QFETCH(QStringList, sentGroups);

        QVERIFY(client()->isConnected());
        QXmppRosterIq::Item bob;
        bob.setBareJid(QStringLiteral("bob@corp.test"));
        bob.setName(QStringLiteral("Bob"));
        bob.setGroups({QStringLiteral("Work"), QStringLiteral("Friends")});
        bob.setSubscriptionType(QXmppRosterIq::Item::Both);
        client()->rosterManager().insertRosterEntry(bob);

        m_server->clearReceived();
        if (operation == 0)
            client()->setRosterNoteName(jid, name);
        else if (operation == 1)
            client()->updateRoster(jid, name, group);
        else
            client()->moveRosterTo(jid, group);
        QTRY_VERIFY(!lastSent(*m_server, "jabber:iq:roster").isNull());
        const QDomElement iq = lastSent(*m_server, "jabber:iq:roster");
        QCOMPARE(iq.attribute("type"), QStringLiteral("set"));
        const QDomElement query = iq.firstChildElement("query");
        QCOMPARE(query.elementsByTagName("item").count(), 1);
        const QDomElement item = query.firstChildElement("item");
        QCOMPARE(item.attribute("jid"), jid);
        QCOMPARE(item.hasAttribute("name"), !sentName.isEmpty());
        QCOMPARE(item.attribute("name"), sentName);
        QVERIFY(!item.hasAttribute("subscription"));
        QStringList groups;
        for (QDomElement g = item.firstChildElement("group"); !g.isNull();
             g = g.nextSiblingElement("group"))
            groups << g.text();
        groups.sort();
        sentGroups.sort();
        QCOMPARE(groups, sentGroups);
    }

    // Subscription presences carry the request text as content.
    void subscriptions()
    {
        QVERIFY(client()->isConnected());
        m_server->clearReceived();
        client()->subscribe(QStringLiteral("bob@corp.test"), QStringLiteral("hello"));
        client()->unsubscribed(QStringLiteral("eve@corp.test"), QStringLiteral("no"));
        client()->subscribed(QStringLiteral("carol@corp.test"));
        client()->unsubscribe(QStringLiteral("dan@corp.test"));
        QTRY_COMPARE(m_server->receivedContaining("<presence").size(), 4);
        const QStringList sent = m_server->receivedContaining("<presence");
        const QStringList types = {"subscribe", "unsubscribed", "subscribed", "unsubscribe"};
        const QStringList contents = {"hello", "no", "", ""};
        for (int i = 0; i < 4; ++i) {
            QDomDocument doc;
            doc.setContent(sent.at(i), true);
            const QDomElement presence = doc.documentElement();
            QCOMPARE(presence.attribute("type"), types.at(i));
            QCOMPARE(presence.firstChildElement("content").text(), contents.at(i));
        }
    }
};

QTEST_MAIN(tst_SessionClient)
#include "tst_sessionclient.moc"
