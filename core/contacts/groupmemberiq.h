#ifndef VELTO_CONTACTS_GROUPMEMBERIQ_H
#define VELTO_CONTACTS_GROUPMEMBERIQ_H

#include "contacts/teammemberiq.h"
#include "core_global.h"

#include <QMetaType>

// The member roles of a group and their wire words.
struct CORE_EXPORT GroupMemberRoles
{
    enum MemberRole { RoleNone = 0, RoleMember = 1, RoleAdmin = 2, RoleOwner = 3, RoleUnset = 4 };

    // 1 "member", 2 "admin", 3 "owner", anything else "none".
    static QString memberRoleToStr(MemberRole role);
    // Exact words only; anything else (an absent attribute too) is 0.
    static MemberRole strToMemberRole(const QString &text);
};

// Member lists of listed groups ("jabber:iq:group:member").
class CORE_EXPORT GroupMemberIq : public TeamMemberIq<GroupMemberRoles>
{
public:
    explicit GroupMemberIq(const QString &to = QString());

    static bool isGroupMember(const QDomElement &element);
    // The lists of a reply read from its bytes, with no IQ built, so on any
    // thread (see TeamMemberIq::readLists).
    static bool readLists(const QByteArray &iqXml, const std::atomic<bool> &stop, Lists *lists);

    // The groups asked for; after parsing, the groups of the reply in
    // document order.
    QStringList groupJids() const { return jids(); }
    void setGroupJids(const QStringList &jids) { setJids(jids); }
    QMap<QString, QString> groupSubjects() const { return subjects(); }
};

Q_DECLARE_METATYPE(GroupMemberIq::MemberRole)
Q_DECLARE_METATYPE(GroupMemberIq::MemberData)
Q_DECLARE_METATYPE(GroupMemberIq)

#endif // VELTO_CONTACTS_GROUPMEMBERIQ_H
