#include "contacts/groupmanager.h"

#include "contacts/groupgetiq.h"
#include "contacts/groupinfoiq.h"
#include "contacts/groupmemberiq.h"
#include "contacts/groupmemberparsethread.h"
#include "contacts/groupmodel.h"
#include "contacts/groupupdateiq.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QTimer>

namespace {

// The first list of a connection is in the model before its members are
// asked for.
const int MemberRequestDelayMs = 5;

} // namespace

// A member reply being handed to the model: the presences it names, then
// its groups in ascending order, each member by member. The first reply of a
// connection fills the groups; a later one replaces the members of each
// group that still lists the user and removes the others.
struct GroupManager::Apply
{
    GroupMemberIq::Lists lists;
    bool refresh = false;
    int presence = 0;
    QStringList groups;
    int group = -1;
    MemberSteps<GroupMemberIq::MemberData> members;
};

GroupManager::GroupManager(XmppClient *client)
    : TeamManager(client)
    , m_model(new GroupModel(client, this))
    , m_parseThread(new GroupMemberParseThread(this))
{
    m_model->setManager(this);
    connect(client, &xmpp::QXmppClient::disconnected, this, &GroupManager::clientDisconnected);
    connect(
        m_parseThread, &GroupMemberParseThread::parsed, this, &GroupManager::onGroupMemberParsed);
}

GroupManager::~GroupManager()
{
    stopParsing();
}

QStringList GroupManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_group_create), QLatin1String(xmpp::ns_group_get),
        QLatin1String(xmpp::ns_group_member), QLatin1String(xmpp::ns_group_update),
        QLatin1String(xmpp::ns_group_updated)};
}

// A member list names every member of every group, tens of thousands for a
// large company: it never becomes a DOM and is read on the parse thread.
QStringList GroupManager::rawIqNamespaces() const
{
    return {QLatin1String(xmpp::ns_group_member)};
}

int GroupManager::groupCount() const
{
    return m_model->rowCount();
}

bool GroupManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    enum Kind { None, Create, List, Info, Member, Update } kind = None;
    if (GroupCreateIq::isGroupCreate(element))
        kind = Create;
    else if (GroupGetIq::isGroupGet(element))
        kind = List;
    else if (GroupInfoIq::isGroupInfo(element))
        kind = Info;
    else if (GroupMemberIq::isGroupMember(element))
        kind = Member;
    else if (GroupUpdateIq::isGroupUpdate(element))
        kind = Update;
    const QString id = element.attribute(QStringLiteral("id"));
    // An error without the query still answers the request of its id.
    const bool bareAnswer = kind == None && isPendingReply(element) && m_pending.contains(id);
    if (kind == None && !bareAnswer)
        return false;
    if (!claimIq(element, true))
        return false;
    if (bareAnswer) {
        requestFailed(m_pending.take(id));
        return true;
    }
    m_pending.remove(id);

    switch (kind) {
    case Create:
        handleCreate(element);
        break;
    case List:
        handleList(element);
        break;
    case Info:
        handleInfo(element);
        break;
    case Member: {
        // Only the raw route brings member lists; one that came as a DOM
        // is read the same way.
        // An error may leave the query out: the id says what it answers.
        xmpp::RawIq raw = xmpp::RawIq::fromElement(element);
        raw.payloadNamespace = QLatin1String(xmpp::ns_group_member);
        handleRawIq(raw);
        break;
    }
    case Update:
        applyPush<GroupUpdateIq>(element, m_model);
        break;
    case None:
        break;
    }
    return true;
}

bool GroupManager::handleRawIq(const xmpp::RawIq &iq)
{
    if (iq.payloadNamespace != QLatin1String(xmpp::ns_group_member))
        return false;
    takePendingRequest(iq.id);
    m_pending.remove(iq.id);
    // Errors are not member lists: one that echoes the request would
    // otherwise list every group without the user and remove them all.
    if (iq.type == QLatin1String("error")) {
        requestFailed(MemberRequest);
        return true;
    }
    m_parseThread->enqueue(iq.xml, generation());
    m_parseThread->startParsing();
    return true;
}

void GroupManager::handleCreate(const QDomElement &element)
{
    GroupCreateIq iq;
    iq.parse(element);
    if (iq.type() == QXmppIq::Error || iq.jid().isEmpty() || iq.name().isEmpty())
        return;
    emit groupCreated(iq.jid(), iq.name(), iq.groupType(), iq.description());
    m_model->appendGroup(iq.jid(), iq.name(), iq.description());
}

void GroupManager::handleList(const QDomElement &element)
{
    if (isError(element)) {
        requestFailed(ListRequest);
        return;
    }
    GroupGetIq iq;
    iq.parse(element);
    if (m_allGroupReceived) {
        m_model->groupListRefreshed(iq.groups());
        return;
    }
    m_model->clear();
    for (const GroupGetIq::GroupData &group : iq.groups())
        m_model->appendGroup(group.jid, group.name, group.description);
    const quint64 connection = generation();
    QTimer::singleShot(MemberRequestDelayMs, this, [this, connection] {
        if (connection == generation())
            requestGroupMembers();
    });
}

void GroupManager::handleInfo(const QDomElement &element)
{
    if (isError(element))
        return;
    GroupInfoIq iq;
    iq.parse(element);
    QMap<QString, QPair<QString, QString>> known;
    for (const GroupGetIq::GroupData &group : iq.groups()) {
        if (m_model->containsGroup(group.jid)) {
            known.insert(group.jid, qMakePair(group.name, group.description));
        } else {
            m_model->appendGroup(group.jid, group.name, group.description);
            requestGroupMembers(group.jid);
        }
    }
    if (!known.isEmpty())
        m_model->updateGroupInfo(known);
}

void GroupManager::sendRequest(const QXmppIq &iq, Request kind)
{
    if (!send(iq))
        return;
    addPendingRequest(iq.id());
    m_pending.insert(iq.id(), kind);
}

void GroupManager::requestFailed(Request)
{
    // Later errors leave the model and the session as they are.
    if (!m_allGroupReceived)
        setAllReceived();
}

void GroupManager::setAllReceived()
{
    m_allGroupReceived = true;
    qDebug("before all group received");
    emit allGroupReceived();
    qDebug("after all group received");
}

void GroupManager::requestGroupList()
{
    sendRequest(GroupGetIq(), ListRequest);
}

void GroupManager::requestGroupInfoes(const QStringList &groupJids)
{
    if (groupJids.isEmpty())
        return;
    GroupInfoIq iq;
    iq.setGroupJids(groupJids);
    send(iq);
}

void GroupManager::requestGroupMembers(const QString &groupJid)
{
    GroupMemberIq iq;
    if (!groupJid.isEmpty()) {
        iq.setGroupJids({groupJid});
        sendRequest(iq, MemberRequest);
        return;
    }
    // A request timed before a disconnect: the next connection's list
    // decides.
    if (!xmppClient()->isConnected())
        return;
    const QStringList jids = m_model->groupJids();
    if (jids.isEmpty()) {
        setAllReceived();
        return;
    }
    iq.setGroupJids(jids);
    sendRequest(iq, MemberRequest);
}

void GroupManager::createGroup(const QString &name)
{
    GroupCreateIq iq;
    iq.setName(name);
    iq.setGroupType(GroupCreateIq::RoomType);
    send(iq);
}

void GroupManager::addGroupMembers(const QString &groupJid, const QStringList &membersJid)
{
    sendAddMembers<GroupUpdateIq>(groupJid, membersJid);
}

void GroupManager::changeGroupData(
    const QString &groupJid, const QString &subject, const QString &description)
{
    sendChangeData<GroupUpdateIq>(groupJid, subject, description);
}

void GroupManager::destroyGroup(const QString &groupJid)
{
    sendDestroy<GroupUpdateIq>(groupJid);
}

void GroupManager::leaveGroup(const QString &groupJid)
{
    sendRemoveMember<GroupUpdateIq>(groupJid, ownBareJid());
}

void GroupManager::kickMember(const QString &groupJid, const QString &memberJid)
{
    sendRemoveMember<GroupUpdateIq>(groupJid, memberJid);
}

void GroupManager::transferOwner(const QString &groupJid, const QString &memberJid)
{
    sendTransferOwner<GroupUpdateIq>(groupJid, memberJid);
}

void GroupManager::stopParsing()
{
    m_parseThread->stopParsing();
}

void GroupManager::clientDisconnected()
{
    stopParsing();
    dropReplies();
    m_apply.reset();
    m_pending.clear();
    m_allGroupReceived = false;
    m_model->clear();
}

void GroupManager::onGroupMemberParsed()
{
    applyParsed();
}

bool GroupManager::takeReply()
{
    GroupMemberIq::Lists lists;
    if (!takeParsed(m_parseThread, &lists))
        return false;
    m_apply.reset(new Apply);
    m_apply->refresh = m_allGroupReceived;
    m_apply->groups = lists.members.keys();
    m_apply->lists = std::move(lists);
    return true;
}

bool GroupManager::applyItem()
{
    Apply &apply = *m_apply;
    if (apply.presence < apply.lists.presenceJids.size()) {
        addPresence(apply.lists.presenceJids.at(apply.presence++));
        return true;
    }
    if (apply.group >= 0 && apply.members.next(m_model, this))
        return true;
    if (++apply.group == apply.groups.size())
        return false;
    const QString &jid = apply.groups.at(apply.group);
    apply.members =
        MemberSteps<GroupMemberIq::MemberData>(jid, apply.lists.members.value(jid), apply.refresh);
    return true;
}

void GroupManager::replyApplied()
{
    const bool refresh = m_apply->refresh;
    m_apply.reset();
    if (refresh)
        m_model->refreshesDone();
    else
        setAllReceived();
}
