/*
 * Exercises the XMPP client's login against one fake server process that initTestCase starts from
 * a JSON script listing the domain, a valid account, per-user SASL failures and a canned reply for
 * jabber:iq:register queries. Tests reach that shared server through configuration() and call
 * clearReceived first, so checks on received data see only their own traffic. Outcomes are read
 * from QSignalSpy on client signals, from log messages and from the server's received record. The
 * unasked-failure rows instead drive a Session whose scripted server writes raw bytes on demand.
 */
#include "fakeserverprocess.h"
#include "scriptedserver.h"
#include "session/bindmanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSslSocket>
#include <QXmppIq.h>
#include <QtTest>

// Login against the fake company server, whose TLS and SASL come from another
// implementation: STARTTLS with its certificate, PLAIN and DIGEST-MD5, and the
// company's login failures in the forms its server writes them.
class tst_XmppCompanyLogin : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase and parented to the test object; other tests read its port, domain,
    // certificates and received data, so initTestCase must run first.
    FakeServerProcess *m_server = nullptr;

    // Baseline setup for the shared server: loopback host, the server's own port, domain and CA
    // certificates, and PLAIN as the default; tests then override the mechanism, security mode or
    // CA list.
    xmpp::QXmppConfiguration configuration(const QString &user, const QString &password) const
    {
        xmpp::QXmppConfiguration config;
        config.setHost(QStringLiteral("127.0.0.1"));
        config.setPort(m_server->port());
        config.setDomain(m_server->domain());
        config.setUser(user);
        config.setPassword(password);
        config.setResource(QStringLiteral("Velto"));
        config.setCaCertificates(m_server->caCertificates());
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        return config;
    }

private slots:
    void initTestCase();
    void login_data();
    void login();
    void companyFailures_data();
    void companyFailures();
    void failureAnswersOwnAuthOnly_data();
    void failureAnswersOwnAuthOnly();
    void untrustedCertificate();
};

void tst_XmppCompanyLogin::initTestCase()
{
    // Registration lets QSignalSpy record the Error argument and lets untrustedCertificate read it
    // back with value<Error>().
    qRegisterMetaType<xmpp::QXmppClient::Error>();
    m_server = new FakeServerProcess(this);
    // Each saslFailures entry rejects one user in a different company form: carol with -305 and a
    // company name, dave with -301, erin with a raw failure whose errorCode has no value, frank
    // with -305 and notAuthorized false. Only alice logs in, with a password full of XML-special
    // characters.
    const QJsonObject script{
        {"domain", "corp.test"},
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "s3cret&<'\""}}}},
        {"saslFailures",
            QJsonArray{
                QJsonObject{{"user", "carol"}, {"errorCode", "-305"}, {"companyName", "示例公司"}},
                QJsonObject{{"user", "dave"}, {"errorCode", "-301"}},
                QJsonObject{{"user", "erin"},
                    {"failure",
                        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                        "<not-authorized/><errorCode/></failure>"}},
                QJsonObject{{"user", "frank"}, {"errorCode", "-305"}, {"notAuthorized", false}},
            }},
        {"replies",
            QJsonArray{QJsonObject{
                {"namespace", "jabber:iq:register"}, {"reply", "<iq type='result'/>"}}}},
    };
    QVERIFY(m_server->start(script));
}

void tst_XmppCompanyLogin::login_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::newRow("PLAIN") << int(xmpp::QXmppConfiguration::SASLPlain);
    QTest::newRow("DIGEST-MD5") << int(xmpp::QXmppConfiguration::SASLDigestMD5);
}

// STARTTLS with the server's certificate, then login, bind and session; the
// password travels only inside TLS and appears in no log line.
void tst_XmppCompanyLogin::login()
{
    QFETCH(int, mechanism);
    m_server->clearReceived();
    xmpp::QXmppClient client;
    QStringList log;
    connect(&client, &QXmppLoggable::logMessage,
        [&log](QXmppLogger::MessageType, const QString &text) { log << text; });
    xmpp::QXmppConfiguration config = configuration("alice", "s3cret&<'\"");
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLAuthMechanism(mechanism));
    client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    QTRY_VERIFY(client.isConnected());
    // An encrypted socket shows STARTTLS completed with the certificate from the CA list before
    // authentication.
    QVERIFY(client.stream()->socket()->isEncrypted());
    QCOMPARE(client.configuration().jid(), QString("alice@corp.test/Velto"));
    // A presence stanza at the server shows the login went through bind and session to the initial
    // presence.
    QTRY_VERIFY(!m_server->receivedContaining("<presence").isEmpty());

    const QString all = log.join('\n');
    QVERIFY(!all.contains("s3cret"));
    // The PLAIN credential is NUL, user, NUL, password; the explicit length 17 (1+5+1+6+4) keeps
    // the embedded NULs, at which a C-string constructor would stop.
    QVERIFY(!all.contains(QByteArray("\0alice\0s3cret&<'\"", 17).toBase64()));
    // The stanza must still be logged with the credential replaced by asterisks: PLAIN carries it
    // in the auth element, DIGEST-MD5 in its response.
    QVERIFY(all.contains(mechanism == xmpp::QXmppConfiguration::SASLPlain
            ? "mechanism='PLAIN'>******</auth>"
            : ">******</response>"));
    client.disconnectFromServer();
}

void tst_XmppCompanyLogin::companyFailures_data()
{
    // A null notBound or wrongAccount means that signal must not fire; otherwise the column holds
    // its expected argument. streamError tells whether the error signal fires once.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("notBound");
    QTest::addColumn<QString>("wrongAccount");
    QTest::addColumn<bool>("streamError");
    QTest::newRow("not bound, company named in Chinese") << "carol"
                                                         << "示例公司" << QString() << false;
    QTest::newRow("wrong account or password") << "dave" << QString() << "-301" << false;
    // This empty but non-null string expects accountOrPwdError with an empty argument, unlike the
    // null strings that expect no signal.
    QTest::newRow("error code without value") << "erin" << QString() << "" << false;
    // -305 without not-authorized is not taken as a company failure, so only the stream error and
    // the disconnect are expected.
    QTest::newRow("error code without not-authorized") << "frank" << QString() << QString() << true;
    QTest::newRow("wrong password, no error code")
        << "alice" << QString() << "not-authorized" << false;
}

// Each company failure form reaches the application by its own signal; only
// "-305" leaves the stream open, and a binding request still goes out on it.
void tst_XmppCompanyLogin::companyFailures()
{
    QFETCH(QString, user);
    QFETCH(QString, notBound);
    QFETCH(QString, wrongAccount);
    QFETCH(bool, streamError);
    m_server->clearReceived();
    xmpp::QXmppClient client;
    QSignalSpy notBoundSpy(&client, &xmpp::QXmppClient::accountNotBind);
    QSignalSpy wrongSpy(&client, &xmpp::QXmppClient::accountOrPwdError);
    QSignalSpy errorSpy(&client, &xmpp::QXmppClient::error);
    QSignalSpy disconnected(&client, &xmpp::QXmppClient::disconnected);
    QSignalSpy reconnecting(
        client.reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
    client.connectToServer(
        configuration(user, "wrong"), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));

    // After -305 the stream stays open, so a register set can be sent on it; the server script has
    // a reply for that namespace, and zero disconnects confirms the stream stayed up.
    if (!notBound.isNull()) {
        QTRY_COMPARE(notBoundSpy.count(), 1);
        QCOMPARE(notBoundSpy.first().first().toString(), notBound);
        QXmppIq bind(QXmppIq::Set);
        bind.setTo(m_server->domain());
        QDomDocument doc;
        doc.setContent(QStringLiteral("<query xmlns='jabber:iq:register'/>"), true);
        bind.setExtensions({QXmppElement(doc.documentElement())});
        QVERIFY(client.sendPacket(bind));
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:register").isEmpty());
        QCOMPARE(disconnected.count(), 0);
        client.disconnectFromServer();
    } else {
        // Every other form closes the connection exactly once and never reports "not bound".
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(notBoundSpy.count(), 0);
    }
    QCOMPARE(wrongSpy.count(), wrongAccount.isNull() ? 0 : 1);
    if (!wrongAccount.isNull())
        QCOMPARE(wrongSpy.first().first().toString(), wrongAccount);
    QCOMPARE(errorSpy.count(), streamError ? 1 : 0);
    // A refused login is not a lost connection: nothing reconnects.
    QCOMPARE(reconnecting.count(), 0);
}

void tst_XmppCompanyLogin::failureAnswersOwnAuthOnly_data()
{
    // An empty unasked value selects the row where -305 answers the client's own auth on the
    // shared server; non-empty ones are written before the client asked anything. Each case runs
    // with TLS enabled by default and with TLS required.
    QTest::addColumn<QByteArray>("unasked");
    QTest::addColumn<int>("mode");
    const QList<QPair<const char *, int>> modes = {
        {"TLS by default", xmpp::QXmppConfiguration::TLSEnabled},
        {"TLS required", xmpp::QXmppConfiguration::TLSRequired},
    };
    for (const auto &mode : modes) {
        QTest::newRow(QByteArray("unasked -305, ").append(mode.first))
            << QByteArray("<errorCode value='-305' companyname='ACME Ltd'/>") << mode.second;
        QTest::newRow(QByteArray("unasked -302, ").append(mode.first))
            << QByteArray("<errorCode value='-302' companyname='ACME Ltd'/>") << mode.second;
        QTest::newRow(QByteArray("-305 after the own auth, ").append(mode.first))
            << QByteArray() << mode.second;
    }
}

// A peer that writes a company failure before the client asked for anything
// (no STARTTLS, no features, no auth) gets no account binding: no signal, no
// binding request with the passwords, no forged binding result taken. The
// same failure in answer to the client's own auth, inside TLS, still opens
// the stream for the binding request.
void tst_XmppCompanyLogin::failureAnswersOwnAuthOnly()
{
    QFETCH(QByteArray, unasked);
    QFETCH(int, mode);
    Session s;
    // Added as an extension so its bind request travels on this client's stream; bindDone marks a
    // completed binding.
    auto *binder = new BindManager;
    s.client.addExtension(binder);
    QSignalSpy notBoundSpy(&s.client, &xmpp::QXmppClient::accountNotBind);
    QSignalSpy wrongSpy(&s.client, &xmpp::QXmppClient::accountOrPwdError);
    QSignalSpy bindDone(binder, &BindManager::bindDone);
    // As the application does: a "not bound" login asks for the binding at once.
    connect(&s.client, &xmpp::QXmppClient::accountNotBind, binder,
        [binder] { binder->bind("w-1", "worker-secret", "u-1", "user-secret", false); });

    // Carol's -305 must still trigger accountNotBind with the company name and the binding
    // request, and the encryption check shows it arrived inside TLS in both modes.
    if (unasked.isEmpty()) {
        m_server->clearReceived();
        xmpp::QXmppConfiguration config = configuration("carol", "wrong");
        config.setStreamSecurityMode(xmpp::QXmppConfiguration::StreamSecurityMode(mode));
        s.client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:register").isEmpty());
        QVERIFY(s.client.stream()->socket()->isEncrypted());
        QCOMPARE(notBoundSpy.count(), 1);
        QCOMPARE(notBoundSpy.first().first().toString(), QStringLiteral("示例公司"));
        QCOMPARE(wrongSpy.count(), 0);
        s.client.disconnectFromServer();
        return;
    }

    xmpp::QXmppConfiguration config = s.server.configuration();
    config.setStreamSecurityMode(xmpp::QXmppConfiguration::StreamSecurityMode(mode));
    QVERIFY(s.start(config));
    // QtTest fails the test if this exact warning is not emitted, so the dropped failure must be
    // logged with this wording.
    QTest::ignoreMessage(QtWarningMsg,
        "QXmppOutgoingClient::handleSaslFailure: dropped a SASL failure that answers no "
        "authentication request");
    // The failure follows the stream header directly, before STARTTLS, features or auth, so it
    // answers no request of the client.
    s.server.send(QByteArray(ScriptedServer::header)
        + "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>" + unasked
        + "</failure>");
    // The peer answers a binding request as the attacker would.
    bool forged = false;
    // Answers at most one binding request, with a result carrying its id, and stops once a binding
    // completed, a wrong-account signal arrived, or a warning with the given text was logged.
    QVERIFY(veltotest::waitUntil([&] {
        if (!forged && s.server.received.contains("jabber:iq:register")) {
            forged = true;
            s.server.send("<iq type='result' id='"
                + s.server.lastIqId("jabber:iq:register").toUtf8()
                + "' from='example.org'><query xmlns='jabber:iq:register'/></iq>");
        }
        return !bindDone.isEmpty() || !wrongSpy.isEmpty()
            || s.logged(QXmppLogger::WarningMessage)
                   .contains("SASL failure without an authentication request");
    }));
    QCOMPARE(notBoundSpy.count(), 0);
    QCOMPARE(wrongSpy.count(), 0);
    QCOMPARE(bindDone.count(), 0);
    // Nothing sent may contain a binding query, the binder's secrets, a password element or an
    // auth element; on failure the received bytes are printed.
    for (const char *leak : {"jabber:iq:register", "secret", "<password", "<auth"})
        QVERIFY2(!s.server.received.contains(leak), s.server.received);
}

// Without the server's certificate among the trusted ones the handshake fails:
// SSL errors are logged, the socket error is reported, no login happens.
void tst_XmppCompanyLogin::untrustedCertificate()
{
    m_server->clearReceived();
    xmpp::QXmppClient client;
    QStringList warnings;
    connect(&client, &QXmppLoggable::logMessage,
        [&warnings](QXmppLogger::MessageType type, const QString &text) {
            if (type == QXmppLogger::WarningMessage)
                warnings << text;
        });
    QSignalSpy errorSpy(&client, &xmpp::QXmppClient::error);
    xmpp::QXmppConfiguration config = configuration("alice", "s3cret&<'\"");
    // With an empty CA list the server's certificate matches no trusted one, so the handshake
    // cannot succeed.
    config.setCaCertificates({});
    client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    QTRY_VERIFY(errorSpy.count() >= 1);
    QCOMPARE(
        errorSpy.first().first().value<xmpp::QXmppClient::Error>(), xmpp::QXmppClient::SocketError);
    // QStringList::contains compares whole entries, so one warning must read exactly "SSL errors".
    QVERIFY(warnings.contains("SSL errors"));
    QVERIFY(!client.isConnected());
    // Since the record was cleared first, no auth element means this attempt never began a login.
    QVERIFY(m_server->receivedContaining("<auth").isEmpty());
}

// Runs the tests under a QCoreApplication, whose event loop the client and the QTRY polling need.
QTEST_GUILESS_MAIN(tst_XmppCompanyLogin)
#include "tst_xmppcompanylogin.moc"
