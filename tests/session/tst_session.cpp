#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/rostermodel.h"
#include "messaging/historymessagemanager.h"
#include "contacts/roommanager.h"
#include "directory/avatarmanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/entmanager.h"
#include "directory/vcardmanager.h"
#include "fakeserverprocess.h"
#include "httptestserver.h"
#include "media/filetransfer.h"
#include "messaging/db.h"
#include "messaging/imagetipmessage.h"
#include "session/account.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QXmppRosterIq.h>
#include <QtTest>

namespace {

const char domain[] = "corp.test";

QDomElement parseXml(const QString &xml)
{
    QDomDocument doc;
    doc.setContent(xml, true);
    return doc.documentElement();
}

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
    message.parse(parseXml(
        QStringLiteral("<message xmlns='jabber:client' type='chat' from='%1'><body>%2</body></message>")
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
        messages.append(
            {element.attribute("to"), element.attribute("type"), element.firstChildElement("body")});
    }
    return messages;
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
        answer("xmlns=\"jabber:iq:ent\"", "<query xmlns='jabber:iq:ent'><ents><company id='c1' "
                                 "name='Corp' code='X'/></ents></query>");
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:ent-struct").isEmpty());
        answer("jabber:iq:ent-struct",
            "<query xmlns='jabber:iq:ent-struct'><ents><company id='c1' name='Corp'><depts>"
            "<dept id='d1' name='Dev'><workers><worker workerid='w1' name='Carol' id='carol'/>"
            "<worker workerid='w2' name='Alice' id='alice'/></workers></dept></depts>"
            "</company></ents></query>");
    }
    void answerRooms()
    {
        answer("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>");
    }
    void answerGroups()
    {
        answer("jabber:iq:group:get", "<query xmlns='jabber:iq:group:get'><groups>"
                                      "<group jid='g1@group.corp.test' name='Team' type='2'/>"
                                      "</groups></query>");
    }
    void answerOauth()
    {
        answer("jabber:iq:oauth", "<query xmlns='jabber:iq:oauth'><oauth><authtoken>tok-9"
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
    }

private slots:
    void initTestCase()
    {
        m_http = new HttpTestServer(this);
        QVERIFY(m_http->listen());
        m_http->setFile("/u/default/unreadmsg/index/",
            "<result><company id=\"c1\"><app id=\"100001\" unreadcount=\"3\"/></company></result>");
        m_server = new FakeServerProcess(this);
        // Requests of the gate are swallowed: the tests answer them in the
        // order they choose.
        const QJsonArray swallowed{
            QJsonObject{{"namespace", "jabber:iq:roster"}, {"type", "get"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:ent"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:ent-struct"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:oauth"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:personal:settings"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:room:get"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:group:get"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:history-message"}, {"reply", QJsonArray{}}},
            QJsonObject{{"namespace", "jabber:iq:contact-staff"}, {"reply", QJsonArray{}}},
        };
        QVERIFY(m_server->start(QJsonObject{{"domain", domain},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
            {"replies", swallowed}}));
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
        connect(m_core, &Core::chatMessageRecieved, [this](const ChatMessage &message, bool history) {
            m_events << QStringLiteral("chat %1 %2").arg(message.friendUserName()).arg(history);
        });
        client()->configuration().setPort(m_server->port());
        client()->configuration().setCaCertificates(m_server->caCertificates());
        client()->configuration().setKeepAliveInterval(0);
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
        if (client()->isConnected()) {
            QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
            m_core->signout();
            QTRY_COMPARE(gone.count(), 1);
        }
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

        m_core->xmppMessageReceived(olderForm("oa@corp.test/srv",
            "<message type=\"8\"><tit>t</tit><appid>100004</appid></message>"));
        m_core->xmppMessageReceived(olderForm("oa@corp.test/srv",
            "<message type=\"8\"><tit>t</tit><appid>999</appid></message>"));
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.first().first().value<NoticeMessage>().data().appName,
            QStringLiteral("Ri zhi"));
        QCOMPARE(notices.last().first().value<NoticeMessage>().data().appName,
            QStringLiteral("Notice"));

        m_core->xmppMessageReceived(olderForm("secretary@corp.test/srv", "<message type=\"9\"/>"));
        QCOMPARE(pushes.count(), 1);

        // Only a tip that a clip was sent fetches the clip.
        m_core->xmppMessageReceived(incoming("bob@corp.test/pc",
            VoiceTipMessage("bob", "clip.amr", "10", VoiceTipMessage::TipOfflineTransferStart,
                "x")));
        QTest::qWait(100);
        QCOMPARE(voices.count(), 0);
        QCOMPARE(m_http->requests().size(), 1); // the office-notice request only
    }

    // A group's history page is walked back to its local stamp: what lies
    // beyond is not delivered, and the group's record remembers where the
    // walk ended. The user's own message in it counts as sent. A page of a
    // one-to-one conversation is taken and delivered nowhere.
    void groupHistory()
    {
        signinFully();
        HistoryMessageManager *history = client()->historyMessageManager();
        QVERIFY(connect(history, SIGNAL(historyMessageReceived(QString, bool, qint64, qint64)),
            m_core, SLOT(onHistoryMessageReceived(QString, bool, qint64, qint64))));
        QVERIFY(client()->groupManager()->model()->containsGroup("g1@group.corp.test"));
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);

        auto page = [](const QString &jid, const QList<QPair<QString, qint64>> &messages) {
            QString xml = QStringLiteral("<query xmlns='jabber:iq:history-message'><messages "
                                         "jid='%1' earlier='7000' later='9000' rowsofpage='4' "
                                         "more='true'>")
                              .arg(jid);
            for (const auto &message : messages) {
                ChatMessage chat(message.first, QDateTime::fromMSecsSinceEpoch(message.second));
                chat << ChatMessage::_ChatMessagePart{false, QString::number(message.second)};
                xmpp::QXmppMessage stanza;
                stanza.setFrom(message.first);
                stanza.setTo("alice@corp.test");
                stanza.setType(jid.contains("group") ? xmpp::QXmppMessage::GroupChat
                                                     : xmpp::QXmppMessage::Chat);
                stanza.setMessageBody(chat.clone());
                QXmlStreamWriter writer(&xml);
                stanza.toXml(&writer);
            }
            return xml + "</messages></query>";
        };
        m_server->clearReceived();
        history->getEarlierMessage("g1@group.corp.test", 0, 4);
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:history-message").isEmpty());
        answer("jabber:iq:history-message",
            page("g1@group.corp.test", {{"g1@group.corp.test/alice", 8000},
                                           {"g1@group.corp.test/carol", 7000},
                                           {"g1@group.corp.test/carol", 900},
                                           {"g1@group.corp.test/carol", 5000}}));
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
    // for all that came meanwhile; strangers are passed to the user.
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
        QXmppRosterIq::Item tom;
        tom.setBareJid("tom@corp.test");
        tom.setSubscriptionType(QXmppRosterIq::Item::To);
        client()->rosterManager().insertRosterEntry(tom);
        QXmppRosterIq::Item una = tom;
        una.setBareJid("una@corp.test");
        client()->rosterManager().insertRosterEntry(una);

        subscribe("tom@corp.test/pc");
        subscribe("una@corp.test/pc");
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
        QTest::qWait(1000);
        QVERIFY(m_server->receivedContaining("subscribed").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->receivedContaining("type=\"subscribed\"").size(), 2, 5000);
        QTest::qWait(300);
        QCOMPARE(m_server->receivedContaining("type=\"subscribed\"").size(), 2);
        const QStringList askedBack = m_server->receivedContaining("type=\"subscribe\"");
        QCOMPARE(askedBack.size(), 1);
        QCOMPARE(parseXml(askedBack.first()).attribute("to"), QStringLiteral("tom@corp.test"));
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
        QTest::newRow("contact comes online")
            << "" << "bob@corp.test/pc" << "available" << true << true << true;
        QTest::newRow("contact comes online away")
            << "" << "bob@corp.test/pc" << "away" << true << true << true;
        QTest::newRow("contact without a resource")
            << "" << "bob@corp.test" << "available" << true << true << true;
        QTest::newRow("contact online on another resource")
            << "bob@corp.test/phone" << "bob@corp.test/pc" << "available" << true << true << false;
        QTest::newRow("contact leaves")
            << "" << "bob@corp.test/pc" << "unavailable" << true << true << false;
        QTest::newRow("contact's status offline")
            << "" << "bob@corp.test/pc" << "offline" << true << true << false;
        QTest::newRow("colleague comes online")
            << "" << "carol@corp.test/pc" << "available" << true << true << true;
        QTest::newRow("colleague online on another resource")
            << "carol@corp.test/phone" << "carol@corp.test/pc" << "available" << true << true
            << false;
        QTest::newRow("stranger") << "" << "zed@corp.test/pc" << "available" << true << true
                                  << false;
        QTest::newRow("no user part") << "" << "corp.test" << "available" << true << true << false;
        QTest::newRow("sounds off") << "" << "bob@corp.test/pc" << "available" << false << true
                                    << false;
        QTest::newRow("online sound off")
            << "" << "bob@corp.test/pc" << "available" << true << false << false;
        // Signed out by the user: the contact list is still there while the
        // connection closes.
        QTest::newRow("signed out") << "" << "bob@corp.test/pc" << "signed out" << true << true
                                    << false;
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
        for (const QString &user : {"bob", "carol", "zed"}) {
            for (const QString &resource : {"/pc", "/phone", ""})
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
        if (QMediaPlayer *player = settings->soundPlayer())
            player->setMedia(QMediaContent());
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
        const QMediaPlayer *player = settings->soundPlayer();
        const bool online = player
            && player->media().request().url() == QUrl::fromLocalFile(settings->soundOnline());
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
        QCOMPARE(client()->avatarManager()->avatar("secretary").convertToFormat(logo.format()), logo);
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
        QTimer *loop = nullptr;
        for (QTimer *timer : m_core->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            if (timer->interval() == 10000)
                loop = timer;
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
};

QTEST_MAIN(tst_Session)
#include "tst_session.moc"
