#ifndef VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H

#include "core_global.h"
#include "directory/entstructbranchnode.h"

#include <QMultiHash>
#include <QVector>

class QXmlStreamReader;

// A department. A company's own department carries, besides its own workers
// and sub-departments, a copy of every worker below it, so that a flat view
// of it shows everyone in it, and its maps cover its whole subtree. The
// departments below it show only their own rows (no view shows copies
// there) and keep maps of their own workers and counts of their subtree:
// were each of them to copy and map everyone below it, a chart nested a
// hundred deep would cost a hundred times its workers. What they are asked
// about their subtree is found through the tree.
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
    QStringList allWorkerUserNames() const;
    EntStructDeptNode *childDept(const QString &id) const { return m_deptsById.value(id); }

    // Reads the <dept> element the reader stands on, up to its end tag;
    // depth is 1 for a company's own department. Null, with the element
    // skipped, when it is no <dept>, lacks its "id" or nests deeper than
    // MaxDepth.
    static EntStructDeptNode *parse(QXmlStreamReader &reader, int depth = 1);

protected:
    void availabilityShown() override;
    void availabilityChangedBelow(const QString &userName, int change) override;
    void availabilityAppliedBelow(const QSet<QString> &available) override;

private:
    friend class EntStructBranchNode;
    friend class EntStructCompanyNode;
    struct Parse;

    // The big-avatar map of a department is read only for the top-level
    // ones (by their company) and when asked for; the entries given to it
    // wait here, in order, and are put into the map when it is first read.
    void setBigAvatarWorker(EntStructWorkerNode *worker);
    const QHash<QString, EntStructWorkerNode *> &bigAvatarWorkers() const;

    // The workers of this department and of every one below it, in tree
    // order, copies left out.
    void collectWorkers(QVector<EntStructWorkerNode *> &workers) const;
    // For a department below a company's own: the subtree's workers by id
    // (the later of two of one id wins), put together when asked.
    QHash<QString, EntStructWorkerNode *> workersBelowById() const;
    EntStructWorkerNode *workerBelowByUserName(const QString &userName) const;
    // The company's own department this one lies in; null when there is none.
    const EntStructDeptNode *coveringDept() const;
    bool hasBoundWorker() const { return !m_workersByUserName.isEmpty() || m_boundBelow; }
    // Walks up from every worker of the user below this (covering)
    // department, changing each department on the way once.
    void walkUp(const QString &userName, int change, bool show);
    template<typename Visit>
    void forEachDeptBelow(Visit visit);

    mutable QVector<EntStructWorkerNode *> m_bigAvatarPending;
    int m_orderby = 0;
    // The counts the text shows, so that an update that changes neither
    // (every presence re-applied after a build) does not format it again.
    int m_shownAvailable = -1;
    int m_shownTotal = -1;

    // A company's own department: every bound worker of the departments
    // below it, by user name, each listing of a user (a user may be listed
    // in several departments).
    QMultiHash<QString, EntStructWorkerNode *> m_workersBelowByUserName;
    quint64 m_walks = 0;
    // A department below: the workers of its sub-departments (its own are
    // in its map), how many users of its subtree are available, whether any
    // worker of the subtree is bound, and the walk that last changed it.
    int m_totalBelow = 0;
    int m_availableBelow = 0;
    bool m_boundBelow = false;
    quint64 m_walk = 0;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTDEPTNODE_H
