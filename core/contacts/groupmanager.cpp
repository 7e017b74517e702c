#include "contacts/groupmanager.h"

#include "contacts/groupgetiq.h"
#include "contacts/groupinfoiq.h"
#include "contacts/groupmemberiq.h"
#include "contacts/groupmemberparsethread.h"
#include "contacts/groupmodel.h"
#include "contacts/groupupdateiq.h"
#include "session/passbudget.h"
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
// group that still lists the user (found first) and removes the others.
struct GroupManager::Apply
{
    GroupMemberIq::Lists lists;
    bool refresh = false;
    int presence = 0;
    QStringList groups;
    int group = 0;
    int member = 0;
    // A later reply's group that lists the user is being filled.
    bool filling = false;
};

GroupManager::GroupManager(XmppClient *client)
    : TeamManager(client)
    , m_model(new GroupModel(client, this))
    , m_parseThread(new GroupMemberParseThread(this))
    , m_applyTimer(new QTimer(this))
{
    m_model->setManager(this);
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_applyTimer->setSingleShot(true);
    m_applyTimer->setInterval(0);
    connect(m_applyTimer, &QTimer::timeout, this, &GroupManager::applyStep);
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
    m_parseThread->enqueue(iq.xml, m_generation);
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
    const quint64 generation = m_generation;
    QTimer::singleShot(MemberRequestDelayMs, this, [this, generation] {
        if (generation == m_generation)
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
    m_apply.reset();
    m_applyTimer->stop();
    ++m_generation;
    m_pending.clear();
    m_allGroupReceived = false;
    m_model->clear();
}

// The first part is handed over at once: a small reply is in the model when
// this returns.
void GroupManager::onGroupMemberParsed()
{
    if (!m_applyTimer->isActive())
        applyStep();
}

// Fifty groups of a thousand members took half a second in one piece.
void GroupManager::applyStep()
{
    PassBudget budget;
    do {
        if (!m_apply) {
            quint64 generation = 0;
            while (m_parseThread->hasParsed() && !m_apply) {
                GroupMemberIq::Lists lists = m_parseThread->takeParsed(&generation);
                if (generation != m_generation)
                    continue;
                m_apply.reset(new Apply);
                m_apply->refresh = m_allGroupReceived;
                m_apply->groups = lists.members.keys();
                m_apply->lists = std::move(lists);
            }
            if (!m_apply)
                return;
        }
        if (!applyNext()) {
            const bool refresh = m_apply->refresh;
            m_apply.reset();
            if (refresh)
                m_model->refreshesDone();
            else
                setAllReceived();
        }
    } while (!budget.used());
    m_applyTimer->start();
}

bool GroupManager::applyNext()
{
    Apply &apply = *m_apply;
    if (apply.presence < apply.lists.presenceJids.size()) {
        addPresence(apply.lists.presenceJids.at(apply.presence++));
        return true;
    }
    if (apply.group == apply.groups.size())
        return false;
    const QString &jid = apply.groups.at(apply.group);
    const QList<GroupMemberIq::MemberData> &members = *apply.lists.members.constFind(jid);
    if (apply.refresh && !apply.filling) {
        if (apply.member < members.size()) {
            if (!m_model->isOwnJid(members.at(apply.member++).jid))
                return true;
            apply.member = 0;
            apply.filling = m_model->beginRefresh(jid);
            if (!apply.filling)
                nextGroup();
        } else {
            m_model->groupDestroyed(QStringList{jid});
            nextGroup();
        }
        return true;
    }
    if (apply.member < members.size()) {
        const GroupMemberIq::MemberData &member = members.at(apply.member++);
        if (apply.refresh)
            m_model->appendRefreshed(jid, member.jid, member.nickname, member.role);
        else
            m_model->appendMember(jid, member.jid, member.nickname, member.role);
        requestProfile(member.jid);
        return true;
    }
    if (apply.refresh)
        m_model->endRefresh(jid);
    nextGroup();
    return true;
}

void GroupManager::nextGroup()
{
    ++m_apply->group;
    m_apply->member = 0;
    m_apply->filling = false;
}
