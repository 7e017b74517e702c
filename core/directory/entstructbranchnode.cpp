/*
 * Keeps the worker lookup maps and the set of available user names that companies and departments
 * share, and answers lookups and counts from them. When m_coversSubtree is false, the node is a
 * department below a company's own one, and the answers come through a static_cast from
 * EntStructDeptNode's below-maps and counters. Availability enters through workerAvailabledChanged
 * for one user or applyAvailability for all users. Either way m_available is updated, the three
 * virtual hooks run so a subclass can refresh its texts and the counts below, and the call then
 * goes down into m_deptsById.
 */
#include "directory/entstructbranchnode.h"

#include "directory/entstructdeptnode.h"

#include <algorithm>

EntStructBranchNode::EntStructBranchNode(const QString &id, const QString &name, NodeType nodeType)
    : EntStructNode(id, name, nodeType)
{}

EntStructBranchNode::EntStructBranchNode(const EntStructBranchNode &other) = default;

EntStructBranchNode &EntStructBranchNode::operator=(const EntStructBranchNode &other) = default;

EntStructBranchNode::~EntStructBranchNode() = default;

// A department below a company's own maps only its own workers; what lies
// below it is found through the tree (EntStructDeptNode).
EntStructWorkerNode *EntStructBranchNode::workerById(const QString &id) const
{
    // The cast below depends on m_coversSubtree being false only in an EntStructDeptNode.
    if (m_coversSubtree)
        return m_workersById.value(id);
    return static_cast<const EntStructDeptNode *>(this)->workersBelowById().value(id);
}

EntStructWorkerNode *EntStructBranchNode::workerByUserName(const QString &userName) const
{
    if (m_coversSubtree)
        return m_workersByUserName.value(userName);
    return static_cast<const EntStructDeptNode *>(this)->workerBelowByUserName(userName);
}

bool EntStructBranchNode::contiansWorkerByUsername(const QString &userName) const
{
    if (m_coversSubtree)
        return m_workersByUserName.contains(userName);
    return static_cast<const EntStructDeptNode *>(this)->workerBelowByUserName(userName);
}

int EntStructBranchNode::workerCount() const
{
    if (m_coversSubtree)
        return m_workersById.size();
    // A department that does not cover its subtree adds its own workers to the counter kept for
    // those below it, for example 3 own plus 40 below gives 43.
    return m_workersById.size() + static_cast<const EntStructDeptNode *>(this)->m_totalBelow;
}

int EntStructBranchNode::availableWorkerCount() const
{
    if (m_coversSubtree)
        return m_available.size();
    // The whole figure comes from the department's m_availableBelow counter.
    return static_cast<const EntStructDeptNode *>(this)->m_availableBelow;
}

void EntStructBranchNode::workerAvailabledChanged(const QString &userName, bool available)
{
    // A department below a company's own follows that department.
    if (!m_coversSubtree || userName.isEmpty() || userName == QLatin1String("0")
        || !m_workersByUserName.contains(userName))
        return;
    // The change is +1 only when the user newly becomes available and -1 only when the user is
    // actually removed. Otherwise it stays 0, and the hooks still run so that the texts refresh.
    int change = 0;
    if (available && !m_available.contains(userName)) {
        m_available.insert(userName);
        change = 1;
    } else if (!available && m_available.remove(userName)) {
        change = -1;
    }
    availabilityShown();
    availabilityChangedBelow(userName, change);
    // Only departments that cover their subtree and hold the user are called here; the others are
    // handled through availabilityChangedBelow.
    for (EntStructDeptNode *dept : qAsConst(m_deptsById)) {
        if (dept->m_coversSubtree && dept->contiansWorkerByUsername(userName))
            dept->workerAvailabledChanged(userName, available);
    }
}

void EntStructBranchNode::applyAvailability(const QSet<QString> &available)
{
    if (!m_coversSubtree || m_workersByUserName.isEmpty())
        return;
    // Clearing first drops the users who are no longer in the set.
    m_available.clear();
    // Walking this branch's own names keeps m_available a subset of the users it maps.
    for (auto it = m_workersByUserName.cbegin(); it != m_workersByUserName.cend(); ++it) {
        if (available.contains(it.key()))
            m_available.insert(it.key());
    }
    availabilityShown();
    availabilityAppliedBelow(available);
    for (EntStructDeptNode *dept : qAsConst(m_deptsById))
        dept->applyAvailability(available);
}

QStringList EntStructBranchNode::sortedKeys(const QHash<QString, EntStructWorkerNode *> &workers)
{
    QStringList keys = workers.keys();
    // Sorting gives a fixed order wherever the keys are shown or replayed.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The default hooks do nothing; a company keeps them as they are.
void EntStructBranchNode::availabilityShown()
{}

void EntStructBranchNode::availabilityChangedBelow(const QString &, int)
{}

void EntStructBranchNode::availabilityAppliedBelow(const QSet<QString> &)
{}
