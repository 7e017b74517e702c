/*
 * Builds room-list requests and reads their replies. A request is either an empty query or a list
 * of room JIDs. A reply is walked by readRooms with QXmlStreamReader along iq, query, rooms and
 * each room, collecting its attributes, members and first description. The DOM path turns the
 * element back into bytes and runs the same reader with a flag that never stops.
 */
#include "contacts/roomgetiq.h"

#include "contacts/teammemberiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

RoomGetIq::RoomGetIq(const QString &to)
    : QXmppIq(QXmppIq::Get)
{
    setTo(to);
}

bool RoomGetIq::isRoomGet(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_room_get);
}

void RoomGetIq::parseElementFromChild(const QDomElement &element)
{
    // Never set, so a DOM parse always reads the whole list.
    const std::atomic<bool> never{false};
    readRooms(TeamXml::toBytes(element), never, &m_rooms);
}

bool RoomGetIq::readRooms(
    const QByteArray &iqXml, const std::atomic<bool> &stop, QList<RoomData> *rooms)
{
    using TeamReader::attribute;
    QList<RoomData> read;
    QXmlStreamReader reader(iqXml);
    // If the reply does not lead to query and then rooms, no room is collected, and the result
    // rests only on reader errors.
    if (reader.readNextStartElement() && TeamReader::enterChild(reader, QLatin1String("query"))
        && TeamReader::enterChild(reader, QLatin1String("rooms"))) {
        while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("room")) {
                reader.skipCurrentElement();
                continue;
            }
            RoomData room;
            room.name = attribute(reader, QLatin1String("name"));
            room.jid = attribute(reader, QLatin1String("jid"));
            // A missing or non-numeric type becomes 0 through toInt.
            room.type = attribute(reader, QLatin1String("type")).toInt();
            room.icon = attribute(reader, QLatin1String("icon"));
            // Only the first description is kept; later ones fall to the skip branch.
            bool described = false;
            while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("member")) {
                    room.members.append(
                        RoomMemberIq::MemberData(attribute(reader, QLatin1String("jid")),
                            attribute(reader, QLatin1String("nickname")),
                            RoomMemberRoles::strToMemberRole(
                                attribute(reader, QLatin1String("role")))));
                    // The member's content is skipped so the reader stays at the room's depth for
                    // the next sibling.
                    reader.skipCurrentElement();
                } else if (reader.name() == QLatin1String("description") && !described) {
                    // Nested markup inside the description is flattened into its text.
                    room.description =
                        reader.readElementText(QXmlStreamReader::IncludeChildElements);
                    described = true;
                } else {
                    reader.skipCurrentElement();
                }
            }
            // A room cut short by the stop flag is still collected here, but the check below
            // discards the whole list.
            read.append(room);
        }
    }
    // On malformed or truncated XML, every room read so far is discarded.
    if (reader.hasError())
        return false;
    // Stopping is not failure. If the flag is set while reading room 3 of 5, the three collected
    // rooms are dropped and true is still returned.
    if (!stop.load(std::memory_order_relaxed))
        *rooms += read;
    return true;
}

void RoomGetIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a get request carries a payload.
    if (type() != QXmppIq::Get)
        return;
    if (m_roomJids.isEmpty()) {
        // An empty list asks for the user's own rooms.
        xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_room_get);
        return;
    }
    TeamXml::writeQueryStart(writer, xmpp::ns_room_get);
    TeamXml::writeJidList(writer, QStringLiteral("rooms"), QStringLiteral("room"), m_roomJids);
    // Closes the query opened by writeQueryStart.
    writer->writeEndElement();
}
