#ifndef VELTO_TESTS_TRANSFER_TRANSFERTESTSUPPORT_H
#define VELTO_TESTS_TRANSFER_TRANSFERTESTSUPPORT_H

#include "scriptedserver.h"

#include <QDomDocument>
#include <QTcpServer>
#include <QTcpSocket>

// What the client under test sent over a scripted server, as stanzas.
inline QList<QDomElement> sentStanzas(const ScriptedServer &server)
{
    // Stanzas follow the last stream header the client wrote.
    const int header = server.received.lastIndexOf("<stream:stream");
    const int start = server.received.indexOf('>', header) + 1;
    QDomDocument doc;
    doc.setContent(QByteArray("<root xmlns='jabber:client' "
                              "xmlns:stream='http://etherx.jabber.org/streams'>")
            + server.received.mid(start) + "</root>",
        true);
    QList<QDomElement> stanzas;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        stanzas << e;
    return stanzas;
}

// The stanzas sent so far whose first child is <name xmlns=ns> (any child
// when name is empty), and which are of the given type (any when empty).
inline QList<QDomElement> sentIqs(const ScriptedServer &server, const QString &type,
    const QString &name = QString(), const QString &ns = QString())
{
    QList<QDomElement> found;
    const QList<QDomElement> stanzas = sentStanzas(server);
    for (const QDomElement &stanza : stanzas) {
        if (stanza.tagName() != QLatin1String("iq"))
            continue;
        if (!type.isEmpty() && stanza.attribute(QStringLiteral("type")) != type)
            continue;
        const QDomElement child = stanza.firstChildElement();
        if (!name.isEmpty()
            && (child.tagName() != name || (!ns.isEmpty() && child.namespaceURI() != ns)))
            continue;
        found << stanza;
    }
    return found;
}

// A SOCKS5 stream host on loopback: records what a client sends and, when
// told to, answers the greeting and the CONNECT as a proxy does.
class FakeSocksHost
{
public:
    explicit FakeSocksHost(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0)
    {
        server.listen(address, port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            ++connections;
            QObject::connect(peer, &QAbstractSocket::disconnected, [this] { ++disconnections; });
            QObject::connect(peer, &QIODevice::readyRead, [this] {
                received += peer->readAll();
                if (answer)
                    answerHandshake();
            });
        });
    }

    void answerHandshake()
    {
        if (!greeted && received.size() >= 3) {
            greeted = true;
            peer->write(QByteArray::fromHex("0500"));
        }
        if (greeted && !connectAnswered && received.size() >= 3 + 5) {
            const int length = quint8(received.at(3 + 4));
            if (received.size() >= 3 + 5 + length + 2) {
                connectAnswered = true;
                QByteArray reply = QByteArray::fromHex("05000003");
                reply += char(length);
                reply += received.mid(3 + 5, length);
                reply += QByteArray::fromHex("0000");
                peer->write(reply);
                payloadStart = 3 + 5 + length + 2;
            }
        }
    }

    QByteArray payload() const { return payloadStart ? received.mid(payloadStart) : QByteArray(); }

    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QByteArray received;
    bool answer = true;
    bool greeted = false;
    bool connectAnswered = false;
    int payloadStart = 0;
    int connections = 0;
    int disconnections = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

#endif // VELTO_TESTS_TRANSFER_TRANSFERTESTSUPPORT_H
