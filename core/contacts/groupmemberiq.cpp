/*
 * Maps group member roles to and from their wire words and binds GroupMemberIq to the group member
 * namespace and the "groups"/"group" element names, leaving the reading of member lists to
 * TeamMemberIq.
 */
#include "contacts/groupmemberiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

// RoleNone, RoleUnset and any out-of-range value all give "none".
QString GroupMemberRoles::memberRoleToStr(MemberRole role)
{
    switch (role) {
    case RoleMember:
        return QStringLiteral("member");
    case RoleAdmin:
        return QStringLiteral("admin");
    case RoleOwner:
        return QStringLiteral("owner");
    default:
        return QStringLiteral("none");
    }
}

// The comparisons are case-sensitive, so "Admin" is RoleNone, and RoleUnset never comes back from
// a round trip.
GroupMemberRoles::MemberRole GroupMemberRoles::strToMemberRole(const QString &text)
{
    if (text == QLatin1String("none"))
        return RoleNone;
    if (text == QLatin1String("owner"))
        return RoleOwner;
    if (text == QLatin1String("member"))
        return RoleMember;
    if (text == QLatin1String("admin"))
        return RoleAdmin;
    return RoleNone;
}

namespace {

// Requests and the reply reader both use these names, so what is sent and what is read name the
// same elements.
const char containerName[] = "groups";
const char itemName[] = "group";

} // namespace

GroupMemberIq::GroupMemberIq(const QString &to)
    : TeamMemberIq(to, xmpp::ns_group_member, containerName, itemName)
{}

// The stop flag is passed on unchanged, so a pending stop can end the read early.
bool GroupMemberIq::readLists(const QByteArray &iqXml, const std::atomic<bool> &stop, Lists *lists)
{
    return TeamMemberIq::readLists(iqXml, stop, containerName, itemName, lists);
}

bool GroupMemberIq::isGroupMember(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_group_member);
}
