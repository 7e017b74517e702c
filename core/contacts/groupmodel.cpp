/*
 * Specialises TeamModel for groups: it makes group nodes and member models, supplies the row
 * icons, turns the base's notify hooks into the group signals and passes the base's request hooks
 * on to the GroupManager given with setManager. While no manager is set, each request hook does
 * nothing. After a refreshed list, the members of all groups are asked for again on a short timer.
 */
#include "contacts/groupmodel.h"

#include "contacts/groupmanager.h"

#include <QTimer>

namespace {

// The refreshed list is in the model before its members are asked for.
const int MemberRequestDelayMs = 5;

} // namespace

GroupModel::GroupModel(xmpp::QXmppClient *client, QObject *parent)
    : TeamModel(client, parent)
{}

GroupModel::~GroupModel() = default;

GroupNode *GroupModel::groupNode(const QString &jid) const
{
    return static_cast<GroupNode *>(node(jid));
}

GroupMemberModel *GroupModel::memberModel(const QString &jid) const
{
    return static_cast<GroupMemberModel *>(members(jid));
}

GroupMemberIq::MemberRole GroupModel::myRole(const QString &jid) const
{
    return GroupMemberIq::MemberRole(myRoleValue(jid));
}

void GroupModel::destroyGroup(const QString &groupJid)
{
    destroyOne(groupJid);
}

void GroupModel::leaveGroup(const QString &groupJid)
{
    leave(groupJid);
}

// The subjects map is ignored; only the member lists reach the base.
void GroupModel::refreshGroups(
    const QMap<QString, QList<GroupMemberIq::MemberData>> &members, const QMap<QString, QString> &)
{
    refreshMembers(members);
}

// The base applies the list first; the timer then lets it land before the manager asks for members
// again.
void GroupModel::groupListRefreshed(const QList<GroupGetIq::GroupData> &groupDatas)
{
    listRefreshed(groupDatas);
    // With this as the context the lambda is dropped if the model goes first, and m_manager is
    // checked when it fires because it may have been unset meanwhile.
    QTimer::singleShot(MemberRequestDelayMs, this, [this] {
        if (m_manager)
            m_manager->requestGroupMembers();
    });
}

TeamNode *GroupModel::createNode(
    const QString &jid, const QString &name, const QString &description)
{
    return new GroupNode(jid, name, description, TeamNode::TeamRow);
}

TeamMemberModel *GroupModel::createMemberModel()
{
    return new GroupMemberModel(this);
}

// The JID is ignored; the icon is loaded on the first call and kept in the mutable member, which
// is why a const method can set it.
QIcon GroupModel::plainIcon(const QString &) const
{
    if (m_plainIcon.isNull())
        m_plainIcon = QIcon(QStringLiteral(":/images/group.png"));
    return m_plainIcon;
}

QIcon GroupModel::ownIcon(const QString &) const
{
    if (m_ownIcon.isNull())
        m_ownIcon = QIcon(QStringLiteral(":/images/mygroup.png"));
    return m_ownIcon;
}

// Text the base logs when a member list names a group it does not hold.
const char *GroupModel::unknownMemberListText() const
{
    return "refreshGroups got a none group member list!";
}

void GroupModel::notifyRemoved(const QString &jid, const QString &name, bool passive)
{
    emit groupDestroyed(jid, name, passive);
}

void GroupModel::notifyChanged()
{
    emit groupChanged();
}

void GroupModel::notifyHistoryChanged(const QString &jid)
{
    emit groupHistoryMessageSettingChanged(jid);
}

// Each request hook only forwards; the model changes when the manager's reply comes back.
void GroupModel::requestChangeData(
    const QString &jid, const QString &name, const QString &description)
{
    if (m_manager)
        m_manager->changeGroupData(jid, name, description);
}

void GroupModel::requestDestroy(const QString &jid)
{
    if (m_manager)
        m_manager->destroyGroup(jid);
}

void GroupModel::requestLeave(const QString &jid)
{
    if (m_manager)
        m_manager->leaveGroup(jid);
}

void GroupModel::requestKick(const QString &jid, const QString &memberJid)
{
    if (m_manager)
        m_manager->kickMember(jid, memberJid);
}

void GroupModel::requestTransferOwner(const QString &jid, const QString &memberJid)
{
    if (m_manager)
        m_manager->transferOwner(jid, memberJid);
}
