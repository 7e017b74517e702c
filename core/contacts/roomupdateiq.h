#ifndef VELTO_CONTACTS_ROOMUPDATEIQ_H
#define VELTO_CONTACTS_ROOMUPDATEIQ_H

#include "contacts/roommemberiq.h"
#include "contacts/teamupdateiq.h"
#include "core_global.h"

// Room changes ("jabber:iq:room:update"): the user's requests and the
// server's pushes. A rename sends the name only.
class CORE_EXPORT RoomUpdateIq : public TeamUpdateIq<RoomMemberRoles>
{
public:
    explicit RoomUpdateIq(const QString &to = QString());

    static bool isRoomUpdate(const QDomElement &element);
};

#endif // VELTO_CONTACTS_ROOMUPDATEIQ_H
