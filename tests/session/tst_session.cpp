#include "../support/warningcounter.h"
#include "amrtone.h"
#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/entmanager.h"
#include "directory/vcardmanager.h"
#include "fakeserverprocess.h"
#include "httptestserver.h"
#include "media/filetransfer.h"
#include "messaging/db.h"
#include "messaging/historymessagemanager.h"
#include "messaging/imagetipmessage.h"
#include "session/account.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/soundplayer.h"
#include "session/xmppclient.h"
#include "signinhelpers.h"
#include "transfer/xmpptransferjob.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppreconnectionmanager.h"
#include "xmpp/xmpprostermanager.h"
#include "xmpp/xmppstream.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QXmlStreamWriter>
#include <QXmppPingIq.h>
#include <QXmppRosterIq.h>
#include <QtTest>

#include <functional>
#include <memory>

using Parts = QVector<ChatMessage::_ChatMessagePart>;
Q_DECLARE_METATYPE(Parts)

namespace {

const char domain[] = "corp.test";

// A stanza as the client would receive it, its payload written by the
// message kind itself.
xmpp::QXmppMessage incoming(const QString &from, const Message &payload,
    xmpp::QXmppMessage::Type type = xmpp::QXmppMessage::Chat)
{
    xmpp::QXmppMessage outgoing;
    outgoing.setFrom(from);
    outgoing.setTo(QStringLiteral("alice@corp.test/Velto"));
    outgoing.setType(type);
    outgoing.setMessageBody(payload.clone());
    QString xml;
    QXmlStreamWriter writer(&xml);
    outgoing.toXml(&writer);
    xmpp::QXmppMessage message;
    message.parse(parseXml(xml));
    return message;
}

// A stanza with an older-form body: the payload is an XML document carried as
// the body's text.
xmpp::QXmppMessage olderForm(const QString &from, const QString &document)
{
    QString escaped = document.toHtmlEscaped();
    xmpp::QXmppMessage message;
    message.parse(parseXml(QStringLiteral(
        "<message xmlns='jabber:client' type='chat' from='%1'><body>%2</body></message>")
                               .arg(from, escaped)));
    return message;
}

ChatMessage chatText(const QString &friendName, const QString &text)
{
    ChatMessage message(friendName, QDateTime::currentDateTime());
    message << ChatMessage::_ChatMessagePart{false, text};
    return message;
}

// The body's kind and the stanza's addressee of every message the client sent.
struct SentMessage
{
    QString to;
    QString type;
    QDomElement body;
};

QList<SentMessage> sentMessages(const FakeServerProcess &server)
{
    QList<SentMessage> messages;
    for (const QString &xml : server.receivedContaining(QStringLiteral("<message"))) {
        const QDomElement element = parseXml(xml);
        if (element.tagName() != QLatin1String("message"))
            continue;
        messages.append({element.attribute("to"), element.attribute("type"),
            element.firstChildElement("body")});
    }
    return messages;
}

// One message of a group's conversation: the sender's JID in the group, the
// stamp in milliseconds, the text.
struct GroupLine
{
    QString from;
    qint64 stamp;
    QString text;
};

// A chat message stanza of a group as the wire carries it, live or in a page.
QString groupStanzaXml(const GroupLine &line, xmpp::QXmppMessage::Type type)
{
    ChatMessage chat(line.from, QDateTime::fromMSecsSinceEpoch(line.stamp));
    chat << ChatMessage::_ChatMessagePart{false, line.text};
    xmpp::QXmppMessage stanza;
    stanza.setFrom(line.from);
    stanza.setTo("alice@corp.test");
    stanza.setType(type);
    stanza.setMessageBody(chat.clone());
    QString xml;
    QXmlStreamWriter writer(&xml);
    stanza.toXml(&writer);
    return xml;
}

// A page of server history for a group or a one-to-one conversation.
QString historyPage(const QString &jid, const QList<GroupLine> &lines)
{
    QString xml = QStringLiteral("<query xmlns='jabber:iq:history-message'><messages "
                                 "jid='%1' earlier='7000' later='9000' rowsofpage='4' "
                                 "more='true'>")
                      .arg(jid);
    for (const GroupLine &line : lines) {
        xml += groupStanzaXml(
            line, jid.contains("group") ? xmpp::QXmppMessage::GroupChat : xmpp::QXmppMessage::Chat);
    }
    return xml + "</messages></query>";
}

} // namespace

// The session object against the fake company server: the sign-in road and
// its gate, the messages that arrive and leave, subscriptions and tips.
class tst_Session : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    HttpTestServer *m_http = nullptr;
    Core *m_core = nullptr;
    // What the session announced, in order.
    QStringList m_events;
    int m_markers = 0;
    // The sounds started since armSounds().
    std::unique_ptr<QSignalSpy> m_sounds;

    XmppClient *client() const { return m_core->client(); }

    // Answers the client's last request of the namespace with a result that
    // carries the given query.
    void answer(const QString &ns, const QString &query)
    {
        const QStringList sent = m_server->receivedContaining(ns);
        QVERIFY2(!sent.isEmpty(), qPrintable(ns));
        const QDomElement request = parseXml(sent.last());
        m_server->push(client()->configuration().jid(),
            QStringLiteral("<iq type='result' id='%1' to='%2'>%3</iq>")
                .arg(request.attribute("id"), client()->configuration().jid(), query));
    }

    void answerRoster()
    {
        answer("jabber:iq:roster",
            "<query xmlns='jabber:iq:roster'><item jid='bob@corp.test' name='Bob' "
            "subscription='both'/><item jid='tom@corp.test' subscription='to'/>"
            "<item jid='fred@corp.test' subscription='from'/></query>");
    }
    void answerChart()
    {
        answer("xmlns=\"jabber:iq:ent\"",
            "<query xmlns='jabber:iq:ent'><ents><company id='c1' "
            "name='Corp' code='X'/></ents></query>");
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:ent-struct").isEmpty());
        answer("jabber:iq:ent-struct",
            "<query xmlns='jabber:iq:ent-struct'><ents><company id='c1' name='Corp'><depts>"
            "<dept id='d1' name='Dev'><workers><worker workerid='w1' name='Carol' id='carol'/>"
            "<worker workerid='w2' name='Alice' id='alice'/></workers></dept></depts>"
            "</company></ents></query>");
    }
    void answerRooms() { answer("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>"); }
    void answerGroups()
    {
        answer("jabber:iq:group:get",
            "<query xmlns='jabber:iq:group:get'><groups>"
            "<group jid='g1@group.corp.test' name='Team' type='2'/>"
            "</groups></query>");
    }
    void answerOauth()
    {
        answer("jabber:iq:oauth",
            "<query xmlns='jabber:iq:oauth'><oauth><authtoken>tok-9"
            "</authtoken><tokensecret>sec-9</tokensecret></oauth></query>");
    }

    void signin()
    {
        Account account;
        account.setAccountName(QStringLiteral("alice"));
        account.setPasswd(QStringLiteral("pw"));
        account.setStatus(1);
        m_core->signin(account);
    }

    void signinFully()
    {
        if (m_core->isSignined()) {
            if (!client()->groupManager()->isAllGroupReceived())
                answerGroups();
            QTRY_VERIFY(client()->groupManager()->isAllGroupReceived());
            return;
        }
        QSignalSpy signedIn(m_core, &Core::signined);
        if (!client()->isConnected()) {
            waitSocketClosed();
            m_server->clearReceived();
            signin();
            QTRY_VERIFY(client()->isConnected());
        }
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:oauth").isEmpty());
        answerRoster();
        answerChart();
        answerRooms();
        answerGroups();
        answerOauth();
        QTRY_COMPARE(signedIn.count(), 1);
        QTRY_VERIFY(client()->groupManager()->isAllGroupReceived());
    }

    // Empties the record of what the client sent, once the server has
    // recorded all of it: a marker sent last has arrived.
    void clearRecord()
    {
        waitRecorded();
        m_server->clearReceived();
    }
    // Waits until the server has recorded all the client sent so far.
    void waitRecorded()
    {
        if (client()->isConnected()) {
            QXmppPingIq marker;
            marker.setId(QStringLiteral("marker-%1").arg(++m_markers));
            client()->sendPacket(marker);
            QTRY_VERIFY(!m_server->receivedContaining(marker.id()).isEmpty());
        }
    }

    // A sign-in while the last connection's socket is still closing is the
    // sign-in road's own case: these tests start each sign-in on a closed
    // socket.
    void waitSocketClosed()
    {
        const auto sockets = client()->findChildren<QSslSocket *>();
        for (const QSslSocket *socket : sockets)
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // A roster entry made on the client's side only, as a roster push would.
    void addRosterEntry(const QString &bareJid, int kind, const QString &name = QString())
    {
        QXmppRosterIq::Item item;
        item.setBareJid(bareJid);
        item.setSubscriptionType(QXmppRosterIq::Item::SubscriptionType(kind));
        item.setName(name);
        client()->rosterManager().insertRosterEntry(item);
    }

    // A new sign-in, complete but for the group's member list, which is
    // asked for and waits until the test answers it: group stanzas are held.
    void signinWithMembersAsked()
    {
        signoutAndWait();
        QVERIFY(m_server->addScript(QJsonObject{{"replies",
            QJsonArray{QJsonObject{{"namespace", "jabber:iq:group:member"}, {"reply", QJsonArray{}},
                {"once", true}}}}}));
        QSignalSpy signedIn(m_core, &Core::signined);
        m_server->clearReceived();
        signin();
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:oauth").isEmpty());
        answerRoster();
        answerChart();
        answerRooms();
        answerOauth();
        QTRY_COMPARE(signedIn.count(), 1);
        answerGroups();
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:group:member").isEmpty());
        QVERIFY(!client()->groupManager()->isAllGroupReceived());
    }

    // Ends the connection, if there is one, as the user does.
    void signoutAndWait()
    {
        if (client()->isConnected()) {
            QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
            m_core->signout();
            QTRY_COMPARE(gone.count(), 1);
        }
        waitSocketClosed();
    }

    // The session's own reconnect loop.
    QTimer *reconnectLoop() const { return sessionLoop(m_core); }

    // The presences of the user's own that reached the server (those without
    // an addressee) since the record was cleared.
    QList<QDomElement> ownPresences() const
    {
        QList<QDomElement> presences;
        for (const QString &xml : m_server->receivedContaining(QStringLiteral("<presence"))) {
            const QDomElement element = parseXml(xml);
            if (element.tagName() == QLatin1String("presence") && !element.hasAttribute("to"))
                presences.append(element);
        }
        return presences;
    }
    QDomElement lastOwnPresence() const
    {
        const QList<QDomElement> presences = ownPresences();
        return presences.isEmpty() ? QDomElement() : presences.last();
    }

    // The notification sounds on and their bursts ended, so that whether a
    // sound is started afterwards shows.
    void armSounds()
    {
        ClientSettings *settings = m_core->settings();
        settings->setPlaySound(true);
        settings->setSoundMsg(true);
        settings->setSoundOnline(true);
        settings->soundPlayer()->endBurst();
        m_sounds = std::make_unique<QSignalSpy>(settings->soundPlayer(), &SoundPlayer::started);
    }
    bool soundPlayed(const QString &sound) const
    {
        for (const QList<QVariant> &started : qAsConst(*m_sounds)) {
            if (started.first().toString() == sound)
                return true;
        }
        return false;
    }
    int soundsStarted() const { return int(m_sounds->count()); }

private slots:
    void initTestCase()
    {
        m_http = new HttpTestServer(this);
        QVERIFY(m_http->listen());
        m_http->setFile("/u/default/unreadmsg/index/",
            "<result><company id=\"c1\"><app id=\"100001\" unreadcount=\"3\"/></company></result>");
        m_server = new FakeServerProcess(this);
        QVERIFY(m_server->start(QJsonObject{{"domain", domain},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
            {"replies", swallowedSigninRequests()}}));
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(m_server->domain());
        Core::setGroupServiceHost(QStringLiteral("group.corp.test"));
        Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
        Core::setFileCacheUrl(m_http->url());
        Core::setUserCenterUrl(m_http->url());
        m_core = new Core(this);
        connect(m_core, &Core::signinStarted, [this] { m_events << "signinStarted"; });
        connect(m_core, &Core::settingLoaded, [this] { m_events << "settingLoaded"; });
        connect(m_core, &Core::signined, [this] { m_events << "signined"; });
        connect(
            m_core, &Core::chatMessageRecieved, [this](const ChatMessage &message, bool history) {
                m_events << QStringLiteral("chat %1 %2").arg(message.friendUserName()).arg(history);
            });
        client()->configuration().setPort(m_server->port());
        client()->configuration().setCaCertificates(m_server->caCertificates());
        client()->configuration().setKeepAliveInterval(0);
        // As the instance program does.
        QVERIFY(connect(client()->historyMessageManager(),
            SIGNAL(historyMessageReceived(QString, bool, qint64, qint64)), m_core,
            SLOT(onHistoryMessageReceived(QString, bool, qint64, qint64))));
    }

    // The gate opens once, after whichever of its inputs comes last (the
    // group list is never answered here and is not waited for); a chat
    // stanza that came before is delivered after it; the requests of the
    // completion carry the token of this sign-in.
    void gate_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::newRow("roster, chart, rooms, token")
            << QStringList{"roster", "chart", "rooms", "oauth"};
        QTest::newRow("token, rooms, roster, chart")
            << QStringList{"oauth", "rooms", "roster", "chart"};
        QTest::newRow("rooms, chart, token, roster")
            << QStringList{"rooms", "chart", "oauth", "roster"};
    }
    void gate()
    {
        QFETCH(QStringList, order);
        signoutAndWait();
        m_server->clearReceived();
        m_http->clearRequests();

        QStringList &events = m_events;
        events.clear();
        signin();
        QTRY_VERIFY(client()->isConnected());
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:oauth").isEmpty());
        QCOMPARE(events, (QStringList{"signinStarted", "settingLoaded"}));

        m_server->push("alice@corp.test",
            "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
            "<body type='1'>early</body></message>");
        for (int i = 0; i < order.size(); ++i) {
            const QString &input = order.at(i);
            if (input == "roster")
                answerRoster();
            else if (input == "chart")
                answerChart();
            else if (input == "rooms")
                answerRooms();
            else
                answerOauth();
            if (i + 1 < order.size()) {
                // Let the answer arrive before the next one is given.
                QTRY_VERIFY(input != "roster" || client()->rosterManager().isRosterReceived());
                QTRY_VERIFY(input != "chart" || client()->entManager()->isStructReceived());
                QTRY_VERIFY(input != "oauth" || m_core->oauth().token == "tok-9");
                QTRY_VERIFY(input != "rooms" || client()->roomManager()->isAllRoomReceived());
                QVERIFY(!events.contains("signined"));
            }
        }
        QTRY_VERIFY(events.contains("signined"));
        QTRY_COMPARE(events.size(), 4);
        QCOMPARE(events.mid(2), (QStringList{"signined", "chat bob 0"}));
        QVERIFY(m_core->isSignined());
        QVERIFY(!client()->groupManager()->isAllGroupReceived());
        // The caches were read, and every known user's card and picture is
        // checked.
        QVERIFY(client()->vcardManager()->isLoaded());
        QVERIFY(client()->avatarManager()->isLoaded());

        // One office-notice request, with this sign-in's token.
        QTRY_COMPARE(m_http->requests().size(), 1);
        const QUrlQuery query = m_http->requests().first().query;
        QCOMPARE(query.queryItemValue("oauth_token"), QStringLiteral("tok-9"));
        QCOMPARE(query.queryItemValue("uid"), QStringLiteral("alice"));
        QCOMPARE(query.queryItemValue("companyIds"), QStringLiteral("c1"));
        QCOMPARE(query.queryItemValue("appIds"), QStringLiteral("100001,100002,100007"));
        // The client's time stamp went out with a presence of priority 0.
        QTRY_COMPARE(m_server->receivedContaining("<stamp>").size(), 1);
        const QDomElement stamped = parseXml(m_server->receivedContaining("<stamp>").first());
        QCOMPARE(stamped.firstChildElement("stamp").text(),
            QString::number(m_core->settings()->timeStamp()));
        QCOMPARE(stamped.firstChildElement("priority").text().toInt(), 0);
        // Late answers change nothing.
        answerOauth();
        answerRoster();
        QTest::qWait(200);
        QCOMPARE(events.count("signined"), 1);

        // A group's stanza waits until every group is known.
        events.clear();
        m_server->push("alice@corp.test",
            "<message type='groupchat' from='g1@group.corp.test/carol' to='alice@corp.test'>"
            "<body type='1'>to the team</body></message>");
        QTest::qWait(200);
        QVERIFY(events.isEmpty());
        answerGroups();
        QTRY_COMPARE(events, QStringList{"chat g1@group.corp.test/carol 0"});
    }

    // What arrives is filtered and dispatched by kind.
    void receiving()
    {
        signinFully();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy shakes(m_core, &Core::shakeRecieved);
        QSignalSpy tips(m_core, &Core::transferTipRecieved);
        QSignalSpy notices(m_core, &Core::noticeMessageReceived);
        QSignalSpy pushes(m_core, &Core::backPushMessageReceived);
        QSignalSpy voices(m_core, &Core::voiceMsgRecieved);
        const int stored = m_core->db()->msgCount("bob");

        // Dropped: no body, an error, the user's own echo, the user's own
        // group message reflected by the group.
        xmpp::QXmppMessage noBody;
        noBody.parse(parseXml("<message type='chat' from='bob@corp.test/pc'/>"));
        m_core->xmppMessageReceived(noBody);
        xmpp::QXmppMessage error = incoming("bob@corp.test/pc", chatText("bob", "x"));
        error.setType(xmpp::QXmppMessage::Error);
        m_core->xmppMessageReceived(error);
        m_core->xmppMessageReceived(incoming("alice@corp.test/phone", chatText("alice", "x")));
        m_core->xmppMessageReceived(incoming("g1@group.corp.test/alice",
            chatText("g1@group.corp.test/alice", "mine"), xmpp::QXmppMessage::GroupChat));
        QCOMPARE(chats.count(), 0);

        m_core->xmppMessageReceived(incoming("bob@corp.test/pc", chatText("bob", "hello")));
        QCOMPARE(chats.count(), 1);
        const ChatMessage chat = chats.first().first().value<ChatMessage>();
        QCOMPARE(chat.friendUserName(), QStringLiteral("bob"));
        QCOMPARE(chat.dir(), Message::DirRecieve);
        QCOMPARE(chats.first().at(1).toBool(), false);
        QCOMPARE(m_core->db()->msgCount("bob"), stored + 1);
        QCOMPARE(m_core->settings()->recentUsername().value(0), QStringLiteral("bob"));

        // A member's group message is the group's, not the member's.
        m_core->xmppMessageReceived(incoming("g1@group.corp.test/carol",
            chatText("g1@group.corp.test/carol", "hi all"), xmpp::QXmppMessage::GroupChat));
        QCOMPARE(chats.count(), 2);
        QCOMPARE(chats.last().first().value<ChatMessage>().friendUserName(),
            QStringLiteral("g1@group.corp.test/carol"));
        QCOMPARE(m_core->settings()->recentUsername().value(0), QStringLiteral("bob"));

        m_core->xmppMessageReceived(
            incoming("bob@corp.test/pc", ShakeMessage("bob", QDateTime::currentDateTime())));
        m_core->xmppMessageReceived(incoming(
            "bob@corp.test/pc", ShakeMessage("bob", QDateTime::currentDateTime().addSecs(-31))));
        QCOMPARE(shakes.count(), 1);

        // A peer's file name reaches the user without its folders.
        m_core->xmppMessageReceived(incoming("bob@corp.test/pc",
            TransferTipMessage("bob", "../../.bashrc.d/report.doc", "12",
                TransferTipMessage::TipOfflineTransferStart, "x")));
        QCOMPARE(tips.count(), 1);
        const TransferTipMessage tip = tips.first().first().value<TransferTipMessage>();
        QCOMPARE(tip.fileName(), QStringLiteral("report.doc"));
        QCOMPARE(tip.tipType(), TransferTipMessage::TipOfflineTransferStart);

        m_core->xmppMessageReceived(olderForm(
            "oa@corp.test/srv", "<message type=\"8\"><tit>t</tit><appid>100004</appid></message>"));
        m_core->xmppMessageReceived(olderForm(
            "oa@corp.test/srv", "<message type=\"8\"><tit>t</tit><appid>999</appid></message>"));
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.first().first().value<NoticeMessage>().data().appName,
            QStringLiteral("Ri zhi"));
        QCOMPARE(
            notices.last().first().value<NoticeMessage>().data().appName, QStringLiteral("Notice"));

        m_core->xmppMessageReceived(olderForm("secretary@corp.test/srv", "<message type=\"9\"/>"));
        QCOMPARE(pushes.count(), 1);

        // Only a tip that a clip was sent fetches the clip.
        m_core->xmppMessageReceived(incoming("bob@corp.test/pc",
            VoiceTipMessage(
                "bob", "clip.amr", "10", VoiceTipMessage::TipOfflineTransferStart, "x")));
        QTest::qWait(100);
        QCOMPARE(voices.count(), 0);
        QCOMPARE(m_http->requests().size(), 1); // the office-notice request only
    }

    // A document carried in a body is read once, through the bound: one
    // refusal, and nothing announced.
    void refusedBodyReadOnce()
    {
        signinFully();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        testing::WarningCounter refusals("refused a document");
        m_core->xmppMessageReceived(olderForm("bob@corp.test/pc",
            "<!DOCTYPE message [<!ENTITY e \"x\">]><message type=\"1\">&e;</message>"));
        QCOMPARE(refusals.count(), 1);
        QCOMPARE(chats.count(), 0);
    }

    // What a standard XMPP client sends (plain text, no kind of the
    // company's) is dropped all the same, but named once per sender for the
    // whole session, so that an administrator can see why a colleague's
    // words never came; a company message beside it is no such case.
    void messageOfNoKindTold_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("told");
        QTest::newRow("plain text") << "<body>hello</body>" << true;
        QTest::newRow("a kind that is no number") << "<body type='chat'>hello</body>" << true;
        QTest::newRow("a kind no peer sends") << "<body type='4'>hello</body>" << true;
        QTest::newRow("a company chat") << "<body type='1'>hello</body>" << false;
    }
    void messageOfNoKindTold()
    {
        QFETCH(QString, body);
        QFETCH(bool, told);
        signinFully();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        testing::WarningCounter warnings("told once per sender");
        // Senders of this row only: what the session was told before counts.
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString dora = "dora-" + row + "@corp.test";
        const QString erin = "erin-" + row + "@partner.example";
        const QStringList froms{dora + "/laptop", dora + "/phone", dora + "/laptop", erin + "/pc"};
        for (const QString &from : froms) {
            m_server->push(client()->configuration().jid(),
                QStringLiteral("<message type='chat' from='%1' to='alice@corp.test'>%2</message>")
                    .arg(from, body));
        }
        // Once this one is announced, all before it was handled.
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
            "<body type='1'>last</body></message>");
        QTRY_VERIFY(!chats.isEmpty()
            && chats.last().first().value<ChatMessage>().friendUserName() == "bob");
        QCOMPARE(chats.count(), told ? 1 : froms.size() + 1);
        QCOMPARE(warnings.count(), told ? 2 : 0);
        if (told) {
            QVERIFY2(warnings.texts().at(0).contains(dora + "/laptop"),
                qPrintable(warnings.texts().at(0)));
            QVERIFY2(
                warnings.texts().at(1).contains(erin + "/pc"), qPrintable(warnings.texts().at(1)));
        }
    }

    // A sender that varies the kind it claims, or its resource, is still one
    // sender: named once, not once per kind.
    void oneSenderVaryingKindsToldOnce()
    {
        signinFully();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        testing::WarningCounter warnings("told once per sender");
        for (int kind = 1000; kind < 1020; ++kind) {
            m_server->push(client()->configuration().jid(),
                QStringLiteral("<message type='normal' from='fred@corp.test/r%1' "
                               "to='alice@corp.test'><body type='%1'>x</body></message>")
                    .arg(kind));
        }
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
            "<body type='1'>last</body></message>");
        QTRY_VERIFY(!chats.isEmpty()
            && chats.last().first().value<ChatMessage>().friendUserName() == "bob");
        QCOMPARE(warnings.count(), 1);
    }

    // A headline expects no answer and no server keeps it: it brings the
    // company's notices and pushes, and never becomes a conversation or a
    // nudge (named once per sender). A normal message is a one-to-one
    // message like a chat, kept as one.
    void messageTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("announced");
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        QTest::newRow("headline chat") << "headline"
                                       << "<body type='1'>hi</body>"
                                       << "";
        QTest::newRow("headline shake") << "headline"
                                        << "<body type='3' stamp='" + now + "'/>"
                                        << "";
        QTest::newRow("headline notice")
            << "headline"
            << "<body>&lt;message "
               "type='8'&gt;&lt;appid&gt;100001&lt;/appid&gt;&lt;/message&gt;</body>"
            << "notice";
        QTest::newRow("headline push") << "headline"
                                       << "<body>&lt;message type='9'/&gt;</body>"
                                       << "push";
        QTest::newRow("normal chat") << "normal"
                                     << "<body type='1'>hi</body>"
                                     << "chat";
        QTest::newRow("normal shake") << "normal"
                                      << "<body type='3' stamp='" + now + "'/>"
                                      << "shake";
    }
    void messageTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, body);
        QFETCH(QString, announced);
        signinFully();
        const QString user =
            "hal-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QStringList kinds;
        QObject scope;
        connect(m_core, &Core::chatMessageRecieved, &scope,
            [&kinds](const ChatMessage &m) { kinds << "chat " + m.friendUserName(); });
        connect(m_core, &Core::shakeRecieved, &scope, [&kinds] { kinds << "shake"; });
        connect(m_core, &Core::noticeMessageReceived, &scope, [&kinds] { kinds << "notice"; });
        connect(m_core, &Core::backPushMessageReceived, &scope, [&kinds] { kinds << "push"; });
        m_core->settings()->insertRecentUsername("zed");
        testing::WarningCounter warnings("told once per sender");
        for (int i = 0; i < 2; ++i) {
            m_server->push(client()->configuration().jid(),
                QStringLiteral(
                    "<message type='%1' from='%2@corp.test/pc' to='alice@corp.test'>%3</message>")
                    .arg(type, user, body));
        }
        // Once this one is announced, all before it was handled.
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
            "<body type='1'>last</body></message>");
        QTRY_VERIFY(kinds.contains("chat bob"));
        kinds.removeAll("chat bob");
        if (announced.isEmpty()) {
            QCOMPARE(kinds, QStringList());
            QCOMPARE(warnings.count(), 1);
            QVERIFY2(warnings.texts().first().contains(user + "@corp.test/pc"),
                qPrintable(warnings.texts().first()));
        } else {
            const QString each = announced == "chat" ? "chat " + user : announced;
            QCOMPARE(kinds, QStringList({each, each}));
            QCOMPARE(warnings.count(), 0);
        }
        // Only a conversation is kept and moves its peer up the recent list.
        const bool conversation =
            !announced.isEmpty() && (announced == "chat" || announced == "shake");
        QCOMPARE(m_core->db()->msgCount(user), conversation ? 2 : 0);
        QCOMPARE(m_core->settings()->recentUsername().value(1) == user, conversation);
    }

    // Group traffic comes from the company's group and room services only:
    // a group message from a user (bob choosing to speak as carol) or from
    // another server is dropped and named once, and nothing is kept under a
    // speaker the sender chose. Every other type is a sender's own, named
    // as every sender is.
    void groupTrafficFromServices_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("stored");
        const QString group = "g1@group.corp.test", room = "r1@room.corp.test";
        const QString user = "bob@corp.test", other = "bob@partner.example";
        for (const QString type : {"chat", "normal"}) {
            const QByteArray t = type.toLatin1();
            QTest::newRow(t + ", a group")
                << group + "/carol" << type << group << "group " + group + "|";
            QTest::newRow(t + ", a room")
                << room + "/carol" << type << room << "group " + room + "|";
            QTest::newRow(t + ", a user") << user + "/carol" << type << "bob"
                                          << "chat bob";
            QTest::newRow(t + ", another server")
                << other + "/carol" << type << other << "group " + other + "|";
        }
        QTest::newRow("groupchat, a group") << group + "/carol"
                                            << "groupchat" << group + "/carol"
                                            << "group " + group + "|carol";
        QTest::newRow("groupchat, a room") << room + "/carol"
                                           << "groupchat" << room + "/carol"
                                           << "group " + room + "|carol";
        QTest::newRow("groupchat, a user") << user + "/carol"
                                           << "groupchat"
                                           << ""
                                           << "";
        QTest::newRow("groupchat, another server") << other + "/carol"
                                                   << "groupchat"
                                                   << ""
                                                   << "";
        QTest::newRow("headline, a group") << group + "/carol"
                                           << "headline"
                                           << ""
                                           << "";
        QTest::newRow("headline, a room") << room + "/carol"
                                          << "headline"
                                          << ""
                                          << "";
        QTest::newRow("headline, a user") << user + "/carol"
                                          << "headline"
                                          << ""
                                          << "";
        QTest::newRow("headline, another server") << other + "/carol"
                                                  << "headline"
                                                  << ""
                                                  << "";
    }
    void groupTrafficFromServices()
    {
        QFETCH(QString, from);
        QFETCH(QString, type);
        QFETCH(QString, announced);
        QFETCH(QString, stored);
        signinFully();
        QStringList names;
        QObject scope;
        connect(m_core, &Core::chatMessageRecieved, &scope,
            [&names](const ChatMessage &message) { names << message.friendUserName(); });
        testing::WarningCounter warnings("told once per sender");
        // So that no row's text holds another's.
        const QString text = "row " + QString::fromLatin1(QTest::currentDataTag()) + ".";
        m_server->push(client()->configuration().jid(),
            QStringLiteral("<message type='%1' from='%2' to='alice@corp.test'>"
                           "<body type='1'>%3</body></message>")
                .arg(type, from, text));
        // Once this one is announced, all before it was handled.
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='fred@corp.test/pc' to='alice@corp.test'>"
            "<body type='1'>last</body></message>");
        QTRY_VERIFY(names.contains("fred"));
        names.removeAll("fred");
        QCOMPARE(names, announced.isEmpty() ? QStringList() : QStringList{announced});
        // Dropped, and the sender named.
        QCOMPARE(warnings.count(), announced.isEmpty() ? 1 : 0);
        if (announced.isEmpty())
            QVERIFY2(warnings.texts().first().contains(from), qPrintable(warnings.texts().first()));

        // Where the store keeps it: a one-to-one conversation, or a group's
        // with its speaker.
        m_core->db()->groupMsgCount(QString());
        QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "reader");
        auto removeReader = qScopeGuard([&reader] {
            reader.close();
            reader = QSqlDatabase();
            QSqlDatabase::removeDatabase("reader");
        });
        reader.setDatabaseName(Core::settingsDir("alice") + "velto_1.dat");
        QVERIFY(reader.open());
        // The content is UTF-8 in a blob: read here, not matched by SQLite.
        QStringList rows;
        QSqlQuery query(reader);
        QVERIFY(query.exec("SELECT 'chat ' || username, content FROM chatMessage UNION ALL "
                           "SELECT 'group ' || groupjid || '|' || user, content FROM "
                           "goupChatMessage"));
        while (query.next()) {
            if (QString::fromUtf8(query.value(1).toByteArray()).contains(text))
                rows << query.value(0).toString();
        }
        QCOMPARE(rows, stored.isEmpty() ? QStringList() : QStringList{stored});
    }

    // A group's history page is walked back to its local stamp: what lies
    // beyond is not delivered, and the group's record remembers where the
    // walk ended. The user's own message in it counts as sent. A page of a
    // one-to-one conversation is taken and delivered nowhere.
    void groupHistory()
    {
        signinFully();
        HistoryMessageManager *history = client()->historyMessageManager();
        QVERIFY(client()->groupManager()->model()->containsGroup("g1@group.corp.test"));
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);

        auto page = [](const QString &jid, const QList<QPair<QString, qint64>> &messages) {
            QList<GroupLine> lines;
            for (const auto &message : messages)
                lines.append({message.first, message.second, QString::number(message.second)});
            return historyPage(jid, lines);
        };
        m_server->clearReceived();
        history->getEarlierMessage("g1@group.corp.test", 0, 4);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message",
            page("g1@group.corp.test",
                {{"g1@group.corp.test/alice", 8000}, {"g1@group.corp.test/carol", 7000},
                    {"g1@group.corp.test/carol", 900}, {"g1@group.corp.test/carol", 5000}}));
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(chats.count(), 2);
        QCOMPARE(chats.at(0).at(0).value<ChatMessage>().dir(), Message::DirSend);
        QCOMPARE(chats.at(1).at(0).value<ChatMessage>().dir(), Message::DirRecieve);
        QVERIFY(chats.at(1).at(1).toBool());
        const GroupModel::HistoryMessageSetting record =
            client()->groupManager()->model()->historyMessageSetting("g1@group.corp.test");
        QVERIFY(record.fetched);
        QVERIFY(!record.more);
        QCOMPARE(record.earlier, qint64(900));
        QVERIFY(history->takeMessages("g1@group.corp.test").isEmpty());

        m_server->clearReceived();
        history->getEarlierMessage("bob@corp.test", 0, 4);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message", page("bob@corp.test", {{"bob@corp.test/pc", 8000}}));
        QTRY_COMPARE(pages.count(), 2);
        QCOMPARE(chats.count(), 2);
        QVERIFY(history->takeMessages("bob@corp.test").isEmpty());
    }

    // A page of a few long messages costs by its text, not by its count: it
    // is read off the main thread and handed over a bounded amount of text
    // per pass of the event loop, at least a message, in the page's order.
    // A page larger than a stanza that becomes a tree may be is read all the
    // same.
    void longMessagesInPasses_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("4 of 64 KiB") << 4;
        QTest::newRow("64 of 64 KiB, 4 MiB") << 64;
    }
    void longMessagesInPasses()
    {
        QFETCH(int, count);
        signinFully();
        const QString group = QStringLiteral("g1@group.corp.test");
        HistoryMessageManager *history = client()->historyMessageManager();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        // What the session announced in the page's own pass.
        int inFirstPass = -1;
        QObject scope;
        connect(history, &HistoryMessageManager::historyMessageReceived, &scope,
            [&] { inFirstPass = int(chats.count()); });

        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        QList<GroupLine> lines;
        for (int i = 0; i < count; ++i) {
            lines.append({group + "/carol", stamp + count - i,
                QStringLiteral("long %1 ").arg(i) + QString(64 * 1024, QLatin1Char('x'))});
        }
        m_server->clearReceived();
        history->getEarlierMessage(group, 0, count);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message", historyPage(group, lines));

        QTRY_COMPARE(chats.count(), count);
        QCOMPARE(inFirstPass, 1);
        for (int i = 0; i < count; ++i) {
            QVERIFY(chats.at(i).at(0).value<ChatMessage>().parts().value(0).data.startsWith(
                QStringLiteral("long %1 ").arg(i)));
        }
    }

    // A page long enough to be read and walked over many passes of the event
    // loop, with live messages of the group in the same read: the stream,
    // the page's reading, the session's walk and the store's writes share
    // each pass's time, and still every message is announced once, each kind
    // in its order, and stored.
    void longPageAndLiveShareThePasses()
    {
        signinFully();
        const QString group = QStringLiteral("g1@group.corp.test");
        HistoryMessageManager *history = client()->historyMessageManager();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);
        const int stored = m_core->db()->groupMsgCount(group);

        const int pageLength = 400;
        const int live = 30;
        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        QList<GroupLine> lines;
        for (int i = 0; i < pageLength; ++i) {
            // Newest first, as the server pages back.
            lines.append(
                {group + "/carol", stamp + pageLength - i, QStringLiteral("page %1").arg(i)});
        }
        m_server->clearReceived();
        history->getEarlierMessage(group, 0, pageLength);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        const QDomElement request =
            parseXml(m_server->receivedContaining("jabber:iq:history-message").last());
        QString read = QStringLiteral("<iq type='result' id='%1' to='%2'>%3</iq>")
                           .arg(request.attribute("id"), client()->configuration().jid(),
                               historyPage(group, lines));
        for (int i = 0; i < live; ++i) {
            read += groupStanzaXml(
                {group + "/bob", stamp + 10000 + i, QStringLiteral("live %1").arg(i)},
                xmpp::QXmppMessage::GroupChat);
        }
        m_server->push(client()->configuration().jid(), read);

        QTRY_COMPARE(pages.count(), 1);
        QTRY_COMPARE(chats.count(), pageLength + live);
        QStringList pageTexts;
        QStringList liveTexts;
        for (const QList<QVariant> &chat : qAsConst(chats)) {
            const QString text = chat.at(0).value<ChatMessage>().parts().value(0).data;
            (text.startsWith("page") ? pageTexts : liveTexts).append(text);
        }
        for (int i = 0; i < pageLength; ++i)
            QCOMPARE(pageTexts.value(i), QStringLiteral("page %1").arg(i));
        for (int i = 0; i < live; ++i)
            QCOMPARE(liveTexts.value(i), QStringLiteral("live %1").arg(i));
        QCOMPARE(m_core->db()->groupMsgCount(group), stored + pageLength + live);
    }

    // A history page read while the groups' members are still coming is held
    // back with the groups' stanzas and delivered once they are in, still as
    // history: the user's own message in it as sent, nothing as live, no
    // sound.
    void heldHistoryStaysHistory()
    {
        signinWithMembersAsked();
        QVERIFY(client()->groupManager()->model()->containsGroup("g1@group.corp.test"));

        armSounds();
        HistoryMessageManager *history = client()->historyMessageManager();
        QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        history->getEarlierMessage("g1@group.corp.test", 0, 4);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message",
            historyPage("g1@group.corp.test",
                {{"g1@group.corp.test/alice", now - 120000, "held, mine"},
                    {"g1@group.corp.test/carol", now - 60000, "held, carol's"}}));
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(chats.count(), 0);

        answer("jabber:iq:group:member", "<query xmlns='jabber:iq:group:member'/>");
        QTRY_VERIFY(client()->groupManager()->isAllGroupReceived());
        QTRY_COMPARE(chats.count(), 2);
        const ChatMessage mine = chats.at(0).at(0).value<ChatMessage>();
        QCOMPARE(mine.friendUserName(), QStringLiteral("g1@group.corp.test/alice"));
        QCOMPARE(mine.dir(), Message::DirSend);
        QVERIFY(chats.at(0).at(1).toBool());
        const ChatMessage carols = chats.at(1).at(0).value<ChatMessage>();
        QCOMPARE(carols.friendUserName(), QStringLiteral("g1@group.corp.test/carol"));
        QCOMPARE(carols.dir(), Message::DirRecieve);
        QVERIFY(chats.at(1).at(1).toBool());
        QVERIFY(!soundPlayed(m_core->settings()->soundMsg()));
    }

    // A group message that comes live and again with the group's history (or
    // in two pages) is stored and announced once: the same message is the
    // same sender, server stamp and text, whatever the clock offset measured
    // at each connection. Another sender at the same stamp, another text, or
    // the same text at another server stamp (an "ok" sent twice within a
    // second) is another message.
    void groupMessageOnce_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondSender");
        QTest::addColumn<int>("secondLater"); // milliseconds after the first
        QTest::addColumn<QString>("secondText");
        QTest::addColumn<int>("offsetMoved"); // before the second, in milliseconds
        QTest::addColumn<int>("inSecond"); // the first's milliseconds within its second
        QTest::addColumn<int>("messages");
        // clang-format off
        QTest::newRow("live, then in a page") << "live" << "page" << "carol" << 0 << "" << 0 << 100 << 1;
        QTest::newRow("in two pages") << "page" << "page" << "carol" << 0 << "" << 0 << 100 << 1;
        QTest::newRow("in a page, then live") << "page" << "live" << "carol" << 0 << "" << 0 << 100 << 1;
        QTest::newRow("same stamp, another sender") << "live" << "page" << "dave" << 0 << "" << 0 << 100 << 2;
        QTest::newRow("same sender and second, another text")
            << "live" << "page" << "carol" << 300 << "another" << 0 << 100 << 2;
        QTest::newRow("same text live 600 ms apart") << "live" << "live" << "carol" << 600 << "" << 0 << 100 << 2;
        QTest::newRow("same text live 50 ms apart") << "live" << "live" << "carol" << 50 << "" << 0 << 100 << 2;
        QTest::newRow("same text in two pages 400 ms apart")
            << "page" << "page" << "carol" << 400 << "" << 0 << 100 << 2;
        // The offset is measured again at every bind.
        QTest::newRow("live, then in a page, offset moved 20 ms at .990")
            << "live" << "page" << "carol" << 0 << "" << 20 << 990 << 1;
        QTest::newRow("live, then in a page, offset moved -20 ms at .010")
            << "live" << "page" << "carol" << 0 << "" << -20 << 10 << 1;
        QTest::newRow("in a page, then live, clock stepped 1.5 s")
            << "page" << "live" << "carol" << 0 << "" << 1500 << 100 << 1;
        // Without a stamp of the sender's, two alike are two messages.
        QTest::newRow("no sender's stamp, twice") << "unstamped" << "unstamped" << "carol" << 0
                                                 << "" << 0 << 100 << 2;
        // clang-format on
    }
    void groupMessageOnce()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, secondSender);
        QFETCH(int, secondLater);
        QFETCH(QString, secondText);
        QFETCH(int, offsetMoved);
        QFETCH(int, inSecond);
        QFETCH(int, messages);
        signinFully();
        const qint64 offset = client()->configuration().serverTimeOffset();
        const auto restoreOffset =
            qScopeGuard([this, offset] { client()->configuration().setServerTimeOffset(offset); });
        const QString group = QStringLiteral("g1@group.corp.test");
        const int stored = m_core->db()->groupMsgCount(group);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy pages(
            client()->historyMessageManager(), &HistoryMessageManager::historyMessageReceived);
        auto deliver = [&](const QString &road, const GroupLine &line) {
            if (road == "unstamped") {
                m_server->push(client()->configuration().jid(),
                    QStringLiteral("<message type='groupchat' from='%1' to='alice@corp.test'>"
                                   "<body type='1'>%2</body></message>")
                        .arg(line.from, line.text));
                return;
            }
            if (road == "live") {
                m_server->push(client()->configuration().jid(),
                    groupStanzaXml(line, xmpp::QXmppMessage::GroupChat));
                return;
            }
            const int before = pages.count();
            m_server->clearReceived();
            client()->historyMessageManager()->getEarlierMessage(group, 0, 4);
            QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
            answer("jabber:iq:history-message", historyPage(group, {line}));
            QTRY_COMPARE(pages.count(), before + 1);
        };
        // At a given point of a second as the session reads it, so that the
        // row's two stamps can share it, or lie on both sides of its end.
        const qint64 stamp =
            (QDateTime::currentMSecsSinceEpoch() / 1000 - 60) * 1000 + inSecond - offset;
        const QString text = QString::fromLatin1(QTest::currentDataTag());
        deliver(first, {group + "/carol", stamp, text});
        client()->configuration().setServerTimeOffset(offset + offsetMoved);
        deliver(second,
            {group + "/" + secondSender, stamp + secondLater,
                secondText.isEmpty() ? text : text + " " + secondText});
        // A last live message: once it is announced, all before it was handled.
        deliver("live", {group + "/carol", stamp + 5000, text + " last"});
        QTRY_VERIFY(!chats.isEmpty()
            && chats.last().at(0).value<ChatMessage>().parts().value(0).data == text + " last");
        QCOMPARE(chats.count(), messages + 1);
        QCOMPARE(m_core->db()->groupMsgCount(group), stored + messages + 1);
    }

    // The user's own group message comes back with the group's history from
    // the user's name in the group, its body as it went out: it is not
    // stored or announced again, however its parts read back from that body.
    // A copy the server stamped anew is another key, and is kept: a
    // duplicate is better than a lost message.
    void sentGroupMessageOnce_data()
    {
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<int>("restamped"); // milliseconds the copy's stamp moved
        QTest::addColumn<int>("messages");
        // clang-format off
        QTest::newRow("text") << Parts{{false, "text"}} << 0 << 1;
        QTest::newRow("text and a picture")
            << Parts{{false, "text and a picture"}, {true, "mine.png"}} << 0 << 1;
        QTest::newRow("two adjacent text parts") << Parts{{false, "two "}, {false, "parts"}} << 0 << 1;
        QTest::newRow("text, emoticon, text")
            << Parts{{false, "smile "}, {true, "veltoface501"}, {false, " again"}} << 0 << 1;
        QTest::newRow("CRLF text") << Parts{{false, "first line\r\nsecond line"}} << 0 << 1;
        QTest::newRow("a picture name with a comma")
            << Parts{{false, "see "}, {true, "left,right.png"}} << 0 << 1;
        QTest::newRow("stamped anew by the server") << Parts{{false, "restamped"}} << 7 << 2;
        // clang-format on
    }
    void sentGroupMessageOnce()
    {
        QFETCH(Parts, parts);
        QFETCH(int, restamped);
        QFETCH(int, messages);
        signinFully();
        const QString group = QStringLiteral("g1@group.corp.test");
        const int stored = m_core->db()->groupMsgCount(group);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy pages(
            client()->historyMessageManager(), &HistoryMessageManager::historyMessageReceived);
        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 60000;
        ChatMessage mine(group + "/alice", QDateTime::fromMSecsSinceEpoch(stamp));
        for (const ChatMessage::_ChatMessagePart &part : parts)
            mine << part;
        m_server->clearReceived();
        m_core->sendChatMessage(mine, xmpp::QXmppMessage::GroupChat);
        QCOMPARE(m_core->db()->groupMsgCount(group), stored + 1);

        // The page's copy carries the body the server received.
        QString body;
        QTRY_VERIFY(!(body = m_server->receivedContaining("groupchat").value(0)).isEmpty());
        body = body.mid(body.indexOf("<body"));
        body.truncate(body.indexOf("</body>") + 7);
        if (restamped != 0) {
            body.replace(QStringLiteral("stamp=\"%1\"").arg(stamp),
                QStringLiteral("stamp=\"%1\"").arg(stamp + restamped));
        }
        client()->historyMessageManager()->getEarlierMessage(group, 0, 4);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message",
            QStringLiteral("<query xmlns='jabber:iq:history-message'><messages jid='%1' "
                           "earlier='7000' later='9000' rowsofpage='4' more='true'><message "
                           "type='groupchat' from='%1/alice' to='alice@corp.test'>%2</message>"
                           "</messages></query>")
                .arg(group, body));
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(chats.count(), messages - 1);
        QCOMPARE(m_core->db()->groupMsgCount(group), stored + messages);
    }

    // A group message received live in one run of the program and again
    // with the history at the next run's sign-in is stored and announced
    // once. Each run is a process of its own, with its own hash seed.
    void groupMessageOnceAcrossRuns()
    {
        signinFully();
        const QString group = QStringLiteral("g1@group.corp.test");
        const int stored = m_core->db()->groupMsgCount(group);
        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 90000;
        auto run = [stamp](const QByteArray &seed, const QString &road) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_HASH_SEED"), QString::fromLatin1(seed));
            environment.insert(
                QStringLiteral("VELTO_SESSION_OTHER_RUN"), road + ':' + QString::number(stamp));
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("groupMessageOfAnotherRun")});
            const bool finished = process.waitForFinished(4 * veltotest::waitTimeout());
            if (!finished || process.exitCode() != 0)
                qWarning("%s", process.readAll().constData());
            return finished && process.exitCode() == 0;
        };
        // Seeds 0 and 1 order a DOM's attributes of the message differently.
        QVERIFY(run("0", QStringLiteral("live")));
        QVERIFY(run("1", QStringLiteral("page")));
        QCOMPARE(m_core->db()->groupMsgCount(group), stored + 1);
    }

    // One run of groupMessageOnceAcrossRuns; skipped on its own.
    void groupMessageOfAnotherRun()
    {
        const QString run = qEnvironmentVariable("VELTO_SESSION_OTHER_RUN");
        if (run.isEmpty())
            QSKIP("a run of groupMessageOnceAcrossRuns, in a process of its own");
        const QString road = run.section(':', 0, 0);
        const qint64 stamp = run.section(':', 1).toLongLong();
        const QString group = QStringLiteral("g1@group.corp.test");
        signinFully();
        const int stored = m_core->db()->groupMsgCount(group);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        const GroupLine line{group + "/carol", stamp, QStringLiteral("across runs")};
        if (road == "live") {
            m_server->push(client()->configuration().jid(),
                groupStanzaXml(line, xmpp::QXmppMessage::GroupChat));
            QTRY_COMPARE(chats.count(), 1);
            QCOMPARE(m_core->db()->groupMsgCount(group), stored + 1);
        } else {
            QSignalSpy pages(
                client()->historyMessageManager(), &HistoryMessageManager::historyMessageReceived);
            m_server->clearReceived();
            client()->historyMessageManager()->getEarlierMessage(group, 0, 4);
            QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
            answer("jabber:iq:history-message", historyPage(group, {line}));
            QTRY_COMPARE(pages.count(), 1);
            QCOMPARE(chats.count(), 0);
            QCOMPARE(m_core->db()->groupMsgCount(group), stored);
        }
        signoutAndWait();
    }

    // The message sound of many messages at once plays once, whether they
    // come in one read or are replayed after being held (over several turns
    // of the event loop).
    void soundOncePerBurst_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("one read") << "one read";
        QTest::newRow("held and replayed") << "held";
        QTest::newRow("separate reads 20 ms apart") << "separate reads";
    }
    void soundOncePerBurst()
    {
        QFETCH(QString, road);
        const QString group = QStringLiteral("g1@group.corp.test");
        if (road == "held")
            signinWithMembersAsked();
        else
            signinFully();
        m_core->settings()->setGroupMessageSetting(group, 2);
        armSounds();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy tips(m_core, &Core::transferTipRecieved);

        const int count = road == "separate reads" ? 20 : 40;
        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 30000;
        QStringList stanzas;
        for (int i = 0; i < count; ++i) {
            stanzas << groupStanzaXml(
                {group + "/carol", stamp + i, QStringLiteral("%1 %2").arg(road).arg(i)},
                xmpp::QXmppMessage::GroupChat);
        }
        // The time over which the messages came: a loaded machine may spread
        // even one push over reads further apart than the burst's window.
        QElapsedTimer burst;
        qint64 spanMs = 0;
        QObject spanWatch;
        connect(m_core, &Core::chatMessageRecieved, &spanWatch, [&] {
            if (!burst.isValid())
                burst.start();
            spanMs = burst.elapsed();
        });
        if (road == "separate reads") {
            // Each pushed on its own, 20 ms after the one before.
            QTimer pace;
            pace.setInterval(20);
            QObject::connect(&pace, &QTimer::timeout, [&] {
                m_server->push(client()->configuration().jid(), stanzas.takeFirst());
                if (stanzas.isEmpty())
                    pace.stop();
            });
            pace.start();
            QTRY_COMPARE(chats.count(), count);
        } else {
            m_server->push(client()->configuration().jid(), stanzas.join(QString()));
        }
        if (road == "held") {
            // A one-to-one tip after them is not held: once it is there, so
            // are they.
            m_server->push(client()->configuration().jid(),
                "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
                "<body type='6' sid='s-1' tip_type='1' stamp='1'>cancel</body></message>");
            QTRY_COMPARE(tips.count(), 1);
            QCOMPARE(chats.count(), 0);
            answer("jabber:iq:group:member", "<query xmlns='jabber:iq:group:member'/>");
        }
        QTRY_COMPARE(chats.count(), count);
        // Once, unless the messages came over more than the burst's window.
        QVERIFY(soundPlayed(m_core->settings()->soundMsg()));
        QVERIFY2(soundsStarted() <= 1 + spanMs / SoundPlayer::burstMs,
            qPrintable(QStringLiteral("%1 starts in %2 ms").arg(soundsStarted()).arg(spanMs)));
        m_core->settings()->stopPlaySound();
    }

    // The user's sending: stored, sent with the payload as the body, and the
    // peer moved to the front of the recent list.
    void sending()
    {
        signinFully();
        m_server->clearReceived();
        const int stored = m_core->db()->msgCount("dan");
        m_core->sendChatMessage(chatText("dan", "to dan"), xmpp::QXmppMessage::Chat);
        m_core->sendChatMessage(chatText("dan", "kept"), xmpp::QXmppMessage::Normal);
        const ShakeMessage shake = m_core->sendShake("erin");
        QCOMPARE(shake.dir(), Message::DirSend);
        m_core->sendChatMessage(
            chatText("g1@group.corp.test/alice", "to all"), xmpp::QXmppMessage::GroupChat);
        m_core->postImgDone("dan", "a.png", false);
        m_core->postImgDone("dan", "b.png", true);
        m_core->postImgDone("g1@group.corp.test", "c.png", true);

        QTRY_COMPARE(sentMessages(*m_server).size(), 5);
        const QList<SentMessage> sent = sentMessages(*m_server);
        QCOMPARE(sent.at(0).to, QStringLiteral("dan@corp.test"));
        QCOMPARE(sent.at(0).type, QStringLiteral("chat"));
        QCOMPARE(sent.at(0).body.attribute("type"), QStringLiteral("1"));
        QCOMPARE(sent.at(1).to, QStringLiteral("erin@corp.test"));
        QCOMPARE(sent.at(1).body.attribute("type"), QStringLiteral("3"));
        QCOMPARE(sent.at(2).to, QStringLiteral("g1@group.corp.test"));
        QCOMPARE(sent.at(2).type, QStringLiteral("groupchat"));
        // Only the successful upload is announced.
        QCOMPARE(sent.at(3).to, QStringLiteral("dan@corp.test"));
        QCOMPARE(sent.at(3).body.attribute("type"), QStringLiteral("7"));
        QCOMPARE(m_server->receivedContaining("b.png").size(), 1);
        QCOMPARE(sent.at(4).to, QStringLiteral("g1@group.corp.test"));
        QCOMPARE(sent.at(4).type, QStringLiteral("groupchat"));
        QVERIFY(m_server->receivedContaining("a.png").isEmpty());
        QCOMPARE(m_core->db()->msgCount("dan"), stored + 2);
        QCOMPARE(m_core->settings()->recentUsername().mid(0, 2), (QStringList{"erin", "dan"}));
    }

    // Each tip goes to its peer with its type, sizes in plain digits, and
    // moves the peer to the front of the recent list where it says so.
    void transferTips()
    {
        signinFully();
        m_server->clearReceived();
        m_core->settings()->insertRecentUsername("zed");
        m_core->cancelTransferJob("bob@corp.test/pc", "report.doc", "300");
        m_core->cancelTransferJob("tom@corp.test/pc", "sid-1");
        m_core->requestServerTransfer("fred", "big.iso", 262144);
        m_core->recieveOfflineFileDone("gus", "a.txt", 5);
        m_core->cancelRecieveOfflineFile("hal", "b.txt", 6);
        FileTransfer transfer(m_core->transferManager(), "ivy", FileTransfer::DirSend);
        transfer.setLocalFileName("/home/alice/docs/plan.pdf");
        m_core->startOfflineTransfer(&transfer);

        QTRY_COMPARE(sentMessages(*m_server).size(), 6);
        const QList<SentMessage> sent = sentMessages(*m_server);
        for (const SentMessage &message : sent)
            QCOMPARE(message.body.attribute("type"), QStringLiteral("6"));
        QCOMPARE(sent.at(0).to, QStringLiteral("bob@corp.test/pc"));
        QCOMPARE(sent.at(1).to, QStringLiteral("tom@corp.test/pc"));
        QCOMPARE(sent.at(2).to, QStringLiteral("fred@corp.test"));
        QVERIFY(m_server->receivedContaining("262144").size() == 1);
        QCOMPARE(sent.at(5).to, QStringLiteral("ivy@corp.test"));
        QVERIFY(m_server->receivedContaining("plan.pdf").size() == 1);
        QVERIFY(m_server->receivedContaining("/home/alice").isEmpty());
        QCOMPARE(m_core->settings()->recentUsername().mid(0, 5),
            (QStringList{"hal", "gus", "tom", "bob", "zed"}));
    }

    // A request from a contact we asked first is accepted after a pause, once
    // for all that came meanwhile, at the contact's own address (una is on
    // another domain); strangers are passed to the user.
    void subscriptions()
    {
        signinFully();
        m_server->clearReceived();
        QSignalSpy asked(m_core, &Core::subscribeReceived);
        auto subscribe = [this](const QString &from) {
            xmpp::QXmppPresence presence(xmpp::QXmppPresence::Subscribe);
            presence.setFrom(from);
            presence.setContent(QStringLiteral("let me in"));
            m_core->onPresenceReceived(presence);
        };
        addRosterEntry("tom@corp.test", QXmppRosterIq::Item::To);
        addRosterEntry("una@other.test", QXmppRosterIq::Item::To);

        // When the first acceptance reaches the server, against a clock that
        // starts before the pause can: a busy machine only makes it later.
        QElapsedTimer sincePauseStart;
        sincePauseStart.start();
        qint64 firstAcceptance = -1;
        QObject scope;
        connect(m_server, &FakeServerProcess::elementReceived, &scope,
            [&](const QString &, const QString &xml) {
                if (firstAcceptance < 0 && xml.contains("type=\"subscribed\""))
                    firstAcceptance = sincePauseStart.elapsed();
            });
        subscribe("tom@corp.test/pc");
        subscribe("una@other.test/pc");
        subscribe("bob@corp.test/pc"); // both ways already: nothing
        // Before the pause ends the server tells that tom's item lost its
        // subscription: accepting him, we ask him back.
        m_server->push(client()->configuration().jid(),
            "<iq type='set' id='push-1'><query xmlns='jabber:iq:roster'>"
            "<item jid='tom@corp.test' subscription='none'/></query></iq>");
        QTRY_COMPARE(client()->rosterManager().getRosterEntry("tom@corp.test").subscriptionType(),
            QXmppRosterIq::Item::None);
        m_core->settings()->setAddContactType(2);
        subscribe("stranger@corp.test/pc");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().at(0).toString(), QStringLiteral("stranger"));
        QCOMPARE(asked.first().at(1).toString(), QStringLiteral("let me in"));
        QTRY_COMPARE(m_server->receivedContaining("type=\"subscribed\"").size(), 2);
        // Coarse timers may fire up to 5% early.
        QVERIFY2(firstAcceptance >= 2850, qPrintable(QString::number(firstAcceptance)));
        QTest::qWait(300);
        QCOMPARE(m_server->receivedContaining("type=\"subscribed\"").size(), 2);
        QStringList accepted;
        for (const QString &xml : m_server->receivedContaining("type=\"subscribed\""))
            accepted << parseXml(xml).attribute("to");
        accepted.sort();
        QCOMPARE(accepted, (QStringList{"tom@corp.test", "una@other.test"}));
        const QStringList askedBack = m_server->receivedContaining("type=\"subscribe\"");
        QCOMPARE(askedBack.size(), 1);
        QCOMPARE(parseXml(askedBack.first()).attribute("to"), QStringLiteral("tom@corp.test"));
    }

    // A request from another server reaches the user under the sender's own
    // bare JID, and accepting it answers that JID, not the namesake on the
    // own server; a request from the own server keeps its user name.
    void subscriptionFromAnotherServer()
    {
        signinFully();
        m_server->clearReceived();
        m_core->settings()->setAddContactType(2);
        QSignalSpy asked(m_core, &Core::subscribeReceived);
        for (const char *from : {"bob@partner.example/pc", "carl@corp.test/pc"}) {
            xmpp::QXmppPresence presence(xmpp::QXmppPresence::Subscribe);
            presence.setFrom(QString::fromLatin1(from));
            presence.setContent(QStringLiteral("hello"));
            m_core->onPresenceReceived(presence);
        }
        QCOMPARE(asked.count(), 2);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("bob@partner.example"));
        QCOMPARE(asked.at(1).at(0).toString(), QStringLiteral("carl"));

        m_core->subscribed(asked.at(0).at(0).toString());
        m_core->subscribed(asked.at(1).at(0).toString());
        QTRY_COMPARE(m_server->receivedContaining("type=\"subscribed\"").size(), 2);
        const QStringList answers = m_server->receivedContaining("type=\"subscribed\"");
        QCOMPARE(parseXml(answers.at(0)).attribute("to"), QStringLiteral("bob@partner.example"));
        QCOMPARE(parseXml(answers.at(1)).attribute("to"), QStringLiteral("carl@corp.test"));
    }

    // Whoever a stanza comes from is named the one way for every kind: a
    // user of the own server by the user name; a user of another server by
    // the bare JID, never as the namesake here, and answered there; a server
    // as no one. Pictures and cards are kept for the own server's users only.
    void senders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("named");
        const QStringList kinds{"chat", "shake", "transfer tip", "notice", "back push", "subscribe",
            "subscribed", "unsubscribed", "photo"};
        for (const QString &kind : kinds) {
            // A stranger, so that the request to see us reaches the user.
            const QString user = kind == "photo" ? "phil" : "dan";
            const QByteArray tag = kind.toLatin1();
            QTest::newRow(tag + ", own server")
                << kind << user + "@corp.test/pc" << QStringList{user};
            QTest::newRow(tag + ", another server")
                << kind << user + "@partner.example/pc"
                << (kind == "photo" ? QStringList() : QStringList{user + "@partner.example"});
            QTest::newRow(tag + ", a server") << kind << "partner.example" << QStringList();
            // The local part ends at the first '@' and the domain at the
            // first '/': neither of these is the colleague here.
            QTest::newRow(tag + ", own domain after a second '@'")
                << kind << user + "@partner.example@corp.test/pc" << QStringList();
            QTest::newRow(tag + ", '@' in a server's resource")
                << kind << "partner.example/" + user + "@corp.test" << QStringList();
        }
    }
    void senders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, from);
        QFETCH(QStringList, named);
        signinFully();
        m_core->settings()->setAddContactType(2);
        const QString bare = from.section('/', 0, 0);
        QStringList names;
        QObject scope;
        const auto name = [&names](const Message &message) { names << message.friendUserName(); };
        connect(m_core, &Core::chatMessageRecieved, &scope, name);
        connect(m_core, &Core::shakeRecieved, &scope, name);
        connect(m_core, &Core::transferTipRecieved, &scope, name);
        connect(m_core, &Core::noticeMessageReceived, &scope, name);
        connect(m_core, &Core::backPushMessageReceived, &scope, name);
        const auto user = [&names](const QString &userName) { names << userName; };
        connect(m_core, &Core::subscribeReceived, &scope, user);
        connect(m_core, &Core::subscribedReceived, &scope, user);
        connect(m_core, &Core::unsubscribedReceived, &scope, user);
        clearRecord();

        const QDateTime now = QDateTime::currentDateTime();
        if (kind == "chat") {
            m_core->xmppMessageReceived(incoming(from, chatText("x", "hi")));
        } else if (kind == "shake") {
            m_core->xmppMessageReceived(incoming(from, ShakeMessage("x", now)));
        } else if (kind == "transfer tip") {
            m_core->xmppMessageReceived(incoming(from,
                TransferTipMessage(
                    "x", "a.doc", "1", TransferTipMessage::TipOfflineTransferStart, "t")));
        } else if (kind == "notice") {
            m_core->xmppMessageReceived(
                olderForm(from, "<message type=\"8\"><appid>100001</appid></message>"));
        } else if (kind == "back push") {
            m_core->xmppMessageReceived(olderForm(from, "<message type=\"9\"/>"));
        } else {
            xmpp::QXmppPresence presence(kind == "subscribe" ? xmpp::QXmppPresence::Subscribe
                    : kind == "subscribed"                   ? xmpp::QXmppPresence::Subscribed
                    : kind == "unsubscribed"                 ? xmpp::QXmppPresence::Unsubscribed
                                                             : xmpp::QXmppPresence::Available);
            presence.setFrom(from);
            presence.setContent(QStringLiteral("hello"));
            if (kind == "subscribed")
                addRosterEntry(bare, QXmppRosterIq::Item::To);
            if (kind == "unsubscribed")
                addRosterEntry(bare, QXmppRosterIq::Item::None);
            if (kind == "photo") {
                presence.setVCardUpdateType(xmpp::QXmppPresence::VCardUpdateValidPhoto);
                presence.setPhotoHash(QByteArray(20, '\x5a').toHex());
            }
            emit client()->presenceReceived(presence);
        }
        if (kind == "photo") {
            // Whether the picture and card of the sender's namesake here, or
            // of the user, were asked for.
            waitRecorded();
            for (const QString &xml : m_server->receivedContaining("vcard")) {
                const QString to = parseXml(xml).attribute("to").section('@', 0, 0);
                if ((to == "phil" || to == "alice") && !names.contains(to))
                    names << to;
            }
        }
        QCOMPARE(names, named);

        // The answer goes to the sender's own address.
        if (kind == "chat" && !named.isEmpty()) {
            m_core->sendChatMessage(chatText(named.first(), "re"), xmpp::QXmppMessage::Chat);
            waitRecorded();
            QCOMPARE(sentMessages(*m_server).value(0).to, bare);
        }
    }

    // Stanzas at the edges of what the stream takes, pushed in one write
    // through the session: each chat that should be is announced, with the
    // parts its text can hold, and the connection stays up. Two messages just
    // under the DOM route's cap once closed it, and so did one sender's
    // message past it or nested past the depth cap; a list of picture names
    // once cost hundreds of MB.
    void stanzaShapes_data()
    {
        QTest::addColumn<QStringList>("stanzas");
        QTest::addColumn<QList<int>>("parts"); // of each chat announced
        const int domSize = int(xmpp::QXmppStream::MaxDomStanzaSize);
        // A chat from bob, of exactly the given size when one is given.
        const auto chat = [](const QString &attributes, const QString &text, int size = 0,
                              const QString &extensions = QString()) {
            const QString open = "<message type='chat' from='bob@corp.test/pc' "
                                 "to='alice@corp.test'>"
                + extensions + "<body type='1' stamp='1' style='Arial,#000000,10'" + attributes
                + ">";
            const QString close = QStringLiteral("</body></message>");
            const QString body = size > 0 ? QString(size - open.size() - close.size(), 'z') : text;
            return open + body + close;
        };
        QTest::newRow("two chats 500 bytes under the DOM route's cap") << QStringList{
            chat("", "", domSize - 500), chat("", "", domSize - 500)} << QList<int>{1, 1};
        QTest::newRow("a chat of 3 MiB, then a small one")
            << QStringList{chat("", "", 3 * 1024 * 1024), chat("", "after")} << QList<int>{1};
        QTest::newRow("a chat nested 1,000 levels, then a small one") << QStringList{
            chat("", QStringLiteral("<x>").repeated(1000) + QStringLiteral("</x>").repeated(1000)),
            chat("", "after")} << QList<int>{1};
        QTest::newRow("a million commas for picture names")
            << QStringList{chat(" img='" + QString(1000000, ',') + "'", "hi")} << QList<int>{1};
        QTest::newRow("a one-character placeholder 400,000 times") << QStringList{
            chat(" img='x" + QStringLiteral(",n").repeated(200000) + "'",
                QString(400000, 'x'))} << QList<int>{ChatMessage::MaxPictures + 1};
        QString extensions;
        for (int i = 0; i < 150; ++i) {
            extensions += "<x xmlns='urn:example:e" + QString::number(i) + "'";
            for (int a = 0; a < 32; ++a)
                extensions += QStringLiteral(" a%1='%2'").arg(a).arg(QString(200, 'v'));
            extensions += "/>";
        }
        QTest::newRow("150 extensions of 32 attributes of 200 characters")
            << QStringList{chat("", "hi", 0, extensions)} << QList<int>{1};
        // One sender's tags past the caps drop that sender's chat alone.
        const auto tag = [](int attributes) {
            QString element = QStringLiteral("<x xmlns='urn:example:e'");
            for (int a = 0; a < attributes; ++a)
                element += QStringLiteral(" a%1=''").arg(a);
            return element + QStringLiteral("/>");
        };
        QTest::newRow("a chat with an extension of 33 attributes, then a small one")
            << QStringList{chat("", "hi", 0, tag(33)), chat("", "after")} << QList<int>{1};
        QTest::newRow("a chat with an extension of 100,000 attributes, then a small one")
            << QStringList{chat("", "hi", 0, tag(100000)), chat("", "after")} << QList<int>{1};
        QTest::newRow("a chat whose own start tag is 2 MiB, then a small one") << QStringList{
            "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test' a='"
                + QString(2 * 1024 * 1024, 'v') + "'><body type='1'>hi</body></message>",
            chat("", "after")} << QList<int>{1};
        // A search from the placeholder's end moved on a character at a time.
        QTest::newRow("a placeholder that matches the text everywhere but at its first")
            << QStringList{chat(" img='b" + QString(400000, 'a') + ",n'", QString(500000, 'a'))}
            << QList<int>{1};
    }
    void stanzaShapes()
    {
        QFETCH(QStringList, stanzas);
        QFETCH(QList<int>, parts);
        signinFully();
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy disconnected(client(), &xmpp::QXmppClient::disconnected);
        // One after them shows that all before it were read.
        const QString marker = "<message type='chat' from='carl@corp.test/pc' "
                               "to='alice@corp.test'><body type='1' stamp='1'>end</body></message>";
        m_server->push(client()->configuration().jid(), stanzas.join(QString()) + marker);
        QTRY_COMPARE(chats.count(), parts.size() + 1);
        QList<int> announced;
        for (int i = 0; i < parts.size(); ++i)
            announced << qvariant_cast<ChatMessage>(chats.at(i).at(0)).parts().size();
        QCOMPARE(announced, parts);
        QCOMPARE(qvariant_cast<ChatMessage>(chats.last().at(0)).friendUserName(),
            QStringLiteral("carl"));
        QVERIFY(client()->isConnected());
        QCOMPARE(disconnected.count(), 0);
    }

    // The online sound plays for a contact or colleague who was not
    // available and now is, with both sound switches on, while signed in;
    // never for someone already available from another resource, for a
    // stranger, or for a presence that is no availability.
    void onlineSound_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("presence");
        QTest::addColumn<bool>("soundsOn");
        QTest::addColumn<bool>("onlineSoundOn");
        QTest::addColumn<bool>("played");
        QTest::newRow("contact comes online") << ""
                                              << "bob@corp.test/pc"
                                              << "available" << true << true << true;
        QTest::newRow("contact comes online away") << ""
                                                   << "bob@corp.test/pc"
                                                   << "away" << true << true << true;
        QTest::newRow("contact without a resource") << ""
                                                    << "bob@corp.test"
                                                    << "available" << true << true << true;
        QTest::newRow("contact online on another resource") << "bob@corp.test/phone"
                                                            << "bob@corp.test/pc"
                                                            << "available" << true << true << false;
        QTest::newRow("contact leaves") << ""
                                        << "bob@corp.test/pc"
                                        << "unavailable" << true << true << false;
        QTest::newRow("contact's status offline") << ""
                                                  << "bob@corp.test/pc"
                                                  << "offline" << true << true << false;
        QTest::newRow("colleague comes online") << ""
                                                << "carol@corp.test/pc"
                                                << "available" << true << true << true;
        QTest::newRow("colleague online on another resource")
            << "carol@corp.test/phone"
            << "carol@corp.test/pc"
            << "available" << true << true << false;
        QTest::newRow("stranger") << ""
                                  << "zed@corp.test/pc"
                                  << "available" << true << true << false;
        QTest::newRow("no user part") << ""
                                      << "corp.test"
                                      << "available" << true << true << false;
        QTest::newRow("sounds off") << ""
                                    << "bob@corp.test/pc"
                                    << "available" << false << true << false;
        QTest::newRow("online sound off") << ""
                                          << "bob@corp.test/pc"
                                          << "available" << true << false << false;
        // Signed out by the user: the contact list is still there while the
        // connection closes.
        QTest::newRow("signed out") << ""
                                    << "bob@corp.test/pc"
                                    << "signed out" << true << true << false;
    }
    void onlineSound()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, from);
        QFETCH(QString, presence);
        QFETCH(bool, soundsOn);
        QFETCH(bool, onlineSoundOn);
        QFETCH(bool, played);
        signinFully();
        ClientSettings *settings = m_core->settings();
        auto receive = [this](const QString &jid, xmpp::QXmppPresence::Type type,
                           xmpp::QXmppPresence::Status::Type status) {
            xmpp::QXmppPresence stanza(type);
            stanza.setFrom(jid);
            stanza.status().setType(status);
            m_core->onPresenceReceived(stanza);
        };
        // Everyone starts unavailable on every resource.
        for (const QString user : {"bob", "carol", "zed"}) {
            for (const char *resource : {"/pc", "/phone", ""})
                receive(user + "@corp.test" + resource, xmpp::QXmppPresence::Unavailable,
                    xmpp::QXmppPresence::Status::Offline);
        }
        QVERIFY(!client()->presenceManager()->isUserAvailable("bob"));
        QVERIFY(!client()->presenceManager()->isUserAvailable("carol"));
        settings->setPlaySound(true);
        settings->setSoundOnline(true);
        if (!earlier.isEmpty())
            receive(earlier, xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::Online);

        // The player keeps its last sound: it is emptied to see whether this
        // presence plays one.
        armSounds();
        settings->setPlaySound(soundsOn);
        settings->setSoundOnline(onlineSoundOn);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        if (presence == "signed out") {
            m_core->setStatus(xmpp::QXmppPresence::Status::Offline);
            QVERIFY(!m_core->isSignined());
            QVERIFY(m_core->rosterModel()->isContainsRoster("bob"));
        }
        if (presence == "available" || presence == "signed out")
            receive(from, xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::Online);
        else if (presence == "away")
            receive(from, xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::Away);
        else if (presence == "offline")
            receive(from, xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::Offline);
        else
            receive(from, xmpp::QXmppPresence::Unavailable, xmpp::QXmppPresence::Status::Offline);
        const bool online = soundPlayed(settings->soundOnline());
        settings->setPlaySound(true);
        settings->setSoundOnline(true);
        settings->stopPlaySound();
        QCOMPARE(online, played);
        // The sound the session plays by default is there to be played.
        QVERIFY(QFile::exists(settings->soundOnline()));
        if (presence == "signed out")
            QTRY_COMPARE(gone.count(), 1);
    }

    // The contact staff join the contact list as local entries, both ways
    // and online, without a word to the server, and their cards and
    // pictures are asked for; the built-in secretary gets a card and the
    // program's picture, kept in memory only, and no entry. A listed
    // secretary changes none of that.
    void contactStaff()
    {
        signinFully();
        ContactStaffManager *staff = client()->contactStaffManager();
        xmpp::QXmppRosterManager &roster = client()->rosterManager();
        QSignalSpy changed(&roster, &xmpp::QXmppRosterManager::rosterChanged);
        auto receiveStaff = [this, staff](const QString &contacts) {
            m_server->clearReceived();
            QSignalSpy received(staff, &ContactStaffManager::contactStaffReceived);
            staff->requestContactStaff(QString());
            QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:contact-staff").isEmpty());
            answer("jabber:iq:contact-staff",
                "<query xmlns='jabber:iq:contact-staff'><contacts>" + contacts
                    + "</contacts></query>");
            QTRY_COMPARE(received.count(), 1);
        };
        auto requestedOf = [this](const QString &ns, const QString &user) {
            int count = 0;
            for (const QString &xml : m_server->receivedContaining(ns))
                count += parseXml(xml).attribute("to") == user + "@corp.test";
            return count;
        };

        receiveStaff("<contact id='kim' jid='kim@corp.test/desk' nickname='Kim'/>"
                     "<contact id='bob' jid='bob@corp.test' nickname='B'/>"
                     "<contact id='nojid' jid='' nickname='N'/>");
        QVERIFY(!staff->contacts().contains("secretary"));

        const QXmppRosterIq::Item kim = roster.getRosterEntry("kim@corp.test");
        QCOMPARE(kim.subscriptionType(), QXmppRosterIq::Item::Both);
        QCOMPARE(kim.groups(), QSet<QString>{Core::contactStaffGroupName()});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("kim@corp.test"));
        QVERIFY(m_core->rosterModel()->isRosterInGroup("kim", Core::contactStaffGroupName()));
        // An entry the user has is left as it is.
        const QXmppRosterIq::Item bob = roster.getRosterEntry("bob@corp.test");
        QCOMPARE(bob.name(), QStringLiteral("Bob"));
        QVERIFY(bob.groups().isEmpty());
        QVERIFY(!roster.getRosterBareJids().contains(QString()));
        QVERIFY(!roster.getRosterBareJids().contains("secretary@corp.test"));
        QVERIFY(client()->presenceManager()->isUserAvailable("kim"));
        QVERIFY(client()->presenceManager()->isUserAvailable("bob"));
        QVERIFY(!client()->presenceManager()->isUserAvailable("secretary"));

        const VCardManager::_VCard card = client()->vcardManager()->vCard("secretary");
        QCOMPARE(card.name, QStringLiteral("Velto secretary"));
        QCOMPARE(card.nickname, QStringLiteral("Velto secretary"));
        const QImage logo(QStringLiteral(":/images/logo.png"));
        QVERIFY(!logo.isNull());
        QCOMPARE(
            client()->avatarManager()->avatar("secretary").convertToFormat(logo.format()), logo);
        QTRY_COMPARE(requestedOf("vcard-temp", "kim"), 1);
        QTRY_COMPARE(requestedOf("vcard-avatar", "kim"), 1);
        QCOMPARE(requestedOf("vcard-temp", "secretary"), 0);
        QCOMPARE(requestedOf("vcard-avatar", "secretary"), 0);
        QVERIFY(m_server->receivedContaining("jabber:iq:roster").isEmpty());

        // Only what the server sent reaches the disk cache.
        VCardManager::_VCard control;
        control.userName = "ctl";
        client()->vcardManager()->setVCard(control, true);
        client()->avatarManager()->setAvatar("ctl", logo, true);
        client()->vcardManager()->flushSaves();
        client()->avatarManager()->flushSaves();
        QVERIFY(QFile::exists(VCardManager::vCardFilename("alice", "ctl")));
        QVERIFY(!AvatarManager::load("alice", "ctl").isNull());
        QVERIFY(!QFile::exists(VCardManager::vCardFilename("alice", "secretary")));
        QVERIFY(AvatarManager::load("alice", "secretary").isNull());

        // A listed secretary is the built-in one; kim's entry is already there.
        changed.clear();
        receiveStaff("<contact id='kim' jid='kim@corp.test/desk' nickname='Kim'/>"
                     "<contact id='secretary' jid='secretary@corp.test/srv' nickname='Other'/>");
        QCOMPARE(client()->vcardManager()->vCard("secretary").nickname,
            QStringLiteral("Velto secretary"));
        QVERIFY(!roster.getRosterBareJids().contains("secretary@corp.test"));
        QVERIFY(!client()->presenceManager()->isUserAvailable("secretary"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(requestedOf("vcard-temp", "secretary"), 0);
        QCOMPARE(requestedOf("vcard-avatar", "secretary"), 0);
    }

    // Removing a contact follows its subscription; the roster removal is its
    // own request.
    void removal()
    {
        signinFully();
        m_server->clearReceived();
        m_core->removeRoster("bob"); // both
        m_core->removeRoster("fred"); // from
        m_core->removeRoster("nobody");
        m_core->subscriptionRemove("bob");
        QTRY_COMPARE(m_server->receivedContaining("jabber:iq:roster").size(), 1);
        QCOMPARE(m_server->receivedContaining("type=\"unsubscribe\"").size(), 1);
        QVERIFY(m_server->receivedContaining("type=\"unsubscribe\"").first().contains("bob@"));
        QCOMPARE(m_server->receivedContaining("type=\"unsubscribed\"").size(), 1);
        QVERIFY(m_server->receivedContaining("type=\"unsubscribed\"").first().contains("fred@"));
        const QDomElement item = parseXml(m_server->receivedContaining("jabber:iq:roster").first())
                                     .firstChildElement("query")
                                     .firstChildElement("item");
        QCOMPARE(item.attribute("jid"), QStringLiteral("bob@corp.test"));
        QCOMPARE(item.attribute("subscription"), QStringLiteral("remove"));
    }

    // A server that ends the stream while the user is signed in starts the
    // session's reconnect loop; the user's own sign-out does not.
    void reconnectAfterServerEnd()
    {
        signinFully();
        QTimer *loop = reconnectLoop();
        QVERIFY(loop);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        m_server->disconnectClients();
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(loop->isActive());
        m_core->stopReconnect();

        signinFully();
        m_core->signout();
        QTRY_COMPARE(gone.count(), 2);
        QVERIFY(!loop->isActive());
    }

    // Each status goes out as the user's presence and becomes the account's;
    // offline ends the connection and the signed-in state at once, and any
    // other status, while not connected, connects with it.
    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("show");
        QTest::newRow("online") << 1 << true << "";
        QTest::newRow("away") << 2 << true << "away";
        QTest::newRow("extended away") << 3 << true << "xa";
        QTest::newRow("busy") << 4 << true << "dnd";
        QTest::newRow("free to chat") << 5 << true << "chat";
        QTest::newRow("offline") << 0 << true << "";
        QTest::newRow("away, while not connected") << 2 << false << "away";
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(bool, connected);
        QFETCH(QString, show);
        if (connected)
            signinFully();
        else
            signoutAndWait();
        clearRecord();
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        m_core->setStatus(status);
        QCOMPARE(m_core->account().status(), status);
        if (status == 0) {
            QVERIFY(!m_core->isSignined());
            QTRY_COMPARE(gone.count(), 1);
            QTRY_VERIFY(!lastOwnPresence().isNull());
            QCOMPARE(lastOwnPresence().attribute("type"), QStringLiteral("unavailable"));
            QVERIFY(!reconnectLoop()->isActive());
            return;
        }
        // While not connected, a sign-out's presence may still be on its way
        // to the record: the one looked for has this row's show.
        QTRY_VERIFY(!lastOwnPresence().isNull());
        QTRY_COMPARE(lastOwnPresence().firstChildElement("show").text(), show);
        const QDomElement presence = lastOwnPresence();
        QVERIFY(!presence.hasAttribute("type"));
        QCOMPARE(presence.firstChildElement("priority").text().toInt(), 0);
        QVERIFY(client()->isConnected());
        QCOMPARE(m_core->isSignined(), connected);
        // A connection is not left half loaded for the next test to end.
        signinFully();
    }

    // A store file that cannot be opened leaves the session without a
    // store: messages still arrive and leave, and nothing is stored.
    void withoutStore()
    {
        signoutAndWait();
        const QString path = Core::settingsDir("alice") + "velto_1.dat";
        const bool kept = QFile::exists(path);
        QVERIFY(!kept || QFile::rename(path, path + ".kept"));
        QVERIFY(QDir().mkpath(path));
        QStringList openErrors;
        DB::setOpenErrorHandler(
            [&openErrors](const QString &title, const QString &) { openErrors << title; });
        signinFully();
        DB::setOpenErrorHandler(nullptr);
        QCOMPARE(openErrors, QStringList{"Database Error"});
        QVERIFY(!m_core->db());

        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy shakes(m_core, &Core::shakeRecieved);
        m_core->xmppMessageReceived(incoming("bob@corp.test/pc", chatText("bob", "no store")));
        m_core->xmppMessageReceived(incoming("g1@group.corp.test/carol",
            chatText("g1@group.corp.test/carol", "no store"), xmpp::QXmppMessage::GroupChat));
        m_core->xmppMessageReceived(
            incoming("bob@corp.test/pc", ShakeMessage("bob", QDateTime::currentDateTime())));
        QCOMPARE(chats.count(), 2);
        QCOMPARE(shakes.count(), 1);
        m_server->clearReceived();
        m_core->sendChatMessage(chatText("dan", "no store"), xmpp::QXmppMessage::Chat);
        m_core->sendShake("dan");
        m_core->insertTransferMsgToDB(TransferMessage("dan", "f.txt", "1KB", "done"));
        QTRY_COMPARE(sentMessages(*m_server).size(), 2);

        signoutAndWait();
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(!kept || QFile::rename(path + ".kept", path));
        signinFully();
        QVERIFY(m_core->db());
        QCOMPARE(m_core->db()->msgCount("dan", QDateTime::currentDateTime().addDays(-1),
                     QDateTime::currentDateTime().addDays(1), "no store"),
            0);
    }

    // The store's file is opened beside the connection, not in its slot: a
    // file another program holds locked does not hold the connection up,
    // and once let go the store is set up as ever and keeps what comes.
    void storeOpensBesideTheConnection()
    {
        signoutAndWait();
        const QString path = Core::settingsDir("alice") + "velto_1.dat";
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other program");
        auto removeOther = qScopeGuard([&other] {
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase("other program");
        });
        other.setDatabaseName(path);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // With a rollback journal, a write lock keeps every reader out until
        // SQLite's wait for it (five seconds) runs out.
        QVERIFY(lock.exec("PRAGMA journal_mode=DELETE"));
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        QVERIFY(lock.exec("CREATE TABLE IF NOT EXISTS other (id INTEGER)"));

        QSignalSpy loaded(m_core, &Core::settingLoaded);
        m_server->clearReceived();
        QElapsedTimer connecting;
        connecting.start();
        signin();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY2(connecting.elapsed() < 4000,
            qPrintable(QStringLiteral("%1 ms to the end of the connection's slot")
                           .arg(connecting.elapsed())));
        QVERIFY(lock.exec("COMMIT"));
        other.close();

        signinFully();
        QVERIFY(m_core->db());
        QVERIFY(m_core->db()->isOpen());
        QVERIFY(other.open());
        QSqlQuery mode(other);
        QVERIFY(mode.exec("PRAGMA journal_mode"));
        QVERIFY(mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        mode.finish();
        const int stored = m_core->db()->msgCount("bob");
        m_core->xmppMessageReceived(incoming("bob@corp.test/pc", chatText("bob", "opened")));
        QCOMPARE(m_core->db()->msgCount("bob"), stored + 1);
    }

    // The user's own ways in and out: going offline keeps the status to come
    // back with, and cancelling ends the signed-in session; signing in again
    // and the reconnect loop use that status; both do nothing while
    // connected.
    void signinRoads_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("show"); // of the new sign-in; "-" for none
        QTest::addColumn<bool>("loop");
        QTest::newRow("setOffline, cancelSignin, reconnect") << "offline"
                                                             << "away" << true;
        QTest::newRow("setBakStatus, signinAgain") << "again"
                                                   << "dnd" << false;
        QTest::newRow("signinAgain while connected") << "again connected"
                                                     << "-" << false;
        QTest::newRow("reconnect while connected") << "reconnect connected"
                                                   << "-" << false;
    }
    void signinRoads()
    {
        QFETCH(QString, road);
        QFETCH(QString, show);
        QFETCH(bool, loop);
        m_core->stopReconnect();
        QSignalSpy started(m_core, &Core::signinStarted);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        if (road == "offline") {
            signinFully();
            clearRecord();
            m_core->setStatus(2);
            xmpp::QXmppPresence online(xmpp::QXmppPresence::Available);
            online.setFrom("bob@corp.test/pc");
            m_core->onPresenceReceived(online);
            QVERIFY(client()->presenceManager()->isUserAvailable("bob"));
            QTRY_COMPARE(
                lastOwnPresence().firstChildElement("show").text(), QStringLiteral("away"));
            clearRecord();
            m_core->setOffline();
            QCOMPARE(m_core->account().status(), 0);
            QVERIFY(!client()->presenceManager()->isUserAvailable("bob"));
            QVERIFY(client()->isConnected());
            m_core->cancelSignin();
            QVERIFY(!m_core->isSignined());
            QTRY_COMPARE(gone.count(), 1);
            // Nothing went out for going offline; the end of the
            // connection said "Logged out".
            QTRY_COMPARE(ownPresences().size(), 1);
            QCOMPARE(lastOwnPresence().attribute("type"), QStringLiteral("unavailable"));
            QCOMPARE(
                lastOwnPresence().firstChildElement("status").text(), QStringLiteral("Logged out"));
            waitSocketClosed();
            m_server->clearReceived();
            started.clear();
            m_core->reconnect();
        } else if (road == "again") {
            signoutAndWait();
            m_server->clearReceived();
            m_core->setBakStatus(4);
            started.clear();
            m_core->signinAgain();
        } else if (road == "again connected") {
            signinFully();
            started.clear();
            m_core->signinAgain();
        } else {
            signinFully();
            started.clear();
            m_core->reconnect();
        }
        if (show == "-") {
            QCOMPARE(started.count(), 0);
            QVERIFY(client()->isConnected());
            QVERIFY(m_core->isSignined());
        } else {
            QCOMPARE(started.count(), 1);
            QTRY_VERIFY(client()->isConnected());
            QTRY_COMPARE(lastOwnPresence().firstChildElement("show").text(), show);
            QCOMPARE(m_core->account().status(), road == "offline" ? 2 : 4);
        }
        QCOMPARE(reconnectLoop()->isActive(), loop);
        m_core->stopReconnect();
        // A connection is not left half loaded for the next test to end.
        signinFully();
    }

    // Cancelling the reconnection manager's count: after five socket errors
    // the next wait would be 20 s; cancelled, the count starts again.
    void cancelReconnect()
    {
        xmpp::QXmppReconnectionManager *manager = client()->reconnectionManager();
        QSignalSpy waits(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
        for (int i = 0; i < 5; ++i)
            manager->error(xmpp::QXmppClient::SocketError);
        QCOMPARE(waits.count(), 5);
        m_core->cancelReconnect();
        QCOMPARE(manager->getNextReconnectingInTime(), 10);
        manager->cancelReconnection();
    }

    // What reaches the store, the user and the speaker: a voice clip once
    // its blocks are fetched (no sound when it came with history), a group's
    // message (no sound when the group is muted), and a transfer record the
    // instance program hands over.
    void messagePaths_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("sound");
        QTest::newRow("voice clip") << "voice" << true << true;
        QTest::newRow("voice clip from history") << "voice history" << true << false;
        QTest::newRow("group message") << "group" << true << true;
        QTest::newRow("message of a muted group") << "muted group" << true << false;
        QTest::newRow("transfer record") << "transfer" << false << false;
    }
    void messagePaths()
    {
        QFETCH(QString, kind);
        QFETCH(bool, announced);
        QFETCH(bool, sound);
        signinFully();
        DB *db = m_core->db();
        const QString group = QStringLiteral("g1@group.corp.test");
        const QDateTime now = QDateTime::currentDateTime();
        auto stored = [&] {
            if (kind.startsWith("voice"))
                return db->msgCount("bob");
            if (kind.endsWith("group"))
                return db->groupMsgCount(group);
            return db->transferMsgCount(2, "bob", now.addDays(-1), now.addDays(1));
        };
        const int before = stored();
        QSignalSpy voices(m_core, &Core::voiceMsgRecieved);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        m_core->settings()->setGroupMessageSetting(group, kind == "muted group" ? 3 : 2);
        m_core->settings()->insertRecentUsername("zed");
        armSounds();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');

        if (kind.startsWith("voice")) {
            const QByteArray clip = AmrTone::file(AmrTone::encode(MR122, 50, 400.0, 6000.0));
            m_http->setFile("/OfflineFiles/" + tag + "_0.tmp", clip);
            xmpp::QXmppMessage stanza;
            stanza.parse(parseXml(QStringLiteral(
                "<message xmlns='jabber:client' type='chat' from='bob@corp.test/pc'>"
                "<body type='10' tip_type='6' server_name='%1' total_block='1' duration='1' "
                "name='%1.amr' size='%2'>voice</body></message>")
                                      .arg(tag)
                                      .arg(clip.size())));
            m_core->xmppMessageReceived(stanza, kind == "voice history");
            QTRY_COMPARE(voices.count(), 1);
            const VoiceTipMessage voice = voices.first().first().value<VoiceTipMessage>();
            QCOMPARE(voice.friendUserName(), QStringLiteral("bob"));
            QCOMPARE(voices.first().at(1).toBool(), kind == "voice history");
            QCOMPARE(m_core->settings()->recentUsername().value(0), QStringLiteral("bob"));
        } else if (kind.endsWith("group")) {
            m_core->xmppMessageReceived(incoming(
                group + "/carol", chatText(group + "/carol", tag), xmpp::QXmppMessage::GroupChat));
            QCOMPARE(chats.count(), 1);
            // A group's message is no peer of the recent list.
            QCOMPARE(m_core->settings()->recentUsername().value(0), QStringLiteral("zed"));
        } else {
            TransferMessage record("bob", tag + ".txt", "1KB", "Send file successful");
            record.setStamp(now);
            m_core->insertTransferMsgToDB(record);
        }
        QCOMPARE(stored(), before + 1);
        QCOMPARE(!voices.isEmpty() || !chats.isEmpty(), announced);
        QCOMPARE(soundPlayed(m_core->settings()->soundMsg()), sound);
        m_core->settings()->stopPlaySound();
    }

    // Subscription answers reach the user only where they mean something:
    // a "subscribed" from someone we asked (not from our own name), an
    // "unsubscribed" with a reason from someone who is not (or no longer) a
    // contact either way.
    void subscriptionAnswers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("kind"); // of the roster item; -1 for none
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("reported");
        using Item = QXmppRosterIq::Item;
        QTest::newRow("subscribed, asked") << "subscribed"
                                           << "sa" << int(Item::To) << "" << true;
        QTest::newRow("subscribed, both") << "subscribed"
                                          << "sb" << int(Item::Both) << "" << true;
        QTest::newRow("subscribed, from") << "subscribed"
                                          << "sc" << int(Item::From) << "" << false;
        QTest::newRow("subscribed, stranger") << "subscribed"
                                              << "sd" << -1 << "" << false;
        QTest::newRow("subscribed, own name") << "subscribed"
                                              << "alice" << int(Item::Both) << "" << false;
        QTest::newRow("unsubscribed with a reason")
            << "unsubscribed"
            << "ua" << int(Item::None) << "no thanks" << true;
        QTest::newRow("unsubscribed without one") << "unsubscribed"
                                                  << "ub" << int(Item::None) << "" << false;
        QTest::newRow("unsubscribed by a contact") << "unsubscribed"
                                                   << "uc" << int(Item::Both) << "bye" << false;
        QTest::newRow("unsubscribed by a stranger") << "unsubscribed"
                                                    << "ud" << -1 << "who?" << false;
    }
    void subscriptionAnswers()
    {
        QFETCH(QString, type);
        QFETCH(QString, user);
        QFETCH(int, kind);
        QFETCH(QString, content);
        QFETCH(bool, reported);
        signinFully();
        if (kind >= 0)
            addRosterEntry(user + "@corp.test", kind);
        QSignalSpy subscribed(m_core, &Core::subscribedReceived);
        QSignalSpy unsubscribed(m_core, &Core::unsubscribedReceived);
        xmpp::QXmppPresence presence(type == "subscribed" ? xmpp::QXmppPresence::Subscribed
                                                          : xmpp::QXmppPresence::Unsubscribed);
        presence.setFrom(user + "@corp.test/pc");
        presence.setContent(content);
        m_core->onPresenceReceived(presence);
        QSignalSpy &spy = type == "subscribed" ? subscribed : unsubscribed;
        QCOMPARE(subscribed.count() + unsubscribed.count(), reported ? 1 : 0);
        if (reported) {
            QCOMPARE(spy.first().at(0).toString(), user);
            if (type == "unsubscribed")
                QCOMPARE(spy.first().at(1).toString(), content);
        }
    }

    // The names shown for users: a contact's card nickname when there is no
    // note name, a colleague's name from the organisation chart, a cached
    // card's nickname for anyone else, the note and nickname together, and
    // the user's own name from the own card.
    void displayNames_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        QTest::newRow("contact without a note name") << "rosterDispName"
                                                     << "nicky"
                                                     << "Nick";
        QTest::newRow("colleague") << "dispName"
                                   << "carol"
                                   << "Carol";
        QTest::newRow("contact, by the card") << "dispName"
                                              << "nicky"
                                              << "Nick";
        QTest::newRow("stranger with a cached card") << "dispName"
                                                     << "zora"
                                                     << "Zo";
        QTest::newRow("note name and nickname") << "rosterItemDispName"
                                                << "noted"
                                                << "Noted(Nora)";
        QTest::newRow("nickname only") << "rosterItemDispName"
                                       << "nicky"
                                       << "Nick";
        QTest::newRow("colleague's name") << "workerDispNameByUsername"
                                          << "carol"
                                          << "Carol";
        QTest::newRow("no colleague") << "workerDispNameByUsername"
                                      << "noted"
                                      << "";
        QTest::newRow("own name") << "myName"
                                  << ""
                                  << "Alice Liddell";
    }
    void displayNames()
    {
        QFETCH(QString, helper);
        QFETCH(QString, user);
        QFETCH(QString, name);
        signinFully();
        VCardManager *cards = client()->vcardManager();
        const QList<QStringList> cached{{"nicky", "", "Nick"}, {"noted", "", "Nora"},
            {"zora", "", "Zo"}, {"alice", "Alice Liddell", "Ali"}};
        for (const QStringList &card : cached) {
            VCardManager::_VCard vcard;
            vcard.userName = card.at(0);
            vcard.name = card.at(1);
            vcard.nickname = card.at(2);
            cards->setVCard(vcard, false);
        }
        addRosterEntry("nicky@corp.test", QXmppRosterIq::Item::Both);
        addRosterEntry("noted@corp.test", QXmppRosterIq::Item::Both, "Noted");
        QTRY_VERIFY(m_core->rosterModel()->isContainsRoster("nicky"));

        const QMap<QString, std::function<QString()>> helpers{
            {"rosterDispName", [&] { return m_core->rosterDispName(user); }},
            {"dispName", [&] { return m_core->dispName(user); }},
            {"rosterItemDispName", [&] { return m_core->rosterItemDispName(user); }},
            {"workerDispNameByUsername", [&] { return m_core->workerDispNameByUsername(user); }},
            {"myName", [&] { return m_core->myName(); }},
        };
        QCOMPARE(helpers.value(helper)(), name);
    }

    // The tips of offline files that go with a transfer or a stream id: each
    // to its peer, with its type, the file's server name and blocks where the
    // type carries them, and the peer moved to the front of the recent list
    // where the operation says so.
    void outgoingTips_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("tipType");
        QTest::addColumn<QStringList>("attributes"); // name=value that the body carries
        QTest::addColumn<QString>("recentFront");
        QTest::newRow("startOfflineTransfer with a stream id")
            << "startOfflineTransfer"
            << "bob@corp.test/pc" << 7 << QStringList{"sid=sid-7"} << "bob";
        QTest::newRow("startServerTransfer")
            << "startServerTransfer"
            << "ivy@corp.test" << 2
            << QStringList{"name=plan.pdf", "size=300000", "server_name=srv-1", "total_block=2",
                   "complete_block=1"}
            << "zed";
        QTest::newRow("sendServerTransferProcess")
            << "sendServerTransferProcess"
            << "ivy@corp.test" << 3
            << QStringList{"name=plan.pdf", "server_name=srv-1", "total_block=2",
                   "complete_block=1"}
            << "zed";
        QTest::newRow("sendOfflineFileDone")
            << "sendOfflineFileDone"
            << "ivy@corp.test" << 6
            << QStringList{"name=plan.pdf", "size=300000", "server_name=srv-1", "total_block=2"}
            << "ivy";
    }
    void outgoingTips()
    {
        QFETCH(QString, operation);
        QFETCH(QString, to);
        QFETCH(int, tipType);
        QFETCH(QStringList, attributes);
        QFETCH(QString, recentFront);
        signinFully();
        m_server->clearReceived();
        m_core->settings()->insertRecentUsername("zed");
        FileTransfer transfer(m_core->transferManager(), "ivy", FileTransfer::DirSend);
        transfer.setLocalFileName("/home/alice/docs/plan.pdf");
        transfer.setFileSize(300000);
        transfer.setServerFileName("srv-1");
        transfer.setTotalBlock(2);
        transfer.setCompleteBlock(1);
        if (operation == "startOfflineTransfer")
            m_core->startOfflineTransfer("bob@corp.test/pc", "sid-7");
        else if (operation == "startServerTransfer")
            m_core->startServerTransfer(&transfer);
        else if (operation == "sendServerTransferProcess")
            m_core->sendServerTransferProcess(&transfer);
        else
            m_core->sendOfflineFileDone(&transfer);
        QTRY_COMPARE(sentMessages(*m_server).size(), 1);
        const SentMessage sent = sentMessages(*m_server).first();
        QCOMPARE(sent.to, to);
        QCOMPARE(sent.type, QStringLiteral("chat"));
        QCOMPARE(sent.body.attribute("type"), QStringLiteral("6"));
        QCOMPARE(sent.body.attribute("tip_type").toInt(), tipType);
        for (const QString &attribute : attributes)
            QCOMPARE(sent.body.attribute(attribute.section('=', 0, 0)), attribute.section('=', 1));
        QCOMPARE(m_core->settings()->recentUsername().value(0), recentFront);
    }

    // A direct transfer goes to the peer's client resource: sendFile offers
    // the file at once, createTransferJob only prepares the job. Either way
    // the peer is now the most recent one.
    void directTransfers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("jid");
        QTest::newRow("sendFile") << "sendFile"
                                  << "bob"
                                  << "bob@corp.test/Velto";
        QTest::newRow("sendFile, name with a domain") << "sendFile"
                                                      << "bob@other.test"
                                                      << "bob@other.test/Velto";
        QTest::newRow("createTransferJob") << "createTransferJob"
                                           << "tom"
                                           << "tom@corp.test/Velto";
    }
    void directTransfers()
    {
        QFETCH(QString, operation);
        QFETCH(QString, user);
        QFETCH(QString, jid);
        signinFully();
        m_server->clearReceived();
        const QString path = QDir::temp().filePath("direct.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("direct");
        file.close();
        // The peer is not there: the offer fails, and the manager may let the
        // job go meanwhile.
        const QPointer<xmpp::QXmppTransferJob> job = operation == "sendFile"
            ? m_core->sendFile(user, path)
            : m_core->createTransferJob(user, path);
        QVERIFY(job);
        QCOMPARE(job->jid(), jid);
        QCOMPARE(job->fileName(), QStringLiteral("direct.txt"));
        QCOMPARE(m_core->settings()->recentUsername().value(0), user);
        if (operation == "sendFile") {
            QTRY_COMPARE(m_server->receivedContaining("http://jabber.org/protocol/si").size(), 1);
            QCOMPARE(parseXml(m_server->receivedContaining("http://jabber.org/protocol/si").first())
                         .attribute("to"),
                jid);
        } else {
            QCOMPARE(job->state(), xmpp::QXmppTransferJob::OfferState);
            QVERIFY(m_server->receivedContaining("http://jabber.org/protocol/si").isEmpty());
        }
        if (job)
            job->abort();
    }
};

QTEST_MAIN(tst_Session)
#include "tst_session.moc"
