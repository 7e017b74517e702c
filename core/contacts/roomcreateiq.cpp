/*
 * Builds and reads the room-creation IQ. A set request carries the room's name, its type word and
 * the creator as its only member. A reply is read back from its query's room element into the same
 * fields, including the JID and icon URL the reply names. Type words go through TeamXml in both
 * directions, and member roles through RoomMemberIq. Only a set IQ gets a payload when written, so
 * a result or error built from this class carries no query.
 */
#include "contacts/roomcreateiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RoomCreateIq::RoomCreateIq(const QString &to)
    : QXmppIq(QXmppIq::Set)
{
    setTo(to);
}

bool RoomCreateIq::isRoomCreate(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_room_create);
}

RoomCreateIq::RoomType RoomCreateIq::strToRoomType(const QString &text)
{
    return RoomType(TeamXml::typeFromString(text));
}

QString RoomCreateIq::roomTypeToStr(RoomType type)
{
    return TeamXml::typeToString(type);
}

void RoomCreateIq::parseElementFromChild(const QDomElement &element)
{
    // When the IQ has no query/room element, such as a bare error, no field is touched, so jid()
    // stays empty.
    const QDomElement room = element.firstChildElement(QStringLiteral("query"))
                                 .firstChildElement(QStringLiteral("room"));
    if (room.isNull())
        return;
    m_name = room.attribute(QStringLiteral("name"));
    m_jid = room.attribute(QStringLiteral("jid"));
    m_roomType = strToRoomType(room.attribute(QStringLiteral("type")));
    m_iconUrl = room.attribute(QStringLiteral("icon"));
    m_description = TeamXml::childText(room, QStringLiteral("description"));
    // A missing member element is handed on to readMember as a null element.
    const QDomElement member = room.firstChildElement(QStringLiteral("member"));
    m_member = TeamXml::readMember<RoomMemberRoles>(member);
}

void RoomCreateIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Results and errors are written without a payload.
    if (type() != QXmppIq::Set)
        return;
    TeamXml::writeQueryStart(writer, xmpp::ns_room_create);
    // Only the name, type and member are sent; the icon and description are read from replies but
    // never written.
    writer->writeStartElement(QStringLiteral("room"));
    writer->writeAttribute(QStringLiteral("name"), m_name);
    writer->writeAttribute(QStringLiteral("type"), roomTypeToStr(m_roomType));
    writer->writeStartElement(QStringLiteral("member"));
    writer->writeAttribute(QStringLiteral("jid"), m_member.jid);
    writer->writeAttribute(QStringLiteral("role"), RoomMemberIq::memberRoleToStr(m_member.role));
    writer->writeAttribute(QStringLiteral("nickname"), m_member.nickname);
    // The three ends close, in order, member, room and the query opened by writeQueryStart.
    writer->writeEndElement();
    writer->writeEndElement();
    writer->writeEndElement();
}
