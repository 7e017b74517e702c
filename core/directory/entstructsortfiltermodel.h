#ifndef VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
#define VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H

#include "core_global.h"

#include <QSortFilterProxyModel>

// The chart as the views show it: a department tree, or a flat list of each
// company's top-level departments with everyone in them; and the chart's own
// order (available workers first, departments by their rank).
class CORE_EXPORT EntStructSortFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum AvatarType { SmallAvatar = 0, BigAvatar = 1 };
    Q_ENUM(AvatarType)

    explicit EntStructSortFilterModel(QObject *parent = nullptr);

    AvatarType avatarType() const { return m_avatarType; }
    void setAvatarType(AvatarType type);

signals:
    void avatarTypeChanged(EntStructSortFilterModel::AvatarType type);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    AvatarType m_avatarType = SmallAvatar;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
