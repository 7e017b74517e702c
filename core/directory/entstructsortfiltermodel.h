#ifndef VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
#define VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H

#include "core_global.h"

#include <QSortFilterProxyModel>
#include <QVector>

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
    // What lessThan() reads of a row, kept while presences cannot change (a
    // resort(), a change of view): the flat view orders every worker of a
    // top-level department, thousands, with two lookups of the presence
    // manager per comparison otherwise. The proxy compares the rows of one
    // level at a time, so the keys of that level sit in a vector by row.
    // A key of node type 0 stands for a row without an item.
    struct SortKey
    {
        int nodeType = 0;
        bool available = false;
        bool known = false;
    };
    SortKey sortKey(const QModelIndex &index) const;
    void clearSortKeys();

    AvatarType m_avatarType = SmallAvatar;
    bool m_keysFixed = false;
    mutable bool m_keysLevelSet = false;
    mutable const void *m_keysLevel = nullptr;
    mutable QVector<SortKey> m_levelKeys;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
