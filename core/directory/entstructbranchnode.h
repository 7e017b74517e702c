#ifndef VELTO_DIRECTORY_ENTSTRUCTBRANCHNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTBRANCHNODE_H

#include "core_global.h"
#include "directory/entstructnode.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

class EntStructDeptNode;
class EntStructWorkerNode;

// What companies and departments share: lookup maps of the workers below
// them and the user names that are available now. The maps do not own the
// nodes; the item tree does.
class CORE_EXPORT EntStructBranchNode : public EntStructNode
{
public:
    EntStructBranchNode(const QString &id, const QString &name, NodeType nodeType);
    EntStructBranchNode(const EntStructBranchNode &other);
    EntStructBranchNode &operator=(const EntStructBranchNode &other);
    ~EntStructBranchNode() override;

    EntStructWorkerNode *workerById(const QString &id) const;
    EntStructWorkerNode *workerByUserName(const QString &userName) const;
    bool containsDept(const QString &id) const { return m_deptsById.contains(id); }
    bool contiansWorkerById(const QString &id) const { return workerById(id); }
    bool contiansWorkerByUsername(const QString &userName) const;
    int workerCount() const;
    int availableWorkerCount() const;

    // Records whether the user is available here and in every branch below
    // that holds the user; a department shows its new counts.
    void workerAvailabledChanged(const QString &userName, bool available);

protected:
    // The same for all users at once: the available ones are those in the
    // set. A branch without bound workers is left alone, as no single update
    // would reach it.
    void applyAvailability(const QSet<QString> &available);
    static QStringList sortedKeys(const QHash<QString, EntStructWorkerNode *> &workers);

    // Called after each availability update: a department shows
    // "Name [available/total]"; a company shows nothing.
    virtual void availabilityShown();
    // What a company's own department does for the departments below it,
    // which keep counts instead of maps: the user's availability changed by
    // change (+1, -1, or 0 when only the texts are due); all availabilities
    // set at once.
    virtual void availabilityChangedBelow(const QString &userName, int change);
    virtual void availabilityAppliedBelow(const QSet<QString> &available);

    // Hashed: every branch holds all workers below it, tens of thousands at
    // the top, and a presence change looks the user up at every level.
    // Where an order is shown, the keys are sorted. A department below a
    // company's own holds only its own workers here (EntStructDeptNode).
    QHash<QString, EntStructWorkerNode *> m_workersByUserName;
    // A department fills it only when it is read (EntStructDeptNode).
    mutable QHash<QString, EntStructWorkerNode *> m_bigAvatarWorkers;
    QHash<QString, EntStructWorkerNode *> m_workersById;
    QMap<QString, EntStructDeptNode *> m_deptsById;
    // Only its size is shown, so the order does not matter.
    QSet<QString> m_available;
    // Whether the maps above cover everything below: false only for the
    // departments below a company's own ones.
    bool m_coversSubtree = true;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTBRANCHNODE_H
