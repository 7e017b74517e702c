/*
 * Holds company charts as rows of a QStandardItemModel, with a sort/filter proxy over them for the
 * views. Lookups of workers, departments and user names ask each company in the order the
 * companies were appended. Presence changes and department texts are queued as pending.
 * scheduleUpdate() posts one call of applyUpdates(), which tells the proxy of changed rows and
 * texts a few milliseconds at a time and posts itself again until nothing is pending. reset() and
 * takeCompanies() drop the pending work before the items go.
 */
#include "directory/entstructmodel.h"

#include "directory/entmanager.h"
#include "directory/entstructcompanynode.h"
#include "directory/entstructdeptnode.h"
#include "directory/entstructsortfiltermodel.h"
#include "directory/entstructworkernode.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

// Marks the ids made by makeContactDeptId, which isContactDept tests by prefix.
const QString contactDeptPrefix = QStringLiteral("contacts-");

// How long a pass of the event loop spends on moving rows and telling of
// changed texts: the stream's own reads of presences, 20 ms at a time, share
// the pass with it, and a view must not wait 50 ms between two.
constexpr qint64 UpdatePassMs = 3;

} // namespace

EntStructModel::EntStructModel(QObject *parent)
    : QStandardItemModel(parent)
    , m_sortFilterModel(new EntStructSortFilterModel(this))
{
    // Views read through this proxy; it is created as a child of the model.
    m_sortFilterModel->setSourceModel(this);
}

EntStructModel::~EntStructModel() = default;

void EntStructModel::reset()
{
    // Pending entries point at nodes; they are dropped before clear() deletes those nodes.
    forgetUpdates();
    clear();
    m_companyIds.clear();
    m_companies.clear();
    m_allUserNames.clear();
    // An empty list is the right answer for no companies, so the cache is valid.
    m_allUserNamesValid = true;
}

TakenItems EntStructModel::takeCompanies()
{
    // The taken companies are handed out, so pending updates that point into them must not run
    // later.
    forgetUpdates();
    TakenItems companies;
    // In one call, the views told by the reset: a row taken on its own is
    // a removal for the views and the sorting model to follow.
    takeAllRows(this, companies);
    reset();
    return companies;
}

bool EntStructModel::appendCompany(const QString &companyId, EntStructCompanyNode *company)
{
    // A company id already present is refused with false, and the node is not appended.
    if (m_companies.contains(companyId))
        return false;
    // The worker-row index is what workerRows uses when presences change.
    if (!company->isWorkerRowsIndexed())
        company->indexWorkerRows();
    appendRow(company);
    m_companies.insert(companyId, company);
    m_companyIds.append(companyId);
    // The cached user-name list no longer covers every company.
    m_allUserNamesValid = false;
    emit newCompanyAdded(companyId);
    return true;
}

QString EntStructModel::makeContactDeptId(const QString &companyId)
{
    return contactDeptPrefix + companyId;
}

bool EntStructModel::isContactDept(const QString &id)
{
    return id.startsWith(contactDeptPrefix);
}

EntStructNode *EntStructModel::nodeFromProxyIndex(const QModelIndex &proxyIndex) const
{
    const QModelIndex index = m_sortFilterModel->mapToSource(proxyIndex);
    if (!index.isValid())
        return nullptr;
    // Null for an index the proxy cannot map, such as the root.
    return static_cast<EntStructNode *>(itemFromIndex(index));
}

QString EntStructModel::companyName(const QString &id) const
{
    const EntStructCompanyNode *node = m_companies.value(id);
    return node ? node->name() : QString();
}

QStringList EntStructModel::companyNames() const
{
    QStringList names;
    // Names follow the order in which companies were appended.
    for (const QString &id : m_companyIds)
        names.append(m_companies.value(id)->name());
    return names;
}

bool EntStructModel::isContainUsername(const QString &userName) const
{
    for (const EntStructCompanyNode *company : m_companies) {
        if (company->contiansWorkerByUsername(userName))
            return true;
    }
    return false;
}

QStringList EntStructModel::allWorkerUsernames() const
{
    // Rebuilt only after appendCompany has invalidated the cache.
    if (m_allUserNamesValid)
        return m_allUserNames;
    m_allUserNamesValid = true;
    if (m_companyIds.size() == 1)
        m_allUserNames = m_companies.value(m_companyIds.first())->allWorkerUsernames();
    else
        m_allUserNames = collect(&EntStructCompanyNode::allWorkerUsernames);
    return m_allUserNames;
}

QStringList EntStructModel::allWorkerIds() const
{
    return collect(&EntStructCompanyNode::allWorkerIds);
}

// Merges the companies' lists in append order and keeps the first occurrence of each value.
// Example: [u1, u2] and [u2, u3] give [u1, u2, u3].
QStringList EntStructModel::collect(QStringList (EntStructCompanyNode::*list)() const) const
{
    // One company's list has no duplicates: shared, not copied.
    if (m_companyIds.size() == 1)
        return (m_companies.value(m_companyIds.first())->*list)();
    QStringList all;
    QSet<QString> seen;
    for (const QString &companyId : m_companyIds) {
        const QStringList values = (m_companies.value(companyId)->*list)();
        for (const QString &value : values) {
            if (!seen.contains(value)) {
                seen.insert(value);
                all.append(value);
            }
        }
    }
    return all;
}

EntStructWorkerNode *EntStructModel::workerById(const QString &workerId) const
{
    const EntStructCompanyNode *node = workerCompany(workerId);
    return node ? node->workerById(workerId) : nullptr;
}

// Asks companies in append order and returns the first that matches, or null.
EntStructCompanyNode *EntStructModel::firstCompany(
    const std::function<bool(const EntStructCompanyNode *)> &holds) const
{
    for (const QString &companyId : m_companyIds) {
        EntStructCompanyNode *node = m_companies.value(companyId);
        if (holds(node))
            return node;
    }
    return nullptr;
}

EntStructWorkerNode *EntStructModel::anyWorker(const QString &userName) const
{
    // A cheap check first; a user in no company skips the search.
    if (!isContainUsername(userName))
        return nullptr;
    const EntStructCompanyNode *node = firstCompany([&](const EntStructCompanyNode *company) {
        return company->contiansWorkerByUsername(userName);
    });
    return node ? node->workerByUserName(userName) : nullptr;
}

EntStructWorkerNode *EntStructModel::anyBigAvatarWorker(const QString &userName) const
{
    if (!isContainUsername(userName))
        return nullptr;
    const EntStructCompanyNode *node = firstCompany([&](const EntStructCompanyNode *company) {
        return company->contiansWorkerByUsername(userName);
    });
    return node ? node->bigAvatarWorkerByUserName(userName) : nullptr;
}

EntStructCompanyNode *EntStructModel::workerCompany(const QString &workerId) const
{
    return firstCompany(
        [&](const EntStructCompanyNode *company) { return company->contiansWorkerById(workerId); });
}

EntStructCompanyNode *EntStructModel::deptCompany(const QString &deptId) const
{
    return firstCompany(
        [&](const EntStructCompanyNode *company) { return company->containsDept(deptId); });
}

// Appends to both lists in step, one entry per company that lists the user; neither list is
// cleared first.
void EntStructModel::userWorkerInfo(
    const QString &userName, QStringList &companyIds, QStringList &workerIds) const
{
    if (!isContainUsername(userName))
        return;
    for (const QString &companyId : m_companyIds) {
        if (const EntStructWorkerNode *worker =
                m_companies.value(companyId)->workerByUserName(userName)) {
            companyIds.append(companyId);
            workerIds.append(worker->id());
        }
    }
}

QStringList EntStructModel::myWorkerId() const
{
    QStringList ids;
    if (!m_client)
        return ids;
    QStringList companyIds;
    // The logged-in user's worker ids; empty without a client.
    userWorkerInfo(m_client->configuration().user(), companyIds, ids);
    return ids;
}

EntStructWorkerNode *EntStructModel::workerByUsername(
    const QString &userName, const QString &companyId) const
{
    if (!isContainUsername(userName))
        return nullptr;
    const EntStructCompanyNode *node = m_companies.value(companyId);
    return node ? node->workerByUserName(userName) : nullptr;
}

EntStructWorkerNode *EntStructModel::bigAvatarWorkerByUserName(
    const QString &userName, const QString &companyId) const
{
    if (!isContainUsername(userName))
        return nullptr;
    const EntStructCompanyNode *node = m_companies.value(companyId);
    return node ? node->bigAvatarWorkerByUserName(userName) : nullptr;
}

QString EntStructModel::workerName(const QString &userName, const QString &companyId) const
{
    const EntStructWorkerNode *worker = workerByUsername(userName, companyId);
    return worker ? worker->name() : QString();
}

QString EntStructModel::workerName(const QString &userName) const
{
    if (!isContainUsername(userName))
        return QString();
    const QString defaultCompany =
        m_client && m_client->entManager() ? m_client->entManager()->defaultCompany() : QString();
    // The default company's name for the user wins when that company lists the user.
    if (m_companies.contains(defaultCompany)) {
        if (const EntStructWorkerNode *worker =
                m_companies.value(defaultCompany)->workerByUserName(userName))
            return worker->name();
    }
    QString name;
    // Otherwise the last company in append order that lists the user wins. Example: listed in A as
    // "Ann" and in B as "Anna" gives "Anna".
    for (const QString &companyId : m_companyIds) {
        if (const EntStructWorkerNode *worker =
                m_companies.value(companyId)->workerByUserName(userName))
            name = worker->name();
    }
    return name;
}

QMap<QString, EntStructModel::Presences> EntStructModel::getAllWorkerPresences()
{
    QMap<QString, Presences> all;
    for (const QString &companyId : qAsConst(m_companyIds)) {
        const QMap<QString, Presences> company =
            m_companies.value(companyId)->getAllWorkerPresences();
        // The first company's map is taken whole; later companies override its keys.
        if (all.isEmpty()) {
            all = company;
            continue;
        }
        for (auto it = company.cbegin(); it != company.cend(); ++it)
            all.insert(it.key(), it.value());
    }
    return all;
}

void EntStructModel::workerPresenceChanged(
    const QString &userName, const PresenceManager::Presence &presence, const QString &resource)
{
    for (const QString &companyId : qAsConst(m_companyIds))
        m_companies.value(companyId)->workerPresenceChanged(userName, presence, resource);
    // Each company updates its rows before the check for a changed availability.
    noteAvailability(userName);
}

// Thousands when a chart arrives: looked at in the passes that move rows.
void EntStructModel::availabilityChanged(const QStringList &userNames)
{
    if (m_companyIds.isEmpty() || userNames.isEmpty())
        return;
    // Queued without checking; applyUpdates compares each row later.
    for (const QString &userName : userNames)
        m_pendingUsers.insert(userName);
    scheduleUpdate();
}

bool EntStructModel::isUserAvailable(const QString &userName) const
{
    const PresenceManager *presences = m_client ? m_client->presenceManager() : nullptr;
    return presences && presences->isUserAvailable(userName);
}

void EntStructModel::noteAvailability(const QString &userName)
{
    // A user already pending will be handled by applyUpdates.
    if (m_companyIds.isEmpty() || m_pendingUsers.contains(userName))
        return;
    bool available = false;
    bool known = false;
    for (const QString &companyId : qAsConst(m_companyIds)) {
        const QVector<EntStructWorkerNode *> rows =
            m_companies.value(companyId)->workerRows(userName);
        for (const EntStructWorkerNode *row : rows) {
            // The presence lookup runs once, at the first row found, so a user with no rows costs
            // none.
            if (!known) {
                available = isUserAvailable(userName);
                known = true;
            }
            // Scheduled only when some row shows a different availability.
            if (row->shownAvailable() != available) {
                m_pendingUsers.insert(userName);
                scheduleUpdate();
                return;
            }
        }
    }
}

void EntStructModel::deptTextChanged(EntStructDeptNode *dept)
{
    // A set, so a department changed many times in one read is told once.
    m_pendingTexts.insert(dept);
    scheduleUpdate();
}

// Presences come in bursts of thousands, a read of the stream at a time;
// the rows of the users whose availability changed are moved once the read
// is done, each where a binary search among the sorted rows puts it (the
// sort/filter model does that on a change of its sort role), rather than
// every level sorted again. Each pass of the event loop spends a few
// milliseconds on it, and the department texts changed meanwhile are told
// in the same way. Only what the sort/filter model has looked at is told:
// a change in a level it has not yet seen would have it filter and sort the
// whole level; it reads the rows as they are when it first looks.
void EntStructModel::scheduleUpdate()
{
    // At most one call of applyUpdates is queued at a time.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, &EntStructModel::applyUpdates);
}

void EntStructModel::applyUpdates()
{
    m_updateScheduled = false;
    QElapsedTimer pass;
    pass.start();
    int done = 0;
    // Checks the clock every fourth item. Example: after 4, 8, … items, the pass stops once 3 ms
    // have elapsed.
    auto spent = [&] { return ++done % 4 == 0 && pass.elapsed() >= UpdatePassMs; };
    // dataChanged with only the sort role lets the proxy move the row by binary search rather than
    // re-sort the level.
    const QVector<int> sortRole{m_sortFilterModel->sortRole()};
    while (!m_pendingUsers.isEmpty()) {
        const auto first = m_pendingUsers.begin();
        const QString userName = *first;
        // Takes any pending user; set order is unspecified.
        m_pendingUsers.erase(first);
        const bool available = isUserAvailable(userName);
        for (const QString &companyId : qAsConst(m_companyIds)) {
            const QVector<EntStructWorkerNode *> rows =
                m_companies.value(companyId)->workerRows(userName);
            for (EntStructWorkerNode *row : rows) {
                if (row->shownAvailable() == available)
                    continue;
                // The row is updated even when unseen, so the proxy reads the new value when it
                // first looks.
                row->setShownAvailable(available);
                if (!m_sortFilterModel->hasLookedAt(row->parent()))
                    continue;
                const QModelIndex index = indexFromItem(row);
                emit dataChanged(index, index, sortRole);
            }
        }
        if (spent())
            break;
    }
    const QVector<int> textRole{Qt::DisplayRole};
    const bool flat = m_sortFilterModel->avatarType() == EntStructSortFilterModel::BigAvatar;
    // Texts are told only once no user is pending.
    while (m_pendingUsers.isEmpty() && !m_pendingTexts.isEmpty()) {
        const auto first = m_pendingTexts.begin();
        EntStructDeptNode *dept = *first;
        m_pendingTexts.erase(first);
        // The flat view shows only a company's own departments.
        const QStandardItem *parent = dept->parent();
        if (!m_sortFilterModel->hasLookedAt(parent)
            || (flat
                && static_cast<const EntStructNode *>(parent)->nodeType()
                    != EntStructNode::Company))
            continue;
        const QModelIndex index = indexFromItem(dept);
        emit dataChanged(index, index, textRole);
        if (spent())
            break;
    }
    // Anything left over is done in a later pass of the event loop.
    if (isUpdatePending())
        scheduleUpdate();
}

void EntStructModel::forgetUpdates()
{
    m_pendingUsers.clear();
    m_pendingTexts.clear();
}

void EntStructModel::refilterRows(const QStandardItem *parent, int first, int last)
{
    const QModelIndex parentIndex = indexFromItem(parent);
    // Tells of rows first to last under parent with the parent-id role, so the proxy takes them up
    // again.
    emit dataChanged(
        index(first, 0, parentIndex), index(last, 0, parentIndex), {EntStructNode::ParentIdRole});
}
