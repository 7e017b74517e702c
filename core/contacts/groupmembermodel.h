#ifndef VELTO_CONTACTS_GROUPMEMBERMODEL_H
#define VELTO_CONTACTS_GROUPMEMBERMODEL_H

#include "contacts/groupmembernode.h"
#include "contacts/teammembermodel.h"
#include "core_global.h"

class GroupModel;

// The members of one group: the owner first, then the administrators, then
// everybody else in arrival order.
class CORE_EXPORT GroupMemberModel : public TeamMemberModel
{
    Q_OBJECT

public:
    explicit GroupMemberModel(QObject *parent = nullptr);

    void appendMember(const QString &jid, const QString &name, GroupMemberIq::MemberRole role)
    {
        TeamMemberModel::appendMember(jid, name, role);
    }
    GroupMemberNode *memberNode(const QString &userName) const;
    // The argument is looked up unchanged: a user name, not a JID.
    GroupMemberIq::MemberRole memberRole(const QString &userName) const;

    QString groupJid() const { return teamJid(); }
    void setGroupJid(const QString &jid) { setTeamJid(jid); }
    GroupModel *groupModel() const;
    void setGroupModel(GroupModel *model);

protected:
    TeamNode *createMemberNode(const QString &userName, const QString &name, int role) override;
};

#endif // VELTO_CONTACTS_GROUPMEMBERMODEL_H
