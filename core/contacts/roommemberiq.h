#ifndef VELTO_CONTACTS_ROOMMEMBERIQ_H
#define VELTO_CONTACTS_ROOMMEMBERIQ_H

#include "contacts/teammemberiq.h"
#include "core_global.h"

#include <QMetaType>

// The member roles of a chat room and their wire words. Rooms have no
// administrator: role 2 has no word of its own and ranks right after the
// owner in member lists.
struct CORE_EXPORT RoomMemberRoles
{
    enum MemberRole { RoleNone = 0, RoleMember = 1, RoleSecond = 2, RoleOwner = 3, RoleUnset = 4 };

    // 1 "member", 3 "owner", anything else "none".
    static QString memberRoleToStr(MemberRole role);
    // "owner" 3, "member" 1; anything else ("admin" too) 0.
    static MemberRole strToMemberRole(const QString &text);
};

// Member lists of listed rooms ("jabber:iq:room:member").
class CORE_EXPORT RoomMemberIq : public TeamMemberIq<RoomMemberRoles>
{
public:
    explicit RoomMemberIq(const QString &to = QString());

    static bool isRoomMember(const QDomElement &element);

    QStringList roomJids() const { return jids(); }
    void setRoomJids(const QStringList &jids) { setJids(jids); }
    QMap<QString, QString> roomSubjects() const { return subjects(); }
};

Q_DECLARE_METATYPE(RoomMemberIq::MemberRole)
Q_DECLARE_METATYPE(RoomMemberIq::MemberData)

#endif // VELTO_CONTACTS_ROOMMEMBERIQ_H
