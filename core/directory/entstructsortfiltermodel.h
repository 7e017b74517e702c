#ifndef VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
#define VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H

#include "core_global.h"

#include <QHash>
#include <QSet>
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
    // Takes effect row by row: a top-level department of a large company
    // shows tens of thousands of workers in the flat view, and placing them
    // in one go would hold the main thread for a tenth of a second and more.
    // A part is applied at once, the rest in later passes of the event loop.
    void setAvatarType(AvatarType type);
    // Whether rows still wait for the avatar type last set.
    bool isSwitching() const { return !m_switchLevels.isEmpty(); }

    void setSourceModel(QAbstractItemModel *sourceModel) override;
    // Whether this model has looked at the rows below the item, so that it
    // keeps their order and filter. A change told for a row of a level it
    // has not looked at has it filter and sort that whole level: the chart
    // tells only what this model holds (EntStructModel).
    bool hasLookedAt(const QStandardItem *level) const { return m_seenLevels.contains(level); }

signals:
    void avatarTypeChanged(EntStructSortFilterModel::AvatarType type);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void switchStep(bool budgeted);
    void finishSwitch();
    void forgetSwitchLevels(const QModelIndex &parent, int first, int last);
    // Forgets every level: the model's items are gone or another's.
    void forgetLevels();

    AvatarType m_avatarType = SmallAvatar;
    // While a switch is applied: the type the rows not reached yet show, the
    // levels (a company's own departments, the only ones the two views show
    // differently) still to do, and how many rows of each already show the
    // new type.
    AvatarType m_previousType = SmallAvatar;
    QVector<const QStandardItem *> m_switchLevels;
    QHash<const QStandardItem *, int> m_switchedRows;
    int m_switchChunk = 1024;
    bool m_switchScheduled = false;
    // The items whose rows have been filtered: every level this model maps.
    mutable QSet<const QStandardItem *> m_seenLevels;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTSORTFILTERMODEL_H
