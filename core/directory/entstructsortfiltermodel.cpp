#include "directory/entstructsortfiltermodel.h"

#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"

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
    setSortRole(EntStructNode::NodeTypeRole);
}

void EntStructSortFilterModel::setAvatarType(AvatarType type)
{
    if (type == m_avatarType)
        return;
    m_avatarType = type;
    // Opening the flat view places every worker copy of the top-level
    // departments already shown, thousands, among their rows: one search
    // each, with the keys read once.
    m_keysFixed = true;
    invalidateFilter();
    m_keysFixed = false;
    clearSortKeys();
    emit avatarTypeChanged(type);
}

void EntStructSortFilterModel::resort()
{
    // Presences do not change while the levels are sorted.
    m_keysFixed = true;
    // Setting it on again sorts every mapped level in place (Qt 5.15).
    if (dynamicSortFilter())
        setDynamicSortFilter(true);
    else if (sortColumn() >= 0)
        sort(sortColumn(), sortOrder());
    m_keysFixed = false;
    clearSortKeys();
}

void EntStructSortFilterModel::clearSortKeys()
{
    m_keysLevelSet = false;
    m_keysLevel = nullptr;
    m_levelKeys = QVector<SortKey>();
}

EntStructSortFilterModel::SortKey EntStructSortFilterModel::sortKey(const QModelIndex &index) const
{
    // The rows of one level share their index's internal pointer (the
    // item model's parent item); a comparison reads the level's keys by row
    // without touching the items, which lie scattered in memory.
    const void *level = index.internalPointer();
    if (!m_keysLevelSet || level != m_keysLevel) {
        m_keysLevelSet = true;
        m_keysLevel = level;
        m_levelKeys = QVector<SortKey>(sourceModel()->rowCount(index.parent()));
    }
    const int row = index.row();
    if (row >= m_levelKeys.size())
        m_levelKeys.resize(row + 1);
    SortKey &key = m_levelKeys[row];
    if (key.known)
        return key;
    auto *model = static_cast<const EntStructModel *>(sourceModel());
    const auto *node = static_cast<const EntStructNode *>(model->itemFromIndex(index));
    key.known = true;
    key.nodeType = node ? node->nodeType() : 0;
    if (key.nodeType == EntStructNode::Worker) {
        const PresenceManager *presences =
            model->client() ? model->client()->presenceManager() : nullptr;
        key.available = presences
            && presences->isUserAvailable(static_cast<const EntStructWorkerNode *>(node)->userName());
    }
    return key;
}

// Runs for every row of a level the first time the level is shown or one of
// its rows changes: thousands of copies under a top-level department. The
// items are read straight, without a model index and a virtual call per role.
bool EntStructSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto *model = qobject_cast<const QStandardItemModel *>(sourceModel());
    if (!model)
        return false;
    const QStandardItem *parentItem =
        sourceParent.isValid() ? model->itemFromIndex(sourceParent) : model->invisibleRootItem();
    const QStandardItem *item = parentItem ? parentItem->child(sourceRow) : nullptr;
    if (!item)
        return false;
    const int nodeType = item->data(EntStructNode::NodeTypeRole).toInt();
    switch (m_avatarType) {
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
    if (m_keysFixed) {
        const SortKey leftKey = sortKey(left);
        const SortKey rightKey = sortKey(right);
        if (leftKey.nodeType == EntStructNode::Worker && rightKey.nodeType == EntStructNode::Worker) {
            if (leftKey.available != rightKey.available)
                return rightKey.available;
            // resort() sorts each level from its previous order, and a change
            // of view places new rows among sorted ones by a binary search,
            // where a sort from scratch starts from the row order; workers of
            // the same availability keep the row order (in either direction)
            // only when it decides between them.
            return sortOrder() == Qt::AscendingOrder ? left.row() < right.row()
                                                     : left.row() > right.row();
        }
    }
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

    XmppClient *client = model->client();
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
        const QString me = client && client->core() ? client->core()->myUsername() : QString();
        if (leftDept->contiansWorkerByUsername(me))
            return false;
        return rightDept->contiansWorkerByUsername(me);
    }

    if (leftType == EntStructNode::Worker && rightType == EntStructNode::Worker) {
        const PresenceManager *presences = client ? client->presenceManager() : nullptr;
        if (!presences)
            return false;
        const auto *leftWorker = static_cast<const EntStructWorkerNode *>(leftNode);
        const auto *rightWorker = static_cast<const EntStructWorkerNode *>(rightNode);
        return !presences->isUserAvailable(leftWorker->userName())
            && presences->isUserAvailable(rightWorker->userName());
    }

    return QSortFilterProxyModel::lessThan(left, right);
}
