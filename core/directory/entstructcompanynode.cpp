/*
 * Builds a company node from a <company> element and keeps its flat worker maps, cached sorted key
 * lists, presence snapshot and per-user row index in step with the item tree. parse reads the
 * workers, departments and contacts; appendRow then puts each one in the tree, while appendWorker
 * and appendDept copy the workers into the maps and invalidate the caches. Presence updates go
 * through workerPresenceChanged into the shared availability code, while getAllWorkerPresences and
 * reapplyPresences rebuild availability in one pass and skip it when nothing has changed.
 * detachRows and attachRows move the top-level rows out and back in batches bounded by item count.
 */
#include "directory/entstructcompanynode.h"

#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"

#include <QObject>
#include <QXmlStreamReader>

EntStructCompanyNode::EntStructCompanyNode(const QString &id, const QString &name)
    : EntStructBranchNode(id, name, Company)
{}

EntStructCompanyNode::EntStructCompanyNode(const EntStructCompanyNode &other) = default;

EntStructCompanyNode &EntStructCompanyNode::operator=(const EntStructCompanyNode &other) = default;

EntStructCompanyNode::~EntStructCompanyNode() = default;

void EntStructCompanyNode::appendWorker(EntStructWorkerNode *worker)
{
    // Any new worker invalidates all four caches, so the next read rebuilds them.
    m_sortedUserNamesValid = false;
    m_sortedWorkerIdsValid = false;
    m_presencesApplied = false;
    m_allPresencesValid = false;
    m_workersById.insert(worker->id(), worker);
    // Unbound workers go into the id map only.
    if (worker->isBinded())
        m_workersByUserName.insert(worker->userName(), worker);
    // Only a worker whose parent item is the company itself enters the big-avatar map here.
    if (worker->parent() == this)
        m_bigAvatarWorkers.insert(worker->userName(), worker);
}

void EntStructCompanyNode::appendDept(EntStructDeptNode *dept)
{
    // Workers are added in ascending id order, and insert replaces, so when ids "a1" and "b2"
    // share a user name, "b2" ends up in the user-name map.
    const QStringList ids = sortedKeys(dept->m_workersById);
    // Reserving the sum avoids repeated rehashing; duplicate keys only make the reservation larger
    // than needed.
    m_workersById.reserve(m_workersById.size() + ids.size());
    m_workersByUserName.reserve(m_workersByUserName.size() + dept->m_workersByUserName.size());
    for (const QString &id : ids)
        appendWorker(dept->m_workersById.value(id));
    const QHash<QString, EntStructWorkerNode *> &bigAvatar = dept->bigAvatarWorkers();
    m_bigAvatarWorkers.reserve(m_bigAvatarWorkers.size() + bigAvatar.size());
    // Later keys overwrite earlier ones, in the same way as in the worker maps.
    for (auto it = bigAvatar.cbegin(); it != bigAvatar.cend(); ++it)
        m_bigAvatarWorkers.insert(it.key(), it.value());
    // parse calls this only for direct children and for Contacts, so only those are entered in
    // m_deptsById.
    m_deptsById.insert(dept->id(), dept);
}

void EntStructCompanyNode::workerPresenceChanged(
    const QString &userName, const PresenceManager::_Presence &presence, const QString &resource)
{
    // The same guard as the branch code: empty and "0" names are never looked up.
    if (userName.isEmpty() || userName == QLatin1String("0"))
        return;
    EntStructWorkerNode *worker = m_workersByUserName.value(userName);
    if (!worker)
        return;
    worker->setPresence(presence, resource);
    // Availability is judged over all of the worker's resources after this one has been stored.
    workerAvailabledChanged(userName, PresenceManager::isAvailable(worker->presences()));
}

QMap<QString, EntStructCompanyNode::Presences> EntStructCompanyNode::getAllWorkerPresences()
{
    // The cached result is reused only while the global presence generation is unchanged and no
    // worker has been appended since.
    const quint64 generation = EntStructWorkerNode::presenceGeneration();
    // Nothing to apply again either: the last pass applied these presences.
    if (m_allPresencesValid && m_allPresencesGeneration == generation)
        return m_allPresences;
    QMap<QString, Presences> all;
    const QStringList userNames = allWorkerUsernames();
    // The names arrive sorted, so inserting at the end hint appends without searching.
    for (const QString &userName : userNames)
        all.insert(all.cend(), userName, m_workersByUserName.value(userName)->presences());
    reapplyPresences();
    m_allPresences = all;
    m_allPresencesValid = true;
    m_allPresencesGeneration = generation;
    return all;
}

// Applying every stored presence again, one after the other, ends with each
// branch holding the users whose node is available; that end state is set
// here in one pass, which costs a fraction of the walk per presence. When the
// branches already show it (the parse thread ran the pass, and presences
// have since come only through workerPresenceChanged), the main thread skips
// the walk over every department: the chart's presences are loaded right
// when it arrives.
void EntStructCompanyNode::reapplyPresences()
{
    QSet<QString> available;
    for (auto it = m_workersByUserName.cbegin(); it != m_workersByUserName.cend(); ++it) {
        if (PresenceManager::isAvailable(it.value()->presences()))
            available.insert(it.key());
    }
    // This skips the walk over every department when a full pass has already run and the computed
    // set equals m_available, for example after the parse thread has done it.
    if (m_presencesApplied && available == m_available)
        return;
    applyAvailability(available);
    m_presencesApplied = true;
}

QVector<EntStructWorkerNode *> EntStructCompanyNode::workerRows(const QString &userName) const
{
    // An unknown user gets an empty vector.
    return m_rowsByUserName.value(userName);
}

namespace {

// Recurses into every non-worker child, departments and Contacts included, and collects bound
// workers only. Only rows attached to the tree at the time of the call are visited.
void collectRows(QStandardItem *item, QHash<QString, QVector<EntStructWorkerNode *>> &rows)
{
    for (int row = 0; row < item->rowCount(); ++row) {
        auto *node = static_cast<EntStructNode *>(item->child(row));
        if (node->nodeType() == EntStructNode::Worker) {
            auto *worker = static_cast<EntStructWorkerNode *>(node);
            if (worker->isBinded())
                rows[worker->userName()].append(worker);
        } else {
            collectRows(node, rows);
        }
    }
}

} // namespace

void EntStructCompanyNode::indexWorkerRows()
{
    m_rowsByUserName.clear();
    m_rowsByUserName.reserve(m_workersByUserName.size());
    collectRows(this, m_rowsByUserName);
    for (auto it = m_rowsByUserName.begin(); it != m_rowsByUserName.end(); ++it) {
        // Every row of a user shows the availability of the single node held by the user-name map.
        const EntStructWorkerNode *shown = m_workersByUserName.value(it.key());
        const bool available = shown && PresenceManager::isAvailable(shown->presences());
        for (EntStructWorkerNode *worker : qAsConst(*it))
            worker->setShownAvailable(available);
    }
    m_rowsIndexed = true;
}

QStringList EntStructCompanyNode::allWorkerIds() const
{
    // The list is built lazily once and reused until appendWorker invalidates it.
    if (!m_sortedWorkerIdsValid) {
        m_sortedWorkerIds = sortedKeys(m_workersById);
        m_sortedWorkerIdsValid = true;
    }
    return m_sortedWorkerIds;
}

QStringList EntStructCompanyNode::allWorkerUsernames() const
{
    if (!m_sortedUserNamesValid) {
        m_sortedUserNames = sortedKeys(m_workersByUserName);
        m_sortedUserNamesValid = true;
    }
    return m_sortedUserNames;
}

QStringList EntStructCompanyNode::topDeptIds() const
{
    return topDeptData(IdRole);
}

QStringList EntStructCompanyNode::topDeptNames() const
{
    return topDeptData(NameRole);
}

// Attached children come first, then the rows still detached from next onward; attachRows appends
// at the end, so this is row order.
QStringList EntStructCompanyNode::topDeptData(int role) const
{
    QStringList values;
    auto add = [&](const QStandardItem *item) {
        if (item->data(NodeTypeRole).toInt() == Dept)
            values.append(item->data(role).toString());
    };
    for (int row = 0; row < rowCount(); ++row)
        add(child(row));
    for (int row = m_detached.next; row < m_detached.rows.size(); ++row)
        add(m_detached.rows.at(row));
    return values;
}

void EntStructCompanyNode::detachRows()
{
    QList<QStandardItem *> rows;
    // Each row counts itself plus its direct children, so a department with 500 rows counts as
    // 501.
    QVector<int> items(rowCount());
    // Going backwards keeps the indices given to takeRow valid, and prepending restores the
    // original order.
    for (int row = rowCount() - 1; row >= 0; --row) {
        // What a view that shows the row looks at first: the row and the
        // rows below it (a top-level department has a copy of every worker
        // of its subtree among them).
        items[row] = 1 + child(row)->rowCount();
        rows.prepend(takeRow(row).value(0));
    }
    // Attached rows precede the waiting ones, so putting the newly taken rows before the remainder
    // keeps the order. next resets to 0 because the consumed prefix is dropped.
    m_detached.rows = rows + m_detached.rows.mid(m_detached.next);
    m_detached.items = items + m_detached.items.mid(m_detached.next);
    m_detached.next = 0;
}

int EntStructCompanyNode::attachRows(int items)
{
    QList<QStandardItem *> rows;
    int attached = 0;
    // The first row is always taken, so every call makes progress. With a limit of 16384 and sizes
    // 10000 and 8000, the first row goes in, the second would make 18000, and 10000 is returned.
    while (hasDetachedRows()) {
        const int size = m_detached.items.at(m_detached.next);
        if (!rows.isEmpty() && attached + size > items)
            break;
        rows.append(m_detached.rows.at(m_detached.next++));
        attached += size;
    }
    // Once all rows are back, the lists are released and next reset, so the destructor deletes
    // nothing.
    if (!hasDetachedRows()) {
        m_detached.rows.clear();
        m_detached.items.clear();
        m_detached.next = 0;
    }
    // All chosen rows go in with one insertion.
    appendRows(rows);
    return attached;
}

EntStructCompanyNode::DetachedRows::~DetachedRows()
{
    // Only rows from next onward are still owned here; attached rows belong to the company as its
    // children.
    for (int row = next; row < rows.size(); ++row)
        delete rows.at(row);
}

EntStructCompanyNode *EntStructCompanyNode::parse(QXmlStreamReader &reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    // The element is skipped so that the reader ends past it in either case.
    if (reader.name() != QLatin1String("company")
        || !attributes.hasAttribute(QLatin1String("id"))) {
        reader.skipCurrentElement();
        return nullptr;
    }
    const QString id = attributes.value(QLatin1String("id")).toString();
    auto *company =
        new EntStructCompanyNode(id, attributes.value(QLatin1String("name")).toString());
    company->setCode(attributes.value(QLatin1String("code")).toString());

    // Read in one pass, whatever the order of the three children; then put
    // together as workers, departments, contacts.
    QList<EntStructWorkerNode *> workers;
    QList<EntStructDeptNode *> depts;
    QStringList contactIds;
    bool workersRead = false;
    bool deptsRead = false;
    bool contactsRead = false;
    // Each kind of child is read at most once; a repeat falls through to the skip.
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("workers") && !workersRead) {
            workersRead = true;
            workers = EntStructWorkerNode::parseWorkers(reader);
        } else if (name == QLatin1String("depts") && !deptsRead) {
            deptsRead = true;
            while (reader.readNextStartElement()) {
                // Departments that fail to parse are dropped.
                if (EntStructDeptNode *dept = EntStructDeptNode::parse(reader))
                    depts.append(dept);
            }
        } else if (name == QLatin1String("contacts") && !contactsRead) {
            contactsRead = true;
            while (reader.readNextStartElement()) {
                // A missing workerid attribute yields an empty id, which the lookup below does not
                // resolve.
                if (reader.name() == QLatin1String("contact"))
                    contactIds.append(
                        reader.attributes().value(QLatin1String("workerid")).toString());
                // Skipping after reading the attributes moves past the element's end tag.
                reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }

    // Own workers are appended before the departments, so they form the first rows.
    for (EntStructWorkerNode *worker : qAsConst(workers)) {
        company->appendRow(worker);
        company->appendWorker(worker);
        worker->setParentId(id);
    }
    for (EntStructDeptNode *dept : qAsConst(depts)) {
        company->appendRow(dept);
        company->appendDept(dept);
        dept->setParentId(id);
    }
    // Contacts is built whenever a <contacts> element was present, even an empty one.
    if (contactsRead) {
        auto *contacts =
            new EntStructDeptNode(EntStructModel::makeContactDeptId(id), QObject::tr("Contacts"));
        for (const QString &workerId : qAsConst(contactIds)) {
            // The lookup uses the company's map of the whole company, which is already filled, and
            // ids that are not found are skipped.
            EntStructWorkerNode *worker = company->workerById(workerId);
            if (!worker)
                continue;
            EntStructWorkerNode *copy = EntStructWorkerNode::copyOfParsed(*worker);
            contacts->appendRow(copy);
            contacts->appendWorker(copy);
            copy->setParentId(contacts->id());
        }
        company->appendRow(contacts);
        // Appending Contacts last makes its copies replace the originals in the company's maps
        // under the same ids and user names.
        company->appendDept(contacts);
        contacts->setParentId(id);
    }
    return company;
}
