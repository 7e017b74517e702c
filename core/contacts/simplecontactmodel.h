#ifndef VELTO_CONTACTS_SIMPLECONTACTMODEL_H
#define VELTO_CONTACTS_SIMPLECONTACTMODEL_H

#include "core_global.h"

#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPair>
#include <QStandardItemModel>
#include <QStringList>

#include <functional>

class Core;

// A read-only tree for choosing people, groups and rooms: the companies of
// the organisation chart with their top departments and staff, all contacts
// of the contact list, and on request the user's groups and rooms. Filled
// once when made; a picker shown later makes a new one.
class CORE_EXPORT SimpleContactModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Kind {
        CompanyKind = 0,
        DeptKind = 1,
        FriendsFolderKind = 2,
        StaffKind = 3,
        FriendKind = 4,
        GroupsFolderKind = 5,
        GroupKind = 6,
        RoomsFolderKind = 7,
        RoomKind = 8
    };
    static const int KindRole = Qt::UserRole + 1;
    // The company or department id, user name or group or room JID.
    static const int IdRole = Qt::UserRole + 2;

    SimpleContactModel(Core *core, bool showGroups, bool showRooms, QObject *parent = nullptr);
    ~SimpleContactModel() override;

    // People's pictures are made when a view first asks for them: a chart
    // of tens of thousands of staff shows only a few at a time.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    bool isLeafItem(const QStandardItem *item) const;
    QStandardItem *workerItem(const QString &userName) const;
    QStandardItem *friendItem(const QString &userName) const;
    QStandardItem *groupItem(const QString &jid) const;
    QString itemUsername(const QStandardItem *item) const;
    // The user names or JIDs that choosing the row stands for.
    QStringList childItemUserNames(const QModelIndex &index) const;

    QStringList allFriendNames() const { return m_friendNames; }
    QStringList allFriendUserNames() const { return m_friendUserNames; }
    QStringList allGroupNames() const { return m_groupNames; }
    QStringList allGroupJids() const { return m_groupJids; }

private:
    void init(bool showGroups, bool showRooms);
    QStandardItem *newItem(const QString &text, Kind kind, const QString &id = QString()) const;
    QIcon avatarIcon(const QString &userName) const;
    // A folder of groups or rooms (they share the lists and the map).
    void appendTeams(QStandardItem *folder, Kind kind, const QStringList &jids,
        const std::function<QString(const QString &)> &nameOf,
        const std::function<QIcon(const QString &)> &iconOf);
    // The group and room JIDs on one service.
    QStringList jidsWhere(bool (*onService)(QString)) const;

    // Department ids are the company's own: two companies may reuse one.
    using DeptKey = QPair<QString, QString>;

    QMap<QString, QStringList> m_companyWorkerUserNames;
    QMap<QString, QStringList> m_companyWorkerNames;
    QMap<DeptKey, QStringList> m_deptWorkerUserNames;
    QStringList m_friendUserNames;
    QStringList m_friendNames;
    QList<QStandardItem *> m_workerItems;
    QMap<QString, QStandardItem *> m_friendItems;
    QMap<QString, QStandardItem *> m_groupItems;
    QStringList m_groupJids;
    QStringList m_groupNames;
    Core *m_core;
    mutable QHash<QString, QIcon> m_avatarIcons;
};

#endif // VELTO_CONTACTS_SIMPLECONTACTMODEL_H
