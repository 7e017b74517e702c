#ifndef VELTO_TESTS_GROUPS_TEAMSERVER_H
#define VELTO_TESTS_GROUPS_TEAMSERVER_H

#include "../directory/chartserver.h"
#include "directory/avatarmanager.h"
#include "directory/entmanager.h"
#include "directory/vcardmanager.h"
#include "roundtrip.h"
#include "session/core.h"
#include "xmpp/xmppclient.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QSignalSpy>

// What the group and room tests ask of the fake company server.

// The deployment's names: the fake server's domain and its two services.
inline void setTeamHosts()
{
    Core::setXmppDomain(QStringLiteral("corp.test"));
    Core::setGroupServiceHost(QStringLiteral("group.corp.test"));
    Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
}

// A <group> or <room> of a list.
inline QByteArray item(const QByteArray &kind, const QByteArray &jid, const QByteArray &name,
    const QByteArray &inner = QByteArray())
{
    return "<" + kind + " jid='" + jid + "' name='" + name + "'>" + inner + "</" + kind + ">";
}

inline QByteArray member(
    const QByteArray &user, const QByteArray &role, const QList<QByteArray> &presences = {})
{
    QByteArray xml = "<member jid='" + user + "@corp.test' role='" + role + "' nickname='"
        + user.toUpper() + "'";
    if (presences.isEmpty())
        return xml + "/>";
    xml += " presence='true'><presences>";
    for (const QByteArray &resource : presences)
        xml += "<presence>" + user + "@corp.test/" + resource + "</presence>";
    return xml + "</presences></member>";
}

// <iq type='result'><query xmlns='ns'><container>items</container></query></iq>
inline QByteArray listResult(const char *ns, const QByteArray &container, const QByteArray &items,
    const QByteArray &type = "result")
{
    return "<iq type='" + type + "'><query xmlns='" + ns + "'><" + container + ">" + items + "</"
        + container + "></query></iq>";
}

inline QByteArray bareError()
{
    return "<iq type='error'><error type='cancel'><service-unavailable "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
}

// The fake server records what it received as it re-writes it (attributes
// in any order, empty elements closed at once): compared in one form,
// attributes sorted.
inline void writeCanonical(const QDomElement &element, QString *out)
{
    *out += '<' + element.tagName();
    QStringList attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes << map.item(i).nodeName() + "=\"" + map.item(i).nodeValue() + '"';
    attributes.sort();
    for (const QString &attribute : qAsConst(attributes))
        *out += ' ' + attribute;
    if (!element.hasChildNodes()) {
        *out += "/>";
        return;
    }
    *out += '>';
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeCanonical(child.toElement(), out);
        else
            *out += child.nodeValue();
    }
    *out += "</" + element.tagName() + '>';
}

inline QString canonical(const QString &xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml, false))
        return "<not XML: " + xml + ">";
    QString out;
    writeCanonical(doc.documentElement(), &out);
    return out;
}

// Whether the sent element holds the fragment, attribute order aside.
inline bool holds(const QString &sent, const QString &fragment)
{
    const bool found = canonical(sent).contains(canonical(fragment));
    if (!found)
        qWarning(
            "%s\ndoes not hold\n%s", qPrintable(canonical(sent)), qPrintable(canonical(fragment)));
    return found;
}

// A new connection for the client, after the one it has (if any) ended.
inline void connectAfresh(XmppClient *client, FakeServerProcess *server)
{
    if (client->isConnected()) {
        QSignalSpy gone(client, &xmpp::QXmppClient::disconnected);
        client->disconnectFromServer();
        QTRY_VERIFY(!gone.isEmpty());
    }
    connectToFakeServer(client, server);
}

// The organisation chart of this connection, by which the managers tell
// colleagues from strangers: one company whose one department holds the
// given colleagues, or an empty company list when there are none.
inline void receiveChart(
    XmppClient *client, FakeServerProcess *server, const QStringList &colleagues = {})
{
    QJsonArray replies;
    if (colleagues.isEmpty()) {
        replies.append(reply("jabber:iq:ent", companyListXml({})));
    } else {
        QByteArray workers;
        for (const QString &name : colleagues)
            workers += "<worker workerid='w-" + name.toUtf8() + "' name='" + name.toUtf8()
                + "' id='" + name.toUtf8() + "'/>";
        replies.append(reply("jabber:iq:ent", companyListXml({"c1"})));
        replies.append(reply("jabber:iq:ent-struct",
            "<iq type='result'><query xmlns='jabber:iq:ent-struct'><ents><company id='c1' "
            "name='C'><depts><dept id='d1' name='D'><workers>"
                + workers + "</workers></dept></depts></company></ents></query></iq>"));
    }
    QVERIFY(server->addScript(QJsonObject{{"replies", replies}}));
    QSignalSpy received(client->entManager(), &EntManager::entStructReceived);
    client->entManager()->requestEnts(QString());
    QTRY_COMPARE(received.count(), 1);
}

// The fake server keeps no profiles: every vCard and avatar request is
// refused, as the library's server refuses one for a user who is not
// connected. Without these answers a request for the user's own card is
// routed to the user's own stream and stays unanswered.
inline QJsonArray refusedProfiles()
{
    QJsonArray replies;
    for (const char *ns : {"vcard-temp", "vcard-avatar"})
        replies.append(QJsonObject{
            {"namespace", ns}, {"type", "get"}, {"reply", QString::fromUtf8(bareError())}});
    return replies;
}

// Ends a test function with none of its profile requests unanswered: the
// client asks again at its next connection for what was pending at a
// disconnection, and that would reach the next function's record of what
// the client sent.
inline void settleProfiles(XmppClient *client)
{
    if (client->isConnected())
        roundTrip(client);
    QCOMPARE(client->vcardManager()->pendingRequests(), QStringList());
    QCOMPARE(client->avatarManager()->pendingRequests(), QStringList());
}

// Whether the client asked for the user's vCard and avatar.
inline bool profileAsked(FakeServerProcess *server, const QString &user)
{
    const QString to = "to=\"" + user + "@corp.test\"";
    return !server->receivedContaining("vcard-temp").filter(to).isEmpty()
        && !server->receivedContaining("vcard-avatar").filter(to).isEmpty();
}

#endif // VELTO_TESTS_GROUPS_TEAMSERVER_H
