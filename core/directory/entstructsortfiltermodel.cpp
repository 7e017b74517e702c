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
}

void EntStructSortFilterModel::setAvatarType(AvatarType type)
{
    if (type == m_avatarType)
        return;
    m_avatarType = type;
    invalidateFilter();
    emit avatarTypeChanged(type);
}

bool EntStructSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!index.isValid())
        return false;
    const int nodeType = index.data(EntStructNode::NodeTypeRole).toInt();
    switch (m_avatarType) {
    case SmallAvatar:
        // A department's copies of the workers below it belong to the flat view.
        if (nodeType == EntStructNode::Worker && sourceParent.isValid())
            return index.data(EntStructNode::ParentIdRole).toString()
                == sourceParent.data(EntStructNode::IdRole).toString();
        return true;
    case BigAvatar:
        if (nodeType == EntStructNode::Company || nodeType == EntStructNode::Worker)
            return true;
        if (nodeType == EntStructNode::Dept)
            return sourceParent.isValid()
                && sourceParent.data(EntStructNode::NodeTypeRole).toInt() == EntStructNode::Company;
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
