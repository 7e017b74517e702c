#ifndef VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
#define VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H

#include "core_global.h"

#include <QHash>
#include <QSortFilterProxyModel>

class QStandardItem;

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

    // Puts the rows of every level in order again where they are, after
    // presences changed the availability the order depends on. The filter
    // does not depend on presences, so, unlike invalidate(), this keeps every
    // level's mapping: invalidate() would throw them all away, and the views'
    // next look and each department text that changes next would build them
    // again, filtering every row of a level of thousands.
    void resort();

signals:
    void avatarTypeChanged(EntStructSortFilterModel::AvatarType type);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    // What lessThan() reads of a row, kept for the length of one resort():
    // the flat view sorts every worker of a top-level department, thousands,
    // with two lookups of the presence manager per comparison otherwise.
    struct SortKey
    {
        int nodeType = 0;
        bool available = false;
    };
    SortKey sortKey(const QStandardItem *item) const;

    AvatarType m_avatarType = SmallAvatar;
    bool m_resorting = false;
    mutable QHash<const QStandardItem *, SortKey> m_sortKeys;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
