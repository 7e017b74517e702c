#ifndef VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H

#include "core_global.h"
#include "directory/entstructbranchnode.h"

#include <QVector>

class QXmlStreamReader;

// A department. Besides its own workers and sub-departments it carries a
// copy of every worker below it, so that a flat view of a top-level
// department shows everyone in it; its maps cover its whole subtree.
class CORE_EXPORT EntStructDeptNode : public EntStructBranchNode
{
public:
    // Deeper nesting is refused: no real company has it, and each level costs
    // a stack frame of the parse.
    static constexpr int MaxDepth = 100;

    EntStructDeptNode(const QString &id, const QString &name);
    EntStructDeptNode(const EntStructDeptNode &other);
    EntStructDeptNode &operator=(const EntStructDeptNode &other);
    ~EntStructDeptNode() override;

    int orderby() const { return m_orderby; }
    void setOrderby(int orderby) { m_orderby = orderby; }

    void appendWorker(EntStructWorkerNode *worker);
    void appendChildDept(EntStructDeptNode *dept);
    // Forgets the worker in the lookups; its row stays.
    void removeWorker(EntStructWorkerNode *worker);

    QMap<QString, EntStructWorkerNode *> allWorkers() const;
    QMap<QString, EntStructWorkerNode *> allBigAvatarWorkers() const;
    QStringList allWorkerUserNames() const { return sortedKeys(m_workersByUserName); }
    EntStructDeptNode *childDept(const QString &id) const { return m_deptsById.value(id); }

    // Reads the <dept> element the reader stands on, up to its end tag;
    // depth is 1 for a company's own department. Null, with the element
    // skipped, when it is no <dept>, lacks its "id" or nests deeper than
    // MaxDepth.
    static EntStructDeptNode *parse(QXmlStreamReader &reader, int depth = 1);

protected:
    void availabilityShown() override;

private:
    friend class EntStructBranchNode;
    friend class EntStructCompanyNode;

    // The big-avatar map of a department is read only for the top-level
    // ones (by their company) and when asked for; the entries given to it
    // wait here, in order, and are put into the map when it is first read.
    // Most departments are deep in the tree and would otherwise each keep a
    // map of every worker below them that nobody reads.
    void setBigAvatarWorker(EntStructWorkerNode *worker);
    const QHash<QString, EntStructWorkerNode *> &bigAvatarWorkers() const;

    mutable QVector<EntStructWorkerNode *> m_bigAvatarPending;
    int m_orderby = 0;
    // The counts the text shows, so that an update that changes neither
    // (every presence re-applied after a build) does not format it again.
    int m_shownAvailable = -1;
    int m_shownTotal = -1;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H
