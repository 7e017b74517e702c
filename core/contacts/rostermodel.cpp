#include "contacts/rostermodel.h"

#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/discard.h"
#include "session/passbudget.h"
#include "session/xmppclient.h"
#include "xmpp/xmpprostermanager.h"

#include <QMimeData>
#include <QTimer>

#include <algorithm>

namespace {

const char userNameMimeType[] = "application/username";

// A contact is named by its user part, and everything done with that name
// (moves, note names, messages) goes to the user of the own server. An
// entry on another server that shares the user part is not that contact:
// taking it for one would move, remove or wipe the colleague instead. Empty
// for such an entry, and for one without a user part; function null looks
// again at entries already warned about.
QString userOfJid(const QString &jid, const char *function)
{
    return Core::nameOfJid(jid, function, Core::OwnUsersOnly);
}

// The empty name and "0" stand for no user at all.
bool isUserName(const QString &userName)
{
    return !userName.isEmpty() && userName != QLatin1String("0");
}

// The first row from first to last (exclusive) for which past holds, where
// it holds for every row after one that it holds for.
template<class Past>
int firstRowPast(int first, int last, Past past)
{
    while (first < last) {
        const int middle = first + (last - first) / 2;
        if (past(middle))
            last = middle;
        else
            first = middle + 1;
    }
    return first;
}

} // namespace

// A whole roster being placed. Its contacts are first read in roster order,
// each sorted in under its group by display name, then placed group by
// group, the offline ones a part of rows at a time.
struct RosterModel::Load
{
    // The roster's bare JIDs, ascending, and the next one to read.
    QStringList jids;
    int nextJid = 0;
    // Groups in the order their first contact came, each with its contacts
    // by display name (equal names in roster order).
    QStringList groupOrder;
    QHash<QString, QMap<QString, QStringList>> sorted;
    // Contacts read and not placed yet, with their group.
    QHash<QString, QString> groupOf;
    // The group being placed: its contacts in order, the next one, and
    // whether it had rows already (then each contact finds its own place).
    int placeGroup = 0;
    bool placing = false;
    QStringList placeOrder;
    int placeNext = 0;
    bool oneByOne = false;
};

RosterModel::RosterModel(XmppClient *client, Core *core)
    : QStandardItemModel(core)
    , m_client(client)
    , m_core(core)
    , m_loadTimer(new QTimer(this))
{
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_loadTimer->setSingleShot(true);
    m_loadTimer->setInterval(0);
    connect(m_loadTimer, &QTimer::timeout, this, [this] {
        if (m_load)
            loadStep(false);
    });
    connect(client, &xmpp::QXmppClient::connected, this, &RosterModel::clientConnected);
    xmpp::QXmppRosterManager &roster = client->rosterManager();
    connect(&roster, &xmpp::QXmppRosterManager::rosterReceived, this, &RosterModel::rosterReceived);
    connect(&roster, &xmpp::QXmppRosterManager::rosterChanged, this, &RosterModel::rosterChanged);
    connect(client->presenceManager(), &PresenceManager::presenceChanged, this,
        &RosterModel::rosterPresenceChanged);
}

RosterModel::~RosterModel() = default;

QStringList RosterModel::mimeTypes() const
{
    return {QString::fromLatin1(userNameMimeType)};
}

QMimeData *RosterModel::mimeData(const QModelIndexList &indexes) const
{
    QString text;
    for (const QModelIndex &index : indexes) {
        if (const QStandardItem *item = itemFromIndex(index))
            text = item->text();
    }
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(userNameMimeType), text.toUtf8());
    return data;
}

Qt::DropActions RosterModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

// Strangers and contact staff are placed by their subscription and by the
// company, never by the user: they neither leave nor take contacts by drag.
Qt::ItemFlags RosterModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QStandardItemModel::flags(index);
    if (!index.isValid())
        return result;
    const QStandardItem *item = itemFromIndex(index);
    if (item->data(KindRole).toInt() == ContactItem) {
        result &= ~Qt::ItemIsDropEnabled;
        const QString user = item->text();
        if (isRosterInGroup(user, Core::strangerGroupName())
            || isRosterInGroup(user, Core::contactStaffGroupName()))
            result &= ~Qt::ItemIsDragEnabled;
        else
            result |= Qt::ItemIsDragEnabled;
    } else {
        result &= ~Qt::ItemIsDragEnabled;
        const QString text = item->text();
        if (text == Core::strangerGroupName() || text == Core::contactStaffGroupName())
            result &= ~Qt::ItemIsDropEnabled;
        else
            result |= Qt::ItemIsDropEnabled;
    }
    return result;
}

bool RosterModel::acceptRoster(const QXmppRosterIq::Item &item)
{
    const QXmppRosterIq::Item::SubscriptionType type = item.subscriptionType();
    return (type == QXmppRosterIq::Item::From || type == QXmppRosterIq::Item::To
               || type == QXmppRosterIq::Item::Both)
        && item.subscriptionStatus().isEmpty();
}

QString RosterModel::groupItemName(const QStandardItem *item) const
{
    if (!item || item->data(KindRole).toInt() != GroupItem)
        return QString();
    return item->text();
}

QString RosterModel::rosterItemUserName(const QStandardItem *item) const
{
    return item ? item->text() : QString();
}

bool RosterModel::containsGroup(const QString &group) const
{
    return m_groupItems.contains(group);
}

bool RosterModel::isContainsRoster(const QString &userName) const
{
    return m_rosterItems.contains(userName) || isWaitingInLoad(userName);
}

QStandardItem *RosterModel::rosterItem(const QString &userName) const
{
    return m_rosterItems.value(userName);
}

QStandardItem *RosterModel::groupItem(const QString &group) const
{
    return m_groupItems.value(group);
}

QStringList RosterModel::rosterList() const
{
    QStringList users = m_rosterItems.keys();
    if (!m_load)
        return users;
    users += m_load->groupOf.keys();
    for (int i = m_load->nextJid; i < m_load->jids.size(); ++i) {
        const QString &jid = m_load->jids.at(i);
        const QString user = userOfJid(jid, nullptr);
        if (isUserName(user) && acceptRoster(m_client->rosterManager().getRosterEntry(jid)))
            users.append(user);
    }
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    return users;
}

QStringList RosterModel::allGroupNames() const
{
    return m_groupItems.keys();
}

QStringList RosterModel::friendGroupNames() const
{
    QStringList names = m_groupItems.keys();
    names.removeAll(Core::strangerGroupName());
    names.removeAll(Core::blackListGroupName());
    names.removeAll(Core::contactStaffGroupName());
    return names;
}

QStringList RosterModel::groupRosters(const QString &group) const
{
    if (!m_groupItems.contains(group))
        return QStringList();
    return m_groupMembers.value(group);
}

// The group's member list holds exactly the contacts under its item: the
// row's parent answers without walking the list.
bool RosterModel::isRosterInGroup(const QString &userName, const QString &group) const
{
    const QStandardItem *parent = parentOf(userName);
    return parent && parent == m_groupItems.value(group);
}

QStandardItem *RosterModel::parentOf(const QString &userName) const
{
    const QStandardItem *item = m_rosterItems.value(userName);
    return item ? item->parent() : nullptr;
}

// Counted from the presences the list itself orders by, so that the count
// and the order never disagree (a subscription presence is no availability).
int RosterModel::availableRosterCount(const QString &group) const
{
    if (!m_groupItems.contains(group))
        return 0;
    const QStringList members = m_groupMembers.value(group);
    return int(std::count_if(members.cbegin(), members.cend(),
        [this](const QString &user) { return isRosterAvailable(user); }));
}

bool RosterModel::isRosterAvailable(const QString &userName) const
{
    const auto found = m_presences.constFind(userName);
    return found != m_presences.cend() && PresenceManager::isAvailable(*found);
}

QString RosterModel::rosterNotename(const QString &userName) const
{
    if (!isUserName(userName) || !isContainsRoster(userName))
        return QString();
    return m_client->rosterManager().getRosterEntry(Core::userNameToBareJid(userName)).name();
}

bool RosterModel::isFixedGroup(const QString &name)
{
    return name == Core::friendsGroupName() || name == Core::strangerGroupName()
        || name == Core::blackListGroupName() || name == Core::contactStaffGroupName();
}

// Items are renamed through renameGroup only: a view's editor would change
// the text and leave the group's name in the maps behind.
QStandardItem *RosterModel::newGroupItem(const QString &name)
{
    auto *item = new QStandardItem(name);
    item->setData(int(GroupItem), KindRole);
    item->setEditable(false);
    m_groupMembers.insert(name, QStringList());
    m_groupItems.insert(name, item);
    return item;
}

QStandardItem *RosterModel::newRosterItem(const QString &userName) const
{
    auto *item = new QStandardItem(userName);
    item->setData(int(ContactItem), KindRole);
    item->setEditable(false);
    return item;
}

// Before the fixed groups are in there may be fewer rows than the scan
// assumes: the index never points past the last row.
int RosterModel::newFriendGroupIndex(const QString &name) const
{
    const int n = rowCount();
    int index = n - 2;
    if (n - 2 <= 1) {
        index = 1;
    } else {
        for (int i = 1; i < n - 2; ++i) {
            if (QString::compare(item(i)->text(), name, Qt::CaseSensitive) > 0) {
                index = i;
                break;
            }
        }
    }
    return std::min(index, n);
}

// A second item of one name would leave the first one outside the maps.
QStandardItem *RosterModel::insertFriendGroup(const QString &name)
{
    if (QStandardItem *existing = m_groupItems.value(name))
        return existing;
    const int row = newFriendGroupIndex(name);
    QStandardItem *item = newGroupItem(name);
    insertRow(row, item);
    return item;
}

QStandardItem *RosterModel::appendGroup(const QString &name)
{
    if (QStandardItem *existing = m_groupItems.value(name))
        return existing;
    QStandardItem *item = newGroupItem(name);
    appendRow(item);
    return item;
}

void RosterModel::removeGroupItem(const QString &name)
{
    finishLoading();
    QStandardItem *item = m_groupItems.value(name);
    if (!item || item->hasChildren() || isFixedGroup(name))
        return;
    m_groupItems.remove(name);
    m_groupMembers.remove(name);
    removeRow(item->row());
}

QString RosterModel::orderName(const QString &userName)
{
    auto found = m_orderNames.constFind(userName);
    if (found == m_orderNames.cend())
        found = m_orderNames.insert(userName, m_core->rosterItemDispName(userName));
    return *found;
}

// Available contacts go to the top, the latest first; the others follow by
// display name, a name equal to existing ones after them. Both runs are
// sorted, so the place is found by halving: a push into a group of tens of
// thousands looks at a few dozen rows.
int RosterModel::rosterInsertIndex(const QString &userName, const QString &group)
{
    if (isRosterAvailable(userName))
        return 0;
    const QStandardItem *parent = m_groupItems.value(group);
    if (!parent)
        return 0;
    const auto userAt = [parent](int row) { return parent->child(row)->text(); };
    const int rows = parent->rowCount();
    const int offline =
        firstRowPast(0, rows, [&](int row) { return !isRosterAvailable(userAt(row)); });
    const QString name = orderName(userName);
    return firstRowPast(offline, rows, [&](int row) {
        return QString::compare(name, orderName(userAt(row)), Qt::CaseSensitive) < 0;
    });
}

QStandardItem *RosterModel::appendRoster(const QString &userName, const QString &group)
{
    finishLoading();
    if (QStandardItem *existing = m_rosterItems.value(userName))
        return existing;
    if (!isUserName(userName))
        return nullptr;
    const QString groupName = group.isEmpty() ? Core::friendsGroupName() : group;
    QStandardItem *parent = m_groupItems.value(groupName);
    if (!parent)
        parent = insertFriendGroup(groupName);
    QStandardItem *item = newRosterItem(userName);
    parent->insertRow(rosterInsertIndex(userName, groupName), item);
    m_rosterItems.insert(userName, item);
    m_groupMembers[groupName].append(userName);
    return item;
}

// The client keeps one group per contact; an entry with several is read by
// the first of them in name order, so that the choice does not depend on
// hashing.
QString RosterModel::groupOfEntry(const QXmppRosterIq::Item &item) const
{
    if (item.subscriptionType() == QXmppRosterIq::Item::From)
        return Core::strangerGroupName();
    QStringList groups = item.groups().values();
    groups.removeAll(QString());
    std::sort(groups.begin(), groups.end());
    return groups.isEmpty() ? Core::friendsGroupName() : groups.first();
}

QStandardItem *RosterModel::appendRoster(const QString &userName, const QXmppRosterIq::Item &item)
{
    if (!acceptRoster(item))
        return nullptr;
    return appendRoster(userName, groupOfEntry(item));
}

void RosterModel::removeRosterItem(const QString &userName)
{
    finishLoading();
    QStandardItem *item = m_rosterItems.value(userName);
    if (!item)
        return;
    QStandardItem *parent = item->parent();
    const QString group = groupItemName(parent);
    if (group.isEmpty())
        return;
    m_groupMembers[group].removeAll(userName);
    m_rosterItems.remove(userName);
    m_orderNames.remove(userName);
    parent->removeRow(item->row());
}

void RosterModel::moveRosterTo(const QString &userName, const QString &group)
{
    finishLoading();
    if (!m_rosterItems.contains(userName) || isRosterInGroup(userName, group))
        return;
    removeRosterItem(userName);
    appendRoster(userName, group);
}

// A group name of "" would stand for the friends group in appendRoster and
// could never be told apart from it.
void RosterModel::renameGroup(const QString &oldName, const QString &newName)
{
    if (newName.isEmpty()) {
        qWarning("RosterModel::renameGroup: refused to rename \"%s\" to an empty name",
            qUtf8Printable(oldName));
        return;
    }
    finishLoading();
    if (!m_groupItems.contains(oldName) || m_groupItems.contains(newName))
        return;
    insertFriendGroup(newName);
    const QStringList members = m_groupMembers.value(oldName);
    for (const QString &user : members)
        m_core->moveRosterTo(user, newName);
    removeGroupItem(oldName);
}

void RosterModel::removeGroup(const QString &groupName)
{
    finishLoading();
    if (!m_groupItems.contains(groupName) || isFixedGroup(groupName))
        return;
    const QStringList members = m_groupMembers.value(groupName);
    for (const QString &user : members)
        m_core->moveRosterTo(user, Core::friendsGroupName());
    removeGroupItem(groupName);
}

// The maps are emptied first: the reset tells the views, whose slots may ask
// for a group while the rows are already gone. A roster of tens of thousands
// of contacts held a disconnection for tens of milliseconds in clear(): the
// model lets go of its rows as clear() would (one reset, no row signals), and
// the rows, now in no model, are deleted off the main thread.
void RosterModel::clearAll()
{
    m_load.reset();
    m_loadTimer->stop();
    discardOffThread(m_groupItems);
    discardOffThread(m_presences);
    discardOffThread(m_rosterItems);
    discardOffThread(m_groupMembers);
    discardOffThread(m_orderNames);
    TakenItems taken;
    beginResetModel();
    takeAllRows(this, taken);
    endResetModel();
    discardOffThread(taken);
}

void RosterModel::clientConnected()
{
    clearAll();
    appendGroup(Core::friendsGroupName());
    appendGroup(Core::contactStaffGroupName());
    appendGroup(Core::strangerGroupName());
}

void RosterModel::clientDisconnected()
{
    clearAll();
}

// The whole roster: every display name is made once and each group that is
// still empty is sorted once and filled a part of rows at a time, so that
// tens of thousands of contacts load in n log n without holding the event
// loop. The order is the one that inserting them one by one in roster order
// would give. The first part is done at once: a small roster is in place
// when this returns.
void RosterModel::rosterReceived()
{
    m_load.reset(new Load);
    m_load->jids = m_client->rosterManager().getRosterBareJids();
    m_loadTimer->stop();
    loadStep(false);
}

// Changes that walk a group, or move and remove rows, first place the rest
// of the roster: they must not meet a group that is half placed.
void RosterModel::finishLoading()
{
    if (!m_load || m_inLoadStep)
        return;
    m_loadTimer->stop();
    loadStep(true);
}

void RosterModel::loadStep(bool whole)
{
    m_inLoadStep = true;
    Load &load = *m_load;
    PassBudget budget;
    bool spent = false;
    while (!spent && load.nextJid < load.jids.size()) {
        classifyNext();
        spent = !whole && budget.used();
    }
    QList<QStandardItem *> offline;
    while (!spent && load.nextJid == load.jids.size() && load.placeGroup < load.groupOrder.size()) {
        placeNext(&offline);
        spent = !whole && budget.used();
    }
    flushPlaced(&offline);
    m_inLoadStep = false;
    if (load.nextJid == load.jids.size() && load.placeGroup == load.groupOrder.size())
        m_load.reset();
    else
        m_loadTimer->start();
}

void RosterModel::classifyNext()
{
    Load &load = *m_load;
    const QString &jid = load.jids.at(load.nextJid++);
    const QString user = userOfJid(jid, "RosterModel::rosterReceived");
    if (!isUserName(user) || m_rosterItems.contains(user) || load.groupOf.contains(user))
        return;
    const QXmppRosterIq::Item entry = m_client->rosterManager().getRosterEntry(jid);
    if (!acceptRoster(entry))
        return;
    const QString group = groupOfEntry(entry);
    auto found = load.sorted.find(group);
    if (found == load.sorted.end()) {
        load.groupOrder.append(group);
        found = load.sorted.insert(group, QMap<QString, QStringList>());
    }
    (*found)[orderName(user)].append(user);
    load.groupOf.insert(user, group);
}

// Available contacts go to the top as they are placed; the offline ones
// gather in order and join the group's end together.
void RosterModel::placeNext(QList<QStandardItem *> *offline)
{
    Load &load = *m_load;
    const QString group = load.groupOrder.at(load.placeGroup);
    if (!load.placing) {
        QStandardItem *parent = m_groupItems.value(group);
        if (!parent)
            parent = insertFriendGroup(group);
        load.oneByOne = parent->hasChildren();
        load.placeOrder.clear();
        const QMap<QString, QStringList> byName = load.sorted.take(group);
        for (const QStringList &users : byName)
            load.placeOrder += users;
        load.placeNext = 0;
        load.placing = true;
    }
    if (load.placeNext < load.placeOrder.size()) {
        const QString user = load.placeOrder.at(load.placeNext++);
        load.groupOf.remove(user);
        if (load.oneByOne) {
            appendRoster(user, group);
        } else if (isRosterAvailable(user)) {
            QStandardItem *item = newRosterItem(user);
            m_rosterItems.insert(user, item);
            m_groupMembers[group].append(user);
            m_groupItems.value(group)->insertRow(0, item);
        } else {
            QStandardItem *item = newRosterItem(user);
            m_rosterItems.insert(user, item);
            offline->append(item);
        }
    }
    if (load.placeNext == load.placeOrder.size()) {
        flushPlaced(offline);
        load.placing = false;
        ++load.placeGroup;
    }
}

void RosterModel::flushPlaced(QList<QStandardItem *> *offline)
{
    if (offline->isEmpty())
        return;
    const QString group = m_load->groupOrder.at(m_load->placeGroup);
    QStringList &members = m_groupMembers[group];
    for (const QStandardItem *item : qAsConst(*offline))
        members.append(item->text());
    m_groupItems.value(group)->appendRows(*offline);
    offline->clear();
}

// A contact of the roster being loaded that has no row yet: read and
// waiting, or still to be read.
bool RosterModel::isWaitingInLoad(const QString &userName) const
{
    if (!m_load || m_rosterItems.contains(userName))
        return false;
    if (m_load->groupOf.contains(userName))
        return true;
    if (!isUserName(userName) || m_load->nextJid >= m_load->jids.size())
        return false;
    const QString jid = Core::userNameToBareJid(userName);
    const auto begin = m_load->jids.cbegin() + m_load->nextJid;
    const auto found = std::lower_bound(begin, m_load->jids.cend(), jid);
    return found != m_load->jids.cend() && *found == jid
        && acceptRoster(m_client->rosterManager().getRosterEntry(jid));
}

void RosterModel::rosterChanged(const QString &bareJid)
{
    finishLoading();
    const QString user = userOfJid(bareJid, "RosterModel::rosterChanged");
    if (!isUserName(user))
        return;
    const QXmppRosterIq::Item item = m_client->rosterManager().getRosterEntry(bareJid);
    const QXmppRosterIq::Item::SubscriptionType type = item.subscriptionType();
    // The roster manager forgets a removed entry before it reports it: an
    // entry it no longer has is a removal too. It keys its entries by their
    // bare JIDs, so one it has never comes back without it.
    const bool gone = item.bareJid().isEmpty();
    if (gone || type == QXmppRosterIq::Item::Remove
        || (type == QXmppRosterIq::Item::None && item.subscriptionStatus().isEmpty())) {
        removeRosterItem(user);
        if (!gone && type == QXmppRosterIq::Item::None) {
            const QStringList groups = item.groups().values();
            const bool hasGroup = std::any_of(groups.cbegin(), groups.cend(),
                [](const QString &group) { return !group.isEmpty(); });
            if (hasGroup || !item.name().isEmpty())
                m_core->updateRoster(bareJid, QString(), QString());
        }
        return;
    }
    if (!acceptRoster(item))
        return;
    const bool inStrangers = isRosterInGroup(user, Core::strangerGroupName());
    if (m_rosterItems.contains(user)) {
        if (type == QXmppRosterIq::Item::From && !inStrangers) {
            moveRosterTo(user, Core::strangerGroupName());
            return;
        }
        if (type != QXmppRosterIq::Item::From && inStrangers) {
            moveRosterTo(user, Core::friendsGroupName());
            return;
        }
    }
    // A contact new to the list lands where its entry places it (the
    // strangers group for a subscription from), without waiting for the
    // next whole roster.
    appendRoster(user, item);
    // Only to have what is missing of the profile asked for.
    m_client->vcardManager()->vCard(user);
    m_client->avatarManager()->avatar(user);
}

// Only available and unavailable presences say whether a contact is there:
// a subscription answer from an offline contact must not lift it to the top.
void RosterModel::rosterPresenceChanged(
    const QString &username, const PresenceManager::Presence &pre, const QString &resource)
{
    if (!isUserName(username))
        return;
    if (pre.type != xmpp::QXmppPresence::Available && pre.type != xmpp::QXmppPresence::Unavailable)
        return;
    // A contact of the roster being loaded, or still being read by the
    // roster manager, takes its place by it when placed.
    if (m_client->rosterManager().isRosterPending() || isWaitingInLoad(username)) {
        m_presences[username][resource] = pre;
        return;
    }
    if (!m_rosterItems.contains(username))
        return;
    const bool wasAvailable = isRosterAvailable(username);
    m_presences[username][resource] = pre;
    if (isRosterAvailable(username) == wasAvailable)
        return;
    // Going offline walks the group, which must be whole.
    if (!isRosterAvailable(username))
        finishLoading();
    const QString group = groupItemName(m_rosterItems.value(username)->parent());
    removeRosterItem(username);
    appendRoster(username, group);
}
