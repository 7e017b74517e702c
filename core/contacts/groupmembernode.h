#ifndef VELTO_CONTACTS_GROUPMEMBERNODE_H
#define VELTO_CONTACTS_GROUPMEMBERNODE_H

#include "contacts/groupmemberiq.h"
#include "contacts/groupnode.h"
#include "core_global.h"

// One member row of a group's member model (node type 3); its id is the
// member's user name.
class CORE_EXPORT GroupMemberNode : public GroupNode
{
public:
    GroupMemberNode(const QString &userName, const QString &name, GroupMemberIq::MemberRole role)
        : GroupNode(userName, name, QString(), MemberRow)
    {
        setRole(role);
    }

    GroupMemberIq::MemberRole role() const { return GroupMemberIq::MemberRole(memberRoleValue()); }
    void setRole(GroupMemberIq::MemberRole role) { setMemberRoleValue(role); }
};

#endif // VELTO_CONTACTS_GROUPMEMBERNODE_H
