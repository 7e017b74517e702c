/*
 * Builds the XML replies and script entries that the chart tests hand to the fake company server,
 * reads department names back out of the model, and signs the shared client in. companyListXml and
 * structureXml produce the payloads, and reply wraps one in the JSON entry that a server script
 * takes, keyed by namespace. connectToFakeServer has to succeed before any request, because the
 * scripted replies only come back over a live session.
 */
#ifndef VELTO_TESTS_DIRECTORY_CHARTSERVER_H
#define VELTO_TESTS_DIRECTORY_CHARTSERVER_H

#include "directory/entstructcompanynode.h"
#include "directory/entstructmodel.h"
#include "fakeserverprocess.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QJsonObject>
#include <QStringList>
#include <QtTest>

// What the chart tests ask of the fake company server.

inline QByteArray companyListXml(const QStringList &ids)
{
    // Each id becomes a company named "Company <id>" with code X, so a test can check a name in
    // the list against its id.
    QByteArray xml = "<iq type='result'><query xmlns='jabber:iq:ent'><ents>";
    for (const QString &id : ids)
        xml += "<company id='" + id.toUtf8() + "' name='Company " + id.toUtf8() + "' code='X'/>";
    return xml + "</ents></query></iq>";
}

// A structure result with one department per company, named after the
// company and the given tag, so that two results tell apart.
inline QByteArray structureXml(const QStringList &ids, const QString &tag = QString())
{
    QByteArray xml = "<query xmlns='jabber:iq:ent-struct'><ents>";
    for (const QString &id : ids)
        xml += "<company id='" + id.toUtf8() + "' name='" + id.toUtf8() + "'><depts><dept id='d"
            + id.toUtf8() + "' name='" + (id + tag).toUtf8() + "'><workers><worker workerid='w"
            + id.toUtf8() + "' name='W' id='u" + id.toUtf8()
            + "'/></workers></dept></depts></company>";
    return xml + "</ents></query>";
}

inline QJsonObject reply(const char *ns, const QByteArray &xml, bool once = true)
{
    return QJsonObject{
        {"namespace", ns}, {"type", "get"}, {"reply", QString::fromUtf8(xml)}, {"once", once}};
}

// Joins each company's top department names in the model's company order; a chart built by
// structureXml yields one name per company, for example {"c1-after"}.
inline QStringList deptNames(EntStructModel *model)
{
    QStringList names;
    for (const QString &id : model->allCompanyIds())
        names << model->company(id)->topDeptNames();
    return names;
}

// Signs the client in to the fake server as alice.
inline void connectToFakeServer(xmpp::QXmppClient *client, FakeServerProcess *server,
    xmpp::QXmppConfiguration::StreamSecurityMode tls = xmpp::QXmppConfiguration::TLSEnabled)
{
    xmpp::QXmppConfiguration config;
    config.setStreamSecurityMode(tls);
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(server->port());
    config.setDomain(server->domain());
    config.setUser(QStringLiteral("alice"));
    config.setPassword(QStringLiteral("secret"));
    config.setResource(QStringLiteral("Velto"));
    config.setCaCertificates(server->caCertificates());
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
    // With keep-alive off and no automatic reconnection, a test that drops the link sees one
    // disconnect and reconnects on its own.
    config.setKeepAliveInterval(0);
    config.setAutoReconnectionEnabled(false);
    client->connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    // QTRY_VERIFY polls until the client connects or the wait times out; a failure returns only
    // from this helper, and the calling test records it as failed.
    QTRY_VERIFY(client->isConnected());
}

#endif // VELTO_TESTS_DIRECTORY_CHARTSERVER_H
