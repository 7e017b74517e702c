#ifndef VELTO_XMPP_JID_H
#define VELTO_XMPP_JID_H

#include "core_global.h"

#include <QString>

namespace xmpp {

// A JID cut as RFC 7622 cuts it: the resource is everything after the first
// '/', the local part what stands before the first '@' of what is left, the
// domain the rest. Every JID from outside is read through this one rule, so
// that no two readers disagree on whose it is:
// "bob@partner.example@corp.test/pc" is not a user of corp.test, and
// "corp.test/bob@corp.test" is a server.
class CORE_EXPORT Jid
{
public:
    explicit Jid(const QString &jid);

    // Empty when there is no '@' before the first '/'.
    const QString &local() const { return m_local; }
    const QString &domain() const { return m_domain; }
    // Empty when there is no '/'.
    const QString &resource() const { return m_resource; }
    // The local part, '@' and the domain; the domain alone for a server.
    QString bare() const;

    // Whether the text can be an address at all: a domain that is not empty
    // and holds no '@', and no '@' with nothing before it. A '/' with
    // nothing after it is taken as no resource.
    bool isValid() const { return m_valid; }

private:
    QString m_local;
    QString m_domain;
    QString m_resource;
    bool m_valid = false;
};

} // namespace xmpp

#endif // VELTO_XMPP_JID_H
