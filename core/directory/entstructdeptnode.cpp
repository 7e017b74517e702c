#include "directory/entstructdeptnode.h"

#include "directory/entstructworkernode.h"

#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QXmlStreamReader>

EntStructDeptNode::EntStructDeptNode(const QString &id, const QString &name)
    : EntStructBranchNode(id, name, Dept)
{}

EntStructDeptNode::EntStructDeptNode(const EntStructDeptNode &other) = default;

EntStructDeptNode &EntStructDeptNode::operator=(const EntStructDeptNode &other) = default;

EntStructDeptNode::~EntStructDeptNode() = default;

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
    m_bigAvatarPending.append(worker);
}

const QHash<QString, EntStructWorkerNode *> &EntStructDeptNode::bigAvatarWorkers() const
{
    if (!m_bigAvatarPending.isEmpty()) {
        m_bigAvatarWorkers.reserve(m_bigAvatarWorkers.size() + m_bigAvatarPending.size());
        for (EntStructWorkerNode *worker : qAsConst(m_bigAvatarPending))
            m_bigAvatarWorkers.insert(worker->userName(), worker);
        m_bigAvatarPending.clear();
        m_bigAvatarPending.squeeze();
    }
    return m_bigAvatarWorkers;
}

QMap<QString, EntStructWorkerNode *> EntStructDeptNode::allWorkers() const
{
    QMap<QString, EntStructWorkerNode *> workers;
    for (auto it = m_workersById.cbegin(); it != m_workersById.cend(); ++it)
        workers.insert(it.key(), it.value());
    return workers;
}

QMap<QString, EntStructWorkerNode *> EntStructDeptNode::allBigAvatarWorkers() const
{
    const QHash<QString, EntStructWorkerNode *> &bigAvatar = bigAvatarWorkers();
    QMap<QString, EntStructWorkerNode *> workers;
    for (auto it = bigAvatar.cbegin(); it != bigAvatar.cend(); ++it)
        workers.insert(it.key(), it.value());
    return workers;
}

void EntStructDeptNode::appendChildDept(EntStructDeptNode *dept)
{
    const QStringList ids = sortedKeys(dept->m_workersById);
    m_workersById.reserve(m_workersById.size() + ids.size());
    m_workersByUserName.reserve(m_workersByUserName.size() + dept->m_workersByUserName.size());
    m_bigAvatarPending.reserve(m_bigAvatarPending.size() + ids.size());
    for (const QString &id : ids) {
        EntStructWorkerNode *worker = dept->m_workersById.value(id);
        // appendWorker(), whose big-avatar entry the copy's replaces at once.
        m_workersById.insert(id, worker);
        if (worker->isBinded())
            m_workersByUserName.insert(worker->userName(), worker);
        EntStructWorkerNode *copy = EntStructWorkerNode::copyOfParsed(*worker);
        appendRow(copy);
        setBigAvatarWorker(copy);
    }
    m_deptsById.insert(dept->id(), dept);
    dept->setParentId(id());
}

namespace {

template<typename Map>
void removeValue(Map &map, EntStructWorkerNode *worker)
{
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
    bigAvatarWorkers();
    removeValue(m_bigAvatarWorkers, worker);
    removeValue(m_workersByUserName, worker);
    m_available.remove(worker->userName());
}

void EntStructDeptNode::availabilityShown()
{
    const int available = m_available.size();
    const int total = m_workersById.size();
    if (available == m_shownAvailable && total == m_shownTotal)
        return;
    m_shownAvailable = available;
    m_shownTotal = total;
    // Without a dataChanged of its own: for a text that changes deep in the
    // tree the sort/filter model would first filter and sort that whole
    // level, thousands of rows, only to pass the change on. Each presence
    // change is followed by a re-sort, whose layoutChanged has the views read
    // again all they show (EntStructModel::workerPresenceChanged).
    const QSignalBlocker quiet(model());
    setText(QStringLiteral("%1 [%2/%3]").arg(name()).arg(available).arg(total));
}

namespace {

struct DeptParse
{
    bool warnedDepth = false;

    EntStructDeptNode *parse(QXmlStreamReader &reader, int depth)
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() != QLatin1String("dept") || !attributes.hasAttribute(QLatin1String("id"))) {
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
            reader.skipCurrentElement();
            return nullptr;
        }
        auto *dept =
            new EntStructDeptNode(id, attributes.value(QLatin1String("name")).toString());
        dept->setOrderby(attributes.value(QLatin1String("orderby")).toInt());

        // Read in one pass, whatever the order of <workers> and <depts>;
        // then put together as workers first, then departments.
        QList<EntStructWorkerNode *> workers;
        QList<EntStructDeptNode *> children;
        bool workersRead = false;
        bool deptsRead = false;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("workers") && !workersRead) {
                workersRead = true;
                workers = EntStructWorkerNode::parseWorkers(reader);
            } else if (reader.name() == QLatin1String("depts") && !deptsRead) {
                deptsRead = true;
                while (reader.readNextStartElement()) {
                    if (EntStructDeptNode *child = parse(reader, depth + 1))
                        children.append(child);
                }
            } else {
                reader.skipCurrentElement();
            }
        }
        for (EntStructWorkerNode *worker : qAsConst(workers)) {
            dept->appendWorker(worker);
            worker->setParentId(id);
            dept->appendRow(worker);
        }
        for (EntStructDeptNode *child : qAsConst(children)) {
            dept->appendChildDept(child);
            dept->appendRow(child);
        }
        return dept;
    }
};

} // namespace

EntStructDeptNode *EntStructDeptNode::parse(QXmlStreamReader &reader, int depth)
{
    return DeptParse().parse(reader, depth);
}
