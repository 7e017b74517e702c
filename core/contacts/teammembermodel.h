#ifndef VELTO_CONTACTS_TEAMMEMBERMODEL_H
#define VELTO_CONTACTS_TEAMMEMBERMODEL_H

#include "core_global.h"
#include "session/discard.h"

#include <QMap>
#include <QStandardItemModel>

class Core;
class TeamModel;
class TeamNode;

// The members of one group or room, one row each: the owner first, then
// role 2 (group administrators; rooms' second rank) with the latest right
// under the owner, then everybody else in arrival order. Rows are keyed by
// the member's user name.
class CORE_EXPORT TeamMemberModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit TeamMemberModel(QObject *parent = nullptr);
    ~TeamMemberModel() override;

    // A member already held is replaced, so that no row is left behind that
    // no key reaches.
    void appendMember(const QString &jid, const QString &name, int role);
    // The row of that user name (looked up unchanged), or null.
    TeamNode *node(const QString &userName) const;
    // The row's role, 0 when not held.
    int memberRoleValue(const QString &userName) const;
    // As memberRoleValue, the user name compared without regard to case.
    int memberRoleValueFolded(const QString &userName) const;
    // The held user names, ascending.
    QStringList members() const;
    // Shows each member by the session's display name for the user, where
    // it has one.
    void updateMemberNames();
    // The same for one member.
    void updateMemberName(const QString &userName) const;
    // Both empty the model in one reset, and the rows are deleted on a
    // worker: clear()'s by itself, takeRows()'s by the caller's
    // discardOffThread().
    void clear();
    void takeRows(TakenItems &taken);

    // Both take a JID or a user name. kickMember removes the row at once;
    // transferOwner leaves the rows to the server's next member list.
    void kickMember(const QString &jid);
    void transferOwner(const QString &jid);

    QString teamJid() const { return m_teamJid; }
    void setTeamJid(const QString &jid) { m_teamJid = jid; }
    TeamModel *teamModel() const { return m_teamModel; }
    void setTeamModel(TeamModel *model) { m_teamModel = model; }

protected:
    virtual TeamNode *createMemberNode(const QString &userName, const QString &name, int role) = 0;

private:
    // The member's bare JID (a user name is completed with the domain) and
    // its user name.
    static QPair<QString, QString> memberIds(const QString &jid);
    const Core *core() const;
    static void showName(TeamNode *member, const QString &userName, const Core *core);

    QString m_teamJid;
    QMap<QString, TeamNode *> m_members;
    TeamModel *m_teamModel = nullptr;
};

#endif // VELTO_CONTACTS_TEAMMEMBERMODEL_H
