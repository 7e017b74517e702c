/*
 * Connects the room IQs to the RoomModel. handleStanza sorts incoming IQs into creation replies,
 * room lists, update pushes and bare errors that answer a pending list request. Room lists from
 * the DOM are turned into raw IQs and join handleRawIq, which queues their bytes on the parse
 * thread. When parsing ends, TeamManager's takeReply, applyItem and replyApplied cycle moves the
 * rooms into the model one step per applyItem call through Apply, asks for each room's icon, and
 * then emits allRoomReceived. Disconnecting stops the thread, drops queued and half-applied lists
 * and clears the model.
 */
#include "contacts/roommanager.h"

#include "contacts/roomavatarsrv.h"
#include "contacts/roommodel.h"
#include "contacts/roomupdateiq.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

// A room list being handed to the model: its rooms in reply order, each
// added when the model does not hold it yet, then its members member by
// member, then its icon asked for.
struct RoomManager::Apply
{
    // Kept in reply order, so rooms reach the model in the order the server listed them.
    QList<RoomGetIq::RoomData> rooms;
    // -1 means no room has started, so the first applyItem call skips the finishing step for a
    // previous room.
    int room = -1;
    // Steps through the members of the room at index room.
    MemberSteps<RoomMemberIq::MemberData> members;
};

RoomManager::RoomManager(XmppClient *client)
    : TeamManager(client)
    , m_model(new RoomModel(client, this))
    , m_parseThread(new xmpp::RawIqParseThread<QList<RoomGetIq::RoomData>>(
          [](const QByteArray &iqXml, const std::atomic<bool> &stop,
              QList<RoomGetIq::RoomData> *rooms) {
              // The lambda runs on the parse thread; readRooms appends nothing when it returns
              // false.
              if (RoomGetIq::readRooms(iqXml, stop, rooms))
                  return true;
              qWarning("RoomManager: dropped a room list that is not well-formed XML");
              return false;
          },
          this))
    , m_avatarSrv(new RoomAvatarSrv(client->core(), this))
{
    // Gives the model its way back, so its request hooks reach this manager.
    m_model->setManager(this);
    connect(client, &xmpp::QXmppClient::disconnected, this, &RoomManager::clientDisconnected);
    connect(m_avatarSrv, &RoomAvatarSrv::roomAvatarReceived, this, &RoomManager::onAvatarReceived);
    connect(m_parseThread, &xmpp::RawIqParseThreadBase::parsed, this, &RoomManager::onRoomsParsed);
}

RoomManager::~RoomManager()
{
    // Parsing is stopped before the children it reports to are destroyed with this object.
    m_parseThread->stopParsing();
}

QStringList RoomManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_room_create), QLatin1String(xmpp::ns_room_get),
        QLatin1String(xmpp::ns_room_member), QLatin1String(xmpp::ns_room_update),
        QLatin1String(xmpp::ns_room_updated)};
}

QStringList RoomManager::rawIqNamespaces() const
{
    // Only room-list replies take the raw byte route.
    return {QLatin1String(xmpp::ns_room_get)};
}

int RoomManager::roomCount() const
{
    return m_model->rowCount();
}

bool RoomManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    // The checks exclude each other, so the first matching namespace decides the handling.
    const bool isCreate = RoomCreateIq::isRoomCreate(element);
    const bool isGet = !isCreate && RoomGetIq::isRoomGet(element);
    const bool isUpdate = !isCreate && !isGet && RoomUpdateIq::isRoomUpdate(element);
    const QString id = element.attribute(QStringLiteral("id"));
    // An error without the query still answers the room request of its id.
    const bool bareAnswer =
        !isCreate && !isGet && !isUpdate && isPendingReply(element) && m_pendingGets.contains(id);
    if (!isCreate && !isGet && !isUpdate && !bareAnswer)
        return false;
    // An IQ that claimIq refuses is left for other handlers.
    if (!claimIq(element, true))
        return false;
    // Removed first, so a later bare error with the same id no longer matches.
    m_pendingGets.remove(id);
    if (bareAnswer)
        roomsHandled();
    else if (isCreate)
        handleCreate(element);
    else if (isGet) {
        // Only the raw route brings room lists; one that came as a DOM is
        // read the same way.
        xmpp::RawIq raw = xmpp::RawIq::fromElement(element);
        // Set so that handleRawIq accepts the converted IQ.
        raw.payloadNamespace = QLatin1String(xmpp::ns_room_get);
        handleRawIq(raw);
    } else
        applyPush<RoomUpdateIq>(element, m_model);
    return true;
}

void RoomManager::handleCreate(const QDomElement &element)
{
    RoomCreateIq iq;
    iq.parse(element);
    // Error replies, and replies lacking a JID or name, add no room.
    if (iq.type() == QXmppIq::Error || iq.jid().isEmpty() || iq.name().isEmpty())
        return;
    // The signal goes out before the room and its creator are added to the model.
    emit roomCreated(iq.jid(), iq.name(), iq.roomType(), iq.description());
    m_model->appendRoom(iq.jid(), iq.name(), iq.description());
    m_model->appendMember(iq.jid(), iq.member().jid, iq.member().nickname, iq.member().role);
    // Under RoomAvatarSrv::get's rules, an empty or non-http(s) icon URL starts no download.
    m_avatarSrv->get(iq.iconUrl(), iq.jid(), ownUserName());
}

bool RoomManager::handleRawIq(const xmpp::RawIq &iq)
{
    if (iq.payloadNamespace != QLatin1String(xmpp::ns_room_get))
        return false;
    // Both records are cleared, so a bare error with this id cannot answer the request a second
    // time.
    takePendingRequest(iq.id);
    m_pendingGets.remove(iq.id);
    // Errors are not room lists; the sign-in still learns the answer came.
    if (iq.type == QLatin1String("error")) {
        // An error still emits allRoomReceived, so the sign-in does not wait on a failed list.
        roomsHandled();
        return true;
    }
    // The bytes are queued with the current generation before the thread is started, so it finds
    // them.
    m_parseThread->enqueue(iq.xml, generation());
    m_parseThread->startParsing();
    return true;
}

void RoomManager::onRoomsParsed()
{
    applyParsed();
}

// A list dropped as not well-formed comes out empty and still answers its
// request.
bool RoomManager::takeReply()
{
    QList<RoomGetIq::RoomData> rooms;
    // Nothing parsed is ready: there is no list to apply.
    if (!takeParsed(m_parseThread, &rooms))
        return false;
    // A fresh Apply starts at room -1.
    m_apply.reset(new Apply);
    m_apply->rooms = std::move(rooms);
    return true;
}

// Each call does one step and returns false when no room is left. With two rooms, the calls run:
// index -1→0 and room 0 added if new; then member steps of room 0; then room 0's icon and 0→1;
// then members of room 1; then room 1's icon, and index 2 equals the size, so false.
bool RoomManager::applyItem()
{
    Apply &apply = *m_apply;
    if (apply.room >= 0) {
        if (apply.members.next(m_model, this))
            return true;
        // A copy, not a reference: the refreshesDone signals below may destroy m_apply and its
        // list.
        const RoomGetIq::RoomData room = apply.rooms.at(apply.room);
        // Only rooms that were already held had their members refreshed, so only they need the
        // refresh finished.
        if (apply.members.held()) {
            m_model->refreshesDone();
            // A receiver of the signal may have ended the connection.
            if (!m_apply)
                return true;
        }
        m_avatarSrv->get(room.icon, room.jid, ownUserName());
    }
    if (++apply.room == apply.rooms.size())
        return false;
    const RoomGetIq::RoomData &room = apply.rooms.at(apply.room);
    // A held room gets its members refreshed; a new room is appended and gets its members added.
    const bool held = m_model->containsRoom(room.jid);
    apply.members = MemberSteps<RoomMemberIq::MemberData>(room.jid, room.members, held);
    if (!held)
        m_model->appendRoom(room.jid, room.name, room.description);
    return true;
}

void RoomManager::replyApplied()
{
    // Reset before roomsHandled, whose signal receivers may start more work.
    m_apply.reset();
    roomsHandled();
}

void RoomManager::roomsHandled()
{
    // Set for lists, errors and bare errors alike, and emitted again for each answered request.
    m_allRoomReceived = true;
    emit allRoomReceived();
}

void RoomManager::requestRoomList()
{
    requestRooms(QStringList());
}

void RoomManager::requestRooms(const QStringList &roomJids)
{
    RoomGetIq iq;
    iq.setRoomJids(roomJids);
    // A request that could not be sent is not recorded as pending.
    if (!send(iq))
        return;
    addPendingRequest(iq.id());
    // Kept here as well, so an error arriving without the query can still be matched to this
    // request.
    m_pendingGets.insert(iq.id());
}

void RoomManager::createRoom(const QString &name)
{
    RoomCreateIq iq;
    iq.setName(name);
    iq.setRoomType(RoomCreateIq::RoomRoomType);
    // The creator is sent as owner with an empty nickname.
    iq.setMember(RoomMemberIq::MemberData(
        Core::userNameToBareJid(ownUserName()), QString(), RoomMemberIq::RoleOwner));
    // No pending record: the reply is recognised by its namespace.
    send(iq);
}

void RoomManager::addRoomMembers(const QString &roomJid, const QStringList &membersJid)
{
    sendAddMembers<RoomUpdateIq>(roomJid, membersJid);
}

void RoomManager::changeRoomData(
    const QString &roomJid, const QString &subject, const QString &description)
{
    sendChangeData<RoomUpdateIq>(roomJid, subject, description);
}

void RoomManager::destroyRoom(const QString &roomJid)
{
    sendDestroy<RoomUpdateIq>(roomJid);
}

void RoomManager::leaveRoom(const QString &roomJid)
{
    // Leaving is removing the user's own bare JID from the room.
    sendRemoveMember<RoomUpdateIq>(roomJid, ownBareJid());
}

void RoomManager::kickMember(const QString &roomJid, const QString &memberJid)
{
    sendRemoveMember<RoomUpdateIq>(roomJid, memberJid);
}

void RoomManager::transferOwner(const QString &roomJid, const QString &memberJid)
{
    sendTransferOwner<RoomUpdateIq>(roomJid, memberJid);
}

void RoomManager::clientDisconnected()
{
    // The thread is stopped before replies are dropped and the model cleared, so no list parsed
    // for the old session is applied after the clear.
    m_parseThread->stopParsing();
    dropReplies();
    m_apply.reset();
    m_allRoomReceived = false;
    m_pendingGets.clear();
    m_model->clear();
}

void RoomManager::onAvatarReceived(const QString &roomJid, const QString &avatarFile)
{
    // Icons for rooms no longer in the model are ignored.
    if (m_model->containsRoom(roomJid))
        m_model->refreshRoomAvatar(roomJid, avatarFile);
}
