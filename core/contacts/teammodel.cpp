/*
 * Keeps one row per group or room in this QStandardItemModel, indexed by JID in m_nodes, with a
 * member model and a history record under the same JID. Subclasses build the rows and member
 * models, pick the icons and carry notifications and server requests through the pure virtual
 * hooks. Rows come in through append or listRefreshed. A member with role 3 sets the row's owner,
 * and the user's own rows move to the top with the own icon. User actions call a request hook
 * first: leave only marks the row Leaving until leaveConfirmed removes it. A member list is
 * replaced by beginRefresh, appendRefreshed and endRefresh in that order, with m_wasMine holding
 * the ownership from begin to end.
 */
#include "contacts/teammodel.h"

#include "contacts/teammembermodel.h"
#include "contacts/teamnode.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/jid.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QImageWriter>
#include <QThreadPool>

#include <mutex>

namespace {

// The first picture the process reads has Qt look through its image
// plug-ins, mapping and unmapping each file: tens of ms when the first
// group or room row made its icon on the main thread at sign-in. Done on a
// worker when the first model is made, long before. Readers and writers
// share the list of plug-ins; asking for the writers' formats reads no
// picture.
void loadImagePlugins()
{
    // Shared by every TeamModel in the process, so only the first construction queues the task and
    // later ones return at once; the formats returned are thrown away.
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] { QImageWriter::supportedImageFormats(); });
    });
}

} // namespace

TeamModel::TeamModel(xmpp::QXmppClient *client, QObject *parent)
    : QStandardItemModel(parent)
    , m_client(client)
{
    loadImagePlugins();
}

TeamModel::~TeamModel() = default;

Core *TeamModel::core() const
{
    // Falls back to Core::instance() when the client is gone (the QPointer is null), is not the
    // session's XmppClient, or has no Core.
    auto *client = qobject_cast<XmppClient *>(m_client.data());
    return client && client->core() ? client->core() : Core::instance();
}

QString TeamModel::nameOf(const QString &jid) const
{
    // An unknown JID gives nullptr here and so an empty name.
    const TeamNode *row = m_nodes.value(jid);
    return row ? row->name() : QString();
}

QStringList TeamModel::names() const
{
    QStringList result;
    // In row order, so the user's own rows come first; every top-level item is taken to be a
    // TeamNode.
    for (int row = 0; row < rowCount(); ++row)
        result.append(static_cast<TeamNode *>(item(row))->name());
    return result;
}

bool TeamModel::isOwnUser(const QString &userName) const
{
    // An empty name never matches, so a row whose owner is still unknown (empty since append)
    // never counts as the user's own.
    if (!m_client || userName.isEmpty())
        return false;
    // Case is ignored: "Alice" matches a configured user "alice".
    return userName.compare(m_client->configuration().user(), Qt::CaseInsensitive) == 0;
}

bool TeamModel::isOwnJid(const QString &jid) const
{
    if (!m_client)
        return false;
    const xmpp::Jid parts(jid);
    // Both parts must match without regard to case: "Alice@D" is own for user "alice" on domain
    // "d".
    return parts.isValid() && isOwnUser(parts.local())
        && parts.domain().compare(m_client->configuration().domain(), Qt::CaseInsensitive) == 0;
}

bool TeamModel::isMyOwn(const QString &jid) const
{
    const TeamNode *row = m_nodes.value(jid);
    return row && isOwnUser(row->owner());
}

int TeamModel::myRoleValue(const QString &jid) const
{
    const TeamMemberModel *model = m_memberModels.value(jid);
    // 0 when the JID has no member model or the client is gone.
    if (!model || !m_client)
        return 0;
    return model->memberRoleValueFolded(m_client->configuration().user());
}

TeamHistorySetting TeamModel::historyMessageSetting(const QString &jid) const
{
    return m_history.value(jid);
}

void TeamModel::setHistoryMessageSetting(const QString &jid, const TeamHistorySetting &setting)
{
    // operator[] inserts a default record for an unknown JID; an equal setting returns before
    // notifying, so listeners hear only real changes.
    TeamHistorySetting &stored = m_history[jid];
    if (stored == setting)
        return;
    stored = setting;
    notifyHistoryChanged(jid);
}

void TeamModel::append(const QString &jid, const QString &name, const QString &description)
{
    if (jid.isEmpty())
        return;
    // A missing name shows the JID itself.
    const QString shown = name.isEmpty() ? jid : name;
    if (TeamNode *held = m_nodes.value(jid)) {
        held->setName(shown);
        held->setDescription(description);
        return;
    }
    TeamNode *row = createNode(jid, shown, description);
    // New rows start with no owner and the plain icon; setOwnerOf switches both once a role-3
    // member arrives.
    row->setOwner(QString());
    row->setIcon(plainIcon(jid));
    appendRow(row);
    m_nodes.insert(jid, row);
    TeamMemberModel *model = createMemberModel();
    model->setTeamJid(jid);
    model->setTeamModel(this);
    m_memberModels.insert(jid, model);
    TeamHistorySetting setting;
    // Seeds the history record with Core's local stamp for this JID, so only later server history
    // is taken in.
    setting.localStamp = core()->groupMessageLocalStamp(jid);
    m_history.insert(jid, setting);
}

void TeamModel::appendMemberTo(
    const QString &jid, const QString &memberJid, const QString &nickname, int role)
{
    TeamMemberModel *model = m_memberModels.value(jid);
    if (!model)
        return;
    // Role 3 marks the owner; it is set before the member is added so the row moves and changes
    // icon in the same pass.
    if (role == 3)
        setOwnerOf(jid, memberJid);
    model->appendMember(memberJid, nickname, role);
}

void TeamModel::moveToTop(TeamNode *row)
{
    const int at = row->row();
    // takeRow gives the items back without deleting them, so the pointer held in m_nodes stays
    // valid after reinsertion; a row already at 0 is left alone.
    if (at > 0)
        insertRow(0, takeRow(at));
}

void TeamModel::setOwnerOf(const QString &jid, const QString &ownerJid)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    // Reduced to the user part, "bob@d" becoming "bob", so isOwnUser can compare it.
    const QString owner = TeamXml::userPart(ownerJid);
    row->setOwner(owner);
    // Another user as owner changes neither place nor icon; endRefresh resets the icon when
    // ownership is lost.
    if (isOwnUser(owner)) {
        moveToTop(row);
        row->setIcon(ownIcon(jid));
    }
}

void TeamModel::setMyOwn(const QString &jid, bool mine)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    if (mine) {
        moveToTop(row);
        row->setIcon(ownIcon(jid));
    } else {
        // Losing ownership only swaps the icon; the row keeps its place.
        row->setIcon(plainIcon(jid));
    }
}

void TeamModel::updateAllMemberNames()
{
    for (TeamMemberModel *model : qAsConst(m_memberModels))
        model->updateMemberNames();
}

void TeamModel::clearAll()
{
    m_history.clear();
    m_wasMine.clear();
    // Emptied before QStandardItemModel::clear deletes the rows, so no map keeps pointers to
    // deleted items.
    m_nodes.clear();
    // Hundreds of member lists: their rows are deleted on a worker, in one
    // task; the models, QObjects, here. The rows of this model hold icons.
    TakenItems members;
    // Counted first so the list is reserved once instead of growing per model.
    int rows = 0;
    for (const TeamMemberModel *model : qAsConst(m_memberModels))
        rows += model->rowCount();
    members.reserve(rows);
    for (TeamMemberModel *model : qAsConst(m_memberModels))
        model->takeRows(members);
    qDeleteAll(m_memberModels);
    m_memberModels.clear();
    discardOffThread(members);
    QStandardItemModel::clear();
}

void TeamModel::remove(const QString &jid, bool passive)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    // Sent while the row and its name are still held, so receivers can still look it up.
    notifyRemoved(jid, row->name(), passive);
    // The signal's receivers may have removed it meanwhile.
    row = m_nodes.take(jid);
    if (!row)
        return;
    m_wasMine.remove(jid);
    // Deletes the item, so it is not used after this line.
    removeRow(row->row());
    delete m_memberModels.take(jid);
    notifyChanged();
}

void TeamModel::destroyOne(const QString &jid)
{
    if (!m_nodes.contains(jid))
        return;
    // Asks the server first, then drops the row at once as an active removal, without waiting for
    // a confirmation.
    requestDestroy(jid);
    remove(jid, false);
}

void TeamModel::leave(const QString &jid)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    requestLeave(jid);
    // The row stays shown until leaveConfirmed sees this status.
    row->setStatusType(TeamNode::Leaving);
}

void TeamModel::leaveConfirmed(const QString &jid)
{
    const TeamNode *row = m_nodes.value(jid);
    // A confirmation for a row not marked Leaving is ignored.
    if (row && row->statusType() == TeamNode::Leaving)
        remove(jid, false);
}

void TeamModel::removeAll(const QStringList &jids)
{
    // Passive: these removals come from the server, not from the user.
    for (const QString &jid : jids)
        remove(jid, true);
}

void TeamModel::updateInfo(const QMap<QString, QPair<QString, QString>> &infos)
{
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        TeamNode *row = m_nodes.value(it.key());
        // An empty name skips the whole entry, description included; unknown JIDs are skipped too.
        if (it.value().first.isEmpty() || !row)
            continue;
        row->setName(it.value().first);
        row->setDescription(it.value().second);
    }
}

void TeamModel::listRefreshed(const QList<TeamItemData> &datas)
{
    QSet<QString> listed;
    for (const TeamItemData &data : datas)
        listed.insert(data.jid);
    // A copy of the keys, since remove takes entries out of m_nodes during the loop.
    const QStringList held = m_nodes.keys();
    for (const QString &jid : held) {
        if (!listed.contains(jid))
            remove(jid, true);
    }
    // Example: held {a, b}, listed {b, c}: a is removed, b gets its new name (its description
    // kept), c is appended.
    for (const TeamItemData &data : datas) {
        if (TeamNode *row = m_nodes.value(data.jid))
            row->setName(data.name);
        else
            append(data.jid, data.name, data.description);
    }
}

bool TeamModel::beginRefresh(const QString &jid)
{
    TeamMemberModel *model = m_memberModels.value(jid);
    if (!model) {
        qDebug("%s", unknownMemberListText());
        return false;
    }
    // Recorded before the member model is emptied, while the owner is still the one from the last
    // list.
    m_wasMine.insert(jid, isMyOwn(jid));
    model->clear();
    return true;
}

void TeamModel::appendRefreshed(
    const QString &jid, const QString &memberJid, const QString &nickname, int role)
{
    appendMemberTo(jid, memberJid, nickname, role);
    // Looked up again because appendMemberTo ignores a JID without a member model.
    const TeamMemberModel *model = m_memberModels.value(jid);
    if (model)
        model->updateMemberName(TeamXml::userPart(memberJid));
}

// The group may have gone while its list was being applied.
void TeamModel::endRefresh(const QString &jid)
{
    // No entry when beginRefresh was never called for this JID or failed.
    const auto wasMine = m_wasMine.constFind(jid);
    if (wasMine == m_wasMine.cend())
        return;
    const bool mine = isMyOwn(jid);
    // Only a change is applied; e.g. true before and another member owning it now sets the plain
    // icon, while false to true was already handled by setOwnerOf.
    if (mine != *wasMine)
        setMyOwn(jid, mine);
    m_wasMine.erase(wasMine);
}

void TeamModel::changeSubject(const QString &jid, const QString &subject)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    // Sends the current description with the new name, then shows the name without waiting for the
    // server.
    requestChangeData(jid, subject, row->description());
    row->setName(subject);
}

void TeamModel::changeDescription(const QString &jid, const QString &description)
{
    TeamNode *row = m_nodes.value(jid);
    if (!row)
        return;
    // Likewise keeps the current name with the new description.
    requestChangeData(jid, row->name(), description);
    row->setDescription(description);
}

void TeamModel::kickMember(const QString &jid, const QString &memberJid)
{
    // Only sends the request; the member rows stay until the server's next list.
    if (m_memberModels.contains(jid))
        requestKick(jid, memberJid);
}

void TeamModel::transferOwner(const QString &jid, const QString &memberJid)
{
    if (m_memberModels.contains(jid))
        requestTransferOwner(jid, memberJid);
}
