#include "contacts/roomgetiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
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
    const QDomElement items = TeamXml::itemsOf(element, QStringLiteral("rooms"));
    for (QDomElement room = items.firstChildElement(QStringLiteral("room")); !room.isNull();
         room = room.nextSiblingElement(QStringLiteral("room"))) {
        RoomData data;
        static_cast<TeamItemData &>(data) = TeamItemData::read(room);
        data.icon = room.attribute(QStringLiteral("icon"));
        for (QDomElement member = room.firstChildElement(QStringLiteral("member"));
             !member.isNull(); member = member.nextSiblingElement(QStringLiteral("member")))
            data.members.append(TeamXml::readMember<RoomMemberRoles>(member));
        m_rooms.append(data);
    }
}

void RoomGetIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    if (m_roomJids.isEmpty()) {
        xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_room_get);
        return;
    }
    TeamXml::writeQueryStart(writer, xmpp::ns_room_get);
    TeamXml::writeJidList(writer, QStringLiteral("rooms"), QStringLiteral("room"), m_roomJids);
    writer->writeEndElement();
}
