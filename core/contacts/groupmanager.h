#ifndef VELTO_CONTACTS_GROUPMANAGER_H
#define VELTO_CONTACTS_GROUPMANAGER_H

#include "contacts/groupcreateiq.h"
#include "contacts/teammanager.h"
#include "core_global.h"

#include <QHash>

#include <memory>

class GroupMemberParseThread;
class GroupModel;

// The client's agent for groups: sends every group request, takes the
// replies and the server's pushes, and keeps the GroupModel in step. Member
// lists come as bytes through the stream's raw route, are read by
// GroupMemberParseThread and handed to the model a part per pass of the
// event loop. allGroupReceived() tells the session that the group list of
// this connection is complete, members included.
class CORE_EXPORT GroupManager : public TeamManager
{
    Q_OBJECT

public:
    explicit GroupManager(XmppClient *client);
    ~GroupManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

    GroupModel *model() const { return m_model; }
    bool isAllGroupReceived() const { return m_allGroupReceived; }
    int groupCount() const;

signals:
    void groupCreated(const QString &jid, const QString &name, GroupCreateIq::GroupType type,
        const QString &description);
    void allGroupReceived();
    // For the application; removals are announced by GroupModel.
    void groupDestroyed(const QStringList &groupJids);

public slots:
    void requestGroupList();
    void requestGroupInfoes(const QStringList &groupJids);
    // Empty: all groups of the model (and, with none, the list is complete).
    void requestGroupMembers(const QString &groupJid = QString());
    void createGroup(const QString &name);
    void addGroupMembers(const QString &groupJid, const QStringList &membersJid);
    void changeGroupData(
        const QString &groupJid, const QString &subject, const QString &description);
    void destroyGroup(const QString &groupJid);
    void leaveGroup(const QString &groupJid);
    void kickMember(const QString &groupJid, const QString &memberJid);
    void transferOwner(const QString &groupJid, const QString &memberJid);
    void clientDisconnected();
    void onGroupMemberParsed();

protected:
    bool handleRawIq(const xmpp::RawIq &iq) override;
    void refreshMembersOf(const QString &jid) override { requestGroupMembers(jid); }
    void fetchNew(const QStringList &jids) override { requestGroupInfoes(jids); }

private:
    enum Request { ListRequest, MemberRequest };

    void sendRequest(const QXmppIq &iq, Request kind);
    // The list or the members could not be had: what the model holds is all
    // there is, once per connection.
    void requestFailed(Request kind);
    void setAllReceived();
    void handleList(const QDomElement &element);
    void handleInfo(const QDomElement &element);
    void handleCreate(const QDomElement &element);
    void stopParsing();
    bool takeReply() override;
    bool applyItem() override;
    void replyApplied() override;

    GroupModel *m_model;
    bool m_allGroupReceived = false;
    GroupMemberParseThread *m_parseThread;
    // The list and member requests not yet answered, by id: an error may
    // come without the query.
    QHash<QString, Request> m_pending;
    // The member reply being handed to the model.
    struct Apply;
    std::unique_ptr<Apply> m_apply;
};

#endif // VELTO_CONTACTS_GROUPMANAGER_H
