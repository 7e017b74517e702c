#ifndef VELTO_CONTACTS_ROOMMEMBERMODEL_H
#define VELTO_CONTACTS_ROOMMEMBERMODEL_H

#include "contacts/roommembernode.h"
#include "contacts/teammembermodel.h"
#include "core_global.h"

class RoomModel;

// The members of one room: the owner first, then the second rank, then
// everybody else in arrival order.
class CORE_EXPORT RoomMemberModel : public TeamMemberModel
{
    Q_OBJECT

public:
    explicit RoomMemberModel(QObject *parent = nullptr);

    void appendMember(const QString &jid, const QString &name, RoomMemberIq::MemberRole role)
    {
        TeamMemberModel::appendMember(jid, name, role);
    }
    RoomMemberNode *memberNode(const QString &userName) const;
    // The argument is looked up unchanged: a user name, not a JID.
    RoomMemberIq::MemberRole memberRole(const QString &userName) const;

    QString roomJid() const { return teamJid(); }
    void setRoomJid(const QString &jid) { setTeamJid(jid); }
    RoomModel *roomModel() const;
    void setRoomModel(RoomModel *model);

protected:
    TeamNode *createMemberNode(const QString &userName, const QString &name, int role) override;
};

#endif // VELTO_CONTACTS_ROOMMEMBERMODEL_H
