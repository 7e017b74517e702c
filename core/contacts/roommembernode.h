#ifndef VELTO_CONTACTS_ROOMMEMBERNODE_H
#define VELTO_CONTACTS_ROOMMEMBERNODE_H

#include "contacts/roommemberiq.h"
#include "contacts/roomnode.h"
#include "core_global.h"

// One member row of a room's member model (node type 3); its id is the
// member's user name.
class CORE_EXPORT RoomMemberNode : public RoomNode
{
public:
    RoomMemberNode(const QString &userName, const QString &name, RoomMemberIq::MemberRole role)
        : RoomNode(userName, name, QString(), MemberRow)
    {
        setRole(role);
    }

    RoomMemberIq::MemberRole role() const { return RoomMemberIq::MemberRole(memberRoleValue()); }
    void setRole(RoomMemberIq::MemberRole role) { setMemberRoleValue(role); }
};

#endif // VELTO_CONTACTS_ROOMMEMBERNODE_H
