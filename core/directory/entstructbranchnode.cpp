#include "directory/entstructbranchnode.h"

#include "directory/entstructdeptnode.h"

#include <algorithm>

EntStructBranchNode::EntStructBranchNode(const QString &id, const QString &name, NodeType nodeType)
    : EntStructNode(id, name, nodeType)
{}

EntStructBranchNode::EntStructBranchNode(const EntStructBranchNode &other) = default;

EntStructBranchNode &EntStructBranchNode::operator=(const EntStructBranchNode &other) = default;

EntStructBranchNode::~EntStructBranchNode() = default;

void EntStructBranchNode::workerAvailabledChanged(const QString &userName, bool available)
{
    if (userName.isEmpty() || userName == QLatin1String("0")
        || !m_workersByUserName.contains(userName))
        return;
    if (available)
        m_available.insert(userName);
    else
        m_available.remove(userName);
    availabilityShown();
    for (EntStructDeptNode *dept : qAsConst(m_deptsById)) {
        if (dept->contiansWorkerByUsername(userName))
            dept->workerAvailabledChanged(userName, available);
    }
}

void EntStructBranchNode::applyAvailability(const QSet<QString> &available)
{
    if (m_workersByUserName.isEmpty())
        return;
    m_available.clear();
    for (auto it = m_workersByUserName.cbegin(); it != m_workersByUserName.cend(); ++it) {
        if (available.contains(it.key()))
            m_available.insert(it.key());
    }
    availabilityShown();
    for (EntStructDeptNode *dept : qAsConst(m_deptsById))
        dept->applyAvailability(available);
}

QStringList EntStructBranchNode::sortedKeys(const QHash<QString, EntStructWorkerNode *> &workers)
{
    QStringList keys = workers.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

void EntStructBranchNode::availabilityShown()
{}
