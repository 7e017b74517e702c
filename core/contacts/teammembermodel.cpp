/*
 * Holds one group's or room's members as rows keyed by the user part of their JID, with the map
 * and the rows kept in step by each change. appendMember places a row by its role, and the display
 * names come from the session's Core. kickMember and transferOwner turn a JID or user name into
 * both forms and pass the bare JID on to the owning TeamModel.
 */
#include "contacts/teammembermodel.h"

#include "contacts/teammodel.h"
#include "contacts/teamnode.h"
#include "contacts/teamxml.h"
#include "session/core.h"

namespace {

// Role values that decide where appendMember puts a row.
const int OwnerRole = 3;
const int SecondRole = 2;

} // namespace

TeamMemberModel::TeamMemberModel(QObject *parent)
    : QStandardItemModel(parent)
{}

TeamMemberModel::~TeamMemberModel() = default;

void TeamMemberModel::appendMember(const QString &jid, const QString &name, int role)
{
    const QString key = TeamXml::userPart(jid);
    // A JID with no user part adds nothing.
    if (key.isEmpty())
        return;
    if (TeamNode *old = m_members.take(key))
        removeRow(old->row());
    TeamNode *node = createMemberNode(key, name, role);
    if (role == OwnerRole) {
        insertRow(0, node);
    } else if (role == SecondRole) {
        // Role 2 goes right under an owner, else on top: with rows owner, A(2), X, a new B(2)
        // gives owner, B, A, X.
        const auto *first = static_cast<TeamNode *>(item(0));
        insertRow(first && first->memberRoleValue() == OwnerRole ? 1 : 0, node);
    } else {
        appendRow(node);
    }
    m_members.insert(key, node);
}

TeamNode *TeamMemberModel::node(const QString &userName) const
{
    return m_members.value(userName);
}

int TeamMemberModel::memberRoleValue(const QString &userName) const
{
    const TeamNode *member = m_members.value(userName);
    return member ? member->memberRoleValue() : 0;
}

int TeamMemberModel::memberRoleValueFolded(const QString &userName) const
{
    if (const TeamNode *member = m_members.value(userName))
        return member->memberRoleValue();
    // Only after the exact lookup fails, a scan over every held member.
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().compare(userName, Qt::CaseInsensitive) == 0)
            return it.value()->memberRoleValue();
    }
    return 0;
}

QStringList TeamMemberModel::members() const
{
    return m_members.keys();
}

const Core *TeamMemberModel::core() const
{
    return m_teamModel ? m_teamModel->core() : Core::instance();
}

void TeamMemberModel::showName(TeamNode *member, const QString &userName, const Core *core)
{
    const QString name = core->dispName(userName);
    // An empty display name leaves the name shown so far.
    if (!name.isEmpty())
        member->setName(name);
}

void TeamMemberModel::updateMemberNames()
{
    const Core *session = core();
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it)
        showName(it.value(), it.key(), session);
}

void TeamMemberModel::updateMemberName(const QString &userName) const
{
    if (TeamNode *member = m_members.value(userName))
        showName(member, userName, core());
}

void TeamMemberModel::clear()
{
    TakenItems taken;
    takeRows(taken);
    discardOffThread(taken);
}

void TeamMemberModel::takeRows(TakenItems &taken)
{
    discardOffThread(m_members);
    beginResetModel();
    takeAllRows(this, taken);
    endResetModel();
}

QPair<QString, QString> TeamMemberModel::memberIds(const QString &jid)
{
    // A text with '@' counts as a JID; "alice" is completed to a bare JID and keeps "alice" as its
    // user part.
    const bool isJid = jid.contains(QLatin1Char('@'));
    return qMakePair(isJid ? jid : Core::userNameToBareJid(jid), TeamXml::userPart(jid));
}

void TeamMemberModel::kickMember(const QString &jid)
{
    if (jid.isEmpty())
        return;
    const auto ids = memberIds(jid);
    // Taken from the map before its row goes, so no key is left on a deleted item; a member not
    // held sends nothing.
    TeamNode *member = m_members.take(ids.second);
    if (!member)
        return;
    removeRow(member->row());
    if (m_teamModel)
        m_teamModel->kickMember(m_teamJid, ids.first);
}

void TeamMemberModel::transferOwner(const QString &jid)
{
    if (jid.isEmpty())
        return;
    const auto ids = memberIds(jid);
    // Only a held member can be made owner.
    if (m_members.contains(ids.second) && m_teamModel)
        m_teamModel->transferOwner(m_teamJid, ids.first);
}
