#ifndef VELTO_TESTS_XMPPCLIENT_SCRIPTEDSERVER_H
#define VELTO_TESTS_XMPPCLIENT_SCRIPTEDSERVER_H

#include "../support/testwait.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

// The server side of one XMPP connection on 127.0.0.1, driven by the test:
// it records everything the client sends and writes what the test tells it.
class ScriptedServer
{
public:
    static constexpr const char *header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='c2s1' from='example.org' "
        "version='1.0'>";

    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            ++connections;
            QObject::connect(peer, &QIODevice::readyRead, [this] { received += peer->readAll(); });
        });
    }

    // A configuration for this server without TLS, PLAIN login as alice.
    xmpp::QXmppConfiguration configuration() const
    {
        xmpp::QXmppConfiguration config;
        config.setHost(QStringLiteral("127.0.0.1"));
        config.setPort(server.serverPort());
        config.setDomain(QStringLiteral("example.org"));
        config.setUser(QStringLiteral("alice"));
        config.setPassword(QStringLiteral("secret"));
        config.setResource(QStringLiteral("Velto"));
        config.setStreamSecurityMode(xmpp::QXmppConfiguration::TLSDisabled);
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        return config;
    }

    void send(const QByteArray &data)
    {
        peer->write(data);
        peer->flush();
    }

    // The id of the last IQ the client sent that contains the marker.
    QString lastIqId(const QByteArray &marker) const
    {
        const int at = received.lastIndexOf(marker);
        if (at < 0)
            return QString();
        const int start = received.lastIndexOf("<iq", at);
        static const QRegularExpression id(QStringLiteral("id=[\"']([^\"']+)[\"']"));
        return id.match(QString::fromUtf8(received.mid(start, at - start))).captured(1);
    }

    // Runs the event loop until the client has sent the marker (at or after
    // the offset), for at most the suite's time-out.
    bool waitFor(const QByteArray &marker, int from = 0)
    {
        return veltotest::waitUntil([&] { return received.indexOf(marker, from) >= 0; });
    }

    // Runs the event loop until the client has sent the whole IQ of that id,
    // whatever it sends before or after it; the IQ, or a null element.
    QDomElement iqWithId(const QByteArray &id)
    {
        const QByteArray marker = "id=\"" + id + "\"";
        if (!waitFor(marker))
            return QDomElement();
        const int at = received.lastIndexOf("<iq", received.indexOf(marker));
        if (!waitFor(">", at))
            return QDomElement();
        const int tagEnd = received.indexOf('>', at);
        int end = tagEnd + 1;
        if (received.at(tagEnd - 1) != '/') {
            if (!waitFor("</iq>", at))
                return QDomElement();
            end = received.indexOf("</iq>", at) + 5;
        }
        QDomDocument document;
        document.setContent(received.mid(at, end - at), true);
        return document.documentElement();
    }

    // Signs the client in as alice through SASL PLAIN, bind and session.
    bool signIn(xmpp::QXmppClient &client);

    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QByteArray received;
    int connections = 0;
};

namespace {

const QByteArray saslFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const QByteArray bindFeatures = "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
                                "</stream:features>";

} // namespace

inline bool ScriptedServer::signIn(xmpp::QXmppClient &client)
{
    client.connectToServer(configuration(), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    if (!waitFor("<stream:stream"))
        return false;
    send(QByteArray(ScriptedServer::header) + saslFeatures);
    if (!waitFor("</auth>"))
        return false;
    const int mark = received.size();
    send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    if (!waitFor("<stream:stream", mark))
        return false;
    send(QByteArray(ScriptedServer::header) + bindFeatures);
    if (!waitFor("</bind>"))
        return false;
    send("<iq type='result' id='" + lastIqId("<bind").toUtf8()
        + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
          "<jid>alice@example.org/Velto</jid></bind></iq>");
    if (!waitFor("urn:ietf:params:xml:ns:xmpp-session"))
        return false;
    send("<iq type='result' id='" + lastIqId("urn:ietf:params:xml:ns:xmpp-session").toUtf8()
        + "'/>");
    return veltotest::waitUntil([&] { return client.isConnected(); });
}

namespace {

// A client signed in to a scripted server through SASL PLAIN, bind and session.
struct Session
{
    Session()
    {
        QObject::connect(&client, &QXmppLoggable::logMessage,
            [this](QXmppLogger::MessageType type, const QString &text) {
                log << qMakePair(int(type), text);
            });
    }

    bool start(const xmpp::QXmppConfiguration &config)
    {
        client.connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        return waitFor("<stream:stream");
    }

    bool waitFor(const QByteArray &marker, int from = 0) { return server.waitFor(marker, from); }

    bool signIn() { return server.signIn(client); }

    QStringList logged(QXmppLogger::MessageType type) const
    {
        QStringList texts;
        for (const auto &entry : log) {
            if (entry.first == type)
                texts << entry.second;
        }
        return texts;
    }

    ScriptedServer server;
    xmpp::QXmppClient client;
    QList<QPair<int, QString>> log;
};

} // namespace

#endif // VELTO_TESTS_XMPPCLIENT_SCRIPTEDSERVER_H
