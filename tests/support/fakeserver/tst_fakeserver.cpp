#include "fakeserverprocess.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSslSocket>
#include <QXmppClient.h>
#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

// The fake company server works for a standard client: the installed QXmpp
// library's own client logs in over STARTTLS, gets scripted answers and
// pushes, meets the company login failures, and sees the server go away.
class tst_FakeServer : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;

    QXmppConfiguration configuration(const QString &user, const QString &password) const
    {
        QXmppConfiguration config;
        config.setHost(QStringLiteral("127.0.0.1"));
        config.setPort(m_server->port());
        config.setDomain(m_server->domain());
        config.setUser(user);
        config.setPassword(password);
        config.setResource(QStringLiteral("smoke"));
        config.setCaCertificates(m_server->caCertificates());
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        config.setAutoReconnectionEnabled(false);
        return config;
    }

    static QXmppIq queryIq(const QString &ns)
    {
        QDomDocument doc;
        doc.setContent(QStringLiteral("<query xmlns='%1'/>").arg(ns), true);
        QXmppIq iq(QXmppIq::Get);
        iq.setExtensions({QXmppElement(doc.documentElement())});
        return iq;
    }

    // A raw client over STARTTLS whose PLAIN login as carol met the "-305"
    // failure, so that its stream stays open unauthenticated; readUntil
    // waits for a text and drops what came up to its end.
    struct RawClient
    {
        QSslSocket socket;
        QByteArray got;

        bool readUntil(const QByteArray &marker)
        {
            QElapsedTimer timer;
            timer.start();
            while (!got.contains(marker) && timer.elapsed() < veltotest::waitTimeout()) {
                if (socket.bytesAvailable() || socket.waitForReadyRead(200))
                    got += socket.readAll();
            }
            const bool found = got.contains(marker);
            got = got.mid(got.indexOf(marker) + marker.size());
            return found;
        }
    };
    bool rawLogin(RawClient &client)
    {
        QSslSocket &socket = client.socket;
        QSslConfiguration ssl = socket.sslConfiguration();
        ssl.setCaCertificates(m_server->caCertificates());
        socket.setSslConfiguration(ssl);
        const QByteArray header = "<?xml version='1.0'?><stream:stream to='corp.test' "
                                  "xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        if (!socket.waitForConnected(veltotest::waitTimeout()))
            return false;
        socket.write(header);
        if (!client.readUntil("</stream:features>"))
            return false;
        socket.write("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        if (!client.readUntil("<proceed"))
            return false;
        client.got.clear();
        socket.startClientEncryption();
        if (!socket.waitForEncrypted(veltotest::waitTimeout()))
            return false;
        socket.write(header);
        if (!client.readUntil("</stream:features>"))
            return false;
        socket.write("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>"
            + QByteArray("\0carol\0x", 8).toBase64() + "</auth>");
        return client.readUntil("<errorCode value=\"-305\"");
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QXmppIq>();
        qRegisterMetaType<QXmppMessage>();
        qRegisterMetaType<QXmppClient::Error>();
        m_server = new FakeServerProcess(this);
        const QJsonObject script{
            {"domain", "corp.test"},
            {"accounts",
                QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}},
                    QJsonObject{{"user", "bob"}, {"password", "pw"}}}},
            {"saslFailures",
                QJsonArray{QJsonObject{{"user", "carol"}, {"errorCode", "-305"},
                               {"companyName", "示例公司"}},
                    QJsonObject{{"user", "dave"}, {"errorCode", "-301"}, {"close", true}}}},
            {"replies",
                QJsonArray{QJsonObject{{"namespace", "jabber:iq:oauth"}, {"type", "get"},
                    {"reply",
                        "<iq type='result'><query xmlns='jabber:iq:oauth'><oauth>"
                        "<authtoken>tok</authtoken><tokensecret>sec</tokensecret></oauth>"
                        "</query></iq>"}}}},
        };
        QVERIFY(m_server->start(script));
        QVERIFY(m_server->port() != 0);
        QCOMPARE(m_server->caCertificates().size(), 1);
    }

    // Login over STARTTLS with the generated certificate trusted, a canned
    // answer for a company namespace, a push, and the record of it all.
    void loginAnswersAndPushes()
    {
        QXmppClient client;
        QSignalSpy connected(&client, &QXmppClient::connected);
        QSignalSpy iqs(&client, &QXmppClient::iqReceived);
        QSignalSpy messages(&client, &QXmppClient::messageReceived);
        client.connectToServer(configuration(QStringLiteral("alice"), QStringLiteral("secret")));
        QTRY_COMPARE(connected.count(), 1);
        QVERIFY(client.isAuthenticated());
        QTRY_VERIFY(m_server->connectedJids().contains(QStringLiteral("alice@corp.test/smoke")));
        QCOMPARE(
            m_server->streamHeaders().first().value("to").toString(), QStringLiteral("corp.test"));
        QVERIFY(!m_server->receivedContaining(QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls"))
                     .isEmpty());

        const QXmppIq request = queryIq(QStringLiteral("jabber:iq:oauth"));
        client.sendPacket(request);
        // The library client also reports answers to its own requests.
        auto answerTo = [&iqs](const QString &id) {
            for (const QList<QVariant> &args : qAsConst(iqs)) {
                const QXmppIq iq = args.first().value<QXmppIq>();
                if (iq.id() == id)
                    return iq;
            }
            return QXmppIq(QXmppIq::Error);
        };
        QTRY_COMPARE(answerTo(request.id()).type(), QXmppIq::Result);
        const QXmppIq answer = answerTo(request.id());
        QCOMPARE(answer.extensions()
                     .first()
                     .firstChildElement("oauth")
                     .firstChildElement("authtoken")
                     .value(),
            QStringLiteral("tok"));
        QTRY_COMPARE(m_server->receivedContaining(QStringLiteral("jabber:iq:oauth")).size(), 1);
        QCOMPARE(m_server->received().last().jid, QStringLiteral("alice@corp.test/smoke"));

        QCOMPARE(
            m_server->push(QStringLiteral("alice@corp.test"),
                QStringLiteral(
                    "<message type='chat' from='boss@corp.test/pc'><body>中文😀</body></message>")),
            1);
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.first().first().value<QXmppMessage>().body(), QStringLiteral("中文😀"));

        client.disconnectFromServer();
        QTRY_VERIFY(m_server->connectedJids().isEmpty());
    }

    // The company server's login failures reach the client as sent: with an
    // errorCode "-305" the stream stays open, other codes close it, and a
    // wrong password gets the standard failure.
    void loginFailures_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("failure");
        QTest::newRow("-305") << "carol"
                              << "x"
                              << "<errorCode value=\"-305\" companyname=\"示例公司\"/>";
        QTest::newRow("-301") << "dave"
                              << "x"
                              << "<errorCode value=\"-301\" companyname=\"\"/>";
        QTest::newRow("wrong password") << "alice"
                                        << "wrong"
                                        << "<not-authorized/>";
    }
    void loginFailures()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, failure);
        QXmppClient client;
        QXmppLogger logger;
        logger.setLoggingType(QXmppLogger::SignalLogging);
        client.setLogger(&logger);
        QStringList received;
        connect(&logger, &QXmppLogger::message, this,
            [&received](QXmppLogger::MessageType type, const QString &text) {
                if (type == QXmppLogger::ReceivedMessage)
                    received << text;
            });
        QSignalSpy errors(&client, &QXmppClient::error);
        client.connectToServer(configuration(user, password));
        QTRY_VERIFY(received.join(QString()).contains(failure));
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY(!client.isAuthenticated());
        client.disconnectFromServer();
    }

    // The company server answers account binding on a stream that a "-305"
    // failure left unauthenticated, which the library client cannot show: a
    // raw client does. Answers added at run time come in order, once-only
    // entries first.
    void answersBeforeAuthentication()
    {
        QVERIFY(m_server->addScript(QJsonObject{{"replies",
            QJsonArray{QJsonObject{{"namespace", "jabber:iq:register"}, {"once", true},
                           {"reply", "<iq type='error'/>"}},
                QJsonObject{{"namespace", "jabber:iq:register"},
                    {"reply",
                        QJsonArray{"<iq type='result'/>",
                            "<message from='corp.test'><body>bound</body></message>"}}}}}}));

        RawClient client;
        QVERIFY(rawLogin(client));
        QSslSocket &socket = client.socket;
        auto readUntil = [&client](const QByteArray &marker) { return client.readUntil(marker); };

        socket.write("<iq type='set' id='b1'><query xmlns='jabber:iq:register'/></iq>");
        QVERIFY(readUntil("<iq id=\"b1\" type='error'/>"));
        socket.write("<iq type='set' id='b2'><query xmlns='jabber:iq:register'/></iq>");
        QVERIFY(readUntil("<iq id=\"b2\" type='result'/>"));
        QVERIFY(readUntil("<body>bound</body>"));

        QTRY_COMPARE(m_server->receivedContaining(QStringLiteral("jabber:iq:register")).size(), 2);
        QVERIFY(m_server->received().last().jid.isEmpty());
    }

    // Stanzas of hundreds of KiB arrive in many reads, which the server
    // holds back until a stanza may end: each is still handled whole, and so
    // is a short stanza that follows a large one, also one that ends as no
    // held-back read is let through for (an empty element), once the
    // held-back read's time is up.
    void largeStanzasInPieces()
    {
        const QJsonObject reply{{"namespace", "jabber:iq:register"}, {"contains", "large"},
            {"reply", "<iq type='result'><query xmlns='jabber:iq:register'/></iq>"}};
        QVERIFY(m_server->addScript(QJsonObject{{"replies", QJsonArray{reply}}}));
        QXmppClient client;
        QSignalSpy connected(&client, &QXmppClient::connected);
        QSignalSpy iqs(&client, &QXmppClient::iqReceived);
        client.connectToServer(configuration(QStringLiteral("alice"), QStringLiteral("secret")));
        QTRY_COMPARE(connected.count(), 1);

        QString items;
        for (int i = 0; i < 20000; ++i)
            items += QStringLiteral("<item n='%1'/>").arg(i);
        QDomDocument doc;
        QVERIFY(doc.setContent(
            QStringLiteral("<query xmlns='jabber:iq:register'><large/>%1</query>").arg(items),
            true));
        QXmppIq large(QXmppIq::Set);
        large.setExtensions({QXmppElement(doc.documentElement())});
        QXmppIq larger = large;
        larger.setId(large.id() + QStringLiteral("-2"));
        const QXmppIq tail(QXmppIq::Get);
        for (const QXmppIq &iq : {large, larger, tail})
            QVERIFY(client.sendPacket(iq));

        auto typeOfAnswerTo = [&iqs](const QString &id) {
            for (const QList<QVariant> &args : qAsConst(iqs)) {
                const QXmppIq iq = args.first().value<QXmppIq>();
                if (iq.id() == id)
                    return int(iq.type());
            }
            return -1;
        };
        QTRY_COMPARE(typeOfAnswerTo(large.id()), int(QXmppIq::Result));
        QTRY_COMPARE(typeOfAnswerTo(larger.id()), int(QXmppIq::Result));
        // Nothing answers an empty get: the library refuses it.
        QTRY_COMPARE(typeOfAnswerTo(tail.id()), int(QXmppIq::Error));
        QTRY_COMPARE(m_server->receivedContaining(QStringLiteral("<large/>")).size(), 2);
        QVERIFY(m_server->receivedContaining(QStringLiteral("<large/>"))
                    .last()
                    .contains(QStringLiteral("<item n=\"19999\"/>")));
        client.disconnectFromServer();
        QTRY_VERIFY(m_server->connectedJids().isEmpty());
    }

    // A server going away drops its clients, and comes back on the same port.
    void goingAwayAndBack()

    {
        QXmppClient client;
        QSignalSpy connected(&client, &QXmppClient::connected);
        QSignalSpy disconnected(&client, &QXmppClient::disconnected);
        client.connectToServer(configuration(QStringLiteral("bob"), QStringLiteral("pw")));
        QTRY_COMPARE(connected.count(), 1);

        m_server->stopListening();
        QTRY_COMPARE(disconnected.count(), 1);

        QVERIFY(m_server->listen());
        client.connectToServer(configuration(QStringLiteral("bob"), QStringLiteral("pw")));
        QTRY_COMPARE(connected.count(), 2);
        client.disconnectFromServer();
    }
};

QTEST_GUILESS_MAIN(tst_FakeServer)
#include "tst_fakeserver.moc"
