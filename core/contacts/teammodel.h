#ifndef VELTO_CONTACTS_TEAMMODEL_H
#define VELTO_CONTACTS_TEAMMODEL_H

#include "contacts/teamxml.h"
#include "core_global.h"

#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QStandardItemModel>

class Core;
class TeamMemberModel;
class TeamNode;

namespace xmpp {
class QXmppClient;
}

// Where Core stands while it pages through a group's or room's server
// history.
struct CORE_EXPORT TeamHistorySetting
{
    bool fetched = false;
    bool more = false;
    qint64 earlier = 0;
    // Milliseconds; only history newer than this plus 1000 ms is taken in.
    qint64 localStamp = 0;

    bool operator==(const TeamHistorySetting &other) const
    {
        return fetched == other.fetched && more == other.more && earlier == other.earlier
            && localStamp == other.localStamp;
    }
    bool operator!=(const TeamHistorySetting &other) const { return !(*this == other); }
};

// What the group and room models share: one row per group or room, a member
// model for each, the history records, the user's own groups or rooms at
// the top, the user's actions sent to the manager before the server
// confirms them, and the server's lists and pushes applied. GroupModel and
// RoomModel add their names, icons and the manager they talk to.
//
// The user is recognised by the JID the server bound, its local part
// compared without regard to case: signing in as "Alice" when the server
// lists "alice@d" keeps every group.
class CORE_EXPORT TeamModel : public QStandardItemModel
{
    Q_OBJECT

public:
    TeamModel(xmpp::QXmppClient *client, QObject *parent);
    ~TeamModel() override;

    // The Core of the client's session.
    Core *core() const;

    TeamHistorySetting historyMessageSetting(const QString &jid) const;
    void setHistoryMessageSetting(const QString &jid, const TeamHistorySetting &setting);

public slots:
    void changeSubject(const QString &jid, const QString &subject);
    void changeDescription(const QString &jid, const QString &description);
    // Sent on when the group or room has a member model; the rows change
    // with the server's next member list.
    void kickMember(const QString &jid, const QString &memberJid);
    void transferOwner(const QString &jid, const QString &memberJid);

    // The operations both twins offer under their own names.
    bool contains(const QString &jid) const { return m_nodes.contains(jid); }
    TeamNode *node(const QString &jid) const { return m_nodes.value(jid); }
    void removeAll(const QStringList &jids);
    void leaveConfirmed(const QString &jid);
    void updateInfo(const QMap<QString, QPair<QString, QString>> &infos);

public:
    // Whether a member JID is the user's own.
    bool isOwnJid(const QString &jid) const;

    // A member list replaced a part at a time, for lists too long for one
    // pass of the event loop: beginRefresh empties the member model of a held
    // group or room (false when it is not held), appendRefreshed adds a
    // member under the session's display name for the user where it has one,
    // endRefresh gives the row the look of whether the user owns it now, and
    // refreshesDone tells that the lists of a reply are all in.
    bool beginRefresh(const QString &jid);
    void appendRefreshed(
        const QString &jid, const QString &memberJid, const QString &nickname, int role);
    void endRefresh(const QString &jid);
    void refreshesDone() { notifyChanged(); }

protected:
    TeamMemberModel *members(const QString &jid) const { return m_memberModels.value(jid); }
    QStringList jids() const { return m_nodes.keys(); }
    QString nameOf(const QString &jid) const;
    QStringList names() const;
    bool isMyOwn(const QString &jid) const;
    int myRoleValue(const QString &jid) const;

    // A group or room already held is updated in place (name, description),
    // keeping its members and history.
    void append(const QString &jid, const QString &name, const QString &description);
    void appendMemberTo(
        const QString &jid, const QString &memberJid, const QString &nickname, int role);
    void setOwnerOf(const QString &jid, const QString &ownerJid);
    void setMyOwn(const QString &jid, bool mine);
    void updateAllMemberNames();
    void clearAll();

    void destroyOne(const QString &jid);
    void leave(const QString &jid);
    void listRefreshed(const QList<TeamItemData> &datas);

    // The server's member lists: the members of each group or room that
    // lists the user are replaced; one that no longer lists the user goes.
    template<class MemberData>
    void refreshMembers(const QMap<QString, QList<MemberData>> &lists)
    {
        for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
            bool listsMe = false;
            for (const MemberData &member : it.value())
                listsMe = listsMe || isOwnJid(member.jid);
            if (!listsMe) {
                removeAll({it.key()});
                continue;
            }
            if (!beginRefresh(it.key()))
                continue;
            for (const MemberData &member : it.value())
                appendRefreshed(it.key(), member.jid, member.nickname, int(member.role));
            endRefresh(it.key());
        }
        refreshesDone();
    }

    bool isOwnUser(const QString &userName) const;

    virtual TeamNode *createNode(
        const QString &jid, const QString &name, const QString &description) = 0;
    virtual TeamMemberModel *createMemberModel() = 0;
    virtual QIcon plainIcon(const QString &jid) const = 0;
    virtual QIcon ownIcon(const QString &jid) const = 0;
    // The debug line for a member list of a group or room not held.
    virtual const char *unknownMemberListText() const = 0;

    virtual void notifyRemoved(const QString &jid, const QString &name, bool passive) = 0;
    virtual void notifyChanged() = 0;
    virtual void notifyHistoryChanged(const QString &jid) = 0;

    virtual void requestChangeData(
        const QString &jid, const QString &name, const QString &description) = 0;
    virtual void requestDestroy(const QString &jid) = 0;
    virtual void requestLeave(const QString &jid) = 0;
    virtual void requestKick(const QString &jid, const QString &memberJid) = 0;
    virtual void requestTransferOwner(const QString &jid, const QString &memberJid) = 0;

private:
    void remove(const QString &jid, bool passive);
    void moveToTop(TeamNode *node);

    QMap<QString, TeamMemberModel *> m_memberModels;
    QMap<QString, TeamNode *> m_nodes;
    QMap<QString, TeamHistorySetting> m_history;
    QPointer<xmpp::QXmppClient> m_client;
    // isMyOwn of each group or room before the member list being applied.
    QHash<QString, bool> m_wasMine;
};

Q_DECLARE_METATYPE(TeamHistorySetting)

#endif // VELTO_CONTACTS_TEAMMODEL_H
