#ifndef VELTO_CONTACTS_GROUPMODEL_H
#define VELTO_CONTACTS_GROUPMODEL_H

#include "contacts/groupgetiq.h"
#include "contacts/groupmemberiq.h"
#include "contacts/groupmembermodel.h"
#include "contacts/groupnode.h"
#include "contacts/teammodel.h"
#include "core_global.h"

class GroupManager;

// The user's groups, one row each (":/images/mygroup.png" and at the top
// while the user owns the group, else ":/images/group.png"), with a member
// model per group and the record of each group's history paging.
class CORE_EXPORT GroupModel : public TeamModel
{
    Q_OBJECT

public:
    using HistoryMessageSetting = TeamHistorySetting;

    GroupModel(xmpp::QXmppClient *client, QObject *parent = nullptr);
    ~GroupModel() override;

    bool containsGroup(const QString &jid) const { return contains(jid); }
    GroupNode *groupNode(const QString &jid) const;
    GroupMemberModel *memberModel(const QString &jid) const;
    // Ascending.
    QStringList groupJids() const { return jids(); }
    // Empty when the group is not held.
    QString groupName(const QString &jid) const { return nameOf(jid); }
    // In row order.
    QStringList groupNames() const { return names(); }
    bool isMyOwnGroup(const QString &jid) const { return isMyOwn(jid); }
    GroupMemberIq::MemberRole myRole(const QString &jid) const;

    void appendGroup(const QString &jid, const QString &name, const QString &description)
    {
        append(jid, name, description);
    }
    void appendMember(const QString &groupJid, const QString &memberJid, const QString &nickname,
        GroupMemberIq::MemberRole role)
    {
        appendMemberTo(groupJid, memberJid, nickname, role);
    }
    void setGroupOwner(const QString &groupJid, const QString &ownerJid)
    {
        setOwnerOf(groupJid, ownerJid);
    }
    void setMyOwnGroup(const QString &groupJid, bool mine) { setMyOwn(groupJid, mine); }
    void updateGroupMemberNames() { updateAllMemberNames(); }
    void clear() { clearAll(); }

    GroupManager *manager() const { return m_manager; }
    void setManager(GroupManager *manager) { m_manager = manager; }

signals:
    // Before the row goes; passive when the server caused it.
    void groupDestroyed(const QString &groupJid, const QString &groupName, bool passive);
    void groupChanged();
    void groupHistoryMessageSettingChanged(const QString &jid);
    // For the application; the model never emits it.
    void inviteMember(const QString &groupJid);

public slots:
    void destroyGroup(const QString &groupJid);
    // The row stays, marked as leaving, until the server confirms.
    void leaveGroup(const QString &groupJid);
    void groupDestroyed(const QStringList &groupJids) { removeAll(groupJids); }
    void groupLeaved(const QString &groupJid) { leaveConfirmed(groupJid); }
    void refreshGroups(const QMap<QString, QList<GroupMemberIq::MemberData>> &members,
        const QMap<QString, QString> &groupSubjects);
    // A later list of the connection: groups gone are removed, new ones
    // added, and all members asked for again.
    void groupListRefreshed(const QList<GroupGetIq::GroupData> &groupDatas);
    void updateGroupInfo(const QMap<QString, QPair<QString, QString>> &groupInfos)
    {
        updateInfo(groupInfos);
    }

protected:
    TeamNode *createNode(
        const QString &jid, const QString &name, const QString &description) override;
    TeamMemberModel *createMemberModel() override;
    QIcon plainIcon(const QString &jid) const override;
    QIcon ownIcon(const QString &jid) const override;
    const char *unknownMemberListText() const override;
    void notifyRemoved(const QString &jid, const QString &name, bool passive) override;
    void notifyChanged() override;
    void notifyHistoryChanged(const QString &jid) override;
    void requestChangeData(
        const QString &jid, const QString &name, const QString &description) override;
    void requestDestroy(const QString &jid) override;
    void requestLeave(const QString &jid) override;
    void requestKick(const QString &jid, const QString &memberJid) override;
    void requestTransferOwner(const QString &jid, const QString &memberJid) override;

private:
    GroupManager *m_manager = nullptr;
    // Made once: a sign-in appends hundreds of groups, and a QIcon made
    // from a file decodes the whole picture.
    mutable QIcon m_plainIcon;
    mutable QIcon m_ownIcon;
};

#endif // VELTO_CONTACTS_GROUPMODEL_H
