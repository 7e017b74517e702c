/*
 * Answers XEP-0030 info and items queries sent to this client, and sends such queries to others.
 * Replies to our own queries come back through the infoReceived and itemsReceived signals. The
 * info answer is built afresh on each call from the identity fields and from what every registered
 * extension reports, so an extension added later appears in the next answer. handleStanza claims
 * every discovery iq, and set or error types get neither a reply nor a signal.
 */
#include "xmpp/xmppdiscoverymanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QCoreApplication>
#include <QDomElement>

namespace xmpp {

// The name falls back to a fixed string when the application has no name set.
QXmppDiscoveryManager::QXmppDiscoveryManager()
    : m_node(QStringLiteral("urn:velto:client"))
    , m_category(QStringLiteral("client"))
    , m_type(QStringLiteral("pc"))
    , m_name(QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velto")
                                                           : QCoreApplication::applicationName())
{}

QXmppDiscoveryIq QXmppDiscoveryManager::capabilities()
{
    QXmppDiscoveryIq iq;
    iq.setType(QXmppIq::Result);
    iq.setQueryType(QXmppDiscoveryIq::InfoQuery);

    // What the client core itself answers, then what each extension serves.
    QStringList features = {QString::fromLatin1(ns_capabilities), QString::fromLatin1(ns_ping)};
    QXmppDiscoveryIq::Identity identity;
    identity.setCategory(m_category);
    identity.setType(m_type);
    identity.setName(m_name);
    QList<QXmppDiscoveryIq::Identity> identities = {identity};
    const QList<QXmppClientExtension *> extensions = client()->extensions();
    for (QXmppClientExtension *extension : extensions) {
        const QStringList served = extension->discoveryFeatures();
        for (const QString &feature : served) {
            // A feature named twice is kept once, at its first position. Identities below are
            // appended without this check.
            if (!features.contains(feature))
                features << feature;
        }
        identities << extension->discoveryIdentities();
    }
    iq.setFeatures(features);
    iq.setIdentities(identities);
    return iq;
}

QString QXmppDiscoveryManager::requestInfo(const QString &jid, const QString &node)
{
    return request(QXmppDiscoveryIq::InfoQuery, jid, node);
}

QString QXmppDiscoveryManager::requestItems(const QString &jid, const QString &node)
{
    return request(QXmppDiscoveryIq::ItemsQuery, jid, node);
}

QString QXmppDiscoveryManager::request(
    QXmppDiscoveryIq::QueryType type, const QString &jid, const QString &node)
{
    QXmppDiscoveryIq request;
    request.setType(QXmppIq::Get);
    request.setQueryType(type);
    request.setTo(jid);
    request.setQueryNode(node);
    // Returns the request id so a caller can match the later reply signal, or an empty string when
    // sending fails.
    return client()->sendPacket(request) ? request.id() : QString();
}

QStringList QXmppDiscoveryManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_disco_info)};
}

bool QXmppDiscoveryManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq") || !QXmppDiscoveryIq::isDiscoveryIq(element))
        return false;
    QXmppDiscoveryIq iq;
    iq.parse(element);
    if (iq.type() == QXmppIq::Get) {
        QXmppDiscoveryIq reply;
        // Only an info query gets the capabilities. An items query is answered with an empty
        // result, since reply stays default-constructed.
        if (iq.queryType() == QXmppDiscoveryIq::InfoQuery)
            reply = capabilities();
        reply.setType(QXmppIq::Result);
        reply.setQueryType(iq.queryType());
        // The reply copies the query's id and goes back to its sender, which lets the asker pair
        // it with its request.
        reply.setId(iq.id());
        reply.setTo(iq.from());
        // The node is echoed back, though the answer's content does not depend on it.
        reply.setQueryNode(iq.queryNode());
        client()->sendPacket(reply);
    } else if (iq.type() == QXmppIq::Result) {
        if (iq.queryType() == QXmppDiscoveryIq::InfoQuery)
            emit infoReceived(iq);
        else
            emit itemsReceived(iq);
    }
    // Returns true for any discovery iq, so no other extension sees it.
    return true;
}

} // namespace xmpp
