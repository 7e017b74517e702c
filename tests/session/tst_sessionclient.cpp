/*
 * Drives the session's XmppClient, owned by a Core, against a FakeServerProcess that answers IQs
 * from a table of canned replies chosen by namespace, type or contained text. The slots share one
 * connection: initTestCase starts the server and points the client at it, signin connects, and
 * every later slot checks isConnected and relies on that sign-in, so they depend on Qt Test
 * running slots in declaration order. All client log text is collected so secretsStayOutOfTheLog
 * can scan what the earlier slots logged. The server's record of received elements is cleared
 * before checks that look for the last or a count of some stanza.
 */
#include "fakeserverprocess.h"
#include "messaging/historymessagemanager.h"
#include "session/account.h"
#include "session/bindmanager.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/personalsettingsmanager.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

// The session's client on the wire, against the fake company server.
class tst_SessionClient : public QObject
{
    Q_OBJECT

private:
    // Parented to the test object and alive for the whole run, so its received record grows across
    // slots unless clearReceived is called.
    FakeServerProcess *m_server = nullptr;
    // A single Core for all slots; its client is the connection that every slot after signin
    // reuses.
    Core *m_core = nullptr;
    // Switched to signal logging in initTestCase; each message text is appended to m_logLines.
    QXmppLogger m_logger;
    // Every log line of the run, in order; nothing ever clears it.
    QStringList m_logLines;

    XmppClient *client() const { return m_core->client(); }

private slots:
    void initTestCase()
    {
        m_server = new FakeServerProcess(this);
        // Where two entries share a namespace, the one with "contains" is listed before the
        // catch-all; the tests expect a register request holding "w-bad" to get errorCode -2 while
        // w-1 and w-2 get the empty result, and a history request holding "earlier" to get the bob
        // page while others get the error.
        const QJsonArray replies{
            // The session's roster never comes, so that its sign-in never
            // ends with a presence of its own beside the ones checked here.
            QJsonObject{
                {"namespace", "jabber:iq:roster"}, {"type", "get"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:oauth"}, {"type", "get"},
                {"reply",
                    "<iq type='result'><query xmlns='jabber:iq:oauth'><oauth>"
                    "<authtoken>tok-1</authtoken><tokensecret>sec-1</tokensecret>"
                    "</oauth></query></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:personal:settings"}, {"type", "get"},
                {"reply",
                    "<iq type='result'><query xmlns='jabber:iq:personal:settings'>"
                    "<settings><roster>1</roster><others><recommend_friend>false"
                    "</recommend_friend></others></settings></query></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:personal:settings"}, {"type", "set"},
                {"reply", "<iq type='result'/>"}},
            QJsonObject{{"namespace", "jabber:iq:history-message"}, {"contains", "earlier"},
                {"reply",
                    "<iq type='result'><query xmlns='jabber:iq:history-message'>"
                    "<messages jid='bob@corp.test' earlier='1000' later='2000' "
                    "rowsofpage='2' more='true'><message from='bob@corp.test/pc' "
                    "to='alice@corp.test' type='chat'><body>older</body></message>"
                    "</messages></query></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:history-message"},
                {"reply",
                    "<iq type='error'><error type='cancel'><item-not-found xmlns="
                    "'urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:register"}, {"contains", "w-bad"},
                {"reply",
                    "<iq type='result'><query xmlns='jabber:iq:register'>"
                    "<error errorCode='-2'>no such worker</error></query></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:register"},
                {"reply", "<iq type='result'><query xmlns='jabber:iq:register'/></iq>"}},
        };
        // One account, alice with password pw, which signin uses; if the server fails to start the
        // whole test case stops here.
        QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
            {"replies", replies}}));
        // Host and domain are static Core settings, set before the Core is constructed.
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(m_server->domain());
        m_core = new Core(this);
        m_logger.setLoggingType(QXmppLogger::SignalLogging);
        connect(&m_logger, &QXmppLogger::message,
            [this](QXmppLogger::MessageType, const QString &text) { m_logLines << text; });
        // Attached before any connection, so sign-in traffic is logged too.
        client()->setLogger(&m_logger);
        client()->configuration().setPort(m_server->port());
        // The fake server's own CA certificates let the TLS handshake succeed against it.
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
        // The spy exists before signin is called, so a quickly emitted connected is still counted.
        QSignalSpy connected(client(), &xmpp::QXmppClient::connected);
        client()->signin(account);
        QTRY_COMPARE(connected.count(), 1);

        // lastReceivedContaining yields a null element when nothing matched, hence the isNull
        // checks.
        QVERIFY(!m_server->lastReceivedContaining("mechanism=\"PLAIN\"").isNull());
        // The element holding <resource> is the bind IQ; its bind child carries the namespace and
        // resource checked next.
        const QDomElement bind =
            m_server->lastReceivedContaining("<resource>").firstChildElement("bind");
        QCOMPARE(bind.namespaceURI(), QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind"));
        QCOMPARE(bind.firstChildElement("resource").text(), QStringLiteral("Velto"));
        // The presence can follow the bind later, so this waits for it before reading it.
        QTRY_VERIFY(!m_server->lastReceivedContaining("<presence").isNull());
        const QDomElement presence = m_server->lastReceivedContaining("<presence");
        // No type attribute means an available presence.
        QCOMPARE(presence.attribute("type"), QString());
        // Status 2 from the account is expected on the wire as show "away".
        QCOMPARE(presence.firstChildElement("show").text(), QStringLiteral("away"));
        QCOMPARE(presence.firstChildElement("priority").text(), QStringLiteral("8"));
        QCOMPARE(client()->configuration().user(), QStringLiteral("alice"));
        QCOMPARE(client()->configuration().resource(), QStringLiteral("Velto"));
        // 30 is what the constructor left; this test never sets the interval.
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

        // Gives the operation column the values 0, 1 and 2, which rosterHelpers compares as raw
        // ints.
        enum { note, update, move };
        const QString bob = QStringLiteral("bob@corp.test");
        const QString dan = QStringLiteral("dan@corp.test");
        // Bob starts named Bob in Work and Friends; an update naming group Friends must send
        // exactly that one group, not both.
        QTest::newRow("update, two groups become one") << int(update) << bob << "Robert"
                                                       << "Friends"
                                                       << "Robert" << QStringList{"Friends"};
        // An empty group column with a note leaves Bob's two groups in the item.
        QTest::newRow("note name keeps the groups") << int(note) << bob << "Rob"
                                                    << ""
                                                    << "Rob" << QStringList{"Work", "Friends"};
        QTest::newRow("move keeps the name") << int(move) << bob << ""
                                             << "Strangers"
                                             << "Bob" << QStringList{"Strangers"};
        // An empty target group sends no group element at all.
        QTest::newRow("move to no group") << int(move) << bob << ""
                                          << ""
                                          << "Bob" << QStringList{};
        QTest::newRow("update with no name") << int(update) << bob << ""
                                             << "Work"
                                             << "" << QStringList{"Work"};
        // Dan is never inserted, so only the given name appears and no groups.
        QTest::newRow("note name for a contact not in the roster") << int(note) << dan << "Danny"
                                                                   << ""
                                                                   << "Danny" << QStringList{};
        QTest::newRow("move a contact not in the roster") << int(move) << dan << ""
                                                          << "Friends"
                                                          << "" << QStringList{"Friends"};
    }
    void rosterHelpers()
    {
        QFETCH(int, operation);
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, sentName);
        QFETCH(QStringList, sentGroups);

        // Relies on the connection made by signin.
        QVERIFY(client()->isConnected());
        // Bob is inserted locally before every row, so each row starts from name Bob and groups
        // Work and Friends.
        QXmppRosterIq::Item bob;
        bob.setBareJid(QStringLiteral("bob@corp.test"));
        bob.setName(QStringLiteral("Bob"));
        bob.setGroups({QStringLiteral("Work"), QStringLiteral("Friends")});
        bob.setSubscriptionType(QXmppRosterIq::Item::Both);
        client()->rosterManager().insertRosterEntry(bob);

        // Cleared so lastReceivedContaining finds this row's set rather than an earlier roster
        // stanza.
        m_server->clearReceived();
        if (operation == 0)
            client()->setRosterNoteName(jid, name);
        else if (operation == 1)
            client()->updateRoster(jid, name, group);
        else
            client()->moveRosterTo(jid, group);
        QTRY_VERIFY(!m_server->lastReceivedContaining("jabber:iq:roster").isNull());
        const QDomElement iq = m_server->lastReceivedContaining("jabber:iq:roster");
        QCOMPARE(iq.attribute("type"), QStringLiteral("set"));
        const QDomElement query = iq.firstChildElement("query");
        QCOMPARE(query.elementsByTagName("item").count(), 1);
        const QDomElement item = query.firstChildElement("item");
        QCOMPARE(item.attribute("jid"), jid);
        // hasAttribute is checked on its own because attribute() returns an empty string for a
        // missing attribute, which cannot tell absent from empty.
        QCOMPARE(item.hasAttribute("name"), !sentName.isEmpty());
        QCOMPARE(item.attribute("name"), sentName);
        // The local entry is Both, yet the helpers must not send a subscription.
        QVERIFY(!item.hasAttribute("subscription"));
        QStringList groups;
        for (QDomElement g = item.firstChildElement("group"); !g.isNull();
             g = g.nextSiblingElement("group"))
            groups << g.text();
        // Sorting both lists makes the comparison independent of group order.
        groups.sort();
        sentGroups.sort();
        QCOMPARE(groups, sentGroups);
    }

    // The managers join the client in their order, after the library's own;
    // presence tracking is not among them.
    void registrationOrder()
    {
        QStringList names;
        // The list follows registration order, which the comparison below checks.
        const auto extensions = client()->extensions();
        for (auto *extension : extensions)
            names << extension->metaObject()->className();
        // Library managers carry the xmpp:: prefix; no BindManager is present because binding runs
        // later and removes its manager.
        QCOMPARE(names,
            (QStringList{"xmpp::QXmppRosterManager", "xmpp::QXmppVersionManager",
                "xmpp::QXmppEntityTimeManager", "xmpp::QXmppDiscoveryManager",
                "xmpp::QXmppTransferManager", "AvatarManager", "EntManager", "VCardManager",
                "WorkerManager", "OauthManager", "CompanyInfoManager", "GroupManager",
                "RoomManager", "SearchManager", "PersonalSettingsManager", "ContactStaffManager",
                "HistoryMessageManager", "StampsManager"}));
    }

    // The company replies of this session's managers, over the wire.
    void companyReplies()
    {
        QVERIFY(client()->isConnected());
        OauthManager *oauth = client()->oauthManager();
        QSignalSpy oauthSpy(oauth, &OauthManager::oauthReceived);
        oauth->requestOauth();
        QTRY_COMPARE(oauthSpy.count(), 1);
        QVERIFY(oauth->isOauthReceived());
        // The token pair from the canned oauth reply, compared by value.
        QCOMPARE(oauthSpy.first().first().value<Oauth>(), (Oauth{"tok-1", "sec-1"}));

        PersonalSettingsManager *personal = client()->personalSettingsManager();
        QSignalSpy personalSpy(personal, &PersonalSettingsManager::personalSettingsReceived);
        personal->requestPersonalSettings();
        QTRY_COMPARE(personalSpy.count(), 1);
        QCOMPARE(
            personalSpy.first().first().value<PersonalSettings>(), (PersonalSettings{1, false}));
        // The client settings take the server's copy; a change by the user
        // goes back as a set.
        m_server->clearReceived();
        personal->setPersionSettings({3, true});
        QTRY_VERIFY(!m_server->receivedContaining("<roster>2</roster>").isEmpty());
        // After the clear, exactly one personal-settings stanza is expected: the set, with no new
        // get.
        QTRY_VERIFY(m_server->receivedContaining("jabber:iq:personal:settings").size() == 1);

        HistoryMessageManager *history = client()->historyMessageManager();
        QSignalSpy historySpy(history, &HistoryMessageManager::historyMessageReceived);
        // The request holds "earlier", so it matches the bob page with earlier 1000, later 2000,
        // more true and one message.
        history->getEarlierMessage("bob@corp.test", 5000, 2);
        QTRY_COMPARE(historySpy.count(), 1);
        // Signal arguments: the jid, the more flag, then the earlier and later bounds as qint64.
        QCOMPARE(historySpy.first(),
            (QList<QVariant>{"bob@corp.test", true, qint64(1000), qint64(2000)}));
        // takeMessages hands back the page gathered for that jid.
        const auto page = history->takeMessages("bob@corp.test");
        QCOMPARE(page.size(), 1);
        QCOMPARE(page.first().body(), QStringLiteral("older"));
        // A refused request (an error without the query) still ends, for the
        // conversation asked about.
        history->getLaterMessage("carol@corp.test", 7, 2);
        // Carol's request falls to the catch-all error reply, so the signal still fires, with more
        // false and both bounds zero.
        QTRY_COMPARE(historySpy.count(), 2);
        QCOMPARE(
            historySpy.last(), (QList<QVariant>{"carol@corp.test", false, qint64(0), qint64(0)}));
    }

    // Two binding requests before the reply share one manager; the first
    // reply ends it (removing it from inside its own handleStanza), the
    // second is the client's to answer, and a later request starts afresh.
    void binding()
    {
        QVERIFY(client()->isConnected());
        QSignalSpy complete(client(), &XmppClient::bindComplete);
        // Counts IQs that reach the client without an extension claiming them.
        QSignalSpy unclaimed(client(), &xmpp::QXmppClient::iqReceived);
        // Taken before binding; both requests together add a single manager.
        const int managers = client()->extensions().size();
        client()->bind("w-1", "bind-secret-1", "u-1", "bind-secret-2", true);
        client()->bind("w-2", "bind-secret-1", "u-1", "bind-secret-2", false);
        // The new manager is appended after all others.
        QCOMPARE(client()->findExtension<BindManager>(), client()->extensions().last());
        QCOMPARE(client()->extensions().size(), managers + 1);
        QTRY_COMPARE(complete.count(), 1);
        // Success arrives as true with an empty error text.
        QCOMPARE(complete.first(), (QList<QVariant>{true, QString()}));
        // The second reply arrives after the manager is gone, so it shows up as an unclaimed IQ on
        // the client.
        QTRY_COMPARE(unclaimed.count(), 1);
        // Still one completion: the second request never emits bindComplete.
        QCOMPARE(complete.count(), 1);
        QVERIFY(!client()->findExtension<BindManager>());

        // "w-bad" matches the narrower register reply, whose errorCode -2 carries the text "no
        // such worker".
        client()->bind("w-bad", "wp", "u-1", "up", false);
        // A fresh manager is added right after the earlier one was removed.
        QVERIFY(client()->findExtension<BindManager>());
        QTRY_COMPARE(complete.count(), 2);
        QCOMPARE(complete.last(), (QList<QVariant>{false, QStringLiteral("no such worker")}));
        QTRY_VERIFY(!client()->findExtension<BindManager>());
        // One register stanza per bind call: w-1, w-2 and w-bad.
        QCOMPARE(m_server->receivedContaining("jabber:iq:register").size(), 3);
    }

    // The token pair and the binding passwords went over the wire above, but
    // no log line shows them.
    void secretsStayOutOfTheLog()
    {
        // Guards against passing only because nothing was logged.
        QVERIFY(!m_logLines.isEmpty());
        // Shows the secret really went over the wire, so its absence from the log means something.
        QVERIFY(!m_server->receivedContaining("bind-secret-1").isEmpty());
        for (const QString &line : qAsConst(m_logLines)) {
            // On failure the offending log line is printed.
            for (const char *secret : {"tok-1", "sec-1", "bind-secret-1", "bind-secret-2"})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        }
    }

    // Subscription presences carry the request text as content.
    void subscriptions()
    {
        QVERIFY(client()->isConnected());
        // Cleared so the four presences counted are exactly the ones sent below.
        m_server->clearReceived();
        client()->subscribe(QStringLiteral("bob@corp.test"), QStringLiteral("hello"));
        client()->unsubscribed(QStringLiteral("eve@corp.test"), QStringLiteral("no"));
        client()->subscribed(QStringLiteral("carol@corp.test"));
        client()->unsubscribe(QStringLiteral("dan@corp.test"));
        // The presences are expected in call order, so index i lines up with the types and
        // contents lists.
        QTRY_COMPARE(m_server->receivedContaining("<presence").size(), 4);
        const QStringList sent = m_server->receivedContaining("<presence");
        const QStringList types = {"subscribe", "unsubscribed", "subscribed", "unsubscribe"};
        // subscribed and unsubscribe take no text; text() of a missing element is empty, so absent
        // or empty content both pass.
        const QStringList contents = {"hello", "no", "", ""};
        for (int i = 0; i < 4; ++i) {
            QDomDocument doc;
            // Parsed namespace-aware so element lookups match the way the stanzas were received.
            doc.setContent(sent.at(i), true);
            const QDomElement presence = doc.documentElement();
            QCOMPARE(presence.attribute("type"), types.at(i));
            QCOMPARE(presence.firstChildElement("content").text(), contents.at(i));
        }
    }
};

// Runs the slots in declaration order, which the shared connection depends on.
QTEST_MAIN(tst_SessionClient)
#include "tst_sessionclient.moc"
