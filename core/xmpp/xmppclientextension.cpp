/*
 * Supplies the shared behaviour of protocol extensions. Default hooks announce no features,
 * identities or raw namespaces, and take no raw IQ. The sender rule checks an IQ's "from" against
 * the client's domain, the user's bare JID and the service hosts, falling back to Core's domain
 * when the configuration has none. A set of pending request ids lets claimIq() take a result or
 * error answering an earlier request even when it carries no payload.
 */
#include "xmpp/xmppclientextension.h"

#include "session/core.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QDomElement>

namespace xmpp {

QXmppClientExtension::QXmppClientExtension() = default;

QXmppClientExtension::~QXmppClientExtension() = default;

QStringList QXmppClientExtension::discoveryFeatures() const
{
    return {};
}

QList<QXmppDiscoveryIq::Identity> QXmppClientExtension::discoveryIdentities() const
{
    return {};
}

bool QXmppClientExtension::isOwnServerJid(const QString &from, const QString &domain,
    const QString &user, const QStringList &serviceHosts)
{
    if (from.isEmpty())
        return true;
    // Without a configured domain nothing but an absent "from" can be trusted.
    if (domain.isEmpty())
        return false;
    if (from.compare(domain, Qt::CaseInsensitive) == 0)
        return true;
    if (!user.isEmpty() && from.compare(user + QLatin1Char('@') + domain, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &host : serviceHosts) {
        if (!host.isEmpty() && from.compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool QXmppClientExtension::isFromOwnServer(const QDomElement &stanza)
{
    // The first child's tag and namespace serve only the warning text.
    return isFromOwnServer(stanza.attribute(QStringLiteral("from")),
        stanza.firstChildElement().tagName(), stanza.firstChildElement().namespaceURI());
}

QString QXmppClientExtension::ownDomain() const
{
    // Without a client, or with an empty configured domain, Core's domain is used.
    const QString domain = m_client ? m_client->configuration().domain() : QString();
    return domain.isEmpty() ? Core::xmppDomain() : domain;
}

bool QXmppClientExtension::isFromOwnServerOrAccount(
    const QDomElement &stanza, const QString &account)
{
    const QString domain = ownDomain();
    // The account is tried as the "user" of the rule with no service hosts; when that fails, the
    // full own-server rule follows, and its warning is logged.
    if (!account.isEmpty() && !domain.isEmpty()
        && isOwnServerJid(stanza.attribute(QStringLiteral("from")), domain, account, {}))
        return true;
    return isFromOwnServer(stanza);
}

bool QXmppClientExtension::isFromOwnServer(
    const QString &from, const QString &element, const QString &ns)
{
    const QString domain = ownDomain();
    const QString user = m_client ? m_client->configuration().user() : QString();
    if (isOwnServerJid(from, domain, user, {Core::groupServiceHost(), Core::roomServiceHost()}))
        return true;
    qWarning("%s::handleStanza: ignored a <%s xmlns=\"%s\"> from %s, which is not the user's own "
             "server",
        metaObject()->className(), qUtf8Printable(element), qUtf8Printable(ns),
        qUtf8Printable(from));
    return false;
}

QStringList QXmppClientExtension::rawIqNamespaces() const
{
    return {};
}

bool QXmppClientExtension::handleRawIq(const RawIq &)
{
    return false;
}

bool QXmppClientExtension::acceptsRawIqSender(const RawIq &iq)
{
    return isFromOwnServer(iq.from, QStringLiteral("iq"), iq.payloadNamespace);
}

// The sender rule runs first, so handleRawIq() never sees a rejected sender.
bool QXmppClientExtension::deliverRawIq(const RawIq &iq)
{
    return acceptsRawIqSender(iq) && handleRawIq(iq);
}

void QXmppClientExtension::addPendingRequest(const QString &id)
{
    m_pendingRequests.insert(id);
}

bool QXmppClientExtension::isPendingReply(const QDomElement &stanza) const
{
    if (stanza.tagName() != QLatin1String("iq"))
        return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    // A get or set reusing a pending id is not taken for a reply.
    return (type == QLatin1String("result") || type == QLatin1String("error"))
        && m_pendingRequests.contains(stanza.attribute(QStringLiteral("id")));
}

bool QXmppClientExtension::takePendingRequest(const QString &id)
{
    return m_pendingRequests.remove(id);
}

bool QXmppClientExtension::claimIq(const QDomElement &stanza, bool inNamespace)
{
    return claimIq(stanza, inNamespace, QString());
}

bool QXmppClientExtension::claimIq(
    const QDomElement &stanza, bool inNamespace, const QString &account)
{
    // The order is tag, then payload or pending id, then sender. A reply from a foreign sender
    // leaves its id pending.
    if (stanza.tagName() != QLatin1String("iq"))
        return false;
    if (!inNamespace && !isPendingReply(stanza))
        return false;
    if (!isFromOwnServerOrAccount(stanza, account))
        return false;
    // Also run for payload-carrying IQs; an id that was not pending is simply left absent.
    takePendingRequest(stanza.attribute(QStringLiteral("id")));
    return true;
}

QXmppClient *QXmppClientExtension::client()
{
    return m_client;
}

void QXmppClientExtension::setClient(QXmppClient *client)
{
    m_client = client;
}

} // namespace xmpp
