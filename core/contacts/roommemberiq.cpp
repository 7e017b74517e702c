/*
 * Translates room member roles to and from their wire words, and binds the shared team member IQ
 * to the room namespace with its "rooms"/"room" element names.
 */
#include "contacts/roommemberiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

QString RoomMemberRoles::memberRoleToStr(MemberRole role)
{
    switch (role) {
    case RoleMember:
        return QStringLiteral("member");
    case RoleOwner:
        return QStringLiteral("owner");
    // Roles 2 and 4, and any other value, are all written as "none".
    default:
        return QStringLiteral("none");
    }
}

RoomMemberRoles::MemberRole RoomMemberRoles::strToMemberRole(const QString &text)
{
    if (text == QLatin1String("owner"))
        return RoleOwner;
    if (text == QLatin1String("member"))
        return RoleMember;
    // Unknown words, the empty string among them, become RoleNone.
    return RoleNone;
}

RoomMemberIq::RoomMemberIq(const QString &to)
    : TeamMemberIq(to, xmpp::ns_room_member, "rooms", "room")
{}

bool RoomMemberIq::isRoomMember(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_room_member);
}
