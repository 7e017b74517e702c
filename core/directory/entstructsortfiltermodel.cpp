#include "directory/entstructsortfiltermodel.h"

#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"
#include "session/core.h"
#include "session/xmppclient.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

// A switch of view goes on in the next pass of the event loop once a pass
// has spent this long on it; each step places about StepMs of rows.
constexpr qint64 SwitchPassMs = 10;
constexpr double SwitchStepMs = 6;
constexpr int MinSwitchChunk = 256;
constexpr int MaxSwitchChunk = 8192;

} // namespace

EntStructSortFilterModel::EntStructSortFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    qRegisterMetaType<EntStructSortFilterModel::AvatarType>();
    setDynamicSortFilter(true);
    // lessThan() decides the order and never reads a text. A department's
    // text changes with each presence of a user below it; with the display
    // role as the sort role each such change would re-sort that level and
    // tell every view its layout changed. The node type never changes, and
    // company rows, which lessThan() leaves to the base class, compare equal
    // by it and keep the model order as they did by their empty texts.
    // EntStructModel moves a worker whose availability changed by telling
    // of a change of this role.
    setSortRole(EntStructNode::NodeTypeRole);
}

void EntStructSortFilterModel::setSourceModel(QAbstractItemModel *model)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    forgetLevels();
    QSortFilterProxyModel::setSourceModel(model);
    if (!model)
        return;
    // The levels still to switch are items of the model: they go with their
    // company.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        &EntStructSortFilterModel::forgetSwitchLevels);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
        &EntStructSortFilterModel::forgetLevels);
}

void EntStructSortFilterModel::forgetLevels()
{
    m_switchLevels.clear();
    m_switchedRows.clear();
    m_seenLevels.clear();
}

void EntStructSortFilterModel::setAvatarType(AvatarType type)
{
    if (type == m_avatarType)
        return;
    // The rows a switch under way has placed show the type now left.
    finishSwitch();
    m_previousType = m_avatarType;
    m_avatarType = type;
    if (auto *model = qobject_cast<const QStandardItemModel *>(sourceModel())) {
        const QStandardItem *root = model->invisibleRootItem();
        for (int row = 0; row < root->rowCount(); ++row) {
            const QStandardItem *company = root->child(row);
            for (int child = 0; company && child < company->rowCount(); ++child) {
                const auto *node = static_cast<const EntStructNode *>(company->child(child));
                // A level not looked at yet is filtered by the new type when it is.
                if (node->nodeType() != EntStructNode::Dept || !node->hasChildren()
                    || EntStructModel::isContactDept(node->id()) || !hasLookedAt(node))
                    continue;
                m_switchLevels.append(node);
                m_switchedRows.insert(node, 0);
            }
        }
    }
    emit avatarTypeChanged(type);
    switchStep(true);
}

void EntStructSortFilterModel::switchStep(bool budgeted)
{
    auto *model = qobject_cast<EntStructModel *>(sourceModel());
    if (!model) {
        m_switchLevels.clear();
        m_switchedRows.clear();
        return;
    }
    QElapsedTimer pass;
    pass.start();
    while (!m_switchLevels.isEmpty() && (!budgeted || pass.elapsed() < SwitchPassMs)) {
        const QStandardItem *level = m_switchLevels.first();
        const int from = m_switchedRows.value(level);
        const int to = qMin(level->rowCount(), from + m_switchChunk);
        if (to >= level->rowCount()) {
            m_switchLevels.removeFirst();
            m_switchedRows.remove(level);
        } else {
            m_switchedRows.insert(level, to);
        }
        if (to <= from)
            continue;
        QElapsedTimer step;
        step.start();
        model->refilterRows(level, from, to - 1);
        const double ms = qMax(step.nsecsElapsed() / 1e6, 0.5);
        m_switchChunk =
            qBound(MinSwitchChunk, int(m_switchChunk * SwitchStepMs / ms), MaxSwitchChunk);
    }
    if (!m_switchLevels.isEmpty() && !m_switchScheduled) {
        m_switchScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_switchScheduled = false;
            switchStep(true);
        });
    }
}

void EntStructSortFilterModel::finishSwitch()
{
    switchStep(false);
}

void EntStructSortFilterModel::forgetSwitchLevels(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Companies go all at once, when the chart is replaced.
    m_seenLevels.clear();
    if (m_switchLevels.isEmpty())
        return;
    for (int i = m_switchLevels.size() - 1; i >= 0; --i) {
        const QStandardItem *level = m_switchLevels.at(i);
        const int company = level->parent() ? level->parent()->row() : -1;
        if (company >= first && company <= last) {
            m_switchedRows.remove(level);
            m_switchLevels.remove(i);
        }
    }
}

// Runs for every row of a level the first time the level is shown or one of
// its rows changes: thousands of copies under a top-level department. The
// items are read straight, without a model index and a virtual call per role.
bool EntStructSortFilterModel::filterAcceptsRow(
    int sourceRow, const QModelIndex &sourceParent) const
{
    const auto *model = qobject_cast<const QStandardItemModel *>(sourceModel());
    if (!model)
        return false;
    const QStandardItem *parentItem =
        sourceParent.isValid() ? model->itemFromIndex(sourceParent) : model->invisibleRootItem();
    const QStandardItem *item = parentItem ? parentItem->child(sourceRow) : nullptr;
    if (!item)
        return false;
    m_seenLevels.insert(parentItem);
    const int nodeType = item->data(EntStructNode::NodeTypeRole).toInt();
    AvatarType type = m_avatarType;
    if (!m_switchedRows.isEmpty()) {
        const auto switched = m_switchedRows.constFind(parentItem);
        if (switched != m_switchedRows.cend() && sourceRow >= *switched)
            type = m_previousType;
    }
    // Below a company's own departments the flat view shows nothing (their
    // sub-departments are hidden); the rows there answer as in the tree, so
    // that the two views differ only in the levels a switch places again.
    if (type == BigAvatar && sourceParent.isValid()
        && parentItem->data(EntStructNode::NodeTypeRole).toInt() == EntStructNode::Dept
        && !(parentItem->parent()
            && parentItem->parent()->data(EntStructNode::NodeTypeRole).toInt()
                == EntStructNode::Company))
        type = SmallAvatar;
    switch (type) {
    case SmallAvatar:
        // A department's copies of the workers below it belong to the flat view.
        if (nodeType == EntStructNode::Worker && sourceParent.isValid())
            return item->data(EntStructNode::ParentIdRole).toString()
                == parentItem->data(EntStructNode::IdRole).toString();
        return true;
    case BigAvatar:
        if (nodeType == EntStructNode::Company || nodeType == EntStructNode::Worker)
            return true;
        if (nodeType == EntStructNode::Dept)
            return sourceParent.isValid()
                && parentItem->data(EntStructNode::NodeTypeRole).toInt() == EntStructNode::Company;
        return false;
    }
    return true;
}

bool EntStructSortFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    auto *model = static_cast<const EntStructModel *>(sourceModel());
    const auto *leftNode = static_cast<const EntStructNode *>(model->itemFromIndex(left));
    const auto *rightNode = static_cast<const EntStructNode *>(model->itemFromIndex(right));
    if (!leftNode || !rightNode)
        return QSortFilterProxyModel::lessThan(left, right);
    const int leftType = leftNode->nodeType();
    const int rightType = rightNode->nodeType();

    if (leftType == EntStructNode::Dept && rightType == EntStructNode::Worker)
        return true;
    if (leftType == EntStructNode::Worker && rightType == EntStructNode::Dept)
        return false;

    if (leftType == EntStructNode::Dept && rightType == EntStructNode::Dept) {
        const auto *leftDept = static_cast<const EntStructDeptNode *>(leftNode);
        const auto *rightDept = static_cast<const EntStructDeptNode *>(rightNode);
        // By id: a department that merely shares the translated name is not it.
        if (EntStructModel::isContactDept(leftDept->id()))
            return false;
        if (EntStructModel::isContactDept(rightDept->id()))
            return true;
        // Equal non-zero ranks compare false both ways, so that this stays a
        // strict weak ordering, which the sort needs.
        if (leftDept->orderby() != 0 || rightDept->orderby() != 0)
            return leftDept->orderby() > rightDept->orderby();
        const QString zjb = tr("ZJB");
        if (leftDept->name() == zjb)
            return false;
        if (rightDept->name() == zjb)
            return true;
        XmppClient *client = model->client();
        const QString me = client && client->core() ? client->core()->myUsername() : QString();
        if (leftDept->contiansWorkerByUsername(me))
            return false;
        return rightDept->contiansWorkerByUsername(me);
    }

    if (leftType == EntStructNode::Worker && rightType == EntStructNode::Worker) {
        // The availability the presence manager gave when the row was last
        // placed (EntStructModel keeps it), read without a lookup by name.
        const bool leftAvailable =
            static_cast<const EntStructWorkerNode *>(leftNode)->shownAvailable();
        const bool rightAvailable =
            static_cast<const EntStructWorkerNode *>(rightNode)->shownAvailable();
        if (leftAvailable != rightAvailable)
            return rightAvailable;
        // A row whose availability changed is taken out and put back by a
        // binary search among the sorted rows; workers of equal availability
        // keep the row order, in either direction, only when it decides
        // between them, as a stable sort from scratch would leave them.
        return sortOrder() == Qt::AscendingOrder ? left.row() < right.row()
                                                 : left.row() > right.row();
    }

    return QSortFilterProxyModel::lessThan(left, right);
}
