/*
 * Splits a full address into user, domain and resource fields, and joins those fields back into
 * bare and full address strings.
 */
#include "xmpp/xmppconfiguration.h"

#include "xmpp/jid.h"

namespace xmpp {

QXmppConfiguration::QXmppConfiguration() = default;

void QXmppConfiguration::setJid(const QString &jid)
{
    const Jid parts(jid);
    m_user = parts.local();
    m_domain = parts.domain();
    // An address without a resource keeps the resource already set, which is "QXmpp" unless
    // changed.
    if (!parts.resource().isEmpty())
        m_resource = parts.resource();
}

QString QXmppConfiguration::jidBare() const
{
    if (m_user.isEmpty())
        return m_domain;
    return m_user + QLatin1Char('@') + m_domain;
}

QString QXmppConfiguration::jid() const
{
    // With no user part, only the domain is returned, and the resource is dropped.
    if (m_user.isEmpty())
        return m_domain;
    return jidBare() + QLatin1Char('/') + m_resource;
}

} // namespace xmpp
