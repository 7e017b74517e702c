/*
 * Builds a read-only tree of everyone a user can pick: each company with its top departments and
 * their staff, then a friends folder from the roster, then, when asked, folders of conferences and
 * rooms. init rebuilds it all and fills side tables keyed by id next to the items;
 * childItemUserNames answers from those tables instead of walking children. Pictures of staff and
 * friends are supplied by data() on request and cached per user name.
 */
#include "contacts/simplecontactmodel.h"

#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/entmanager.h"
#include "directory/entstructcompanynode.h"
#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/xmppclient.h"

#include <QPixmap>

namespace {

const char defaultAvatar[] = ":/images/avatar.png";
const char groupIcon[] = ":/images/group.png";

} // namespace

SimpleContactModel::SimpleContactModel(Core *core, bool showGroups, bool showRooms, QObject *parent)
    : QStandardItemModel(parent)
    , m_core(core)
{
    init(showGroups, showRooms);
}

SimpleContactModel::~SimpleContactModel() = default;

// The kind is always stored; IdRole is set only when an id is given, so folders, made without one,
// have no IdRole.
QStandardItem *SimpleContactModel::newItem(const QString &text, Kind kind, const QString &id) const
{
    auto *item = new QStandardItem(text);
    item->setData(int(kind), KindRole);
    if (!id.isNull())
        item->setData(id, IdRole);
    item->setEditable(false);
    return item;
}

void SimpleContactModel::init(bool showGroups, bool showRooms)
{
    // clear deletes every row and item, and the side tables are emptied with it so none keeps a
    // pointer to a deleted item; the picture cache goes too, so pictures are read again after a
    // rebuild.
    clear();
    m_companyWorkerUserNames.clear();
    m_companyWorkerNames.clear();
    m_deptWorkerUserNames.clear();
    m_friendUserNames.clear();
    m_friendNames.clear();
    m_workerItems.clear();
    m_friendItems.clear();
    m_groupItems.clear();
    m_groupJids.clear();
    m_groupNames.clear();
    m_avatarIcons.clear();

    XmppClient *client = m_core->client();
    const EntStructModel *chart = client->entManager()->entStructModel();
    const QStringList companyIds = chart->allCompanyIds();
    for (const QString &companyId : companyIds) {
        const EntStructCompanyNode *company = chart->company(companyId);
        if (!company)
            continue;
        QStandardItem *companyItem = newItem(company->name(), CompanyKind, companyId);
        appendRow(companyItem);
        QStringList userNames;
        QStringList names;
        const QStringList deptIds = company->topDeptIds();
        for (const QString &deptId : deptIds) {
            const EntStructDeptNode *dept = company->dept(deptId);
            // Contact departments are left out as well as departments that cannot be found.
            if (!dept || EntStructModel::isContactDept(deptId))
                continue;
            QStandardItem *deptItem = newItem(dept->name(), DeptKind, deptId);
            companyItem->appendRow(deptItem);
            const QStringList deptUserNames = dept->allWorkerUserNames();
            // The department's list keeps every user name it reports, while userNames below gets
            // only those with a worker node, so the two lists may differ.
            m_deptWorkerUserNames.insert(DeptKey(companyId, deptId), deptUserNames);
            QList<QStandardItem *> staff;
            for (const QString &userName : deptUserNames) {
                const EntStructWorkerNode *worker = dept->workerByUserName(userName);
                if (!worker)
                    continue;
                userNames << userName;
                names << worker->name();
                QStandardItem *item = newItem(worker->name(), StaffKind, userName);
                m_workerItems << item;
                staff << item;
            }
            // A department's staff are added in one call, in the department's order.
            deptItem->appendRows(staff);
        }
        m_companyWorkerUserNames.insert(companyId, userNames);
        m_companyWorkerNames.insert(companyId, names);
    }

    QStandardItem *friends = newItem(tr("My Friends"), FriendsFolderKind);
    appendRow(friends);
    VCardManager *vcards = client->vcardManager();
    const QStringList rosters = m_core->rosterModel()->rosterList();
    for (const QString &userName : rosters) {
        // A friend is shown by the nickname in their vCard, not by their user name.
        const QString nickname = vcards->vCard(userName).nickname;
        m_friendUserNames << userName;
        m_friendNames << nickname;
        QStandardItem *item = newItem(nickname, FriendKind, userName);
        m_friendItems.insert(userName, item);
        friends->appendRow(item);
    }

    if (showGroups) {
        const GroupModel *groups = client->groupManager()->model();
        appendTeams(
            newItem(tr("Conferences"), GroupsFolderKind), GroupKind, groups->groupJids(),
            [groups](const QString &jid) { return groups->groupName(jid); },
            [](const QString &) { return QIcon(QString::fromLatin1(groupIcon)); });
    }
    if (showRooms) {
        const RoomModel *rooms = client->roomManager()->model();
        appendTeams(
            newItem(tr("Room"), RoomsFolderKind), RoomKind, rooms->roomJids(),
            [rooms](const QString &jid) { return rooms->roomName(jid); },
            [rooms](const QString &jid) {
                const QIcon icon = rooms->roomIcon(jid);
                // A room without its own icon shows the default avatar.
                return icon.isNull() ? QIcon(QString::fromLatin1(defaultAvatar)) : icon;
            });
    }
}

void SimpleContactModel::appendTeams(QStandardItem *folder, Kind kind, const QStringList &jids,
    const std::function<QString(const QString &)> &nameOf,
    const std::function<QIcon(const QString &)> &iconOf)
{
    // The folder is added even when it has no members.
    appendRow(folder);
    for (const QString &jid : jids) {
        const QString name = nameOf(jid);
        // Conferences and rooms share m_groupJids in the order they were added; jidsWhere tells
        // them apart by service.
        m_groupJids << jid;
        m_groupNames << name;
        QStandardItem *item = newItem(name, kind, jid);
        item->setIcon(iconOf(jid));
        m_groupItems.insert(jid, item);
        folder->appendRow(item);
    }
}

QIcon SimpleContactModel::avatarIcon(const QString &userName) const
{
    // Only the first request for a user reads the avatar manager; later ones get the cached icon
    // even if the picture has changed, until init runs again.
    auto found = m_avatarIcons.constFind(userName);
    if (found != m_avatarIcons.cend())
        return *found;
    const QImage image = m_core->client()->avatarManager()->avatar(userName);
    const QIcon icon(
        image.isNull() ? QPixmap(QString::fromLatin1(defaultAvatar)) : QPixmap::fromImage(image));
    m_avatarIcons.insert(userName, icon);
    return icon;
}

QVariant SimpleContactModel::data(const QModelIndex &index, int role) const
{
    // Only staff and friend rows get a picture here; every other role and kind comes from the
    // stored item.
    if (role == Qt::DecorationRole && index.isValid()) {
        const int kind = index.data(KindRole).toInt();
        if (kind == StaffKind || kind == FriendKind)
            return avatarIcon(index.data(IdRole).toString());
    }
    return QStandardItemModel::data(index, role);
}

bool SimpleContactModel::isLeafItem(const QStandardItem *item) const
{
    if (!item)
        return false;
    const int kind = item->data(KindRole).toInt();
    return kind == StaffKind || kind == FriendKind || kind == GroupKind || kind == RoomKind;
}

QStandardItem *SimpleContactModel::workerItem(const QString &userName) const
{
    // A linear search; a user in two departments has two items, and the one added first is
    // returned.
    for (QStandardItem *item : m_workerItems) {
        if (item->data(IdRole).toString() == userName)
            return item;
    }
    return nullptr;
}

QStandardItem *SimpleContactModel::friendItem(const QString &userName) const
{
    return m_friendItems.value(userName);
}

QStandardItem *SimpleContactModel::groupItem(const QString &jid) const
{
    return m_groupItems.value(jid);
}

QString SimpleContactModel::itemUsername(const QStandardItem *item) const
{
    if (!item)
        return QString();
    switch (item->data(KindRole).toInt()) {
    case StaffKind:
        return item->data(IdRole).toString();
    case FriendKind:
        // key() searches the whole map for the item, so each call takes time in the number of
        // friends.
        return m_friendItems.key(const_cast<QStandardItem *>(item));
    case GroupKind:
    case RoomKind:
        return m_groupItems.key(const_cast<QStandardItem *>(item));
    default:
        return QString();
    }
}

QStringList SimpleContactModel::jidsWhere(bool (*onService)(QString)) const
{
    QStringList jids;
    for (const QString &jid : m_groupJids) {
        if (onService(jid))
            jids << jid;
    }
    return jids;
}

QStringList SimpleContactModel::childItemUserNames(const QModelIndex &index) const
{
    if (!index.isValid())
        return QStringList();
    switch (index.data(KindRole).toInt()) {
    case StaffKind:
    case FriendKind:
    case GroupKind:
    case RoomKind:
        return {index.data(IdRole).toString()};
    case CompanyKind:
        return m_companyWorkerUserNames.value(index.data(IdRole).toString());
    case DeptKind:
        // The key is built from the parent's id and this item's, which holds because departments
        // are only ever direct children of a company.
        return m_deptWorkerUserNames.value(
            DeptKey(index.parent().data(IdRole).toString(), index.data(IdRole).toString()));
    case FriendsFolderKind:
        return m_friendUserNames;
    case GroupsFolderKind:
        // A conference and a room folder both draw from the same list, filtered by which service
        // each jid belongs to.
        return jidsWhere(&Core::isGroupJid);
    case RoomsFolderKind:
        return jidsWhere(&Core::isRoomJid);
    default:
        return QStringList();
    }
}
