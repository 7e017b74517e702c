/*
 * Drives four XMPP extension managers and their IQs without a server connection. Fixture builds a
 * client configured as alice on corp.test whose logger records every stanza the stream would send,
 * even while it is down. Each test sends a request through a manager, builds a reply with iqFrom,
 * and swaps the id "req" for the id of that last request. It then calls handleStanza directly,
 * where the return value says whether the manager took the stanza, and checks the manager's
 * signals and stored state. wireForm and elementOf come from the xmpp test utilities.
 */
#include "../xmpp/stanzautil.h"
#include "messaging/historymessageiq.h"
#include "messaging/historymessagemanager.h"
#include "session/bindiq.h"
#include "session/bindmanager.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/personalsettingsiq.h"
#include "session/personalsettingsmanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Used both as the client's domain and as Core's XMPP domain, so replies from "corp.test" count as
// from the own server.
const char ownDomain[] = "corp.test";

QByteArray iqFrom(
    const QByteArray &from, const QByteArray &type, const QByteArray &id, const QByteArray &payload)
{
    // Only a null array drops the from attribute, as passing {} does; an empty but non-null array
    // would still write from=''.
    const QByteArray fromAttr = from.isNull() ? QByteArray() : " from='" + from + "'";
    return "<iq to='alice@corp.test/Velto'" + fromAttr + " type='" + type + "' id='" + id + "'>"
        + payload + "</iq>";
}

// Strips the generated id so that wire forms compare as text.
QByteArray withoutId(QByteArray xml)
{
    // Matches the double-quoted form the serializer writes, not iqFrom's single quotes. For <iq
    // id="a1" type="get"> it removes from the space to the closing quote, leaving <iq type="get">.
    // Only the first id is removed, and text without one is returned unchanged.
    const int at = xml.indexOf(" id=\"");
    if (at >= 0)
        xml.remove(at, xml.indexOf('"', at + 5) + 1 - at);
    return xml;
}

// The part of a manager test that every table shares: a client with the
// user's names, and the manager registered on it.
struct Fixture
{
    // Never connected; stanzas go only as far as the logger.
    xmpp::QXmppClient client;
    QXmppLogger logger;
    // Every sent stanza as logged text, oldest first.
    QStringList sent;

    Fixture()
    {
        client.configuration().setDomain(QString::fromLatin1(ownDomain));
        client.configuration().setUser(QStringLiteral("alice"));
        // The stream logs what it would send even while it is down.
        logger.setLoggingType(QXmppLogger::SignalLogging);
        logger.setMessageTypes(QXmppLogger::SentMessage);
        // Collects each sent message into sent.
        QObject::connect(&logger, &QXmppLogger::message,
            [this](QXmppLogger::MessageType, const QString &text) { sent << text; });
        client.setLogger(&logger);
    }

    QString lastSentId() const
    {
        // Empty when nothing has been sent; otherwise the id of the newest logged stanza.
        return sent.isEmpty() ? QString() : elementOf(sent.last().toUtf8()).attribute("id");
    }

    // The reply with "req" standing for the id of the last request sent.
    QDomElement reply(const QByteArray &xml) const
    {
        QDomElement element = elementOf(xml);
        // Only the literal "req" is rewritten, so ids such as "push" or "other" stay unknown to
        // the manager.
        if (element.attribute("id") == QLatin1String("req"))
            element.setAttribute("id", lastSentId());
        return element;
    }

    // A reply from bob@ must log the "ignored a <" warning: ignoreMessage both silences it and
    // fails the test if it never comes.
    void expectForeignWarning(const QByteArray &xml)
    {
        if (elementOf(xml).attribute("from").startsWith("bob@"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <"));
    }
};

} // namespace

// The wire forms and reply handling of the company IQs of the session and
// the history: what goes out, what comes back in (good, error with and
// without the query, from a foreign sender, in a namespace of another case),
// and the signals with their arguments.
class tst_CompanyIqs : public QObject
{
    Q_OBJECT

private slots:
    // The group service host is what lets group.corp.test answer history requests in
    // historyReplies.
    void initTestCase()
    {
        Core::setXmppDomain(QString::fromLatin1(ownDomain));
        Core::setGroupServiceHost(QStringLiteral("group.corp.test"));
        Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
    }

    void requestWireForms_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("oauth get") << wireForm(
            OauthIq()) << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:oauth\"/></iq>");
        QTest::newRow("personal settings get")
            << wireForm(PersonalSettingsIq())
            << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:personal:settings\"/></iq>");
        PersonalSettingsIq set;
        set.setType(QXmppIq::Set);
        // Policy 3 goes out as roster 2.
        set.setSettings({3, false});
        QTest::newRow("personal settings set, policy 3, no recommending")
            << wireForm(set)
            << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:personal:settings\">"
                          "<settings><roster>2</roster><others><recommend_friend>false"
                          "</recommend_friend></others></settings></query></iq>");
        // A policy with no mapping goes out as roster 0.
        set.setSettings({7, true});
        QTest::newRow("personal settings set, unknown policy")
            << wireForm(set)
            << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:personal:settings\">"
                          "<settings><roster>0</roster><others><recommend_friend>true"
                          "</recommend_friend></others></settings></query></iq>");
        HistoryMessageIq earlier;
        // A stamp of 0 leaves the earlier attribute out of the wire form.
        earlier.setFetchEarlier(QStringLiteral("1@group.corp.test"), 0, 20);
        QTest::newRow("history without a stamp")
            << wireForm(earlier)
            << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:history-message\">"
                          "<messages jid=\"1@group.corp.test\" rowsofpage=\"20\"/></query></iq>");
        // The same object, fetched again: the new call replaces the earlier jid, stamp and page
        // size.
        earlier.setFetchEarlier(QStringLiteral("bob@corp.test"), 1700000000123, 5);
        QTest::newRow("history earlier")
            << wireForm(earlier)
            << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:history-message\">"
                          "<messages jid=\"bob@corp.test\" earlier=\"1700000000123\" "
                          "rowsofpage=\"5\"/></query></iq>");
        HistoryMessageIq later;
        later.setFetchLater(QStringLiteral("bob@corp.test"), 42, 10);
        QTest::newRow("history later")
            << wireForm(later)
            << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:history-message\">"
                          "<messages jid=\"bob@corp.test\" later=\"42\" rowsofpage=\"10\"/>"
                          "</query></iq>");
        BindIq bind(QStringLiteral("corp.test"));
        // Traced from the wire form: w1 and wp are the worker's account and password, u1 the
        // user's account, the empty string an empty password element, and true sets needcreate.
        // The user element comes before the worker element.
        bind.setBindData("w1", "wp", "u1", "", true);
        QTest::newRow("bind, create")
            << wireForm(bind)
            << QByteArray("<iq to=\"corp.test\" type=\"set\"><query xmlns=\"jabber:iq:register\">"
                          "<user needcreate=\"true\"><useraccount>u1</useraccount><password/>"
                          "</user><worker><workeraccount>w1</workeraccount><password>wp"
                          "</password></worker></query></iq>");
        bind.setBindData("w1", "wp", "u1", "up", false);
        QTest::newRow("bind, no create")
            << wireForm(bind)
            << QByteArray("<iq to=\"corp.test\" type=\"set\"><query xmlns=\"jabber:iq:register\">"
                          "<user needcreate=\"false\"><useraccount>u1</useraccount><password>up"
                          "</password></user><worker><workeraccount>w1</workeraccount>"
                          "<password>wp</password></worker></query></iq>");
    }
    void requestWireForms()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, expected);
        // The generated id differs each run, so both sides are compared without it.
        QCOMPARE(withoutId(wire), expected);
    }

    // OAuth: the token pair, errors counted as the answer without a token,
    // and nothing from anyone but the own server.
    void oauthReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("secret");

        const QByteArray pair = "<query xmlns='jabber:iq:oauth'><oauth><authtoken>T1</authtoken>"
                                "<tokensecret>S1</tokensecret></oauth></query>";
        QTest::newRow("result from the domain")
            << iqFrom("corp.test", "result", "req", pair) << true << "T1"
            << "S1";
        QTest::newRow("result without from") << iqFrom({}, "result", "req", pair) << true << "T1"
                                             << "S1";
        // A push from the own bare JID is accepted even though it answers no request.
        QTest::newRow("push from the own bare JID")
            << iqFrom("alice@corp.test", "set", "push", pair) << true << "T1"
            << "S1";
        // Taken and announced, with an empty token pair.
        QTest::newRow("result without oauth element")
            << iqFrom("corp.test", "result", "req", "<query xmlns='jabber:iq:oauth'/>") << true
            << ""
            << "";
        // An error that carries the query still counts as the answer and announces an empty pair.
        QTest::newRow("error with the query") << iqFrom("corp.test", "error", "req",
            pair
                + "<error type='cancel'><service-unavailable xmlns='"
                  "urn:ietf:params:xml:ns:xmpp-stanzas'/></error>")
                                              << true << ""
                                              << "";
        // Taken only because the id matches the pending request; the next row with an unknown id
        // is not.
        QTest::newRow("error without the query, pending id") << iqFrom("corp.test", "error", "req",
            "<error type='cancel'><service-unavailable xmlns='"
            "urn:ietf:params:xml:ns:xmpp-stanzas'/></error>") << true
                                                             << ""
                                                             << "";
        QTest::newRow("error without the query, unknown id")
            << iqFrom("corp.test", "error", "other", "<error type='cancel'/>") << false << ""
            << "";
        QTest::newRow("foreign user")
            << iqFrom("bob@corp.test/Velto", "set", "f", pair) << false << ""
            << "";
        // A foreign sender is refused even with the pending request's id.
        QTest::newRow("foreign error for the pending id")
            << iqFrom("bob@corp.test/Velto", "error", "req", "<error type='cancel'/>") << false
            << ""
            << "";
        // The namespace is matched case-sensitively, so this reply is not taken.
        QTest::newRow("namespace in capitals") << iqFrom("corp.test", "result", "x",
            "<query xmlns='JABBER:IQ:OAUTH'><oauth><authtoken>T</authtoken></oauth>"
            "</query>") << false << ""
                                               << "";
    }
    void oauthReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, taken);
        QFETCH(QString, token);
        QFETCH(QString, secret);

        Fixture f;
        // A fresh manager per row, so no row sees state from another.
        auto *manager = new OauthManager;
        f.client.addExtension(manager);
        // Sent first, so "req" in the reply stands for this request's id.
        manager->requestOauth();
        QVERIFY(!manager->isOauthReceived());
        QSignalSpy received(manager, &OauthManager::oauthReceived);
        f.expectForeignWarning(reply);
        QCOMPARE(manager->handleStanza(f.reply(reply)), taken);
        QCOMPARE(manager->isOauthReceived(), taken);
        QCOMPARE(received.count(), taken ? 1 : 0);
        if (taken)
            QCOMPARE(received.first().first().value<Oauth>(), (Oauth{token, secret}));
    }

    // An error after a token within one request leaves the token.
    void oauthErrorKeepsToken()
    {
        Fixture f;
        auto *manager = new OauthManager;
        f.client.addExtension(manager);
        manager->requestOauth();
        // The push sets the token pair T, S.
        QVERIFY(manager->handleStanza(f.reply(iqFrom("corp.test", "set", "push",
            "<query xmlns='jabber:iq:oauth'><oauth><authtoken>T</authtoken>"
            "<tokensecret>S</tokensecret></oauth></query>"))));
        // Created after the push, so the spy sees only the error's signal.
        QSignalSpy received(manager, &OauthManager::oauthReceived);
        // An error for the pending request with an empty query is still taken and announces the
        // stored pair, not an empty one.
        QVERIFY(manager->handleStanza(f.reply(iqFrom("corp.test", "error", "req",
            "<query xmlns='jabber:iq:oauth'/><error type='cancel'/>"))));
        QCOMPARE(received.first().first().value<Oauth>(), (Oauth{"T", "S"}));
    }

    // Personal settings: the policy mapping both ways, recommend friend, and
    // errors that answer without overwriting.
    void personalSettingsReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("recommend");

        // Wraps inner XML in the personal settings query and settings elements.
        auto settings = [](const QByteArray &inner) {
            return "<query xmlns='jabber:iq:personal:settings'><settings>" + inner
                + "</settings></query>";
        };
        // Roster on the wire maps back to a policy: 2 gives 3, 1 gives 1, 7 and 0 give 2.
        QTest::newRow("wire 2 is policy 3") << iqFrom("corp.test", "result", "req",
            settings("<roster>2</roster><others><recommend_friend>false"
                     "</recommend_friend></others>"))
                                            << true << true << 3 << false;
        QTest::newRow("wire 1 is policy 1")
            << iqFrom("corp.test", "result", "req", settings("<roster>1</roster>")) << true << true
            << 1 << true;
        QTest::newRow("wire 7 is policy 2")
            << iqFrom("corp.test", "result", "req", settings("<roster>7</roster>")) << true << true
            << 2 << true;
        // An empty roster keeps policy 2; "TRUE" in capitals is not read as true, so
        // recommend-friend is false.
        QTest::newRow("empty roster keeps the default") << iqFrom("corp.test", "result", "req",
            settings("<roster/><others><recommend_friend>TRUE</recommend_friend>"
                     "</others>")) << true << true << 2 << false;
        // Without a settings element both values take their defaults, 2 and true.
        QTest::newRow("no settings element")
            << iqFrom("corp.test", "result", "req", "<query xmlns='jabber:iq:personal:settings'/>")
            << true << true << 2 << true;
        QTest::newRow("server push")
            << iqFrom("corp.test", "set", "push", settings("<roster>0</roster>")) << true << true
            << 2 << true;
        // Errors and an empty result are taken as the answer but not announced, so nothing is
        // overwritten.
        QTest::newRow("error with the query")
            << iqFrom("corp.test", "error", "req", settings("<roster>1</roster>")) << true << false
            << 0 << false;
        QTest::newRow("error without the query")
            << iqFrom("corp.test", "error", "req", "<error type='cancel'/>") << true << false << 0
            << false;
        QTest::newRow("empty result to the request")
            << iqFrom("corp.test", "result", "req", {}) << true << false << 0 << false;
        QTest::newRow("foreign sender")
            << iqFrom("bob@corp.test/Velto", "set", "f", settings("<roster>1</roster>")) << false
            << false << 0 << false;
        QTest::newRow("another namespace case") << iqFrom("corp.test", "set", "push",
            "<query xmlns='jabber:iq:Personal:Settings'><settings><roster>1</roster>"
            "</settings></query>") << false << false
                                                << 0 << false;
    }
    void personalSettingsReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, taken);
        QFETCH(bool, signalled);
        QFETCH(int, policy);
        QFETCH(bool, recommend);

        Fixture f;
        auto *manager = new PersonalSettingsManager;
        f.client.addExtension(manager);
        // Sending the user's own settings first gives the manager a copy that replies must not
        // change.
        manager->setPersionSettings({1, false});
        // Sent after the set, so "req" names this get, and the received flag is clear again.
        manager->requestPersonalSettings();
        QVERIFY(!manager->isPersonalSettingsReceived());
        QSignalSpy received(manager, &PersonalSettingsManager::personalSettingsReceived);
        f.expectForeignWarning(reply);
        QCOMPARE(manager->handleStanza(f.reply(reply)), taken);
        QCOMPARE(manager->isPersonalSettingsReceived(), taken);
        QCOMPARE(received.count(), signalled ? 1 : 0);
        if (signalled) {
            const auto settings = received.first().first().value<PersonalSettings>();
            QCOMPARE(settings.addContactType, policy);
            QCOMPARE(settings.recommendFriend, recommend);
        }
        // What the user sent stays the manager's own copy.
        QCOMPARE(manager->personalSettings(), (PersonalSettings{1, false}));
    }

    // The user's change goes out at once and counts as received.
    void personalSettingsSent()
    {
        Fixture f;
        auto *manager = new PersonalSettingsManager;
        f.client.addExtension(manager);
        // Policy 3 goes out as roster 2, and the set alone marks the settings as received.
        manager->setPersionSettings({3, true});
        QVERIFY(manager->isPersonalSettingsReceived());
        QVERIFY(f.sent.last().contains("<roster>2</roster>"));
        QVERIFY(f.sent.last().contains("<recommend_friend>true</recommend_friend>"));
    }

    // History: pages stored per conversation until taken, replaced by the
    // next page, never by an error.
    void historyReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("more");
        QTest::addColumn<qint64>("earlier");
        QTest::addColumn<qint64>("later");
        QTest::addColumn<QStringList>("bodies");

        // A page for bob with stamps 100 and 200, more='true' and two message bodies.
        const QByteArray page =
            "<query xmlns='jabber:iq:history-message'><messages jid='bob@corp.test' "
            "earlier='100' later='200' rowsofpage='2' more='true'>"
            "<message from='bob@corp.test/Velto' to='alice@corp.test' type='chat'><body>one"
            "</body></message><message from='alice@corp.test/Velto' to='bob@corp.test' "
            "type='chat'><body>two</body></message></messages></query>";
        QTest::newRow("page") << iqFrom("corp.test", "result", "req", page) << true
                              << "bob@corp.test" << true << qint64(100) << qint64(200)
                              << QStringList{"one", "two"};
        QByteArray odd = page;
        // "TRUE" is not read as true and a stamp that is not a number reads as 0, while the other
        // stamp still reads 200.
        odd.replace("more='true'", "more='TRUE'").replace("earlier='100'", "earlier='x'");
        QTest::newRow("more in capitals, stamp not a number")
            << iqFrom("corp.test", "result", "req", odd) << true << "bob@corp.test" << false
            << qint64(0) << qint64(200) << QStringList{"one", "two"};
        QTest::newRow("a get from the server is handled alike")
            << iqFrom("corp.test", "get", "push", page) << true << "bob@corp.test" << true
            << qint64(100) << qint64(200) << QStringList{"one", "two"};
        // Taken and announced with an empty jid and zero stamps; the stored page is untouched.
        QTest::newRow("no messages element")
            << iqFrom("corp.test", "result", "req", "<query xmlns='jabber:iq:history-message'/>")
            << true << "" << false << qint64(0) << qint64(0) << QStringList{"stored"};
        QTest::newRow("error with the query keeps the stored page")
            << iqFrom("corp.test", "error", "req",
                   "<query xmlns='jabber:iq:history-message'><messages jid='bob@corp.test'/>"
                   "</query><error type='cancel'/>")
            << true << "bob@corp.test" << false << qint64(0) << qint64(0) << QStringList{"stored"};
        // The conversation is taken from the pending request, since the reply names none.
        QTest::newRow("error without the query names the request's conversation")
            << iqFrom("corp.test", "error", "req", "<error type='cancel'/>") << true
            << "bob@corp.test" << false << qint64(0) << qint64(0) << QStringList{"stored"};
        QTest::newRow("foreign sender")
            << iqFrom("bob@corp.test/Velto", "result", "req", page) << false << "" << false
            << qint64(0) << qint64(0) << QStringList{"stored"};
        QTest::newRow("group service may answer")
            << iqFrom("group.corp.test", "result", "req", page) << true << "bob@corp.test" << true
            << qint64(100) << qint64(200) << QStringList{"one", "two"};
    }
    void historyReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, taken);
        QFETCH(QString, jid);
        QFETCH(bool, more);
        QFETCH(qint64, earlier);
        QFETCH(qint64, later);
        QFETCH(QStringList, bodies);

        Fixture f;
        // Built with the client and also registered on it.
        auto *manager = new HistoryMessageManager(&f.client);
        f.client.addExtension(manager);
        // A page stored before, to see what a reply does to it.
        manager->getEarlierMessage(QStringLiteral("bob@corp.test"), 0, 20);
        QVERIFY(manager->handleStanza(f.reply(iqFrom("corp.test", "result", "req",
            "<query xmlns='jabber:iq:history-message'><messages jid='bob@corp.test'>"
            "<message type='chat'><body>stored</body></message></messages></query>"))));
        manager->getLaterMessage(QStringLiteral("bob@corp.test"), 5, 20);

        QSignalSpy received(manager, &HistoryMessageManager::historyMessageReceived);
        f.expectForeignWarning(reply);
        QCOMPARE(manager->handleStanza(f.reply(reply)), taken);
        QCOMPARE(received.count(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(received.first().at(0).toString(), jid);
            QCOMPARE(received.first().at(1).toBool(), more);
            QCOMPARE(received.first().at(2).toLongLong(), earlier);
            QCOMPARE(received.first().at(3).toLongLong(), later);
        }
        QStringList taken1;
        // Taking a page empties it, so the second take finds nothing.
        const auto messages = manager->takeMessages(QStringLiteral("bob@corp.test"));
        for (const auto &message : messages)
            taken1 << message.body();
        QCOMPARE(taken1, bodies);
        QVERIFY(manager->takeMessages(QStringLiteral("bob@corp.test")).isEmpty());
    }

    // A short reply is read and announced in the turn it arrives, however
    // slow the machine; a larger one, many messages or a few long ones, is
    // read off the main thread and announced once read. Replies are
    // announced in the order they came, whatever their size.
    void historyRepliesInSlices_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("textBytes");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("100 messages") << 100 << 0 << true;
        QTest::newRow("101 messages") << 101 << 0 << true;
        QTest::newRow("3,000 messages") << 3000 << 0 << false;
        QTest::newRow("4 messages of 64 KiB") << 4 << 64 * 1024 << false;
    }
    void historyRepliesInSlices()
    {
        QFETCH(int, count);
        QFETCH(int, textBytes);
        QFETCH(bool, atOnce);
        // Each body starts with its index, so bodies differ and their order can be checked; the x
        // padding sets their size.
        auto text = [](int i, int bytes) { return QByteArray::number(i) + QByteArray(bytes, 'x'); };
        auto page = [&text](const QByteArray &jid, int count, int bytes) {
            QByteArray xml = "<query xmlns='jabber:iq:history-message'><messages jid='" + jid
                + "' earlier='100' later='200' rowsofpage='20' more='true'>";
            for (int i = 0; i < count; ++i) {
                xml += "<message from='" + jid + "/Velto' to='alice@corp.test' type='chat'><body>"
                    + text(i, bytes) + "</body></message>";
            }
            return xml + "</messages></query>";
        };
        Fixture f;
        auto *manager = new HistoryMessageManager(&f.client);
        f.client.addExtension(manager);
        QSignalSpy received(manager, &HistoryMessageManager::historyMessageReceived);

        manager->getEarlierMessage(QStringLiteral("bob@corp.test"), 0, count);
        QVERIFY(manager->handleStanza(f.reply(
            iqFrom("corp.test", "result", "req", page("bob@corp.test", count, textBytes)))));
        // For a reply read at once the signal has already come when handleStanza returns;
        // otherwise it has not come yet.
        QCOMPARE(received.count(), atOnce ? 1 : 0);
        // A short reply behind it waits for it.
        manager->getEarlierMessage(QStringLiteral("carol@corp.test"), 0, 2);
        QVERIFY(manager->handleStanza(
            f.reply(iqFrom("corp.test", "result", "req", page("carol@corp.test", 2, 0)))));
        // The short carol reply is announced only after the bob reply, even when bob's is read off
        // the main thread.
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("bob@corp.test"));
        QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("carol@corp.test"));

        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QString::fromLatin1(text(i, textBytes));
        QStringList bodies;
        const auto messages = manager->takeMessages(QStringLiteral("bob@corp.test"));
        for (const auto &message : messages)
            bodies << message.body();
        // Every body comes back complete and in the order sent.
        QCOMPARE(bodies, expected);
        QCOMPARE(manager->takeMessages(QStringLiteral("carol@corp.test")).size(), 2);
    }

    // Binding: only the answer to a pending request from the own server
    // ends it; the error code decides the outcome.
    void bindReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("info");

        // An empty query, an empty errorCode and a missing errorCode all count as success with
        // empty info.
        QTest::newRow("empty query is success")
            << iqFrom("corp.test", "result", "req", "<query xmlns='jabber:iq:register'/>") << true
            << true << "";
        // errorCode -2 means failure, with the element's text as the info.
        QTest::newRow("error code") << iqFrom("corp.test", "result", "req",
            "<query xmlns='jabber:iq:register'><error errorCode='-2'>工号不存在</error>"
            "</query>") << true << false
                                    << "工号不存在";
        QTest::newRow("empty error code is success") << iqFrom("corp.test", "result", "req",
            "<query xmlns='jabber:iq:register'><error errorCode=''>x</error></query>")
                                                     << true << true << "";
        QTest::newRow("error without code is success") << iqFrom("corp.test", "result", "req",
            "<query xmlns='jabber:iq:register'><error>x</error></query>")
                                                       << true << true << "";
        // A stanza error fails, with the condition's name as the info, or its text when one is
        // given.
        QTest::newRow("stanza error") << iqFrom({}, "error", "req",
            "<error type='cancel'><service-unavailable xmlns='"
            "urn:ietf:params:xml:ns:xmpp-stanzas'/></error>")
                                      << true << false << "service-unavailable";
        QTest::newRow("stanza error with text") << iqFrom("corp.test", "error", "req",
            "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
            "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>closed</text></error>")
                                                << true << false << "closed";
        // Only a result or error from the own server for the pending id ends the bind; another id,
        // a foreign sender or a set from the server is not taken.
        QTest::newRow("result to another id")
            << iqFrom("corp.test", "result", "other", "<query xmlns='jabber:iq:register'/>")
            << false << false << "";
        QTest::newRow("forged success")
            << iqFrom("bob@corp.test/Velto", "result", "req", "<query xmlns='jabber:iq:register'/>")
            << false << false << "";
        QTest::newRow("a set from the server")
            << iqFrom("corp.test", "set", "req", "<query xmlns='jabber:iq:register'/>") << false
            << false << "";
    }
    void bindReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, taken);
        QFETCH(bool, success);
        QFETCH(QString, info);

        Fixture f;
        auto *manager = new BindManager;
        f.client.addExtension(manager);
        // The bind request must be addressed to the domain.
        manager->bind("w", "wpass", "u", "upass", false);
        QVERIFY(f.sent.last().contains("to=\"corp.test\""));
        QSignalSpy done(manager, &BindManager::bindDone);
        f.expectForeignWarning(reply);
        QCOMPARE(manager->handleStanza(f.reply(reply)), taken);
        QCOMPARE(done.count(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(done.first().at(0).toBool(), success);
            QCOMPARE(done.first().at(1).toString(), info);
        }
        // The passwords never reach the log.
        for (const QString &line : qAsConst(f.sent))
            QVERIFY(!line.contains("wpass") && !line.contains("upass"));
    }
};

// Runs with a full application object, unlike the settings test.
QTEST_MAIN(tst_CompanyIqs)
#include "tst_companyiqs.moc"
