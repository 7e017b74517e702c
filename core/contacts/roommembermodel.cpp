/*
 * Adapts the team member model to rooms: it casts stored nodes, roles and the owning model to
 * their room types and makes RoomMemberNode rows.
 */
#include "contacts/roommembermodel.h"

#include "contacts/roommodel.h"

RoomMemberModel::RoomMemberModel(QObject *parent)
    : TeamMemberModel(parent)
{}

RoomMemberNode *RoomMemberModel::memberNode(const QString &userName) const
{
    // The cast holds because every member node comes from createMemberNode below.
    return static_cast<RoomMemberNode *>(node(userName));
}

RoomMemberIq::MemberRole RoomMemberModel::memberRole(const QString &userName) const
{
    return RoomMemberIq::MemberRole(memberRoleValue(userName));
}

RoomModel *RoomMemberModel::roomModel() const
{
    return static_cast<RoomModel *>(teamModel());
}

void RoomMemberModel::setRoomModel(RoomModel *model)
{
    setTeamModel(model);
}

TeamNode *RoomMemberModel::createMemberNode(const QString &userName, const QString &name, int role)
{
    // The role arrives as the base class's int and is cast back to the room enum.
    return new RoomMemberNode(userName, name, RoomMemberIq::MemberRole(role));
}
