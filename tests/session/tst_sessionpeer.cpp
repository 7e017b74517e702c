#include "messaging/chatmessage.h"
#include "messaging/shakemessage.h"
#include "prosodyinfo.h"
#include "session/account.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QXmppClient.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppStanza.h>
#include <QXmppUtils.h>
#include <QtTest>

namespace {

// What bob sends: a message stanza whose body is written by one of the
// system's message kinds, as a client of the system would send it.
class PayloadStanza : public QXmppStanza
{
public:
    PayloadStanza(const QString &to, const Message &payload)
        : m_payload(payload.clone())
    {
        setTo(to);
    }
    ~PayloadStanza() override { delete m_payload; }
    void toXml(QXmlStreamWriter *writer) const override
    {
        writer->writeStartElement(QStringLiteral("message"));
        writer->writeAttribute(QStringLiteral("to"), to());
        writer->writeAttribute(QStringLiteral("type"), QStringLiteral("chat"));
        m_payload->toXml(writer);
        writer->writeEndElement();
    }

private:
    xmpp::QXmppMessageBody *m_payload;
};

} // namespace

// The session of a user of the system (alice) against a real XMPP server,
// with bob on a stock QXmpp 1.4 client: sign-in completes with the server's
// payload-less answers to the company requests, chat, nudges and
// subscription requests arrive.
class tst_SessionPeer : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    Core *m_core = nullptr;
    QXmppClient *m_bob = nullptr;

    XmppClient *alice() const { return m_core->client(); }
    QString aliceJid() const { return m_prosody.jid(0); }

private slots:
    void initTestCase()
    {
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        Core::setXmppServerHost(m_prosody.host);
        Core::setXmppDomain(m_prosody.domain);
        Core::setGroupServiceHost("group." + m_prosody.domain);
        Core::setRoomServiceHost("room." + m_prosody.domain);
        m_core = new Core(this);
        alice()->configuration().setPort(m_prosody.port);
        alice()->configuration().setCaCertificates(m_prosody.caCertificates);
        alice()->configuration().setKeepAliveInterval(0);
        // Other tests sign the same accounts in as "Velto".
        alice()->configuration().setResource("VeltoSession");

        m_bob = new QXmppClient(this);
        QXmppConfiguration config = m_prosody.configuration<QXmppConfiguration>(1, "peer");
        config.setKeepAliveInterval(0);
        m_bob->connectToServer(config);
        QTRY_VERIFY_WITH_TIMEOUT(m_bob->isConnected(), 15000);
    }

    // Every company request gets Prosody's error without a payload: each
    // counts as answered, and the session signs in.
    void signin()
    {
        QSignalSpy signedIn(m_core, &Core::signined);
        Account account;
        account.setAccountName(m_prosody.accounts.at(0).user);
        account.setPasswd(m_prosody.accounts.at(0).password);
        account.setStatus(1);
        m_core->signin(account);
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 1, 15000);
        QVERIFY(m_core->isSignined());
        QCOMPARE(m_core->myUsername(), m_prosody.accounts.at(0).user);
    }

    // A long CJK text reaches the user whole, whichever reads the stream
    // splits it into.
    void chatFromPeer()
    {
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QChar(0x4e00 + i % 500);

        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        ChatMessage toAlice(bobUser, QDateTime::currentDateTime());
        toAlice << ChatMessage::_ChatMessagePart{false, text};
        m_bob->sendPacket(PayloadStanza(aliceJid(), toAlice));
        QTRY_COMPARE_WITH_TIMEOUT(chats.count(), 1, 10000);
        const ChatMessage received = chats.first().first().value<ChatMessage>();
        QCOMPARE(received.friendUserName(), bobUser);
        QCOMPARE(received.parts().value(0).data, text);
    }

    // What the user writes reaches a stock client as a plain chat body.
    void chatToPeer()
    {
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        qRegisterMetaType<QXmppMessage>();
        QSignalSpy got(m_bob, &QXmppClient::messageReceived);
        ChatMessage toBob(bobUser, QDateTime::currentDateTime());
        toBob << ChatMessage::_ChatMessagePart{false, QStringLiteral("hello bob")};
        toBob.setDir(Message::DirSend);
        m_core->sendChatMessage(toBob, xmpp::QXmppMessage::Chat);
        QTRY_VERIFY_WITH_TIMEOUT(!got.isEmpty(), 10000);
        const QXmppMessage m = got.last().first().value<QXmppMessage>();
        QCOMPARE(QXmppUtils::jidToBareJid(m.from()), aliceJid());
        QCOMPARE(m.type(), QXmppMessage::Chat);
        QCOMPARE(m.body(), QStringLiteral("hello bob"));
    }

    void nudge()
    {
        QSignalSpy shakes(m_core, &Core::shakeRecieved);
        m_bob->sendPacket(PayloadStanza(
            aliceJid(), ShakeMessage(m_prosody.accounts.at(1).user, QDateTime::currentDateTime())));
        QTRY_COMPARE_WITH_TIMEOUT(shakes.count(), 1, 10000);
    }

    // A request from someone who is not yet a contact both ways reaches the
    // user with its text; bob's presence reaches presence tracking.
    void subscriptionAndPresence()
    {
        m_core->settings()->setAddContactType(2);
        QSignalSpy asked(m_core, &Core::subscribeReceived);
        QXmppPresence request(QXmppPresence::Subscribe);
        request.setTo(aliceJid());
        m_bob->sendPacket(request);
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 10000);
        QCOMPARE(asked.first().first().toString(), m_prosody.accounts.at(1).user);

        QSignalSpy presences(m_core, &Core::presenceReceived);
        QXmppPresence away(QXmppPresence::Available);
        away.setAvailableStatusType(QXmppPresence::Away);
        away.setTo(aliceJid() + "/VeltoSession");
        m_bob->sendPacket(away);
        QTRY_VERIFY_WITH_TIMEOUT(!presences.isEmpty(), 10000);
    }
};

QTEST_MAIN(tst_SessionPeer)
#include "tst_sessionpeer.moc"
