/*
 * Adapts TeamMemberModel to groups by making every member node a GroupMemberNode and casting the
 * stored role values back to GroupMemberIq::MemberRole.
 */
#include "contacts/groupmembermodel.h"

#include "contacts/groupmodel.h"

GroupMemberModel::GroupMemberModel(QObject *parent)
    : TeamMemberModel(parent)
{}

// The static_cast holds only because createMemberNode makes every node of this model.
GroupMemberNode *GroupMemberModel::memberNode(const QString &userName) const
{
    return static_cast<GroupMemberNode *>(node(userName));
}

GroupMemberIq::MemberRole GroupMemberModel::memberRole(const QString &userName) const
{
    return GroupMemberIq::MemberRole(memberRoleValue(userName));
}

GroupModel *GroupMemberModel::groupModel() const
{
    return static_cast<GroupModel *>(teamModel());
}

void GroupMemberModel::setGroupModel(GroupModel *model)
{
    setTeamModel(model);
}

// The role arrives as a plain int and is cast unchecked.
TeamNode *GroupMemberModel::createMemberNode(const QString &userName, const QString &name, int role)
{
    return new GroupMemberNode(userName, name, GroupMemberIq::MemberRole(role));
}
