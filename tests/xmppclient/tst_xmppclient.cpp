/*
 * Drives the XMPP client against a scripted server over loopback and checks its login and session
 * rules end to end. Most cases build a Session, a ScriptedServer plus a client whose log is
 * collected, and feed it stream headers, features and replies in the order the client asks for
 * them. They then inspect the bytes the server received, the client's signals and the log. The
 * login cases cover SASL PLAIN, DIGEST-MD5 and the non-SASL form, bind and session, the refusals,
 * and what is dropped before or after the session starts. Later cases cover extensions,
 * keep-alive, reconnections, the roster manager and the raw IQ route. A few call configuration,
 * bind or roster readers directly, with no connection.
 */
#include "messaging/historymessagemanager.h"
#include "scriptedserver.h"
#include "xmpp/sasldigestmd5.h"
#include "xmpp/xmppbindiq.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppdiscoverymanager.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmpprostermanager.h"

#include <QDnsLookup>
#include <QDomDocument>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QXmppDiscoveryIq.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

namespace {

// Presences from count contacts, one stanza each.
QByteArray presenceBurst(int count)
{
    QByteArray burst;
    // Each sender is a different bare JID, u0 up to u(count-1), so every stanza is a separate
    // contact rather than another resource of one.
    for (int i = 0; i < count; ++i)
        burst += "<presence from='u" + QByteArray::number(i) + "@example.org/pc'/>";
    return burst;
}

// Reads with namespace processing so namespaceURI() works on the result. Text that is not
// well-formed leaves a null element.
QDomElement parseElement(const QByteArray &xml)
{
    QDomDocument document;
    document.setContent(xml, true);
    return document.documentElement();
}

// Takes every element of one kind and, when asked, removes itself.
class Catcher : public xmpp::QXmppClientExtension
{
public:
    // The tag names the child element to look for. removeSelf makes the extension unregister
    // itself on its first catch.
    explicit Catcher(const QString &tag, bool removeSelf = false)
        : m_tag(tag)
        , m_removeSelf(removeSelf)
    {}
    // Each instance advertises urn:example: plus its tag, which discoveryMatchesCapabilities then
    // looks for in the disco#info answer.
    QStringList discoveryFeatures() const override { return {"urn:example:" + m_tag}; }
    // Claims an element only when it has a child element of that tag name, and counts each claim.
    bool handleStanza(const QDomElement &element) override
    {
        if (element.firstChildElement(m_tag).isNull())
            return false;
        ++caught;
        // The extension leaves the client's list during its own call and still returns true, so
        // extensionRemovesItself can check that no extension after it sees the element.
        if (m_removeSelf)
            client()->removeExtension(this);
        return true;
    }
    int caught = 0;

private:
    QString m_tag;
    bool m_removeSelf;
};

// Takes the IQs of one namespace as raw bytes, the way the bulk managers do.
class RawTaker : public xmpp::QXmppClientExtension
{
public:
    // Registering urn:example:bulk sends IQs of that payload namespace to handleRawIq instead of
    // as DOM elements.
    QStringList rawIqNamespaces() const override { return {"urn:example:bulk"}; }
    // Records the payload namespace of every DOM element offered to it and claims none, so
    // rawRoute can see which namespaces still arrive as DOM.
    bool handleStanza(const QDomElement &element) override
    {
        domNamespaces << element.firstChildElement().namespaceURI();
        return false;
    }
    // Claims every raw IQ except sets. An unclaimed set is left for the client to answer, and that
    // reply is what rawRoute waits for.
    bool handleRawIq(const xmpp::RawIq &iq) override
    {
        raw << iq;
        return iq.type != "set";
    }
    // Every raw IQ offered, in arrival order, whether claimed or not.
    QList<xmpp::RawIq> raw;
    QStringList domNamespaces;
};

// Sends requests of its own and counts the replies it claims.
class Asker : public xmpp::QXmppClientExtension
{
public:
    // claimIq accepts the reply to a request registered with addPendingRequest.
    // requestOfEarlierConnection shows that such a registration does not carry over to a later
    // connection.
    bool handleStanza(const QDomElement &element) override
    {
        if (!claimIq(element, false))
            return false;
        ++answers;
        return true;
    }
    // Registers the id as pending, then sends a get with that id.
    void ask(const QString &id)
    {
        QXmppIq iq(QXmppIq::Get);
        iq.setId(id);
        addPendingRequest(id);
        client()->sendPacket(iq);
    }
    int answers = 0;
};

} // namespace

class tst_XmppClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configurationJid_data();
    void configurationJid();
    void bindIq_data();
    void bindIq();
    void bindRequestWireForm();
    void digestMd5Vector();
    void plainLoginBindAndSession();
    void connectedWithoutSession();
    void noSessionWithoutLogin_data();
    void noSessionWithoutLogin();
    void loginFailures_data();
    void loginFailures();
    void passwordNeedsEncryption_data();
    void passwordNeedsEncryption();
    void stanzasBeforeSession_data();
    void stanzasBeforeSession();
    void streamOpenForBinding();
    void bindError();
    void digestMd5Exchange_data();
    void digestMd5Exchange();
    void digestMd5NeedsServerProof_data();
    void digestMd5NeedsServerProof();
    void lookupAbandoned_data();
    void lookupAbandoned();
    void automaticIqReplies();
    void loginIqsAfterSession_data();
    void loginIqsAfterSession();
    void keepAlive();
    void extensionRegistry();
    void extensionRemovesItself();
    void discoveryMatchesCapabilities();
    void entityTimeAndVersion();
    void presenceWhileConnecting();
    void streamEndBehindUnreadStanzas();
    void requestOfEarlierConnection();
    void historyPageOfEarlierConnection();
    void userEndDropsUnread();
    void serverEndReadInSlices();
    void loginStateOfEarlierConnection();
    void sendMessageToEachResource();
    void rosterFetchAndPushes();
    void rosterReadAsDom_data();
    void rosterReadAsDom();
    void rosterResultWithPushes();
    void rosterAcrossReconnections();
    void rosterPushAtServerEnd();
    void rosterBeyondBound_data();
    void rosterBeyondBound();
    void tlsNegotiation_data();
    void tlsNegotiation();
    void nonSaslLogin_data();
    void nonSaslLogin();
    void nonSaslRefused_data();
    void nonSaslRefused();
    void otherChallenges();
    void loggerAndStates();
    void receivedLogOnlyWhenRecorded_data();
    void receivedLogOnlyWhenRecorded();
    void rawRoute();
    void rawRouteCaps_data();
    void rawRouteCaps();
};

// QSignalSpy and QVariant::value need these types registered to store and hand back the signals'
// arguments.
void tst_XmppClient::initTestCase()
{
    qRegisterMetaType<xmpp::QXmppClient::Error>();
    qRegisterMetaType<xmpp::QXmppClient::State>();
    qRegisterMetaType<QXmppIq>();
    qRegisterMetaType<xmpp::QXmppMessage>();
    qRegisterMetaType<xmpp::QXmppPresence>();
}

void tst_XmppClient::configurationJid_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("bare");
    // With a user the JID is user@domain/resource. Without one it is the bare domain, with the
    // resource dropped too.
    QTest::newRow("full") << "alice"
                          << "Velto"
                          << "alice@example.org/Velto"
                          << "alice@example.org";
    QTest::newRow("no user") << ""
                             << "Velto"
                             << "example.org"
                             << "example.org";
}

// The JID forms the login, the roster and the session build their addresses from.
void tst_XmppClient::configurationJid()
{
    QFETCH(QString, user);
    QFETCH(QString, resource);
    // A default configuration does not ignore TLS errors, has no clock offset and uses the
    // resource QXmpp.
    xmpp::QXmppConfiguration config;
    QVERIFY(!config.ignoreSslErrors());
    QCOMPARE(config.serverTimeOffset(), qint64(0));
    QCOMPARE(config.resource(), QString("QXmpp"));
    config.setUser(user);
    config.setDomain("example.org");
    config.setResource(resource);
    QTEST(config.jid(), "jid");
    QTEST(config.jidBare(), "bare");

    // setJid without a resource keeps the default one. With a resource it splits user, domain and
    // resource at the @ and the /.
    xmpp::QXmppConfiguration parsed;
    parsed.setJid("bob@example.com");
    QCOMPARE(parsed.resource(), QString("QXmpp"));
    parsed.setJid("bob@example.com/Desk");
    QCOMPARE(parsed.user() + "|" + parsed.domain() + "|" + parsed.resource(),
        QString("bob|example.com|Desk"));
}

void tst_XmppClient::bindIq_data()
{
    // offset is the expected clockOffset, hasOffset whether one was found, and warns whether the
    // overflow warning must appear.
    QTest::addColumn<QByteArray>("bind");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("hasOffset");
    QTest::addColumn<bool>("warns");
    // 1700000001000 minus 1700000000000 gives 1000: client time minus server time, in
    // milliseconds.
    QTest::newRow("client ahead by a second")
        << QByteArray("<client><time>1700000001000</time></client>"
                      "<server><time>1700000000000</time></server>")
        << qint64(1000) << true << false;
    // A <jid> ahead of the times changes nothing: 5 minus 9 gives -4.
    QTest::newRow("with a jid too")
        << QByteArray("<jid>a@b/c</jid><client><time>5</time></client><server><time>9</time>"
                      "</server>")
        << qint64(-4) << true << false;
    // Without a server time there is no offset at all, rather than an offset against 0.
    QTest::newRow("no server time")
        << QByteArray("<client><time>1700000001000</time></client>") << qint64(0) << false << false;
    // A server time that is not a number counts as 0, so the offset is the client time itself,
    // 700, and hasOffset stays true.
    QTest::newRow("server time not a number")
        << QByteArray("<client><time>700</time></client><server><time>soon</time></server>")
        << qint64(700) << true << false;
    // The largest qint64 minus -1 would overflow. The offset falls back to 0 with a warning but
    // still counts as present.
    QTest::newRow("difference beyond 64 bits")
        << QByteArray("<client><time>9223372036854775807</time></client>"
                      "<server><time>-1</time></server>")
        << qint64(0) << true << true;
    // Twenty digits do not fit a qint64 at all, and this too gives 0 with the warning.
    QTest::newRow("time beyond 64 bits")
        << QByteArray("<client><time>5</time></client>"
                      "<server><time>99999999999999999999</time></server>")
        << qint64(0) << true << true;
}

// The clock offset is client time minus server time, 0 without both times or
// when the values do not fit in 64 bits.
void tst_XmppClient::bindIq()
{
    QFETCH(QByteArray, bind);
    QFETCH(bool, warns);
    // Only the overflow rows expect the warning: QTest fails a row whose ignored message never
    // appears, and it also fails a row that prints the warning without ignoring it.
    if (warns)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^QXmppBindIq::parseElementFromChild: clock values .* using 0$"));
    xmpp::QXmppBindIq iq;
    iq.parse(
        parseElement("<iq type='result' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            + bind + "</bind></iq>"));
    // isBindIq recognises the bind child in its namespace even when the child is empty.
    QVERIFY(xmpp::QXmppBindIq::isBindIq(
        parseElement("<iq><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>")));
    QTEST(iq.clockOffset(), "offset");
    QTEST(iq.hasClockOffset(), "hasOffset");
}

// The request carries the resource and <client> with exactly version, time, os.
void tst_XmppClient::bindRequestWireForm()
{
    // A set bind request: no recipient, and the client reports its own version, time and OS inside
    // <client>.
    xmpp::QXmppBindIq iq(QXmppIq::Set);
    iq.setResource("Velto");
    QByteArray data;
    QXmlStreamWriter writer(&data);
    // The time is taken between two clock readings, so it must fall between them, in milliseconds
    // since the epoch.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    iq.toXml(&writer);
    const QDomElement element = parseElement(data);
    QCOMPARE(element.attribute("type"), QString("set"));
    QVERIFY(!element.hasAttribute("to"));
    const QDomElement bind = element.firstChildElement("bind");
    QCOMPARE(bind.namespaceURI(), QString("urn:ietf:params:xml:ns:xmpp-bind"));
    // The request carries no JID, since the server assigns it in the result.
    QVERIFY(bind.firstChildElement("jid").isNull());
    QCOMPARE(bind.firstChildElement("resource").text(), QString("Velto"));
    const QDomElement client = bind.firstChildElement("client");
    // <client> comes last in <bind>, after <resource>.
    QCOMPARE(bind.lastChildElement().tagName(), QString("client"));
    QStringList children;
    for (QDomElement e = client.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        children << e.tagName();
    QCOMPARE(children, QStringList({"version", "time", "os"}));
    QCOMPARE(client.firstChildElement("version").text(), QString("Beta 2.2.2788"));
    const qint64 time = client.firstChildElement("time").text().toLongLong();
    QVERIFY(time >= before && time <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(client.firstChildElement("os").text(), QString("Unknown OS"));
}

// The example exchange of RFC 2831 section 4 (an IMAP login).
void tst_XmppClient::digestMd5Vector()
{
    // The challenge is a comma-separated list of key=value pairs, with values quoted or not, and
    // parseMessage returns them without quotes.
    const auto challenge = xmpp::SaslDigestMd5::parseMessage(
        "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
        "charset=utf-8");
    QCOMPARE(challenge.value("nonce"), QByteArray("OA6MG9tEQGm2hh"));
    QCOMPARE(challenge.value("algorithm"), QByteArray("md5-sess"));
    const QByteArray secret =
        xmpp::SaslDigestMd5::secret("chris", challenge.value("realm"), "secret");
    // With the method AUTHENTICATE the digest is the client's response value from the RFC example.
    QCOMPARE(xmpp::SaslDigestMd5::calculateDigest("AUTHENTICATE", "imap/elwood.innosoft.com",
                 secret, "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "00000001", "auth", QByteArray()),
        QByteArray("d388dad90d4bbd760a152321f2143af7"));
    // With an empty method it is the server's rspauth for the same exchange, which the client
    // checks in digestMd5Exchange.
    QCOMPARE(xmpp::SaslDigestMd5::calculateDigest(QByteArray(), "imap/elwood.innosoft.com", secret,
                 "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "00000001", "auth", QByteArray()),
        QByteArray("ea40f60335c427b5527b84dbabcdfffd"));
    // The written form puts nc before username although username was given first. nc stays
    // unquoted, and the quote inside username is escaped with a backslash.
    const QByteArray written =
        xmpp::SaslDigestMd5::serializeMessage({{"username", "a\"b"}, {"nc", "00000001"}});
    QCOMPARE(written, QByteArray("nc=00000001,username=\"a\\\"b\""));
    // parseMessage undoes the escape and gives back the original three bytes.
    QCOMPARE(xmpp::SaslDigestMd5::parseMessage(written).value("username"), QByteArray("a\"b"));
}

// The whole login in its wire forms: header, PLAIN payload, new stream after
// success, bind, session, then connected with the clock offset stored, the
// initial presence and the roster request sent.
void tst_XmppClient::plainLoginBindAndSession()
{
    // Every step waits for the client's next piece before the server answers, so each check sees
    // exactly what the client had sent up to that point.
    Session s;
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QVERIFY(s.start(s.server.configuration()));
    // The opening header is the whole of what the client sends before any features arrive.
    QCOMPARE(s.server.received,
        QByteArray("<?xml version='1.0'?><stream:stream to='example.org' "
                   "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                   "version='1.0'>"));
    QCOMPARE(s.client.state(), xmpp::QXmppClient::ConnectingState);
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    // The PLAIN payload is an empty authorization id, NUL, user, NUL, password: 1 + 5 + 1 + 6 = 13
    // bytes, sent base64-encoded.
    QVERIFY(s.server.received.endsWith(
        "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>"
        + QByteArray("\0alice\0secret", 13).toBase64() + "</auth>"));
    QVERIFY(s.logged(QXmppLogger::InformationMessage).contains("user:alice"));
    // The log names the user, but the encoded credentials never appear among the sent messages.
    QVERIFY(!s.logged(QXmppLogger::SentMessage)
                 .join(' ')
                 .contains(QByteArray("\0alice\0secret", 13).toBase64()));

    // The mark limits the next wait to bytes sent after success, so the first stream header cannot
    // satisfy it.
    int mark = s.server.received.size();
    s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    QVERIFY(s.waitFor("<stream:stream", mark));
    s.server.send(QByteArray(ScriptedServer::header) + bindFeatures);
    QVERIFY(s.waitFor("</bind>"));
    // The bind request carries the configured resource, directly followed by the client block.
    QVERIFY(s.server.received.contains("<resource>Velto</resource><client><version>Beta 2.2.2788"));
    // The result names resource Velto2 and times 1000500 and 1000000. The client adopts Velto2 and
    // stores 1000500 - 1000000 = 500 as the server time offset.
    s.server.send("<iq type='result' id='" + s.server.lastIqId("<bind").toUtf8()
        + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.org/"
          "Velto2</jid><client><time>1000500</time></client><server><time>1000000</time>"
          "</server></bind></iq>");
    QVERIFY(s.waitFor("urn:ietf:params:xml:ns:xmpp-session"));
    // The session request is addressed to the domain.
    QVERIFY(s.server.received.contains("to=\"example.org\""));
    // Bind alone does not connect while the server offered a session: connected waits for the
    // session's result.
    QVERIFY(!s.client.isConnected());
    QCOMPARE(s.client.configuration().resource(), QString("Velto2"));
    QCOMPARE(s.client.configuration().serverTimeOffset(), qint64(500));

    mark = s.server.received.size();
    s.server.send("<iq type='result' id='"
        + s.server.lastIqId("urn:ietf:params:xml:ns:xmpp-session").toUtf8() + "'/>");
    // After the session result the client is connected once, then sends its initial presence and
    // the roster request, both after the mark.
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(s.client.state(), xmpp::QXmppClient::ConnectedState);
    QVERIFY(s.waitFor("<presence", mark));
    QVERIFY(s.waitFor("jabber:iq:roster", mark));
}

// A server that offers no session establishment gives a connected stream
// right after the bind result.
void tst_XmppClient::connectedWithoutSession()
{
    Session s;
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QVERIFY(s.start(s.server.configuration()));
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    const int mark = s.server.received.size();
    s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    QVERIFY(s.waitFor("<stream:stream", mark));
    // Bind features without any <session> element.
    s.server.send(QByteArray(ScriptedServer::header)
        + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
          "</stream:features>");
    QVERIFY(s.waitFor("</bind>"));
    s.server.send("<iq type='result' id='" + s.server.lastIqId("<bind").toUtf8()
        + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.org/V"
          "</jid></bind></iq>");
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(s.client.isConnected());
    // In that case no session request is ever sent.
    QVERIFY(!s.server.received.contains("xmpp-session"));
}

void tst_XmppClient::noSessionWithoutLogin_data()
{
    // opening is what follows the stream header. answerAuth makes the server answer an <auth> with
    // success.
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<bool>("answerAuth");
    auto features = [](const QByteArray &mechanisms, const QByteArray &rest) {
        return "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + mechanisms
            + "</mechanisms>" + rest + "</stream:features>";
    };
    const QByteArray anonymous = "<mechanism>ANONYMOUS</mechanism>";
    // Bind offered with no login step at all.
    QTest::newRow("bind only") << bindFeatures << false;
    QTest::newRow("ANONYMOUS only") << features(anonymous, QByteArray()) << false;
    // ANONYMOUS with bind and session: if the client ever sent an ANONYMOUS auth, the server would
    // accept it and play along to the end.
    QTest::newRow("ANONYMOUS plus success") << features(anonymous,
        "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
        "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>")
                                            << true;
    QTest::newRow("no mechanisms") << features(QByteArray(), QByteArray()) << false;
    // A success nobody asked for, with no features before it.
    QTest::newRow("success before any auth")
        << QByteArray("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") << false;
}

// A server that does not offer STARTTLS (or someone who stripped the offer)
// and then skips the login, or offers only ANONYMOUS, gets no session for a
// client configured with an account: the login ends with an error, nothing
// the server sends is delivered and nothing is acknowledged, however far the
// server plays along.
void tst_XmppClient::noSessionWithoutLogin()
{
    QFETCH(QByteArray, opening);
    QFETCH(bool, answerAuth);
    Session s;
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QSignalSpy messages(&s.client, &xmpp::QXmppClient::messageReceived);
    xmpp::QXmppConfiguration config = s.server.configuration();
    // TLS is enabled but the server never offers STARTTLS, so the stream stays unencrypted while
    // the client has an account to log in with.
    config.setStreamSecurityMode(xmpp::QXmppConfiguration::TLSEnabled);
    QVERIFY(s.start(config));
    // Nor does the application's own traffic go out before the session.
    QTest::ignoreMessage(
        QtWarningMsg, "QXmppOutgoingClient::sendPacket: not sent before the session started");
    QVERIFY(!s.client.sendPacket(
        xmpp::QXmppMessage(QString(), QStringLiteral("bob@example.org"), QStringLiteral("hi"))));

    // A chat message and a roster push sent right behind a session result, should the client ever
    // get that far.
    const QByteArray forged =
        "<message type='chat' from='ceo@example.org/pc' id='m1'><body>pay</body></message>"
        "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
        "<item jid='mallory@evil.example' name='Boss'/></query></iq>";
    s.server.send(QByteArray(ScriptedServer::header) + opening);
    // The server plays along with whatever the client does next.
    int streams = 1;
    bool authAnswered = false;
    bool bindAnswered = false;
    bool sessionAnswered = false;
    // The loop answers each step the client takes, once each. A newly opened stream gets bind
    // features, an auth gets success when the row allows it, and bind and session requests get
    // results. It ends once the client disconnects.
    veltotest::waitUntil([&] {
        const QByteArray &received = s.server.received;
        // Counting stream headers tells a new stream from those already answered. streams starts
        // at 1 for the opening stream.
        if (received.count("<stream:stream") > streams) {
            ++streams;
            s.server.send(QByteArray(ScriptedServer::header) + bindFeatures);
        }
        if (answerAuth && !authAnswered && received.contains("<auth")) {
            authAnswered = true;
            s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        }
        if (!bindAnswered && received.contains("</bind>")) {
            bindAnswered = true;
            s.server.send("<iq type='result' id='" + s.server.lastIqId("<bind").toUtf8()
                + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<jid>alice@example.org/Velto</jid></bind></iq>");
        }
        if (!sessionAnswered && received.contains("urn:ietf:params:xml:ns:xmpp-session")) {
            sessionAnswered = true;
            s.server.send("<iq type='result' id='"
                + s.server.lastIqId("urn:ietf:params:xml:ns:xmpp-session").toUtf8() + "'/>"
                + forged);
        }
        return !disconnected.isEmpty();
    });
    QCOMPARE(disconnected.count(), 1);
    // The client ends the login with a stream error of its own.
    QVERIFY(!errorSpy.isEmpty());
    QCOMPARE(errorSpy.first().first().value<xmpp::QXmppClient::Error>(),
        xmpp::QXmppClient::XmppStreamError);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(messages.count(), 0);
    // The roster push changed nothing in the roster.
    QVERIFY(s.client.rosterManager().getRosterBareJids().isEmpty());
    // None of these went out: no IQ, no auth of any kind, no presence and no message.
    for (const char *sent : {"<iq", "ANONYMOUS", "<presence", "<auth", "<message"})
        QVERIFY2(!s.server.received.contains(sent), s.server.received);
}

void tst_XmppClient::loginFailures_data()
{
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<QString>("notBound");
    QTest::addColumn<QString>("wrongAccount");
    QTest::addColumn<bool>("streamError");
    QTest::addColumn<int>("condition");

    // The columns hold the company name given to accountNotBind, the text given to
    // accountOrPwdError (null when the signal must not fire), whether error() fires, and the
    // resulting xmppStreamError.
    const int notAuthorized = QXmppStanza::Error::NotAuthorized;
    // The -305 code keeps the stream open and passes on the companyname attribute.
    QTest::newRow("account not bound")
        << QByteArray("<not-authorized/><errorCode value='-305' companyname='ACME Ltd'/>")
        << "ACME Ltd" << QString() << false << notAuthorized;
    // Any other code is a wrong account or password, and the code itself becomes the signal's
    // text.
    QTest::newRow("wrong account or password")
        << QByteArray("<not-authorized/><errorCode value='-302' companyname='x'/>") << QString()
        << "-302" << false << notAuthorized;
    // An errorCode without a value still counts: the text is empty but not null, so the signal is
    // expected to fire.
    QTest::newRow("error code without value")
        << QByteArray("<not-authorized/><errorCode/>") << QString() << "" << false << notAuthorized;
    const int undefined = QXmppStanza::Error::UndefinedCondition;
    // The standard refusals of the credentials are a wrong password as the
    // company's codes are: retrying them would only be refused again.
    for (const char *refusal : {"not-authorized", "account-disabled", "credentials-expired"})
        QTest::newRow(refusal) << "<" + QByteArray(refusal) + "/>" << QString() << refusal << false
                               << notAuthorized;
    // A <text> next to the condition does not change the outcome.
    QTest::newRow("not-authorized with a text")
        << QByteArray("<not-authorized/><text xml:lang='en'>bad password</text>") << QString()
        << "not-authorized" << false << notAuthorized;
    // An errorCode without <not-authorized> is a stream error with an undefined condition.
    QTest::newRow("error code without not-authorized")
        << QByteArray("<errorCode value='-305' companyname='ACME'/>") << QString() << QString()
        << true << undefined;
    // Failures that say nothing of the password.
    for (const char *other : {"temporary-auth-failure", "aborted", "malformed-request",
             "invalid-mechanism", "mechanism-too-weak"})
        QTest::newRow(other) << "<" + QByteArray(other) + "/>" << QString() << QString() << true
                             << undefined;
    // An empty failure is a stream error too.
    QTest::newRow("no condition") << QByteArray() << QString() << QString() << true << undefined;
}

// The company's SASL failures: "-305" leaves the stream open for an account
// binding, another code reports a wrong account or password, as do the
// standard refusals of the credentials, and anything else is a stream error.
void tst_XmppClient::loginFailures()
{
    QFETCH(QByteArray, failure);
    QFETCH(QString, notBound);
    QFETCH(QString, wrongAccount);
    QFETCH(bool, streamError);
    QFETCH(int, condition);

    Session s;
    QSignalSpy notBoundSpy(&s.client, &xmpp::QXmppClient::accountNotBind);
    QSignalSpy wrongSpy(&s.client, &xmpp::QXmppClient::accountOrPwdError);
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.start(s.server.configuration()));
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    s.server.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + failure + "</failure>");

    // Only the -305 row names a company, so only it expects accountNotBind.
    if (!notBound.isNull()) {
        QTRY_COMPARE(notBoundSpy.count(), 1);
        QCOMPARE(notBoundSpy.first().first().toString(), notBound);
        // The stream stays open: a binding request still goes out on it.
        QVERIFY(s.client.sendPacket(QXmppIq(QXmppIq::Set)));
        QVERIFY(s.waitFor("<iq"));
        QCOMPARE(disconnected.count(), 0);
    } else {
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(notBoundSpy.count(), 0);
    }
    // accountOrPwdError fires once exactly when the row names a text, and error() only on the
    // stream-error rows; no row expects both.
    QCOMPARE(wrongSpy.count(), wrongAccount.isNull() ? 0 : 1);
    if (!wrongAccount.isNull())
        QCOMPARE(wrongSpy.first().first().toString(), wrongAccount);
    QCOMPARE(errorSpy.count(), streamError ? 1 : 0);
    if (streamError)
        QCOMPARE(errorSpy.first().first().value<xmpp::QXmppClient::Error>(),
            xmpp::QXmppClient::XmppStreamError);
    // xmppStreamError is NotAuthorized for the credential refusals and UndefinedCondition for the
    // rest.
    QCOMPARE(int(s.client.xmppStreamError()), condition);
    // Every row logs the same warning, whatever the outcome.
    QVERIFY(s.logged(QXmppLogger::WarningMessage).contains("Authentication failure"));
}

void tst_XmppClient::passwordNeedsEncryption_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("features");
    QTest::addColumn<QByteArray>("nonSaslFields");
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<int>("mode");
    // The header with its version attribute cut off. Rows that use it send no features, as before
    // stream features.
    const QByteArray versionless =
        QByteArray(ScriptedServer::header).replace("' version='1.0'>", "'>");
    // The non-SASL login offered as a stream feature.
    const QByteArray iqAuth =
        "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/></stream:features>";
    auto mechanisms = [](const QByteArray &name) {
        return "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>"
            + name + "</mechanism></mechanisms></stream:features>";
    };
    const int plain = xmpp::QXmppConfiguration::SASLPlain;
    const int enabled = xmpp::QXmppConfiguration::TLSEnabled;
    // Each SASL row offers only the mechanism that is configured, so the client has no other way
    // in.
    QTest::newRow("SASL PLAIN") << QByteArray(ScriptedServer::header) << saslFeatures
                                << QByteArray() << plain << enabled;
    QTest::newRow("SASL DIGEST-MD5")
        << QByteArray(ScriptedServer::header) << mechanisms("DIGEST-MD5") << QByteArray()
        << int(xmpp::QXmppConfiguration::SASLDigestMD5) << enabled;
    QTest::newRow("X-FACEBOOK-PLATFORM token")
        << QByteArray(ScriptedServer::header) << mechanisms("X-FACEBOOK-PLATFORM") << QByteArray()
        << int(xmpp::QXmppConfiguration::SASLXFacebookPlatform) << enabled;
    // nonSaslFields is what the server's answer to the non-SASL query claims to accept.
    QTest::newRow("non-SASL password") << QByteArray(ScriptedServer::header) << iqAuth
                                       << QByteArray("<password/>") << plain << enabled;
    QTest::newRow("non-SASL digest") << QByteArray(ScriptedServer::header) << iqAuth
                                     << QByteArray("<digest/>") << plain << enabled;
    QTest::newRow("stream without version")
        << versionless << QByteArray() << QByteArray("<digest/>") << plain << enabled;
    // The versionless stream again, with TLS required and both non-SASL forms offered.
    QTest::newRow("stream without version, TLS required")
        << versionless << QByteArray() << QByteArray("<digest/><password/>") << plain
        << int(xmpp::QXmppConfiguration::TLSRequired);
}

// While the stream is not encrypted (and TLS is not switched off), nothing
// derived from the password leaves the client, whichever way the server (or
// someone stripping its STARTTLS offer) asks for it: the login ends with an
// error instead.
void tst_XmppClient::passwordNeedsEncryption()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, features);
    QFETCH(QByteArray, nonSaslFields);
    QFETCH(int, mechanism);
    QFETCH(int, mode);
    Session s;
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    xmpp::QXmppConfiguration config = s.server.configuration();
    config.setStreamSecurityMode(xmpp::QXmppConfiguration::StreamSecurityMode(mode));
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLAuthMechanism(mechanism));
    // A token is set so a leak of it can be searched for, just like the password secret.
    config.setFacebookAccessToken("token");
    QVERIFY(s.start(config));
    // Every row must log this refusal, or QTest fails it for the missing message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing to send the password"));
    s.server.send(header + features);
    // A non-SASL query is answered the way a server that wants the password
    // (or its digest over the attacker's stream id) would.
    bool answered = false;
    // The loop answers a non-SASL query once, with the row's fields, and stops when the client
    // disconnects.
    veltotest::waitUntil([&] {
        if (!answered && s.server.received.contains("jabber:iq:auth")) {
            answered = true;
            s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:auth").toUtf8()
                + "'><query xmlns='jabber:iq:auth'><username/>" + nonSaslFields
                + "<resource/></query></iq>");
        }
        return !disconnected.isEmpty();
    });
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<xmpp::QXmppClient::Error>(),
        xmpp::QXmppClient::XmppStreamError);
    // No SASL auth, no response, no non-SASL password or digest went out, and neither the password
    // nor the token appears anywhere the server received.
    for (const char *leak :
        {"<auth xmlns", "<response", "<password>", "<digest>", "secret", "token"})
        QVERIFY2(!s.server.received.contains(leak), s.server.received);
}

void tst_XmppClient::stanzasBeforeSession_data()
{
    QTest::addColumn<QByteArray>("stanza");
    QTest::addColumn<bool>("afterSasl");
    // Each stanza is one the client must not act on. There is a message with an <x/> the Catcher
    // would claim, a presence, a roster push, a get that would otherwise be answered, and a
    // non-SASL result that would draw a digest.
    const QList<QPair<const char *, QByteArray>> stanzas = {
        {"message",
            "<message type='chat' from='boss@example.org/pc' id='forged-message'><body>pay</body>"
            "<x/></message>"},
        {"presence", "<presence from='boss@example.org/pc' id='forged-presence'/>"},
        {"roster push without sender",
            "<iq type='set' id='forged-push'><query "
            "xmlns='jabber:iq:roster'><item jid='m@evil.example'/>"
            "</query></iq>"},
        {"unknown request",
            "<iq type='get' id='forged-get'><query xmlns='urn:example:none'/></iq>"},
        {"unasked non-SASL digest request",
            "<iq type='result' id='forged-auth'><query xmlns='jabber:iq:auth'><username/><digest/>"
            "<resource/></query></iq>"},
    };
    // Each stanza is tried ahead of the first features, and again ahead of the bind features after
    // SASL success.
    for (const auto &entry : stanzas) {
        QTest::newRow(QByteArray(entry.first).append(", before TLS")) << entry.second << false;
        QTest::newRow(QByteArray(entry.first).append(", after SASL")) << entry.second << true;
    }
}

// Before the session has started, nothing but the login itself is acted on:
// no message or presence is delivered, no extension sees a stanza, and no
// request is answered (least of all with a password digest).
void tst_XmppClient::stanzasBeforeSession()
{
    QFETCH(QByteArray, stanza);
    QFETCH(bool, afterSasl);
    Session s;
    // The Catcher would claim the message through its <x/> child if the message were delivered.
    auto *catcher = new Catcher("x");
    s.client.addExtension(catcher);
    QSignalSpy messages(&s.client, &xmpp::QXmppClient::messageReceived);
    QSignalSpy presences(&s.client, &xmpp::QXmppClient::presenceReceived);
    QSignalSpy iqs(&s.client, &xmpp::QXmppClient::iqReceived);
    QVERIFY(s.start(s.server.configuration()));
    // The drop may be logged by handleStanza or by handleRawIq, the latter for IQs of a raw
    // namespace such as jabber:iq:roster.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^QXmppOutgoingClient::handle(Stanza|RawIq): dropped an? <.*> "
                           "received before the session started$"));
    int mark = 0;
    if (afterSasl) {
        s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
        QVERIFY(s.waitFor("</auth>"));
        mark = s.server.received.size();
        s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        QVERIFY(s.waitFor("<stream:stream", mark));
        mark = s.server.received.size();
        // The stanza arrives on the new stream, just before its bind features.
        s.server.send(QByteArray(ScriptedServer::header) + stanza + bindFeatures);
        QVERIFY(s.waitFor("</bind>", mark));
    } else {
        s.server.send(QByteArray(ScriptedServer::header) + stanza + saslFeatures);
        // The stanza arrives before the first features. mark stays 0, so the check below covers
        // everything the client sent.
        QVERIFY(s.waitFor("</auth>", mark));
    }
    const QByteArray sent = s.server.received.mid(mark);
    // No reply carries a forged id, and no digest and no non-SASL query was sent in response.
    for (const char *reply : {"forged", "<digest", "jabber:iq:auth"})
        QVERIFY2(!sent.contains(reply), sent);
    QCOMPARE(messages.count(), 0);
    QCOMPARE(presences.count(), 0);
    QCOMPARE(iqs.count(), 0);
    QCOMPARE(catcher->caught, 0);
    QVERIFY(s.client.rosterManager().getRosterBareJids().isEmpty());
}

// A login refused with "-305" leaves the stream open for account binding: the
// reply to each request sent on it arrives once, every other stanza is still
// dropped, and no keep-alive ping goes out on the unauthenticated stream.
void tst_XmppClient::streamOpenForBinding()
{
    Session s;
    auto *catcher = new Catcher("query");
    s.client.addExtension(catcher);
    QSignalSpy notBound(&s.client, &xmpp::QXmppClient::accountNotBind);
    xmpp::QXmppConfiguration config = s.server.configuration();
    // A keep-alive interval of 1 second at 10 ms per second: were the stream pinged, a ping would
    // be due every 10 ms.
    config.setKeepAliveInterval(1);
    config.setKeepAliveTimeout(0);
    config.setMillisecondsPerSecond(10);
    QVERIFY(s.start(config));
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    s.server.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                  "<errorCode value='-305' companyname='ACME'/></failure>");
    QTRY_COMPARE(notBound.count(), 1);

    // Sends a register set and returns its id once the whole IQ has reached the server, or an
    // empty id on time-out.
    auto request = [&s] {
        QXmppIq iq(QXmppIq::Set);
        iq.setTo("example.org");
        QDomDocument doc;
        doc.setContent(QStringLiteral("<query xmlns='jabber:iq:register'/>"), true);
        iq.setExtensions({QXmppElement(doc.documentElement())});
        const int mark = s.server.received.size();
        s.client.sendPacket(iq);
        return s.waitFor("</iq>", mark) ? iq.id().toUtf8() : QByteArray();
    };
    const QByteArray first = request();
    QVERIFY(!first.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped a <message> received before"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped a <iq> received before"));
    // A message and a result with a guessed id are both dropped with warnings. Only the result
    // carrying the first request's id reaches the Catcher.
    s.server.send("<message><query/></message><iq type='result' id='guess'><query/></iq>"
                  "<iq type='result' id='"
        + first + "' from='example.org'><query xmlns='jabber:iq:register'/></iq>");
    QTRY_COMPARE(catcher->caught, 1);

    // The same reply again is no longer awaited; the second request's is.
    const QByteArray second = request();
    QVERIFY(!second.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped a <iq> received before"));
    // The repeated first id is dropped. The second request's error reply is delivered, so error
    // replies count as answers too.
    s.server.send("<iq type='result' id='" + first
        + "'><query xmlns='jabber:iq:register'/></iq><iq type='error' id='" + second
        + "'><query xmlns='jabber:iq:register'/></iq>");
    QTRY_COMPARE(catcher->caught, 2);

    // Many ping intervals later, still no ping.
    QElapsedTimer timer;
    timer.start();
    // 200 ms is about twenty ping intervals at this setting.
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QVERIFY2(!s.server.received.contains("urn:xmpp:ping"), s.server.received);
    // The socket is still up, so the lack of pings does not come from the connection having ended.
    QVERIFY(s.client.stream()->socket()->state() == QAbstractSocket::ConnectedState);
}

// A bind request answered with an error ends the login with an error instead
// of leaving the client connecting for ever.
void tst_XmppClient::bindError()
{
    Session s;
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.start(s.server.configuration()));
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    const int mark = s.server.received.size();
    s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    QVERIFY(s.waitFor("<stream:stream", mark));
    s.server.send(QByteArray(ScriptedServer::header) + bindFeatures);
    QVERIFY(s.waitFor("</bind>"));
    // The bind request is answered with a cancel error.
    s.server.send("<iq type='error' id='" + s.server.lastIqId("<bind").toUtf8()
        + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><error type='cancel'>"
          "<not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<xmpp::QXmppClient::Error>(),
        xmpp::QXmppClient::XmppStreamError);
    // The client ends up disconnected, not still connecting, and never asks for a session.
    QCOMPARE(s.client.state(), xmpp::QXmppClient::DisconnectedState);
    QVERIFY(s.logged(QXmppLogger::WarningMessage).contains("Resource binding failed"));
    QVERIFY(!s.server.received.contains("xmpp-session"));
}

namespace {

// Offers DIGEST-MD5 among the mechanisms, answers the client's auth with a
// first challenge (nonce "abc") and returns the client's response, parsed;
// empty when none came.
xmpp::SaslDigestMd5::Message digestResponse(Session &s, const QByteArray &mechanisms)
{
    s.server.send(QByteArray(ScriptedServer::header)
        + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + mechanisms
        + "</mechanisms></stream:features>");
    // The auth element is self-closing: DIGEST-MD5 starts without an initial response.
    if (!s.waitFor("mechanism='DIGEST-MD5'/>"))
        return {};
    const int mark = s.server.received.size();
    // The challenge is base64 of the key=value list with realm example.org and nonce abc. The
    // callers compute their expected digests from these.
    s.server.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        + QByteArray("realm=\"example.org\",nonce=\"abc\",qop=\"auth\",charset=utf-8,"
                     "algorithm=md5-sess")
              .toBase64()
        + "</challenge>");
    if (!s.waitFor("</response>", mark))
        return {};
    const QByteArray sent = s.server.received.mid(mark);
    // The mark was taken before the challenge, so the first > closes the <response> tag and the
    // payload runs up to </response>.
    const int start = sent.indexOf('>') + 1;
    return xmpp::SaslDigestMd5::parseMessage(
        QByteArray::fromBase64(sent.mid(start, sent.indexOf("</response>") - start)));
}

} // namespace

void tst_XmppClient::digestMd5Exchange_data()
{
    // Whether the server's side is computed with the right password, secret, or with another one.
    QTest::addColumn<bool>("serverKnowsPassword");
    QTest::newRow("server proves it knows the password") << true;
    QTest::newRow("server answers with a wrong rspauth") << false;
}

// With only DIGEST-MD5 offered the client falls back to it (PLAIN being the
// configured one), answers by RFC 2831 and checks the server's rspauth.
void tst_XmppClient::digestMd5Exchange()
{
    QFETCH(bool, serverKnowsPassword);
    Session s;
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.start(s.server.configuration()));
    // PLAIN is configured but only SCRAM-SHA-1 and DIGEST-MD5 are offered. The client picks
    // DIGEST-MD5 although SCRAM-SHA-1 is listed first.
    const auto response =
        digestResponse(s, "<mechanism>SCRAM-SHA-1</mechanism><mechanism>DIGEST-MD5</mechanism>");
    QVERIFY(s.logged(QXmppLogger::InformationMessage)
                .contains("Desired SASL Auth mechanism is not available, selecting first "
                          "available one"));
    // The response names the user, the digest-uri xmpp/ plus the domain, nonce count 1 and qop
    // auth.
    QCOMPARE(response.value("username"), QByteArray("alice"));
    QCOMPARE(response.value("digest-uri"), QByteArray("xmpp/example.org"));
    QCOMPARE(response.value("nc"), QByteArray("00000001"));
    QCOMPARE(response.value("qop"), QByteArray("auth"));
    // With the right password the server's own computation of the response matches the client's,
    // and with another password it does not.
    const QByteArray secret = xmpp::SaslDigestMd5::secret(
        "alice", "example.org", serverKnowsPassword ? "secret" : "other");
    QCOMPARE(response.value("response")
            == xmpp::SaslDigestMd5::calculateDigest("AUTHENTICATE", "xmpp/example.org", secret,
                "abc", response.value("cnonce"), "00000001", "auth", QByteArray()),
        serverKnowsPassword);

    const int mark = s.server.received.size();
    // rspauth takes the same inputs with an empty method, so a wrong password gives a wrong
    // rspauth.
    const QByteArray rspauth =
        xmpp::SaslDigestMd5::calculateDigest(QByteArray(), "xmpp/example.org", secret, "abc",
            response.value("cnonce"), "00000001", "auth", QByteArray());
    s.server.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        + ("rspauth=" + rspauth).toBase64() + "</challenge>");
    if (serverKnowsPassword) {
        // A correct rspauth is acknowledged with an empty <response/>, and the connection stays
        // up.
        QVERIFY(s.waitFor("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", mark));
        QCOMPARE(disconnected.count(), 0);
        // A third challenge is one too many.
        s.server.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>eA==</challenge>");
        // The extra challenge ends the connection with a warning.
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(s.logged(QXmppLogger::WarningMessage).contains("Too many authentication steps"));
    } else {
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(errorSpy.count(), 1);
        // A wrong rspauth ends the login with an error and draws no <response>.
        QVERIFY(!s.server.received.mid(mark).contains("<response"));
    }
}

void tst_XmppClient::digestMd5NeedsServerProof_data()
{
    QTest::addColumn<bool>("challenged");
    QTest::addColumn<QByteArray>("successData");
    QTest::addColumn<bool>("trusted");
    // A success sent straight after the auth, before any challenge.
    QTest::newRow("success without any challenge") << false << QByteArray() << false;
    QTest::newRow("success after the response, without rspauth") << true << QByteArray() << false;
    QTest::newRow("success carrying a wrong rspauth")
        << true << QByteArray("rspauth=0123456789abcdef0123456789abcdef") << false;
    QTest::newRow("success carrying another field") << true << QByteArray("realm=x") << false;
    // right is replaced in the case itself by the rspauth computed from the real password and the
    // client's cnonce.
    QTest::newRow("success carrying the right rspauth") << true << QByteArray("right") << true;
}

// With TLS switched off, a server that never knew the password must not get
// the session: the success counts only once the server has proved itself
// with rspauth, which it may send as the success's additional data.
void tst_XmppClient::digestMd5NeedsServerProof()
{
    QFETCH(bool, challenged);
    QFETCH(QByteArray, successData);
    QFETCH(bool, trusted);
    Session s;
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    xmpp::QXmppConfiguration config = s.server.configuration();
    // DIGEST-MD5 configured, with TLS disabled as in every configuration the scripted server
    // gives.
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLDigestMD5);
    QVERIFY(s.start(config));
    if (challenged) {
        const auto response = digestResponse(s, "<mechanism>DIGEST-MD5</mechanism>");
        QVERIFY(!response.isEmpty());
        if (successData == "right") {
            successData = "rspauth="
                + xmpp::SaslDigestMd5::calculateDigest(QByteArray(), "xmpp/example.org",
                    xmpp::SaslDigestMd5::secret("alice", "example.org", "secret"), "abc",
                    response.value("cnonce"), "00000001", "auth", QByteArray());
        }
    } else {
        s.server.send(QByteArray(ScriptedServer::header)
            + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
              "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
        QVERIFY(s.waitFor("mechanism='DIGEST-MD5'/>"));
    }
    const int mark = s.server.received.size();
    // The success carries the row's data base64-encoded. An empty row gives an empty success
    // element.
    s.server.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + successData.toBase64()
        + "</success>");
    if (trusted) {
        // A trusted success leads to a new stream, with no error reported.
        QVERIFY(s.waitFor("<stream:stream", mark));
        QCOMPARE(errorSpy.count(), 0);
        return;
    }
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<xmpp::QXmppClient::Error>(),
        xmpp::QXmppClient::XmppStreamError);
    // An unproven success ends the login as not-authorized, and no new stream is opened.
    QCOMPARE(s.client.xmppStreamError(), QXmppStanza::Error::NotAuthorized);
    QVERIFY2(!s.server.received.mid(mark).contains("<stream:stream"), s.server.received);
}

void tst_XmppClient::lookupAbandoned_data()
{
    QTest::addColumn<QString>("then");
    // Three ways to leave an unfinished lookup behind.
    QTest::newRow("disconnectFromServer (sign-out, cancel)") << "disconnect";
    QTest::newRow("abortConnection (a sign-in ends the old connection)") << "abort";
    QTest::newRow("a new sign-in with a host") << "connect";
}

// Without a host the stream looks the server up first, and meanwhile the
// socket is not even connecting. A sign-out, a cancel or a new sign-in
// abandons that lookup: its end connects nothing.
void tst_XmppClient::lookupAbandoned()
{
    QFETCH(QString, then);
    Session s;
    // The stream's own QDnsLookup child, whose name server can be redirected before the lookup
    // starts.
    auto *lookup = s.client.stream()->findChild<QDnsLookup *>();
    QVERIFY(lookup);
    // Nothing listens there, so the lookup fails without leaving loopback,
    // and a finished lookup falls back to the domain: the scripted server.
    lookup->setNameserver(QHostAddress::LocalHost);
    xmpp::QXmppConfiguration config = s.server.configuration();
    // No host, and the domain given as an address: the client looks the domain up first.
    config.setHost(QString());
    config.setDomain(QStringLiteral("127.0.0.1"));
    QSignalSpy states(s.client.stream()->socket(), &QAbstractSocket::stateChanged);
    const xmpp::QXmppPresence available(xmpp::QXmppPresence::Available);
    s.client.connectToServer(config, available);
    // The lookup is still running when the connection is abandoned.
    QVERIFY(!lookup->isFinished());
    if (then == QLatin1String("disconnect"))
        s.client.disconnectFromServer();
    else if (then == QLatin1String("abort"))
        s.client.abortConnection();
    else
        s.client.connectToServer(s.server.configuration(), available);

    // The same lookup, started after the abandoned one, ends after it.
    QDnsLookup witness(QDnsLookup::SRV, lookup->name(), QHostAddress::LocalHost);
    witness.lookup();
    // The witness finishes after the abandoned lookup, and processEvents lets that lookup's end be
    // handled before the checks.
    QTRY_VERIFY(witness.isFinished());
    QCoreApplication::processEvents();
    if (then == QLatin1String("connect")) {
        QVERIFY(s.waitFor("<stream:stream"));
        // One connection and one Connecting to log: the finished old lookup did not connect a
        // second time.
        QCOMPARE(s.server.connections, 1);
        QCOMPARE(s.logged(QXmppLogger::InformationMessage)
                     .filter(QStringLiteral("Connecting to"))
                     .size(),
            1);
    } else {
        // The socket never changed state, so the old lookup connected nothing.
        QVERIFY(states.isEmpty());
        QCOMPARE(s.server.connections, 0);
    }
    // Nor is the old lookup's failure reported in the log.
    QVERIFY(s.logged(QXmppLogger::WarningMessage).filter(QStringLiteral("Lookup for")).isEmpty());
}

// What the stream answers by itself: a ping, and an unknown IQ get with
// feature-not-implemented; an unknown result reaches iqReceived.
void tst_XmppClient::automaticIqReplies()
{
    Session s;
    QVERIFY(s.signIn());
    QSignalSpy iqSpy(&s.client, &xmpp::QXmppClient::iqReceived);
    // A ping is answered with a result addressed to its sender.
    s.server.send(
        "<iq type='get' id='ping1' from='example.org'><ping xmlns='urn:xmpp:ping'/></iq>");
    QDomElement reply = s.server.iqWithId("ping1");
    QCOMPARE(reply.attribute("type"), QString("result"));
    QCOMPARE(reply.attribute("to"), QString("example.org"));

    // An unknown get draws a cancel error with feature-not-implemented, with the same id,
    // addressed back to the sender.
    s.server.send(
        "<iq type='get' id='u1' from='bob@example.org/x'><query xmlns='urn:example:none'/>"
        "</iq>");
    reply = s.server.iqWithId("u1");
    QCOMPARE(reply.attribute("type"), QString("error"));
    QCOMPARE(reply.attribute("id"), QString("u1"));
    QCOMPARE(reply.attribute("to"), QString("bob@example.org/x"));
    QCOMPARE(reply.firstChildElement("error").attribute("type"), QString("cancel"));
    QVERIFY(
        !reply.firstChildElement("error").firstChildElement("feature-not-implemented").isNull());

    // The unknown result goes to iqReceived. The IQ without a type is only logged, so the spy
    // counts one.
    s.server.send("<iq type='result' id='r1'><query xmlns='urn:example:none'/></iq>"
                  "<iq id='t1'><query xmlns='urn:example:none'/></iq>");
    QTRY_COMPARE(iqSpy.count(), 1);
    QCOMPARE(iqSpy.first().first().value<QXmppIq>().id(), QString("r1"));
    QTRY_VERIFY(
        s.logged(QXmppLogger::WarningMessage).contains("QXmppStream: iq type can't be empty"));
}

// Once the session has started, any user can address an IQ to this resource,
// and the ids of the login requests are easy to guess. Replies that belong to
// the login are then dropped: they would rebind the configuration, announce the
// connection again, or send the credentials and drop the connection on the
// server's refusal.
void tst_XmppClient::loginIqsAfterSession_data()
{
    QTest::addColumn<QByteArray>("iq");
    // %BIND% and %SESSION% are replaced in loginIqsAfterSession by the ids of this login's bind
    // and session requests.
    QTest::newRow("non-SASL query result")
        << QByteArray("<iq type='result' id='auth1' from='mallory@example.org/m'>"
                      "<query xmlns='jabber:iq:auth'><username/><password/><resource/>"
                      "</query></iq>");
    QTest::newRow("bind result again")
        << QByteArray("<iq type='result' id='%BIND%' from='mallory@example.org/m'>"
                      "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                      "<jid>mallory@evil.org/m</jid></bind></iq>");
    QTest::newRow("session result again")
        << QByteArray("<iq type='result' id='%SESSION%' from='mallory@example.org/m'/>");
}

void tst_XmppClient::loginIqsAfterSession()
{
    QFETCH(QByteArray, iq);
    Session s;
    QVERIFY(s.signIn());
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QSignalSpy errors(&s.client, &xmpp::QXmppClient::error);
    // The initial presence and roster request go out on connection; let them
    // arrive before the mark.
    QVERIFY(s.waitFor("<presence"));
    QVERIFY(s.waitFor("jabber:iq:roster"));
    // lastIqId finds the ids of this login's bind and session requests in what the client sent.
    iq.replace("%BIND%", s.server.lastIqId("<bind").toUtf8());
    iq.replace("%SESSION%", s.server.lastIqId("urn:ietf:params:xml:ns:xmpp-session").toUtf8());
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^QXmppOutgoingClient::handleIq: dropped a login reply from "
                           "mallory@example.org/m"));

    const int mark = s.server.received.size();
    // The ping answer marks the point by which the IQ has been handled.
    s.server.send(
        iq + "<iq type='get' id='sync1' from='example.org'><ping xmlns='urn:xmpp:ping'/></iq>");
    // The ping is handled after the IQ before it, so any reaction to that IQ is sent before the
    // reply to sync1.
    QVERIFY(s.waitFor("sync1", mark));
    const QByteArray sent = s.server.received.mid(mark);
    // No credentials, no session request and no new presence: the connection is not announced
    // again.
    QVERIFY2(!sent.contains("jabber:iq:auth"), sent);
    QVERIFY2(!sent.contains("xmpp-session"), sent);
    QVERIFY2(!sent.contains("<presence"), sent);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(errors.count(), 0);
    QVERIFY(s.client.isConnected());
    // The JID stays the one bound at login, not the one in the forged bind result.
    QCOMPARE(s.client.configuration().jid(), QString("alice@example.org/Velto"));
}

// Five missed ping replies give five warnings and no error; the sixth gives
// KeepAliveError; any element received restarts the count.
void tst_XmppClient::keepAlive()
{
    Session s;
    QVERIFY(s.signIn());
    // The number of "Ping timeout" warnings at each error and at the message.
    auto misses = [&s] { return s.logged(QXmppLogger::WarningMessage).count("Ping timeout"); };
    QList<int> missesAtError;
    int missesAtMessage = -1;
    // Every error must be KeepAliveError. The number of misses at each error is kept in order.
    connect(&s.client, &xmpp::QXmppClient::error, this, [&](xmpp::QXmppClient::Error error) {
        QCOMPARE(error, xmpp::QXmppClient::KeepAliveError);
        missesAtError << misses();
    });
    connect(
        &s.client, &xmpp::QXmppClient::messageReceived, this, [&] { missesAtMessage = misses(); });
    // Interval 3 and timeout 2 at 50 ms per second: a ping every 150 ms, each waited for 100 ms.
    s.client.configuration().setKeepAliveInterval(3);
    s.client.configuration().setKeepAliveTimeout(2);
    s.client.configuration().setMillisecondsPerSecond(50);
    const int mark = s.server.received.size();
    s.server.send(" "); // whitespace restarts the ping timer with the new interval
    // The first error comes at the sixth miss, after at least six pings, and the connection itself
    // stays up.
    QTRY_COMPARE(missesAtError.size(), 1);
    QCOMPARE(missesAtError.first(), 6);
    QVERIFY(s.server.received.mid(mark).count("urn:xmpp:ping") >= 6);
    QVERIFY(s.client.isConnected());

    // An element restarts the count: six more misses before the next error.
    s.server.send("<message/>");
    // Waits until an error has been counted after the message.
    QTRY_VERIFY(
        missesAtMessage >= 0 && !missesAtError.isEmpty() && missesAtError.last() > missesAtMessage);
    // The first error after the message must come exactly six misses after it.
    int next = 0;
    for (int at : qAsConst(missesAtError)) {
        if (at > missesAtMessage) {
            next = at;
            break;
        }
    }
    QCOMPARE(next, missesAtMessage + 6);
}

// Adding twice and removing an unknown extension are refused with warnings;
// an element goes only to the first extension that takes it.
void tst_XmppClient::extensionRegistry()
{
    Session s;
    // The client starts with four extensions of its own.
    const int builtIn = s.client.extensions().size();
    QCOMPARE(builtIn, 4);
    auto *first = new Catcher("x");
    auto *second = new Catcher("x");
    QVERIFY(s.client.addExtension(first));
    QVERIFY(s.client.addExtension(second));
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppClient::addExtension: Cannot add extension, it has "
        "already been added");
    // A second add of the same object is refused and does not grow the list.
    QVERIFY(!s.client.addExtension(first));
    QCOMPARE(s.client.extensions().size(), builtIn + 2);
    Catcher stranger("x");
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppClient::removeExtension: Cannot remove extension, it "
        "was never added");
    // Removing an extension that was never added is refused. This Catcher stays on the stack and
    // is never handed to the client.
    QVERIFY(!s.client.removeExtension(&stranger));
    // None of the four built-in extensions is a vCard manager.
    QVERIFY(s.client.vCardManager() == nullptr);

    QVERIFY(s.signIn());
    // Both messages go to first, the earlier registration, so second never sees them.
    s.server.send("<message><x/></message><message><x/></message>");
    QTRY_COMPARE(first->caught, 2);
    QCOMPARE(second->caught, 0);
}

// An extension that removes itself while handling an element does no harm,
// and the element is not offered to anyone after it.
void tst_XmppClient::extensionRemovesItself()
{
    Session s;
    // The QPointer shows whether the extension still exists after removing itself.
    QPointer<Catcher> leaving = new Catcher("x", true);
    auto *after = new Catcher("x");
    s.client.addExtension(leaving);
    s.client.addExtension(after);
    QVERIFY(s.signIn());
    s.server.send("<message><x/></message>");
    // The extension is destroyed after its removal, and after never gets the element the leaving
    // one took.
    QTRY_VERIFY(leaving.isNull());
    QCOMPARE(after->caught, 0);
    QVERIFY(!s.client.extensions().contains(leaving.data()));
    // The next element reaches after.
    s.server.send("<message><x/></message>");
    QTRY_COMPARE(after->caught, 1);
}

// The discovery answer lists every registered extension's features, and the
// presence carries the XEP-0115 hash of exactly that answer.
void tst_XmppClient::discoveryMatchesCapabilities()
{
    Session s;
    // Its feature urn:example:company must show up in the disco answer.
    s.client.addExtension(new Catcher("company"));
    QVERIFY(s.signIn());
    QVERIFY(s.waitFor("<presence"));
    const QByteArray sent = s.server.received;
    // The last presence sent. 11 is the length of </presence>, so the slice ends with the closing
    // tag.
    const int at = sent.lastIndexOf("<presence");
    const QDomElement presence =
        parseElement(sent.mid(at, sent.indexOf("</presence>", at) + 11 - at));
    const QDomElement caps = presence.firstChildElement("c");
    QCOMPARE(caps.attribute("hash"), QString("sha-1"));

    s.server.send("<iq type='get' id='d1' from='bob@example.org/pc'>"
                  "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    const QDomElement reply = s.server.iqWithId("d1");
    QXmppDiscoveryIq info;
    info.parse(reply);
    QCOMPARE(info.type(), QXmppIq::Result);
    QCOMPARE(info.to(), QString("bob@example.org/pc"));
    // The answer lists the Catcher's feature beside the built-in ones.
    for (const char *feature : {"urn:example:company", "jabber:iq:roster", "jabber:iq:version",
             "urn:xmpp:time", "http://jabber.org/protocol/disco#info", "urn:xmpp:ping"})
        QVERIFY2(info.features().contains(feature), feature);
    // ver is the base64 of the verification string of exactly this answer, so an extension's
    // feature changes both.
    QCOMPARE(caps.attribute("ver"), QString(info.verificationString().toBase64()));
}

// Entity time always carries the zone offset; version answers with a name.
void tst_XmppClient::entityTimeAndVersion()
{
    Session s;
    QVERIFY(s.signIn());
    s.server.send("<iq type='get' id='t1' from='bob@example.org/pc'><time xmlns='urn:xmpp:time'/>"
                  "</iq>");
    QDomElement time = s.server.iqWithId("t1").firstChildElement("time");
    QCOMPARE(time.namespaceURI(), QString("urn:xmpp:time"));
    // The tzo text parses back to the local offset from UTC.
    const int tzo = QXmppUtils::timezoneOffsetFromString(time.firstChildElement("tzo").text());
    QCOMPARE(tzo, QDateTime::currentDateTime().offsetFromUtc());
    // Even at UTC the offset is written, not left empty.
    QVERIFY(!time.firstChildElement("tzo").text().isEmpty());

    s.server.send("<iq type='get' id='v1' from='bob@example.org/pc'>"
                  "<query xmlns='jabber:iq:version'/></iq>");
    const QDomElement version = s.server.iqWithId("v1").firstChildElement("query");
    QVERIFY(!version.firstChildElement("name").text().isEmpty());
}

// An unavailable presence during the login sends nothing and lets the login
// go on; disconnectFromServer closes the socket at any moment; an available
// presence while disconnected starts a connection.
void tst_XmppClient::presenceWhileConnecting()
{
    Session s;
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.start(s.server.configuration()));
    // An unavailable presence while connecting sends nothing and leaves the state at
    // ConnectingState.
    s.client.setClientPresence(xmpp::QXmppPresence(xmpp::QXmppPresence::Unavailable));
    QCOMPARE(s.client.state(), xmpp::QXmppClient::ConnectingState);
    s.server.send(QByteArray(ScriptedServer::header) + saslFeatures);
    QVERIFY(s.waitFor("</auth>"));
    QVERIFY(!s.server.received.contains("<presence"));
    s.client.disconnectFromServer();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(s.client.state(), xmpp::QXmppClient::DisconnectedState);
    // After disconnecting, the client presence carries the status text Logged out.
    QCOMPARE(s.client.clientPresence().status().statusText(), QString("Logged out"));

    // An available presence while disconnected starts a second connection.
    s.client.setClientPresence(xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    QTRY_COMPARE(s.server.connections, 2);
}

// A server that ends its stream and then closes the connection has ended the
// session, not lost it, even when the stream's end and the stanzas before it
// are still waiting to be read when the socket reports the close (a busy
// client reads a slice at a time): no socket error, every stanza delivered.
void tst_XmppClient::streamEndBehindUnreadStanzas()
{
    Session s;
    QVERIFY(s.signIn());
    // The smallest read slice, so many stanzas are still unread when the close arrives.
    s.client.stream()->setReadSlice(0);
    QSignalSpy errors(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy messages(&s.client, &xmpp::QXmppClient::messageReceived);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QByteArray burst;
    const int count = 50;
    for (int i = 0; i < count; ++i)
        burst += "<message from='bob@example.org/pc' type='chat' id='m" + QByteArray::number(i)
            + "'><body>x</body></message>";
    // Fifty messages and the stream's end in one write, then the close.
    s.server.send(burst + "</stream:stream>");
    s.server.peer->disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(messages.count(), count);
    // On failure the message shows the first error's value.
    QVERIFY2(errors.isEmpty(), qPrintable(QString::number(errors.value(0).value(0).toInt())));
}

// A request of an earlier connection is answered by nothing on a later one:
// an error that carries its id there (ids are easily guessed) is nobody's.
void tst_XmppClient::requestOfEarlierConnection()
{
    Session s;
    auto *asker = new Asker;
    s.client.addExtension(asker);
    QVERIFY(s.signIn());
    // The request goes out on the first connection.
    asker->ask(QStringLiteral("company-list-1"));
    QVERIFY(s.waitFor("company-list-1"));
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    // abort drops the socket without a stream end, as when a connection is lost.
    s.server.peer->abort();
    QTRY_COMPARE(disconnected.count(), 1);
    // Clearing lets signIn's lastIqId find the new login's ids, not the old ones.
    s.server.received.clear();
    QVERIFY(s.signIn());
    QSignalSpy unclaimed(&s.client, &xmpp::QXmppClient::iqReceived);
    // An error with the old id arrives on iqReceived unclaimed, and the Asker counts no answer.
    s.server.send("<iq type='error' id='company-list-1'/>");
    QTRY_COMPARE(unclaimed.count(), 1);
    QCOMPARE(asker->answers, 0);
}

// A large history page still being read when its connection ends reaches
// nobody: the next connection (another account's, perhaps) hears only its
// own pages.
void tst_XmppClient::historyPageOfEarlierConnection()
{
    Session s;
    // The history manager is registered as an extension so its results reach it through the
    // client.
    auto *history = new HistoryMessageManager(&s.client);
    s.client.addExtension(history);
    QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);
    QVERIFY(s.signIn());
    history->getEarlierMessage(QStringLiteral("bob@example.org"), 5000, 500);
    QVERIFY(s.waitFor("jabber:iq:history-message"));
    // A page of 500 messages of 300 x each, which makes it larger than readAtOnceBytes, as
    // asserted below.
    QByteArray page = "<iq type='result' id='"
        + s.server.lastIqId("jabber:iq:history-message").toUtf8()
        + "'><query xmlns='jabber:iq:history-message'><messages jid='bob@example.org' "
          "earlier='1000' later='2000' rowsofpage='500' more='true'>";
    for (int i = 0; i < 500; ++i)
        page += "<message from='bob@example.org/pc' to='alice@example.org' type='chat'><body>"
            + QByteArray(300, 'x') + "</body></message>";
    page += "</messages></query></iq>";
    QVERIFY(page.size() > HistoryMessageManager::readAtOnceBytes);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    // The stream ends right behind the page, while the page may still be in the middle of being
    // read.
    s.server.send(page + "</stream:stream>");
    QTRY_COMPARE(disconnected.count(), 1);
    s.server.received.clear();
    QVERIFY(s.signIn());
    // The second connection asks for carol's history, one row.
    history->getEarlierMessage(QStringLiteral("carol@example.org"), 5000, 1);
    QVERIFY(s.waitFor("carol@example.org"));
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:history-message").toUtf8()
        + "'><query xmlns='jabber:iq:history-message'><messages jid='carol@example.org' "
          "earlier='1000' later='2000' rowsofpage='1' more='false'/></query></iq>");
    // Only carol's page is announced, and nothing of bob's was kept.
    QTRY_COMPARE(pages.count(), 1);
    QCOMPARE(pages.first().first().toString(), QStringLiteral("carol@example.org"));
    QVERIFY(history->takeMessages(QStringLiteral("bob@example.org")).isEmpty());
}

// What the server sends after the user ended the connection is dropped,
// however much of it waits unread.
void tst_XmppClient::userEndDropsUnread()
{
    Session s;
    QVERIFY(s.signIn());
    s.client.stream()->setReadSlice(0);
    int presences = 0;
    QObject::connect(&s.client, &xmpp::QXmppClient::presenceReceived, [&] { ++presences; });
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    // Far more presences than can be handled before the disconnect.
    const int count = 2000;
    s.server.send(presenceBurst(count));
    QTRY_VERIFY(presences > 0);
    // The disconnect comes as soon as the first presences have arrived.
    s.client.disconnectFromServer();
    const int atEnd = presences;
    // Some presences were still unread when the user ended the connection.
    QVERIFY(atEnd < count);
    QTRY_COMPARE(disconnected.count(), 1);
    // None of them was delivered after the disconnect.
    QCOMPARE(presences, atEnd);
}

// What the server sent before its own end is read a slice at a time, as
// while the connection was up, and the end is told after the last of it.
void tst_XmppClient::serverEndReadInSlices()
{
    Session s;
    QVERIFY(s.signIn());
    s.client.stream()->setReadSlice(0);
    // Stanzas handled between two turns of the timers.
    QList<int> perTurn{0};
    // A zero-interval timer starts a new counter at each turn of the event loop, and presences
    // handled between two turns add to the last counter.
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { perTurn << 0; });
    turn.start(0);
    int presences = 0;
    int presencesAtError = -1;
    QObject::connect(&s.client, &xmpp::QXmppClient::presenceReceived, [&] {
        ++presences;
        ++perTurn.last();
    });
    QObject::connect(&s.client, &xmpp::QXmppClient::error, [&] { presencesAtError = presences; });
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    const int count = 500;
    s.server.send(presenceBurst(count));
    // The server closes without a stream end, which the client reports as an error.
    s.server.peer->disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(presences, count);
    // The error comes only after all 500 presences were delivered.
    QCOMPARE(presencesAtError, count);
    // No turn handled more than two presences: the data waiting behind the close was still read a
    // slice at a time.
    QVERIFY2(*std::max_element(perTurn.cbegin(), perTurn.cend()) <= 2,
        qPrintable(QString::number(*std::max_element(perTurn.cbegin(), perTurn.cend()))));
}

// A login reply that an earlier connection asked for gives no session: the
// ids are sequential, so a server (or anyone on the path of a stream that is
// not encrypted) can send them blind. With TLS required, a stream without it
// gets no session at all.
void tst_XmppClient::loginStateOfEarlierConnection()
{
    Session s;
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    xmpp::QXmppConfiguration config = s.server.configuration();
    QVERIFY(s.start(config));
    // Features that offer only the non-SASL login.
    const QByteArray nonSasl = "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/>"
                               "</stream:features>";
    s.server.send(QByteArray(ScriptedServer::header) + nonSasl);
    QVERIFY(s.waitFor("jabber:iq:auth"));
    const QByteArray queryId = s.server.lastIqId("jabber:iq:auth").toUtf8();
    int mark = s.server.received.size();
    // The query's result makes the client send its credentials in a set with a new id.
    s.server.send("<iq type='result' id='" + queryId
        + "'><query xmlns='jabber:iq:auth'><username/><password/><resource/></query></iq>");
    QVERIFY(s.waitFor("</iq>", mark));
    const QByteArray authId = s.server.lastIqId("jabber:iq:auth").toUtf8();
    QVERIFY(authId != queryId);
    // The server ends the connection before it answers the login.
    s.server.peer->disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);

    // The second connection requires TLS, which the server never offers.
    config.setStreamSecurityMode(xmpp::QXmppConfiguration::TLSRequired);
    mark = s.server.received.size();
    s.client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    QTRY_COMPARE(s.server.connections, 2);
    QVERIFY(s.waitFor("<stream:stream", mark));
    // Both replayed replies, the set's result and the query's result, are dropped as received
    // before the session.
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppOutgoingClient::handleStanza: dropped a <iq> received before the session started");
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppOutgoingClient::handleStanza: dropped a <iq> received before the session started");
    // The earlier connection's replies come ahead of the features.
    s.server.send(QByteArray(ScriptedServer::header) + "<iq type='result' id='" + authId + "'/>"
        + "<iq type='result' id='" + queryId
        + "'><query xmlns='jabber:iq:auth'><username/><password/><resource/></query></iq>"
        + nonSasl);
    // The client ends the second connection without a session.
    QTRY_COMPARE(disconnected.count(), 2);
    QCOMPARE(connected.count(), 0);
    const QByteArray second = s.server.received.mid(mark);
    // No presence, roster request, password or digest went out on it.
    for (const char *sent : {"<presence", "jabber:iq:roster", "<password", "<digest"})
        QVERIFY2(!second.contains(sent), second.constData());
}

// A non-SASL login that the server answers with not-authorized (401) is a
// refused password, told once; another error is a stream error.
void tst_XmppClient::nonSaslRefused_data()
{
    QTest::addColumn<QByteArray>("condition");
    QTest::addColumn<QString>("wrongAccount");
    // Both rows use code 401, so the condition element decides, not the code.
    QTest::newRow("not-authorized") << QByteArray("not-authorized") << "not-authorized";
    QTest::newRow("conflict") << QByteArray("conflict") << QString();
}

void tst_XmppClient::nonSaslRefused()
{
    QFETCH(QByteArray, condition);
    QFETCH(QString, wrongAccount);
    Session s;
    QSignalSpy wrongSpy(&s.client, &xmpp::QXmppClient::accountOrPwdError);
    QSignalSpy errorSpy(&s.client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.start(s.server.configuration()));
    s.server.send(QByteArray(ScriptedServer::header)
        + "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/>"
          "</stream:features>");
    QVERIFY(s.waitFor("jabber:iq:auth"));
    int mark = s.server.received.size();
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:auth").toUtf8()
        + "'><query xmlns='jabber:iq:auth'><username/><password/><resource/></query></iq>");
    QVERIFY(s.waitFor("</iq>", mark));
    // The error answers the credentials set.
    s.server.send("<iq type='error' id='" + s.server.lastIqId("jabber:iq:auth").toUtf8()
        + "'><error code='401' type='auth'><" + condition
        + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(wrongSpy.count(), wrongAccount.isNull() ? 0 : 1);
    QCOMPARE(errorSpy.count(), wrongAccount.isNull() ? 1 : 0);
    if (!wrongAccount.isNull())
        QCOMPARE(wrongSpy.first().first().toString(), wrongAccount);
    // Both refusals leave xmppStreamError at NotAuthorized.
    QCOMPARE(s.client.xmppStreamError(), QXmppStanza::Error::NotAuthorized);
}

// A message to a contact with two online resources goes to each full JID.
void tst_XmppClient::sendMessageToEachResource()
{
    Session s;
    QVERIFY(s.signIn());
    s.server.send("<presence from='bob@example.org/a'/><presence from='bob@example.org/b'/>");
    // The two presences give bob two resources.
    QTRY_COMPARE(s.client.rosterManager().getResources("bob@example.org").size(), 2);
    const int mark = s.server.received.size();
    s.client.sendMessage("bob@example.org", "hi");
    // One message per resource, each addressed to a full JID.
    QVERIFY(s.waitFor("bob@example.org/b", mark));
    QVERIFY(s.server.received.mid(mark).contains("to=\"bob@example.org/a\""));
    // A contact without known resources gets the bare JID.
    s.client.sendMessage("carol@example.org", "hi");
    QVERIFY(s.waitFor("to=\"carol@example.org\"", mark));

    // A presence from the bare JID names no resource: "dave@example.org/" would
    // be a malformed address.
    s.server.send("<presence from='dave@example.org'/>");
    QTRY_COMPARE(s.client.rosterManager().getResources("dave@example.org").size(), 1);
    s.client.sendMessage("dave@example.org", "hi");
    // The closing quote in the check shows no slash follows the bare JID.
    QVERIFY(s.waitFor("to=\"dave@example.org", mark));
    QVERIFY(s.server.received.mid(mark).contains("to=\"dave@example.org\""));
}

// The roster is fetched on connection; pushes from the user's own server change
// it and are acknowledged, pushes from anyone else are ignored.
void tst_XmppClient::rosterFetchAndPushes()
{
    Session s;
    xmpp::QXmppRosterManager &roster = s.client.rosterManager();
    QSignalSpy received(&roster, &xmpp::QXmppRosterManager::rosterReceived);
    QSignalSpy changed(&roster, &xmpp::QXmppRosterManager::rosterChanged);
    QVERIFY(s.signIn());
    QVERIFY(s.waitFor("jabber:iq:roster"));
    QVERIFY(!roster.isRosterReceived());
    // Only the user's own server answers the roster request.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("roster result from mallory"));
    // A result from another user is ignored. The message behind it marks the point by which the
    // result was handled.
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:roster").toUtf8()
        + "' from='mallory@evil.example/x'><query xmlns='jabber:iq:roster'>"
          "<item jid='mallory@evil.example'/></query></iq><message id='before'/>");
    QTRY_VERIFY(s.logged(QXmppLogger::ReceivedMessage).join(' ').contains("before"));
    QVERIFY(!roster.isRosterReceived());
    // The user's own full JID is accepted as the sender of the server's reply.
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:roster").toUtf8()
        + "' from='alice@example.org/Velto'><query xmlns='jabber:iq:roster'>"
          "<item jid='bob@example.org' name='Bob' "
          "subscription='both'><group>Friends</group></item>"
          "<item jid='carol@example.org' subscription='to'/></query></iq>");
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(roster.isRosterReceived());
    // Entries come out sorted by bare JID, with their groups.
    QCOMPARE(roster.getRosterBareJids(), QStringList({"bob@example.org", "carol@example.org"}));
    QCOMPARE(roster.getRosterEntry("bob@example.org").groups(), QSet<QString>{"Friends"});
    // An unknown JID gives an entry with an empty bare JID.
    QVERIFY(roster.getRosterEntry("nobody@example.org").bareJid().isEmpty());

    // A push without from comes from the user's own server: carol is removed and dave added, two
    // changes, and the push is acknowledged.
    s.server.send("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
                  "<item jid='carol@example.org' subscription='remove'/>"
                  "<item jid='dave@example.org' name='Dave' subscription='none'/></query></iq>");
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(s.server.iqWithId("push1").attribute("type"), QString("result"));
    QCOMPARE(roster.getRosterBareJids(), QStringList({"bob@example.org", "dave@example.org"}));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("roster push from mallory"));
    // A push from another user changes nothing and is not counted.
    s.server.send("<iq type='set' id='push2' from='mallory@evil.example/x'><query "
                  "xmlns='jabber:iq:roster'><item jid='mallory@evil.example'/></query></iq>"
                  "<message id='after'/>");
    QTRY_VERIFY(s.logged(QXmppLogger::ReceivedMessage).join(' ').contains("after"));
    QCOMPARE(changed.count(), 2);
    QVERIFY(roster.getRosterEntry("mallory@evil.example").bareJid().isEmpty());

    // Request ids are easy to guess: a result after the roster has arrived
    // replaces nothing.
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:roster").toUtf8()
        + "'><query xmlns='jabber:iq:roster'><item jid='mallory@evil.example'/></query></iq>"
          "<message id='after2'/>");
    // The repeated result is handled before after2, and the roster stays as it was.
    QTRY_VERIFY(s.logged(QXmppLogger::ReceivedMessage).join(' ').contains("after2"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(roster.getRosterBareJids(), QStringList({"bob@example.org", "dave@example.org"}));

    QXmppRosterIq::Item local;
    local.setBareJid("erin@example.org");
    // A locally inserted entry joins the roster at once.
    roster.insertRosterEntry(local);
    QVERIFY(roster.getRosterBareJids().contains("erin@example.org"));
}

void tst_XmppClient::rosterReadAsDom_data()
{
    // items go inside a roster result. ok says whether readItems accepts them.
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<bool>("ok");
    // Every subscription value, an ask, no subscription and an unknown one.
    QTest::newRow("every subscription, ask, no subscription")
        << QByteArray("<item jid='a@x' subscription='none' ask='subscribe'/>"
                      "<item jid='b@x' subscription='from'/><item jid='c@x' subscription='to'/>"
                      "<item jid='d@x' subscription='both'/><item jid='e@x' subscription='remove'/>"
                      "<item jid='f@x'/><item jid='g@x' subscription='bogus'/>")
        << true;
    // References in a name, an empty group, mixed content with CDATA, a repeated group, a repeated
    // JID and an item without jid.
    QTest::newRow("names, groups and text in them")
        << QByteArray("<item jid='a@x' name='A &amp; &#x674e;'><group>Work</group>"
                      "<group/><group>Zoo<b>x</b><![CDATA[<y>]]></group><group>Work</group></item>"
                      "<item jid='a@x' name='second of the same'/>"
                      "<item name='no jid'><other><group>not one</group></other></item>")
        << true;
    // approved as true, 1 and false, a MIX channel in its namespace next to one without, and a
    // child that is not an item.
    QTest::newRow("approved, mix channel, foreign children") << QByteArray(
        "<item jid='a@x' approved='true'/><item jid='b@x' approved='1'/>"
        "<item jid='c@x' approved='false'/><item jid='m@x'>"
        "<channel xmlns='urn:xmpp:mix:roster:0' participant-id='p1'/>"
        "<channel participant-id='not mix'/></item><note/>") << true;
    // Only the first <channel> counts, whether or not it is the MIX one.
    QTest::newRow("the first channel decides")
        << QByteArray("<item jid='a@x'><channel participant-id='foreign first'/>"
                      "<channel xmlns='urn:xmpp:mix:roster:0' participant-id='p1'/></item>"
                      "<item jid='b@x'><channel xmlns='urn:xmpp:mix:roster:0' participant-id='p1'/>"
                      "<channel xmlns='urn:xmpp:mix:roster:0' participant-id='p2'/></item>")
        << true;
    QTest::newRow("empty") << QByteArray() << true;
    // An unclosed group makes the whole roster not well-formed.
    QTest::newRow("not well-formed") << QByteArray("<item jid='a@x'><group>G</item>") << false;
}

// Roster IQs are read from their bytes on a parse thread: each entry comes
// out as QXmpp's own parse of the same IQ as a DOM reads it.
void tst_XmppClient::rosterReadAsDom()
{
    QFETCH(QByteArray, items);
    QFETCH(bool, ok);
    const QByteArray xml = "<iq type='result' id='r1'><query xmlns='jabber:iq:roster' ver='1'>"
        + items + "</query></iq>";
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^QXmppRosterManager::readItems: dropped a roster that is not "
                               "well-formed"));
    QList<QXmppRosterIq::Item> read;
    // The cancel flag is never set, so the reader always runs to the end.
    const std::atomic<bool> never{false};
    QCOMPARE(xmpp::QXmppRosterManager::readItems(xml, never, &read), ok);
    // A refused roster leaves no partial list behind.
    if (!ok) {
        QVERIFY(read.isEmpty());
        return;
    }
    QXmppRosterIq dom;
    // QXmpp's DOM parse of the same bytes is the reference for each field.
    dom.parse(parseElement(xml));
    const QList<QXmppRosterIq::Item> expected = dom.items();
    QCOMPARE(read.size(), expected.size());
    for (int i = 0; i < read.size(); ++i) {
        QCOMPARE(read.at(i).bareJid(), expected.at(i).bareJid());
        QCOMPARE(read.at(i).name(), expected.at(i).name());
        QCOMPARE(read.at(i).subscriptionType(), expected.at(i).subscriptionType());
        QCOMPARE(read.at(i).subscriptionStatus(), expected.at(i).subscriptionStatus());
        QCOMPARE(read.at(i).isApproved(), expected.at(i).isApproved());
        QCOMPARE(read.at(i).groups(), expected.at(i).groups());
        QCOMPARE(read.at(i).isMixChannel(), expected.at(i).isMixChannel());
        QCOMPARE(read.at(i).mixParticipantId(), expected.at(i).mixParticipantId());
    }
}

// A large roster result is read off the main thread; pushes that arrive
// while it is read apply on top of it, in their order, after rosterReceived.
void tst_XmppClient::rosterResultWithPushes()
{
    Session s;
    xmpp::QXmppRosterManager &roster = s.client.rosterManager();
    QStringList order;
    connect(&roster, &xmpp::QXmppRosterManager::rosterReceived, this,
        [&order] { order << "received"; });
    connect(&roster, &xmpp::QXmppRosterManager::rosterChanged, this,
        [&order](const QString &jid) { order << jid; });
    QVERIFY(s.signIn());
    QVERIFY(s.waitFor("jabber:iq:roster"));
    // 5000 entries make a large result.
    const int entries = 5000;
    QByteArray result = "<iq type='result' id='" + s.server.lastIqId("jabber:iq:roster").toUtf8()
        + "'><query xmlns='jabber:iq:roster'>";
    QStringList expected;
    for (int i = 0; i < entries; ++i) {
        const QByteArray jid = "u" + QByteArray::number(i) + "@example.org";
        result += "<item jid='" + jid + "' subscription='both'><group>G</group></item>";
        expected << QString::fromLatin1(jid);
    }
    result += "</query></iq>";
    // In the same write: the stream hands both on before the parse thread's
    // result can come back.
    s.server.send(result
        + "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
          "<item jid='u7@example.org' subscription='remove'/>"
          "<item jid='new@example.org' name='New' subscription='to'/></query></iq>"
          "<iq type='set' id='push2'><query xmlns='jabber:iq:roster'>"
          "<item jid='new@example.org' name='Renamed' subscription='both'/></query></iq>");
    // rosterReceived comes before either push is applied, and the pushes follow in their order,
    // one change per item.
    QTRY_VERIFY(roster.isRosterReceived());
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(
        order, (QStringList{"received", "u7@example.org", "new@example.org", "new@example.org"}));
    // The expected list is all entries but u7, plus new, sorted as the manager returns them.
    expected.removeAll("u7@example.org");
    expected << "new@example.org";
    expected.sort();
    QCOMPARE(roster.getRosterBareJids(), expected);
    // The second push's name wins.
    QCOMPARE(roster.getRosterEntry("new@example.org").name(), QString("Renamed"));
    QCOMPARE(roster.getRosterEntry("u8@example.org").groups(), QSet<QString>{"G"});
    // Both pushes are acknowledged with results.
    for (const char *push : {"push1", "push2"})
        QCOMPARE(s.server.iqWithId(push).attribute("type"), QString("result"));
}

// A roster result still being read when its connection ends never takes
// the next connection's result with it: many ends and new starts, each
// with a result read in between, and every later result comes out.
void tst_XmppClient::rosterAcrossReconnections()
{
    // No server here: connected and disconnected are emitted by hand and results are fed to the
    // manager directly.
    xmpp::QXmppClient client;
    // The requests are not sent (no connection) but logged, with their ids.
    QString lastSent;
    QObject::connect(&client, &QXmppLoggable::logMessage,
        [&](QXmppLogger::MessageType type, const QString &text) {
            if (type == QXmppLogger::SentMessage)
                lastSent = text;
        });
    // Builds a result for the last roster request logged, taking its id from the sent text.
    const auto result = [&](const QByteArray &items) {
        static const QRegularExpression id(QStringLiteral("id=\"([^\"]+)\""));
        return parseElement("<iq xmlns='jabber:client' type='result' id='"
            + id.match(lastSent).captured(1).toUtf8() + "'><query xmlns='jabber:iq:roster'>" + items
            + "</query></iq>");
    };
    // 500 items make a large result.
    QByteArray large;
    for (int i = 0; i < 500; ++i)
        large += "<item jid='u" + QByteArray::number(i) + "@example.org'/>";
    xmpp::QXmppRosterManager &roster = client.rosterManager();
    QSignalSpy received(&roster, &xmpp::QXmppRosterManager::rosterReceived);
    QSignalSpy failed(&roster, &xmpp::QXmppRosterManager::rosterRequestFailed);
    const int cycles = 300;
    // Each cycle feeds a large result, ends the connection, starts a new one and feeds a one-item
    // result, and only the latter may come out.
    for (int i = 0; i < cycles; ++i) {
        emit client.connected();
        QVERIFY(roster.handleStanza(result(large)));
        emit client.disconnected();
        emit client.connected();
        QVERIFY(roster.handleStanza(result("<item jid='last@example.org'/>")));
        // Waits until this cycle's result has been received or has failed.
        QVERIFY2(veltotest::waitUntil([&] { return received.count() + failed.count() > i; }),
            qPrintable(QStringLiteral("lost at cycle %1").arg(i)));
        QCOMPARE(roster.getRosterBareJids(), QStringList{"last@example.org"});
        emit client.disconnected();
    }
    // Each cycle was received once and none failed, so no large result was ever announced.
    QCOMPARE(received.count(), cycles);
    QCOMPARE(failed.count(), 0);
}

// A push the server sent just before its end is read after the socket
// closed: it cannot be answered, and is applied all the same.
void tst_XmppClient::rosterPushAtServerEnd()
{
    Session s;
    QVERIFY(s.signIn());
    QSignalSpy changed(&s.client.rosterManager(), &xmpp::QXmppRosterManager::rosterChanged);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    // The push can no longer be answered, and the warning says so with its id.
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppRosterManager::handlePush: the connection ended before the roster push p1 could be "
        "answered");
    // Read a stanza at a time, the push comes after the socket's end.
    s.client.stream()->setReadSlice(0);
    // Fifty presences ahead of the push keep it unread until the close.
    s.server.send(presenceBurst(50)
        + "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
          "<item jid='bob@example.org' subscription='both'/></query></iq>");
    s.server.peer->disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    // It is applied all the same.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.client.rosterManager().getRosterEntry("bob@example.org").bareJid(),
        QString("bob@example.org"));
}

void tst_XmppClient::rosterBeyondBound_data()
{
    QTest::addColumn<bool>("push");
    QTest::newRow("result") << false;
    QTest::newRow("push") << true;
}

// A roster IQ with more items and groups than any company has is dropped with
// a warning, before its entries are made: a result counts as a refused
// request, a push changes nothing and is not acknowledged.
void tst_XmppClient::rosterBeyondBound()
{
    QFETCH(bool, push);
    Session s;
    xmpp::QXmppRosterManager &roster = s.client.rosterManager();
    QSignalSpy received(&roster, &xmpp::QXmppRosterManager::rosterReceived);
    QSignalSpy failed(&roster, &xmpp::QXmppRosterManager::rosterRequestFailed);
    QSignalSpy changed(&roster, &xmpp::QXmppRosterManager::rosterChanged);
    QVERIFY(s.signIn());
    QVERIFY(s.waitFor("jabber:iq:roster"));
    const QByteArray requestId = s.server.lastIqId("jabber:iq:roster").toUtf8();
    QByteArray groups;
    // Each <group>g</group> is 16 bytes: 7 + 1 + 8.
    groups.reserve(xmpp::QXmppRosterManager::MaxRosterElements * 16);
    // One item and its groups: one element beyond the bound.
    for (int i = 0; i < xmpp::QXmppRosterManager::MaxRosterElements; ++i)
        groups += "<group>g</group>";
    // MaxRosterElements groups plus the item itself is one element past the bound.
    const QByteArray query =
        "<query xmlns='jabber:iq:roster'><item jid='big@example.org'>" + groups + "</item></query>";
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^QXmppRosterManager::readItems: dropped a roster of more than"));
    if (push) {
        // The answer to a request after it says the push has been handled.
        s.server.send("<iq type='set' id='big'>" + query
            + "</iq><iq type='get' id='after'><query xmlns='urn:example:none'/></iq>");
        // The get behind the push is answered, so the push was handled first.
        QTRY_VERIFY(!s.server.iqWithId("after").isNull());
        // No reply went out with the push's id.
        QVERIFY(!s.server.received.contains("id=\"big\""));
        QCOMPARE(changed.count(), 0);
        QVERIFY(roster.getRosterBareJids().isEmpty());
        return;
    }
    // A refused result is logged a second time when the parse comes back, and counts as a failed
    // request.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^QXmppRosterManager::_q_rosterParsed: the roster result was dropped"));
    s.server.send("<iq type='result' id='" + requestId + "'>" + query + "</iq>");
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(received.count(), 0);
    QVERIFY(!roster.isRosterReceived());
    QVERIFY(roster.getRosterBareJids().isEmpty());
}

void tst_XmppClient::tlsNegotiation_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("tls");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("warning");
    // sent is what the client must send next, and warning is the log line expected on giving up.
    const QByteArray offered = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    const QByteArray required = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
                                "</starttls>";
    const int enabled = xmpp::QXmppConfiguration::TLSEnabled;
    const int disabled = xmpp::QXmppConfiguration::TLSDisabled;
    const int mandatory = xmpp::QXmppConfiguration::TLSRequired;
    QTest::newRow("offered, enabled") << enabled << offered << offered << QString();
    // The client asks for TLS whether the server requires it or only offers it.
    QTest::newRow("required by the server") << enabled << required << offered << QString();
    // With TLS disabled here, the client goes on to the PLAIN auth despite the offer.
    QTest::newRow("offered, disabled here")
        << disabled << offered << QByteArray("<auth") << QString();
    QTest::newRow("required here, server has none")
        << mandatory << QByteArray() << QByteArray()
        << "Disconnecting as TLS is required, but not supported by the server";
}

// Whether the client asks for TLS, goes on without it, or gives up.
void tst_XmppClient::tlsNegotiation()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, tls);
    QFETCH(QByteArray, sent);
    QFETCH(QString, warning);
    Session s;
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    xmpp::QXmppConfiguration config = s.server.configuration();
    config.setStreamSecurityMode(xmpp::QXmppConfiguration::StreamSecurityMode(mode));
    QVERIFY(s.start(config));
    const int mark = s.server.received.size();
    s.server.send(QByteArray(ScriptedServer::header) + "<stream:features>" + tls
        + "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN"
          "</mechanism></mechanisms></stream:features>");
    if (warning.isEmpty()) {
        QVERIFY(s.waitFor(sent, mark));
        // Once STARTTLS is asked for, no auth goes out in the clear.
        if (sent.startsWith("<starttls"))
            QVERIFY(!s.server.received.contains("<auth"));
    } else {
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(s.logged(QXmppLogger::WarningMessage).contains(warning));
        // A give-up disconnects before any auth.
        QVERIFY(!s.server.received.contains("<auth"));
    }
}

void tst_XmppClient::nonSaslLogin_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<QByteArray>("sent");
    const int digest = xmpp::QXmppConfiguration::NonSASLDigest;
    const int plain = xmpp::QXmppConfiguration::NonSASLPlain;
    // SHA-1 of the stream id "c2s1" followed by the password "secret".
    const QByteArray hash =
        QCryptographicHash::hash("c2s1secret", QCryptographicHash::Sha1).toHex();
    // Digest preferred and offered: the digest of stream id and password is sent.
    QTest::newRow("both offered, digest preferred")
        << QByteArray("<digest/><password/>") << digest << "<digest>" + hash + "</digest>";
    QTest::newRow("both offered, plain preferred")
        << QByteArray("<digest/><password/>") << plain << QByteArray("<password>secret</password>");
    // Digest preferred but only plain offered: the password goes out as plain text.
    QTest::newRow("only plain") << QByteArray("<password/>") << digest
                                << QByteArray("<password>secret</password>");
    // With neither offered, the login ends with a warning.
    QTest::newRow("neither") << QByteArray() << digest << QByteArray();
}

// The older login (XEP-0078): the query's answer decides between digest and
// plain text; the set request's result makes the stream connected.
void tst_XmppClient::nonSaslLogin()
{
    QFETCH(QByteArray, fields);
    QFETCH(int, mechanism);
    QFETCH(QByteArray, sent);
    Session s;
    QSignalSpy connected(&s.client, &xmpp::QXmppClient::connected);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    xmpp::QXmppConfiguration config = s.server.configuration();
    config.setNonSASLAuthMechanism(xmpp::QXmppConfiguration::NonSASLAuthMechanism(mechanism));
    QVERIFY(s.start(config));
    s.server.send(QByteArray(ScriptedServer::header)
        + "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/>"
          "</stream:features>");
    QVERIFY(s.waitFor("jabber:iq:auth"));
    // The query already names the user.
    QVERIFY(s.server.received.contains("<username>alice</username>"));
    const int mark = s.server.received.size();
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:auth").toUtf8()
        + "'><query xmlns='jabber:iq:auth'><username/>" + fields + "<resource/></query></iq>");
    if (sent.isEmpty()) {
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(s.logged(QXmppLogger::WarningMessage)
                    .contains("No supported Non-SASL Authentication mechanism available"));
        return;
    }
    QVERIFY(s.waitFor("</iq>", mark));
    const QByteArray request = s.server.received.mid(mark);
    QVERIFY2(request.contains(sent), request);
    QVERIFY(request.contains("<resource>Velto</resource>"));
    // The password stays out of the sent-message log.
    QVERIFY(!s.logged(QXmppLogger::SentMessage).join(' ').contains("secret"));
    s.server.send("<iq type='result' id='" + s.server.lastIqId("jabber:iq:auth").toUtf8() + "'/>");
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(s.logged(QXmppLogger::DebugMessage).contains("Authenticated (Non-SASL)"));
}

// X-FACEBOOK-PLATFORM answers its challenge from the configured token and
// application id; a challenge during a PLAIN login ends the connection.
void tst_XmppClient::otherChallenges()
{
    // The first pass logs in with the token. The second configures and offers PLAIN and then sends
    // it a challenge.
    for (const char *offered : {"X-FACEBOOK-PLATFORM", "PLAIN"}) {
        Session s;
        QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
        xmpp::QXmppConfiguration config = s.server.configuration();
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLXFacebookPlatform);
        config.setFacebookAccessToken("tok en");
        config.setFacebookAppId("app1");
        if (QByteArray(offered) == "PLAIN")
            config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        QVERIFY(s.start(config));
        s.server.send(QByteArray(ScriptedServer::header)
            + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
              "<mechanism>"
            + offered + "</mechanism></mechanisms></stream:features>");
        QVERIFY(s.waitFor("<auth"));
        const int mark = s.server.received.size();
        // The challenge is base64 of a URL query with method and nonce.
        s.server.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
            + QByteArray("method=auth.xmpp_login&nonce=N1").toBase64() + "</challenge>");
        if (QByteArray(offered) == "PLAIN") {
            QTRY_COMPARE(disconnected.count(), 1);
            QVERIFY(s.logged(QXmppLogger::WarningMessage).contains("Unexpected SASL challenge"));
            continue;
        }
        QVERIFY(s.waitFor("</response>", mark));
        const QByteArray sent = s.server.received.mid(mark);
        const int start = sent.indexOf('>') + 1;
        // The response is a base64 URL query. access_token is percent-encoded, so the space comes
        // back only when fully decoded.
        const QUrlQuery answer(QString::fromUtf8(
            QByteArray::fromBase64(sent.mid(start, sent.indexOf("</response>") - start))));
        QCOMPARE(answer.queryItemValue("access_token", QUrl::FullyDecoded), QString("tok en"));
        QCOMPARE(answer.queryItemValue("api_key"), QString("app1"));
        QCOMPARE(answer.queryItemValue("method"), QString("auth.xmpp_login"));
        QCOMPARE(answer.queryItemValue("nonce"), QString("N1"));
        // method and nonce are echoed back, api_key is the application id and v is 1.0.
        QCOMPARE(answer.queryItemValue("v"), QString("1.0"));
    }
}

// The logger can be swapped (announced once), and the state follows the
// socket and the session.
void tst_XmppClient::loggerAndStates()
{
    Session s;
    // A new client uses the process-wide logger.
    QCOMPARE(s.client.logger(), QXmppLogger::getLogger());
    QSignalSpy loggerChanged(&s.client, &xmpp::QXmppClient::loggerChanged);
    QXmppLogger logger;
    logger.setLoggingType(QXmppLogger::SignalLogging);
    QSignalSpy logged(&logger, &QXmppLogger::message);
    s.client.setLogger(&logger);
    // Setting the same logger again is not announced.
    s.client.setLogger(&logger);
    QCOMPARE(loggerChanged.count(), 1);

    QSignalSpy states(&s.client, &xmpp::QXmppClient::stateChanged);
    QCOMPARE(s.client.state(), xmpp::QXmppClient::DisconnectedState);
    QVERIFY(s.signIn());
    QVERIFY(logged.count() > 0);
    QList<xmpp::QXmppClient::State> seen;
    for (const auto &args : qAsConst(states))
        seen << args.first().value<xmpp::QXmppClient::State>();
    // The state passes through ConnectingState and ends at ConnectedState.
    QVERIFY(seen.contains(xmpp::QXmppClient::ConnectingState));
    QCOMPARE(
        states.last().first().value<xmpp::QXmppClient::State>(), xmpp::QXmppClient::ConnectedState);
    s.client.disconnectFromServer();
    QTRY_COMPARE(states.last().first().value<xmpp::QXmppClient::State>(),
        xmpp::QXmppClient::DisconnectedState);
    // Clearing the logger counts as a change.
    s.client.setLogger(nullptr);
    QCOMPARE(loggerChanged.count(), 2);
}

void tst_XmppClient::receivedLogOnlyWhenRecorded_data()
{
    QTest::addColumn<int>("loggingType");
    QTest::addColumn<int>("messageTypes");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<bool>("logged");
    const int any = QXmppLogger::AnyMessage;
    // Every message type but received ones.
    const int notReceived = QXmppLogger::AnyMessage & ~QXmppLogger::ReceivedMessage;
    QTest::newRow("logger off") << int(QXmppLogger::NoLogging) << any << false << false;
    QTest::newRow("logger on") << int(QXmppLogger::SignalLogging) << any << false << true;
    QTest::newRow("logger on, received left out")
        << int(QXmppLogger::FileLogging) << notReceived << false << false;
    QTest::newRow("logger off, someone listening")
        << int(QXmppLogger::NoLogging) << any << true << true;
    // -1 means no logger at all.
    QTest::newRow("no logger") << -1 << any << false << false;
}

// A received stanza is turned into log text only when the log would record
// it: the process-wide logger is off by default.
void tst_XmppClient::receivedLogOnlyWhenRecorded()
{
    QFETCH(int, loggingType);
    QFETCH(int, messageTypes);
    QFETCH(bool, listener);
    xmpp::QXmppClient client;
    // A new client does not turn received stanzas into log text.
    QCOMPARE(client.stream()->logsReceived(), false);
    QXmppLogger logger;
    // The log file goes in the temporary directory, for the row with FileLogging.
    logger.setLogFilePath(QDir::temp().filePath("xmpp.log"));
    // qMax maps the -1 row to NoLogging for the setter.
    logger.setLoggingType(QXmppLogger::LoggingType(qMax(loggingType, 0)));
    logger.setMessageTypes(QXmppLogger::MessageTypes(messageTypes));
    client.setLogger(loggingType < 0 ? nullptr : &logger);
    // A connection to logMessage alone turns the received log on, even with logging off.
    if (listener)
        connect(&client, &QXmppLoggable::logMessage, this, [] {});
    QTEST(client.stream()->logsReceived(), "logged");
}

// An extension that registers a namespace gets its IQs as the bytes they
// came in, with the envelope read, and never as a DOM; IQs of other
// namespaces still come as DOM elements, and an IQ from anyone but the user's
// own server is refused by the sender rule and answered as an unknown one.
void tst_XmppClient::rawRoute()
{
    Session s;
    auto *taker = new RawTaker;
    s.client.addExtension(taker);
    QSignalSpy iqs(&s.client, &xmpp::QXmppClient::iqReceived);
    QVERIFY(s.signIn());
    // The stream's raw namespaces combine the extension's with the roster manager's.
    QCOMPARE(s.client.stream()->rawIqNamespaces(),
        (QSet<QString>{"urn:example:bulk", "jabber:iq:roster"}));

    QByteArray big = "<iq type='result' id='chart1' to='alice@example.org/Velto'>"
                     "<query xmlns='urn:example:bulk'>";
    // 20000 workers with non-ASCII names make a large IQ.
    for (int i = 0; i < 20000; ++i)
        big += "<worker workerid='" + QByteArray::number(i) + "' name='"
            + QString::fromUtf8("张伟").toUtf8() + "'/>";
    big += "</query></iq>";
    // An IQ of another namespace follows in the same write.
    s.server.send(big + "<iq type='result' id='other1'><query xmlns='urn:example:other'/></iq>");
    QTRY_COMPARE(taker->raw.size(), 1);
    const xmpp::RawIq iq = taker->raw.first();
    // The raw bytes are exactly those sent. The envelope is read into type, id, to and payload
    // namespace, and from stays empty since none was given.
    QCOMPARE(iq.xml, big);
    QCOMPARE(iq.type, QString("result"));
    QCOMPARE(iq.id, QString("chart1"));
    QCOMPARE(iq.from, QString());
    QCOMPARE(iq.to, QString("alice@example.org/Velto"));
    QCOMPARE(iq.payloadNamespace, QString("urn:example:bulk"));
    // The bytes parse on their own, all 20000 workers included.
    QXmlStreamReader reader(iq.xml);
    int workers = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == "worker")
            ++workers;
    }
    QVERIFY(!reader.hasError());
    QCOMPARE(workers, 20000);
    QTRY_VERIFY(taker->domNamespaces.contains("urn:example:other"));
    QVERIFY(!taker->domNamespaces.contains("urn:example:bulk"));
    // Only other1 reached iqReceived, since the extension claimed chart1.
    QCOMPARE(iqs.count(), 1);

    // A forger's result is refused; its request is answered as unknown.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("handleStanza: ignored a <iq xmlns=\"urn:example:bulk\"> from "
                           "mallory@evil.example/x"));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("handleStanza: ignored a <iq xmlns=\"urn:example:bulk\"> from "
                           "mallory@evil.example/x"));
    const int mark = s.server.received.size();
    // A result and a get from another user, then a set from the user's own domain.
    s.server.send("<iq type='result' id='forged1' from='mallory@evil.example/x'>"
                  "<query xmlns='urn:example:bulk'/></iq>"
                  "<iq type='get' id='forged2' from='mallory@evil.example/x'>"
                  "<query xmlns='urn:example:bulk'/></iq>"
                  "<iq type='set' id='untaken' from='example.org'>"
                  "<query xmlns='urn:example:bulk'/></iq>");
    QVERIFY(s.waitFor("untaken", mark));
    // Only the set from example.org reached the extension.
    QCOMPARE(taker->raw.size(), 2);
    QCOMPARE(taker->raw.last().id, QString("untaken"));
    const QByteArray sent = s.server.received.mid(mark);
    // The get from another user is answered as unknown. That user's result is not answered, but it
    // reaches iqReceived.
    QVERIFY2(sent.contains("id=\"forged2\""), sent);
    QVERIFY(sent.contains("feature-not-implemented"));
    QVERIFY(!sent.contains("forged1"));
    QCOMPARE(iqs.count(), 2);
    QCOMPARE(iqs.last().first().value<QXmppIq>().id(), QString("forged1"));
}

// The size cap holds on the raw route too: a raw IQ beyond it ends the
// stream. One nested past the depth cap is one sender's: followed to its end
// on its bytes, dropped with a warning, and the stream goes on. (No DOM is
// built for either, so their nodes are not counted.)
void tst_XmppClient::rawRouteCaps_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("endsStream");
    // 200 KiB against the 100 KiB cap set below.
    QTest::newRow("past the size cap") << QByteArray(200 * 1024, 'x') << true;
    // MaxStanzaDepth levels of <a> inside <iq><query> put the innermost element past the depth
    // cap, and the closing tags complete the IQ.
    QTest::newRow("nested past the depth cap")
        << QByteArray("<a>").repeated(xmpp::QXmppStream::MaxStanzaDepth)
            + QByteArray("</a>").repeated(xmpp::QXmppStream::MaxStanzaDepth) + "</query></iq>"
        << false;
}

void tst_XmppClient::rawRouteCaps()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, endsStream);
    Session s;
    auto *taker = new RawTaker;
    s.client.addExtension(taker);
    QSignalSpy disconnected(&s.client, &xmpp::QXmppClient::disconnected);
    QVERIFY(s.signIn());
    // The caps are lowered after sign-in, to 100 KiB and 10 nodes.
    s.client.stream()->setMaxStanzaSize(100 * 1024);
    s.client.stream()->setMaxStanzaNodes(10);
    // Within every cap but the node cap: arrives.
    s.server.send("<iq type='result' id='many'><query xmlns='urn:example:bulk'>"
        + QByteArray("<a/>").repeated(100) + "</query></iq>");
    QTRY_COMPARE(taker->raw.size(), 1);
    if (endsStream) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("policy-violation"));
        // The IQ never closes, so the size cap trips on the bytes alone.
        s.server.send("<iq type='result' id='big'><query xmlns='urn:example:bulk'>" + payload);
        QTRY_COMPARE(disconnected.count(), 1);
        // The stream is ended with policy-violation, and the oversized IQ never reached the
        // extension.
        QTRY_VERIFY(s.server.received.contains("<policy-violation"));
        QCOMPARE(taker->raw.size(), 1);
        return;
    }
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("dropped a <iq> from .*nested deeper than"));
    // The deep IQ is followed by a normal one in the same write.
    s.server.send("<iq type='result' id='deep'><query xmlns='urn:example:bulk'>" + payload
        + "<iq type='result' id='after'><query xmlns='urn:example:bulk'/></iq>");
    QTRY_COMPARE(taker->raw.size(), 2);
    // Only after arrives, and the stream goes on.
    QCOMPARE(taker->raw.last().id, QString("after"));
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(!s.server.received.contains("<policy-violation"));
}

QTEST_GUILESS_MAIN(tst_XmppClient)
#include "tst_xmppclient.moc"
