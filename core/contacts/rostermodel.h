#ifndef VELTO_CONTACTS_ROSTERMODEL_H
#define VELTO_CONTACTS_ROSTERMODEL_H

#include "core_global.h"
#include "session/presencemanager.h"

#include <QHash>
#include <QMap>
#include <QStandardItemModel>
#include <QStringList>
#include <QXmppRosterIq.h>

#include <memory>

class Core;
class QTimer;
class XmppClient;

// The contact list: top rows are contact groups, their children the contacts,
// built from the roster and reordered as contacts come and go. Items hold only
// user names; views ask Core for display names, pictures and presence texts.
// Every contact stands in exactly one group. After a connection the friends
// group is row 0 and the contact-staff and strangers groups the last two rows;
// friend groups the user makes sit between them, sorted by name.
class CORE_EXPORT RosterModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum ItemKind { GroupItem = 0, ContactItem = 1 };
    // Role of the item kind.
    static const int KindRole = Qt::UserRole + 1;

    RosterModel(XmppClient *client, Core *core);
    ~RosterModel() override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static bool acceptRoster(const QXmppRosterIq::Item &item);
    QString groupItemName(const QStandardItem *item) const;
    QString rosterItemUserName(const QStandardItem *item) const;
    bool containsGroup(const QString &group) const;
    bool isContainsRoster(const QString &userName) const;
    QStandardItem *rosterItem(const QString &userName) const;
    QStandardItem *groupItem(const QString &group) const;
    QStringList rosterList() const;
    QStringList allGroupNames() const;
    QStringList friendGroupNames() const;
    QStringList groupRosters(const QString &group) const;
    bool isRosterInGroup(const QString &userName, const QString &group) const;
    int availableRosterCount(const QString &group) const;
    bool isRosterAvailable(const QString &userName) const;
    QString rosterNotename(const QString &userName) const;
    // A whole roster is placed a part per pass of the event loop; until the
    // last part its contacts count as in the list (isContainsRoster,
    // rosterList) without rows yet.
    bool isLoading() const { return m_load != nullptr; }
    // Places the rest of the roster being loaded now.
    void finishLoading();

    XmppClient *client() const { return m_client; }
    Core *core() const { return m_core; }

    QStandardItem *appendGroup(const QString &name);
    QStandardItem *insertFriendGroup(const QString &name);
    void removeGroupItem(const QString &name);
    QStandardItem *appendRoster(const QString &userName, const QString &group);
    QStandardItem *appendRoster(const QString &userName, const QXmppRosterIq::Item &item);
    void removeRosterItem(const QString &userName);
    void moveRosterTo(const QString &userName, const QString &group);

public slots:
    void renameGroup(const QString &oldName, const QString &newName);
    void removeGroup(const QString &groupName);
    void clientConnected();
    void clientDisconnected();

protected slots:
    void rosterReceived();
    void rosterChanged(const QString &bareJid);
    void rosterPresenceChanged(
        const QString &username, const PresenceManager::Presence &pre, const QString &resource);

private:
    int newFriendGroupIndex(const QString &name) const;
    int rosterInsertIndex(const QString &userName, const QString &group);
    QStandardItem *newGroupItem(const QString &name);
    QStandardItem *newRosterItem(const QString &userName) const;
    void clearAll();
    // The group a roster entry places its contact in.
    QString groupOfEntry(const QXmppRosterIq::Item &item) const;
    // The name a contact is ordered by: made once, when it is placed (making
    // one may read the roster and the vCard cache), and kept while it has its
    // row, so that the rows of a group stay sorted by what they were placed
    // by and a new contact finds its place by halving.
    QString orderName(const QString &userName);
    // The group item a contact's row is in, or null.
    QStandardItem *parentOf(const QString &userName) const;
    static bool isFixedGroup(const QString &name);
    struct Load;
    // One part, or with whole all that is left.
    void loadStep(bool whole);
    void classifyNext();
    void placeNext(QList<QStandardItem *> *offline);
    void flushPlaced(QList<QStandardItem *> *offline);
    bool isWaitingInLoad(const QString &userName) const;

    QMap<QString, QStandardItem *> m_groupItems;
    QMap<QString, PresenceManager::Resources> m_presences;
    QMap<QString, QStandardItem *> m_rosterItems;
    QMap<QString, QStringList> m_groupMembers;
    XmppClient *m_client;
    Core *m_core;
    QHash<QString, QString> m_orderNames;
    std::unique_ptr<Load> m_load;
    QTimer *m_loadTimer;
    bool m_inLoadStep = false;
};

#endif // VELTO_CONTACTS_ROSTERMODEL_H
