/*
 * Builds room-update requests on the team-update base and tells whether an incoming element is a
 * room-update query.
 */
#include "contacts/roomupdateiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

RoomUpdateIq::RoomUpdateIq(const QString &to)
    : TeamUpdateIq(to, xmpp::ns_room_update, "rooms", "room", RoomForm)
{}

bool RoomUpdateIq::isRoomUpdate(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_room_update);
}
