/*
 * Cuts a JID text at its first '/' and then at the first '@' before that.
 */
#include "xmpp/jid.h"

namespace xmpp {

Jid::Jid(const QString &jid)
{
    const int slash = jid.indexOf(QLatin1Char('/'));
    const QStringRef bare = slash < 0 ? QStringRef(&jid) : jid.leftRef(slash);
    const int at = bare.indexOf(QLatin1Char('@'));
    if (at >= 0)
        m_local = bare.left(at).toString();
    // With no '@', at is -1 and mid(0) makes the whole bare part the domain.
    m_domain = bare.mid(at + 1).toString();
    if (slash >= 0)
        m_resource = jid.mid(slash + 1);
    m_valid = !m_domain.isEmpty() && !m_domain.contains(QLatin1Char('@')) && at != 0;
}

QString Jid::bare() const
{
    return m_local.isEmpty() ? m_domain : m_local + QLatin1Char('@') + m_domain;
}

} // namespace xmpp
