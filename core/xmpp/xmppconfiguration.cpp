#include "xmpp/xmppconfiguration.h"

#include <QXmppUtils.h>

namespace xmpp {

QXmppConfiguration::QXmppConfiguration() = default;

void QXmppConfiguration::setJid(const QString &jid)
{
    m_user = QXmppUtils::jidToUser(jid);
    m_domain = QXmppUtils::jidToDomain(jid);
    const QString resource = QXmppUtils::jidToResource(jid);
    if (!resource.isEmpty())
        m_resource = resource;
}

QString QXmppConfiguration::jidBare() const
{
    if (m_user.isEmpty())
        return m_domain;
    return m_user + QLatin1Char('@') + m_domain;
}

QString QXmppConfiguration::jid() const
{
    if (m_user.isEmpty())
        return m_domain;
    return jidBare() + QLatin1Char('/') + m_resource;
}

} // namespace xmpp
