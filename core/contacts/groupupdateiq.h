#ifndef VELTO_CONTACTS_GROUPUPDATEIQ_H
#define VELTO_CONTACTS_GROUPUPDATEIQ_H

#include "contacts/groupmemberiq.h"
#include "contacts/teamupdateiq.h"
#include "core_global.h"

// Group changes ("jabber:iq:group:update"): the user's requests and the
// server's pushes.
class CORE_EXPORT GroupUpdateIq : public TeamUpdateIq<GroupMemberRoles>
{
public:
    explicit GroupUpdateIq(const QString &to = QString());

    static bool isGroupUpdate(const QDomElement &element);
};

#endif // VELTO_CONTACTS_GROUPUPDATEIQ_H
