/*
 * Builds one department of a company chart from XML and answers questions about the workers in its
 * subtree. parse() reads a <dept> element depth-first, so each sub-department is complete before
 * appendChildDept() hands it to its parent. A top-level department (depth 1) then copies every
 * worker below it into its own rows and maps. A deeper department only adds up counts. Questions
 * about a deeper department's subtree are answered by walking rows with collectWorkers() or
 * through the multi-hash of the top-level ancestor that coveringDept() finds. That ancestor also
 * drives availability counts: walkUp() climbs from each listing of a user and changes each
 * department on the way once, and availabilityShown() rewrites the text and queues it on
 * EntStructModel.
 */
#include "directory/entstructdeptnode.h"

#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"

#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QXmlStreamReader>

#include <algorithm>

EntStructDeptNode::EntStructDeptNode(const QString &id, const QString &name)
    : EntStructBranchNode(id, name, Dept)
{}

EntStructDeptNode::EntStructDeptNode(const EntStructDeptNode &other) = default;

EntStructDeptNode &EntStructDeptNode::operator=(const EntStructDeptNode &other) = default;

EntStructDeptNode::~EntStructDeptNode() = default;

// Registers the worker in the lookups only; the caller appends its row. A later worker with the
// same id replaces the earlier one in the id map. Only bound workers get a user-name entry and a
// queued big-avatar entry.
void EntStructDeptNode::appendWorker(EntStructWorkerNode *worker)
{
    m_workersById.insert(worker->id(), worker);
    if (worker->isBinded()) {
        m_workersByUserName.insert(worker->userName(), worker);
        setBigAvatarWorker(worker);
    }
}

void EntStructDeptNode::setBigAvatarWorker(EntStructWorkerNode *worker)
{
    // Only queued; bigAvatarWorkers() moves the entry into the map when the map is next read.
    m_bigAvatarPending.append(worker);
}

const QHash<QString, EntStructWorkerNode *> &EntStructDeptNode::bigAvatarWorkers() const
{
    // Pending entries are applied in the order they were queued, so of two entries with one user
    // name the later one stays. The queue is then emptied and its memory released with squeeze(),
    // since a chart can queue thousands.
    if (!m_bigAvatarPending.isEmpty()) {
        m_bigAvatarWorkers.reserve(m_bigAvatarWorkers.size() + m_bigAvatarPending.size());
        for (EntStructWorkerNode *worker : qAsConst(m_bigAvatarPending))
            m_bigAvatarWorkers.insert(worker->userName(), worker);
        m_bigAvatarPending.clear();
        m_bigAvatarPending.squeeze();
    }
    return m_bigAvatarWorkers;
}

void EntStructDeptNode::collectWorkers(QVector<EntStructWorkerNode *> &workers) const
{
    for (int row = 0; row < rowCount(); ++row) {
        auto *node = static_cast<EntStructNode *>(child(row));
        if (node->nodeType() == Worker) {
            // A worker row counts only when its parent id is this department's id. Worker rows
            // with another parent id, such as the copies a top-level department holds, are
            // skipped, so each worker is collected once, from its own department.
            if (node->parentId() == id())
                workers.append(static_cast<EntStructWorkerNode *>(node));
        } else if (node->nodeType() == Dept) {
            // Recursing where the sub-department's row stands gives tree order: this department's
            // workers in row order, then each sub-department's workers at its row.
            static_cast<const EntStructDeptNode *>(node)->collectWorkers(workers);
        }
    }
}

QHash<QString, EntStructWorkerNode *> EntStructDeptNode::workersBelowById() const
{
    QVector<EntStructWorkerNode *> workers;
    collectWorkers(workers);
    // Inserted in tree order, so when two workers share an id the one later in the tree is kept.
    QHash<QString, EntStructWorkerNode *> byId;
    for (EntStructWorkerNode *worker : qAsConst(workers))
        byId.insert(worker->id(), worker);
    return byId;
}

const EntStructDeptNode *EntStructDeptNode::coveringDept() const
{
    // Starts at the parent, so a top-level department finds none for itself. Meeting any item that
    // is not a department, such as the company, ends the search with null.
    for (const QStandardItem *item = parent(); item; item = item->parent()) {
        const auto *node = static_cast<const EntStructNode *>(item);
        if (node->nodeType() != Dept)
            return nullptr;
        const auto *dept = static_cast<const EntStructDeptNode *>(node);
        if (dept->m_coversSubtree)
            return dept;
    }
    return nullptr;
}

// The later listing of the user wins, as it would in a map of the subtree.
EntStructWorkerNode *EntStructDeptNode::workerBelowByUserName(const QString &userName) const
{
    // An empty user name and "0" never match a worker.
    if (userName.isEmpty() || userName == QLatin1String("0"))
        return nullptr;
    const EntStructDeptNode *covering = coveringDept();
    // Without a top-level ancestor the subtree is scanned from its end, so the last listing in
    // tree order is returned.
    if (!covering) {
        QVector<EntStructWorkerNode *> workers;
        collectWorkers(workers);
        for (auto it = workers.crbegin(); it != workers.crend(); ++it) {
            if ((*it)->userName() == userName)
                return *it;
        }
        return nullptr;
    }
    // Newest first.
    for (auto it = covering->m_workersBelowByUserName.constFind(userName);
         it != covering->m_workersBelowByUserName.cend() && it.key() == userName; ++it) {
        // A listing is accepted only if climbing from its department toward the covering one
        // passes through this department. Listings elsewhere under the covering department are
        // skipped.
        for (const QStandardItem *item = it.value()->parent(); item && item != covering;
             item = item->parent()) {
            if (item == this)
                return it.value();
        }
    }
    return nullptr;
}

QMap<QString, EntStructWorkerNode *> EntStructDeptNode::allWorkers() const
{
    // A top-level department's own id map already covers its subtree. Any other department builds
    // that map from its rows on each call.
    const QHash<QString, EntStructWorkerNode *> byId =
        m_coversSubtree ? m_workersById : workersBelowById();
    QMap<QString, EntStructWorkerNode *> workers;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        workers.insert(it.key(), it.value());
    return workers;
}

// Keyed and ordered by user name. Below the top level this map holds only the department's own
// bound workers, because there only appendWorker queues entries.
QMap<QString, EntStructWorkerNode *> EntStructDeptNode::allBigAvatarWorkers() const
{
    const QHash<QString, EntStructWorkerNode *> &bigAvatar = bigAvatarWorkers();
    QMap<QString, EntStructWorkerNode *> workers;
    for (auto it = bigAvatar.cbegin(); it != bigAvatar.cend(); ++it)
        workers.insert(it.key(), it.value());
    return workers;
}

QStringList EntStructDeptNode::allWorkerUserNames() const
{
    if (m_coversSubtree)
        return sortedKeys(m_workersByUserName);
    QVector<EntStructWorkerNode *> workers;
    collectWorkers(workers);
    QStringList names;
    for (const EntStructWorkerNode *worker : qAsConst(workers)) {
        if (worker->isBinded())
            names.append(worker->userName());
    }
    // Sorted first so that std::unique can drop the repeats of a user listed in several
    // departments below.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void EntStructDeptNode::appendChildDept(EntStructDeptNode *dept)
{
    // The child must be complete: what is copied or counted is what lies below it at this call.
    if (m_coversSubtree) {
        QVector<EntStructWorkerNode *> below;
        dept->collectWorkers(below);
        // Copies in ascending worker id, one per id (the later wins).
        QMap<QString, EntStructWorkerNode *> byId;
        for (EntStructWorkerNode *worker : qAsConst(below)) {
            // Every listing of a bound user goes into the multi-hash, even when the id map keeps
            // only the later worker with that id.
            byId.insert(worker->id(), worker);
            if (worker->isBinded())
                m_workersBelowByUserName.insert(worker->userName(), worker);
        }
        m_workersById.reserve(m_workersById.size() + byId.size());
        m_bigAvatarPending.reserve(m_bigAvatarPending.size() + byId.size());
        // Example: if below holds ids b, a, b, the map keeps a and the second b, and the copies
        // are appended as a, then b.
        for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
            EntStructWorkerNode *worker = it.value();
            // appendWorker(), whose big-avatar entry the copy's replaces at once.
            m_workersById.insert(it.key(), worker);
            if (worker->isBinded())
                m_workersByUserName.insert(worker->userName(), worker);
            // The copy becomes this department's row and big-avatar entry, while the id and
            // user-name maps point at the worker in its own department.
            EntStructWorkerNode *copy = EntStructWorkerNode::copyOfParsed(*worker);
            appendRow(copy);
            setBigAvatarWorker(copy);
        }
    } else {
        // A lower department only adds up the child's counts; the child keeps its own rows and
        // maps.
        m_totalBelow += dept->workerCount();
        m_boundBelow = m_boundBelow || dept->hasBoundWorker();
    }
    m_deptsById.insert(dept->id(), dept);
    dept->setParentId(id());
}

namespace {

template<typename Map>
void removeValue(Map &map, EntStructWorkerNode *worker)
{
    // Linear scan that erases only the first entry holding the worker.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value() == worker) {
            map.erase(it);
            return;
        }
    }
}

} // namespace

void EntStructDeptNode::removeWorker(EntStructWorkerNode *worker)
{
    removeValue(m_workersById, worker);
    // Flushes the pending big-avatar entries first. Otherwise a queued entry for this worker would
    // enter the map after the removal.
    bigAvatarWorkers();
    removeValue(m_bigAvatarWorkers, worker);
    removeValue(m_workersByUserName, worker);
    m_available.remove(worker->userName());
}

template<typename Visit>
void EntStructDeptNode::forEachDeptBelow(Visit visit)
{
    // Pre-order, in hash order, over the children registered by appendChildDept; it reaches every
    // department below this one but not this one.
    for (EntStructDeptNode *dept : qAsConst(m_deptsById)) {
        visit(dept);
        dept->forEachDeptBelow(visit);
    }
}

void EntStructDeptNode::walkUp(const QString &userName, int change, bool show)
{
    // A fresh number marks the departments this walk has already changed.
    const quint64 walk = ++m_walks;
    for (auto it = m_workersBelowByUserName.constFind(userName);
         it != m_workersBelowByUserName.cend() && it.key() == userName; ++it) {
        // Climbs from the listing's department up to this department, excluding it; this
        // department's own count is not changed here.
        for (QStandardItem *item = it.value()->parent(); item && item != this;
             item = item->parent()) {
            if (static_cast<EntStructNode *>(item)->nodeType() != Dept)
                break;
            auto *dept = static_cast<EntStructDeptNode *>(item);
            // Everything above was changed by this walk already.
            if (dept->m_walk == walk)
                break;
            // Example: a user is listed in A/x and A/B/y. If y comes first, the walk marks B and
            // A; for x it stops at A. So A changes by one per user, not per listing.
            dept->m_walk = walk;
            dept->m_availableBelow += change;
            if (show)
                dept->availabilityShown();
        }
    }
}

void EntStructDeptNode::availabilityChangedBelow(const QString &userName, int change)
{
    // Only a top-level department holds the listings; the departments below it are changed by its
    // walk.
    if (m_coversSubtree)
        walkUp(userName, change, true);
}

void EntStructDeptNode::availabilityAppliedBelow(const QSet<QString> &available)
{
    if (!m_coversSubtree)
        return;
    // The counts are rebuilt from zero rather than adjusted.
    forEachDeptBelow([](EntStructDeptNode *dept) { dept->m_availableBelow = 0; });
    // The listings of one user stand together in the hash.
    for (auto it = m_workersBelowByUserName.cbegin(); it != m_workersBelowByUserName.cend();) {
        const QString &userName = it.key();
        // Each available user is walked once, adding one along its paths; the text updates wait
        // for the final pass.
        if (available.contains(userName))
            walkUp(userName, 1, false);
        while (it != m_workersBelowByUserName.cend() && it.key() == userName)
            ++it;
    }
    // As a walk per user would leave them: a department with no bound
    // worker below it is never reached.
    forEachDeptBelow([](EntStructDeptNode *dept) {
        if (dept->hasBoundWorker())
            dept->availabilityShown();
    });
}

void EntStructDeptNode::availabilityShown()
{
    // Example: for name Sales with 3 available and 10 workers, the text becomes "Sales [3/10]".
    const int available = availableWorkerCount();
    const int total = workerCount();
    // Unchanged counts leave both the text and the model alone.
    if (available == m_shownAvailable && total == m_shownTotal)
        return;
    m_shownAvailable = available;
    m_shownTotal = total;
    // Without a dataChanged at once: the counts of the departments above a
    // user change with each of the thousands of presences a read of the
    // stream brings; the model tells each changed text once the read is done.
    auto *chart = qobject_cast<EntStructModel *>(model());
    // Blocks the model's signals while setText runs, so views learn of the change only through
    // deptTextChanged.
    const QSignalBlocker quiet(chart);
    setText(QStringLiteral("%1 [%2/%3]").arg(name()).arg(available).arg(total));
    if (chart)
        chart->deptTextChanged(this);
}

struct EntStructDeptNode::Parse
{
    // Set at the first department nested too deep, so one parse warns only once.
    bool warnedDepth = false;

    EntStructDeptNode *parse(QXmlStreamReader &reader, int depth)
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() != QLatin1String("dept")
            || !attributes.hasAttribute(QLatin1String("id"))) {
            reader.skipCurrentElement();
            return nullptr;
        }
        const QString id = attributes.value(QLatin1String("id")).toString();
        if (depth > EntStructDeptNode::MaxDepth) {
            if (!warnedDepth) {
                warnedDepth = true;
                qWarning("EntStructDeptNode::parse: department %s is nested deeper than %d "
                         "levels; it is left out with everything below it",
                    qPrintable(id), EntStructDeptNode::MaxDepth);
            }
            // Skips the whole element and everything under it, leaving the reader past its end tag
            // so the caller's loop can continue.
            reader.skipCurrentElement();
            return nullptr;
        }
        auto *dept = new EntStructDeptNode(id, attributes.value(QLatin1String("name")).toString());
        dept->setOrderby(attributes.value(QLatin1String("orderby")).toInt());
        // Only a department at depth 1 (or less) copies and maps its subtree.
        dept->m_coversSubtree = depth <= 1;

        // Read in one pass, whatever the order of <workers> and <depts>;
        // then put together as workers first, then departments.
        QList<EntStructWorkerNode *> workers;
        QList<EntStructDeptNode *> children;
        bool workersRead = false;
        bool deptsRead = false;
        // Only the first <workers> and the first <depts> are read; repeats and any other element
        // are skipped whole. The loop ends at this <dept>'s end tag.
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("workers") && !workersRead) {
                workersRead = true;
                workers = EntStructWorkerNode::parseWorkers(reader);
            } else if (reader.name() == QLatin1String("depts") && !deptsRead) {
                deptsRead = true;
                while (reader.readNextStartElement()) {
                    // Refused children come back null and are dropped.
                    if (EntStructDeptNode *child = parse(reader, depth + 1))
                        children.append(child);
                }
            } else {
                reader.skipCurrentElement();
            }
        }
        // Each worker is registered, given this department's id as its parent id (which
        // collectWorkers checks), and appended as a row.
        for (EntStructWorkerNode *worker : qAsConst(workers)) {
            dept->appendWorker(worker);
            worker->setParentId(id);
            dept->appendRow(worker);
        }
        for (EntStructDeptNode *child : qAsConst(children)) {
            // appendChildDept runs before the child's row is appended. A top-level department's
            // rows therefore run: its own workers, then for each child the copies of its subtree
            // followed by the child itself.
            dept->appendChildDept(child);
            dept->appendRow(child);
        }
        return dept;
    }
};

EntStructDeptNode *EntStructDeptNode::parse(QXmlStreamReader &reader, int depth)
{
    // A fresh Parse per top-level call, shared by its recursive calls, so the warning flag starts
    // clear for each element read.
    return Parse().parse(reader, depth);
}
