// Room lists are read from their bytes on the parse thread; walked as a DOM,
// element by element as the list's form describes it, they must read alike.

#include "contacts/roomgetiq.h"
#include "domwalk.h"

namespace {

// Flattens the rooms to one line each, members in order, so both readings compare as plain bytes
// and a failure prints both.
QByteArray describe(const QList<RoomGetIq::RoomData> &rooms)
{
    QByteArray said;
    for (const RoomGetIq::RoomData &room : rooms) {
        said += room.jid.toUtf8() + " (" + room.name.toUtf8() + ", " + QByteArray::number(room.type)
            + ", " + room.icon.toUtf8() + ", " + room.description.toUtf8() + "):";
        for (const RoomMemberIq::MemberData &member : room.members)
            said += " " + member.jid.toUtf8() + "/" + member.nickname.toUtf8() + "/"
                + QByteArray::number(member.role);
        said += "\n";
    }
    return said;
}

using veltofuzz::child;

// Follows the path iq, query, rooms, then takes each room child in order, continuing after the
// previous one.
QList<RoomGetIq::RoomData> walk(const QDomElement &iq)
{
    QList<RoomGetIq::RoomData> rooms;
    const QDomElement list = child(child(iq, "query"), "rooms");
    for (QDomElement room = child(list, "room"); !room.isNull(); room = child(list, "room", room)) {
        RoomGetIq::RoomData data;
        data.name = room.attribute("name");
        data.jid = room.attribute("jid");
        // toInt gives 0 for a missing or non-numeric type, so both cases read as type 0.
        data.type = room.attribute("type").toInt();
        data.icon = room.attribute("icon");
        // A missing description element yields empty text.
        data.description = child(room, "description").text();
        for (QDomElement member = child(room, "member"); !member.isNull();
             member = child(room, "member", member))
            data.members.append(
                RoomMemberIq::MemberData(member.attribute("jid"), member.attribute("nickname"),
                    RoomMemberRoles::strToMemberRole(member.attribute("role"))));
        rooms.append(data);
    }
    return rooms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes go to RoomGetIq::readRooms and to walk over the DOM; describe renders each result
    // for the comparison.
    veltofuzz::checkAgainstDom(
        veltofuzz::bytes(data, size), "roomlists", &RoomGetIq::readRooms, &describe, &walk);
    return 0;
}
