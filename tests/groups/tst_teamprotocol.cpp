/*
 * Checks the group and room IQ classes in both directions. Requests are serialised and compared as
 * text against fixed XML. Server replies and pushes, written as XML text, are parsed and their
 * accessors checked. The helpers strip the generated id so written forms compare exactly, wrap a
 * payload in a result IQ with id r1, and run the byte parser with a chosen stop flag. MemberChange
 * reaches appendMemberData through a derived class to build member entries that the public setters
 * never produce. Each _data table feeds the slot of the same name, as QtTest pairs them.
 */
#include "../xmpp/stanzautil.h"
#include "contacts/groupcreateiq.h"
#include "contacts/groupgetiq.h"
#include "contacts/groupinfoiq.h"
#include "contacts/groupmemberiq.h"
#include "contacts/groupupdateiq.h"
#include "contacts/roomcreateiq.h"
#include "contacts/roomgetiq.h"
#include "contacts/roommemberiq.h"
#include "contacts/roomupdateiq.h"

#include <QtTest>

namespace {

// The wire form without the generated id, so that forms compare as text.
QByteArray form(const QXmppIq &iq)
{
    // wireForm comes from the shared stanza helpers; the id it writes differs from run to run, so
    // it is cut out afterwards.
    QByteArray xml = wireForm(iq);
    // Matches the attribute with its leading space and double quote, as the serialiser writes it;
    // only the first match is removed, and a form without an id comes back unchanged.
    const int at = xml.indexOf(" id=\"");
    if (at >= 0)
        xml.remove(at, xml.indexOf('"', at + 5) + 1 - at);
    return xml;
}

QByteArray result(const QByteArray &payload)
{
    // Single quotes on purpose, unlike the written forms; memberReplies checks that the id r1 and
    // the type result survive parsing.
    return "<iq type='result' id='r1' from='corp.test'>" + payload + "</iq>";
}

// A member reply read as the parse thread reads it: from bytes.
template<class Iq>
Iq fromBytes(const QByteArray &xml, bool stopped = false)
{
    Iq iq;
    // The flag is fixed for the whole parse; memberReplyStopped passes true to see the parse stop
    // before the first group.
    const std::atomic<bool> stop{stopped};
    // The return value is ignored here; memberReplyStopped checks it directly for input that is
    // not well-formed.
    iq.parseInThread(xml, stop);
    return iq;
}

using GroupMembers = QMap<QString, QList<GroupMemberIq::MemberData>>;
using RoomMembers = QMap<QString, QList<RoomMemberIq::MemberData>>;

// Changes the requests never make themselves: role 4 and nicknames.
template<class Iq>
class MemberChange : public Iq
{
public:
    using Iq::Iq;
    void add(const QString &jid, const typename Iq::MemberData &member)
    {
        // Every entry goes in as Iq::AddMember, with whatever role and nickname the caller gives,
        // including RoleUnset.
        this->appendMemberData(Iq::AddMember, jid, member);
    }
};

} // namespace

// The group and room IQs: what they write (exact element and attribute
// sets) and what they read from the server's replies and pushes.
class tst_TeamProtocol : public QObject
{
    Q_OBJECT

private slots:
    void wireForms_data();
    void wireForms();
    void roles_data();
    void roles();
    void createResults();
    void listResults();
    void memberReplies_data();
    void memberReplies();
    void memberReplyStopped();
    void pushes_data();
    void pushes();
};

void tst_TeamProtocol::wireForms_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");

    // A fresh GroupCreateIq writes type 0 as the word "company" and writes the description element
    // even when it is empty.
    GroupCreateIq create;
    create.setName("Team");
    QTest::newRow("group create, empty description, type 0 as company")
        << form(create)
        << QByteArray(
               "<iq type=\"set\"><query xmlns=\"jabber:iq:group:create\"><group name=\"Team\" "
               "type=\"company\"><description></description></group></query></iq>");
    // The same object is reused, so this row still carries the name Team from above; the ampersand
    // in the description must come out escaped.
    create.setGroupType(GroupCreateIq::RoomType);
    create.setDescription("d & e");
    QTest::newRow("group create")
        << form(create)
        << QByteArray(
               "<iq type=\"set\"><query xmlns=\"jabber:iq:group:create\"><group name=\"Team\" "
               "type=\"room\"><description>d &amp; e</description></group></query></iq>");
    // Only the type changes while every field stays set, so the missing query shows that the query
    // depends on the type alone.
    create.setType(QXmppIq::Get);
    QTest::newRow("group create not of type set: no query")
        << form(create) << QByteArray("<iq type=\"get\"/>");
    QTest::newRow("group list") << form(GroupGetIq())
                                << QByteArray("<iq type=\"get\"><query "
                                              "xmlns=\"jabber:iq:group:get\"/></iq>");
    QTest::newRow("group info, no jids")
        << form(GroupInfoIq())
        << QByteArray(
               "<iq type=\"get\"><query xmlns=\"jabber:iq:group:info\"><groups/></query></iq>");
    GroupMemberIq members;
    // The jids are written in the order given, not sorted; compare the update form below, which
    // sorts its groups.
    members.setGroupJids({"b@group.d", "a@group.d"});
    QTest::newRow("group members, list order")
        << form(members)
        << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:group:member\"><groups><group "
                      "jid=\"b@group.d\"/><group jid=\"a@group.d\"/></groups></query></iq>");
    QTest::newRow("group members, no jids")
        << form(GroupMemberIq())
        << QByteArray(
               "<iq type=\"get\"><query xmlns=\"jabber:iq:group:member\"><groups/></query></iq>");

    GroupUpdateIq add;
    add.addMember("x@d", "z@group.d");
    add.addMember("y@d", "a@group.d");
    add.addMember("w@d", "z@group.d");
    QTest::newRow("group add: groups ascending, members in order")
        << form(add)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups>"
                      "<group jid=\"a@group.d\"><member jid=\"y@d\" role=\"member\"/></group>"
                      "<group jid=\"z@group.d\"><member jid=\"x@d\" role=\"member\"/>"
                      "<member jid=\"w@d\" role=\"member\"/></group></groups></query></iq>");
    GroupUpdateIq kick;
    kick.removeMember("x@d", "g@group.d");
    // A removal and a transfer on one group merge into one group element, with role none for the
    // removed member and owner for the new one.
    kick.setTransferOwner("y@d", "g@group.d");
    QTest::newRow("group kick then transfer: one member form")
        << form(kick)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups>"
                      "<group jid=\"g@group.d\"><member jid=\"x@d\" role=\"none\"/>"
                      "<member jid=\"y@d\" role=\"owner\"/></group></groups></query></iq>");
    GroupUpdateIq destroy;
    destroy.setDestroy("g@group.d");
    // The second call adds nothing.
    destroy.setDestroy("g@group.d");
    QTest::newRow("group destroy twice: one item")
        << form(destroy)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups>"
                      "<group jid=\"g@group.d\" type=\"destroy\"/></groups></query></iq>");
    GroupUpdateIq rename;
    rename.setChangeData("g@group.d", "old", "x");
    // The later call replaces the earlier name and description; the name becomes an attribute, and
    // the empty description still becomes an element.
    rename.setChangeData("g@group.d", "New", "");
    QTest::newRow("group rename: the later entry, description as element")
        << form(rename)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups>"
                      "<group jid=\"g@group.d\" type=\"update\" name=\"New\"><description>"
                      "</description></group></groups></query></iq>");
    // With nothing set the groups element is still written, empty.
    QTest::newRow("group update without a setter")
        << form(GroupUpdateIq())
        << QByteArray(
               "<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups/></query></iq>");

    MemberChange<GroupUpdateIq> groupRoles;
    // RoleUnset writes no role attribute; a nickname is written only when it is not empty, unlike
    // room create below, which writes nickname="".
    groupRoles.add("g@group.d", {"x@d", "X", GroupMemberIq::RoleUnset});
    groupRoles.add("g@group.d", {"y@d", "", GroupMemberIq::RoleAdmin});
    QTest::newRow("group member without role, with nickname; admin without nickname")
        << form(groupRoles)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:group:update\"><groups>"
                      "<group jid=\"g@group.d\"><member jid=\"x@d\" nickname=\"X\"/>"
                      "<member jid=\"y@d\" role=\"admin\"/></group></groups></query></iq>");

    RoomCreateIq room;
    room.setName("R");
    room.setRoomType(RoomCreateIq::RoomRoomType);
    // The description and icon are set only to prove they stay off the wire; the create form
    // carries just the name, the type and the one member.
    room.setDescription("not sent");
    room.setIconUrl("http://not.sent/");
    room.setMember(RoomMemberIq::MemberData("alice@d", QString(), RoomMemberIq::RoleOwner));
    QTest::newRow("room create, empty nickname written")
        << form(room)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:room:create\"><room name=\"R\" "
                      "type=\"room\"><member jid=\"alice@d\" role=\"owner\" nickname=\"\"/></room>"
                      "</query></iq>");
    // As with group create, any type other than set drops the query.
    room.setType(QXmppIq::Result);
    QTest::newRow("room create not of type set")
        << form(room) << QByteArray("<iq type=\"result\"/>");
    QTest::newRow("own rooms") << form(
        RoomGetIq()) << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:room:get\"/></iq>");
    RoomGetIq listed;
    // Order is kept here too: r2 first.
    listed.setRoomJids({"r2@room.d", "r1@room.d"});
    QTest::newRow("listed rooms")
        << form(listed)
        << QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:room:get\"><rooms><room "
                      "jid=\"r2@room.d\"/><room jid=\"r1@room.d\"/></rooms></query></iq>");
    QTest::newRow("room members, no jids")
        << form(RoomMemberIq())
        << QByteArray(
               "<iq type=\"get\"><query xmlns=\"jabber:iq:room:member\"><rooms/></query></iq>");
    RoomUpdateIq roomAdd;
    roomAdd.addMember("x@d", "r2@room.d");
    roomAdd.removeMember("y@d", "r1@room.d");
    // Each member carries its own kind: the add writes type add, the removal writes type remove
    // with role none, and the transfer writes only role owner. The room element always says type
    // update, and r1 sorts before r2 although r2 was touched first.
    roomAdd.setTransferOwner("z@d", "r1@room.d");
    QTest::newRow("room member changes: kinds per member, rooms ascending")
        << form(roomAdd)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:room:update\"><rooms>"
                      "<room jid=\"r1@room.d\" type=\"update\"><member jid=\"y@d\" type=\"remove\" "
                      "role=\"none\"/><member jid=\"z@d\" role=\"owner\"/></room>"
                      "<room jid=\"r2@room.d\" type=\"update\"><member jid=\"x@d\" type=\"add\" "
                      "role=\"member\"/></room></rooms></query></iq>");
    MemberChange<RoomUpdateIq> roomRoles;
    roomRoles.add("r@room.d", {"x@d", "X", RoomMemberIq::RoleUnset});
    // RoleUnset makes the member type update with no role; RoleSecond writes role none and no
    // type.
    roomRoles.add("r@room.d", {"y@d", "", RoomMemberIq::RoleSecond});
    QTest::newRow("room member of role 4: type update, no role; role 2: no type, none")
        << form(roomRoles)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:room:update\"><rooms>"
                      "<room jid=\"r@room.d\" type=\"update\"><member jid=\"x@d\" type=\"update\" "
                      "nickname=\"X\"/><member jid=\"y@d\" role=\"none\"/></room></rooms>"
                      "</query></iq>");

    RoomUpdateIq roomRename;
    // The description passed here is dropped; a room update carries only the name.
    roomRename.setChangeData("r1@room.d", "Name", "not sent");
    QTest::newRow("room rename: the name only")
        << form(roomRename)
        << QByteArray(
               "<iq type=\"set\"><query xmlns=\"jabber:iq:room:update\"><rooms>"
               "<room jid=\"r1@room.d\" type=\"update\" name=\"Name\"/></rooms></query></iq>");
    RoomUpdateIq roomDestroy;
    roomDestroy.setDestroy("r1@room.d");
    // As with groups, a repeated destroy yields a single item.
    roomDestroy.setDestroy("r1@room.d");
    QTest::newRow("room destroy twice: one item")
        << form(roomDestroy)
        << QByteArray("<iq type=\"set\"><query xmlns=\"jabber:iq:room:update\"><rooms>"
                      "<room jid=\"r1@room.d\" type=\"destroy\"/></rooms></query></iq>");
}

void tst_TeamProtocol::wireForms()
{
    // The forms were built in the data function, so a failure names the row whose form differs.
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(written, expected);
}

void tst_TeamProtocol::roles_data()
{
    QTest::addColumn<QString>("word");
    // Enum values travel as int so that both classes' enums fit one table.
    QTest::addColumn<int>("groupRole");
    QTest::addColumn<int>("roomRole");

    QTest::newRow("none") << "none" << 0 << 0;
    QTest::newRow("member") << "member" << 1 << 1;
    // Rooms read "admin" as 0, the same as an unknown word.
    QTest::newRow("admin") << "admin" << 2 << 0;
    QTest::newRow("owner") << "owner" << 3 << 3;
    // Matching is case-sensitive, so capitalised words fall back to 0.
    QTest::newRow("capital Admin") << "Admin" << 0 << 0;
    QTest::newRow("capital Owner") << "Owner" << 0 << 0;
    QTest::newRow("absent") << "" << 0 << 0;
}

// Roles are read by exact, case-sensitive words; rooms know no "admin".
void tst_TeamProtocol::roles()
{
    QFETCH(QString, word);
    QFETCH(int, groupRole);
    QFETCH(int, roomRole);
    // Both readers see every word, so one row pins the group and the room mapping together.
    QCOMPARE(int(GroupMemberIq::strToMemberRole(word)), groupRole);
    QCOMPARE(int(RoomMemberIq::strToMemberRole(word)), roomRole);

    QCOMPARE(GroupMemberIq::memberRoleToStr(GroupMemberIq::RoleAdmin), QString("admin"));
    // Writing RoleUnset gives "none", although the update form at the row built from groupRoles
    // leaves out the role attribute for it.
    QCOMPARE(GroupMemberIq::memberRoleToStr(GroupMemberIq::RoleUnset), QString("none"));
    // RoleSecond has no word of its own in rooms and is written as "none".
    QCOMPARE(RoomMemberIq::memberRoleToStr(RoomMemberIq::RoleSecond), QString("none"));
    QCOMPARE(RoomMemberIq::memberRoleToStr(RoomMemberIq::RoleOwner), QString("owner"));
}

// Create results: the type words "none" and "Room" read as 0; a room's
// result names its icon and its creator.
void tst_TeamProtocol::createResults()
{
    // type='Room' differs from "room" only in case, so it reads as NoneType.
    auto group = parsed<GroupCreateIq>(result("<query xmlns='jabber:iq:group:create'><group "
                                              "name='G' jid='g@group.d' type='Room'><description>"
                                              "about</description></group></query>"));
    QCOMPARE(group.jid(), QString("g@group.d"));
    QCOMPARE(group.name(), QString("G"));
    QCOMPARE(group.description(), QString("about"));
    QCOMPARE(group.groupType(), GroupCreateIq::NoneType);
    // Reassigning the same variable checks that the lowercase word reads as RoomType in a reply
    // without a name or description.
    group = parsed<GroupCreateIq>(
        result("<query xmlns='jabber:iq:group:create'><group jid='g' type='room'/></query>"));
    QCOMPARE(group.groupType(), GroupCreateIq::RoomType);
    QVERIFY(
        parsed<GroupCreateIq>(result("<query xmlns='jabber:iq:group:create'/>")).jid().isEmpty());

    // The reply carries a description and icon that the create request never sends; the result
    // reads both, and the one member element becomes a single MemberData.
    const auto room = parsed<RoomCreateIq>(
        result("<query xmlns='jabber:iq:room:create'><room name='R' jid='r@room.d' type='none' "
               "icon='http://h/i.jpg'><description>x</description><member jid='alice@d' "
               "nickname='Al' role='owner'/></room></query>"));
    QCOMPARE(room.jid(), QString("r@room.d"));
    QCOMPARE(room.roomType(), RoomCreateIq::NoneType);
    QCOMPARE(room.iconUrl(), QString("http://h/i.jpg"));
    QCOMPARE(room.description(), QString("x"));
    QCOMPARE(room.member(), RoomMemberIq::MemberData("alice@d", "Al", RoomMemberIq::RoleOwner));
}

// Lists: document order, "type" as a decimal number, a room's members
// inline.
void tst_TeamProtocol::listResults()
{
    // The list reads type only as a decimal number: "room" gives 0 here, unlike the create result,
    // and '2' gives 2.
    const auto groups = parsed<GroupGetIq>(
        result("<query xmlns='jabber:iq:group:get'><groups><group jid='b@g' name='B' type='room'>"
               "<description>db</description></group><group jid='a@g' name='A' type='2'/>"
               "</groups></query>"))
                            .groups();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(0).jid, QString("b@g"));
    QCOMPARE(groups.at(0).description, QString("db"));
    QCOMPARE(groups.at(0).type, 0);
    QCOMPARE(groups.at(1).type, 2);
    // The info reply uses the same group elements as the list, so a name is read the same way.
    QCOMPARE(parsed<GroupInfoIq>(result("<query xmlns='jabber:iq:group:info'><groups><group "
                                        "jid='c@g' name='C'/></groups></query>"))
                 .groups()
                 .first()
                 .name,
        QString("C"));

    // type='x' is not a number and reads as 0; members sit inline in each room element.
    const auto rooms = parsed<RoomGetIq>(
        result("<query xmlns='jabber:iq:room:get'><rooms><room jid='r@room.d' name='R' "
               "icon='http://h/r.jpg' type='x'><member jid='o@d' role='owner' nickname='O'/>"
               "<member jid='m@d' role='admin'/></room></rooms></query>"))
                           .rooms();
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(rooms.first().icon, QString("http://h/r.jpg"));
    QCOMPARE(rooms.first().type, 0);
    // Document order is kept; role 'admin' reads as RoleNone for rooms, and a missing nickname
    // reads as an empty string.
    const QList<RoomMemberIq::MemberData> expected{
        {"o@d", "O", RoomMemberIq::RoleOwner}, {"m@d", "", RoomMemberIq::RoleNone}};
    QCOMPARE(rooms.first().members, expected);
}

void tst_TeamProtocol::memberReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("jids");
    QTest::addColumn<QStringList>("presences");
    // memberCount is the number of members under the last jid in jids, the entry whose members are
    // kept.
    QTest::addColumn<int>("memberCount");

    // Only a member with presence='true' has its presence resources read; b@d still counts as a
    // member.
    QTest::newRow("three presences in document order")
        << result("<query xmlns='jabber:iq:group:member'><groups><group jid='g@group.d' name='G'>"
                  "<member jid='a@d' role='owner' presence='true'><presences><presence>a@d/1"
                  "</presence><presence>a@d/2</presence><presence>a@d/3</presence></presences>"
                  "</member><member jid='b@d' role='admin'/></group></groups></query>")
        << QStringList{"g@group.d"} << QStringList{"a@d/1", "a@d/2", "a@d/3"} << 2;
    // The flag is matched exactly, so its presences are skipped while the member itself still
    // counts.
    QTest::newRow("presence TRUE is not true")
        << result("<query xmlns='jabber:iq:group:member'><groups><group jid='g@group.d'>"
                  "<member jid='a@d' presence='TRUE'><presences><presence>a@d/1</presence>"
                  "</presences></member></group></groups></query>")
        << QStringList{"g@group.d"} << QStringList() << 1;
    // groupJids keeps both listings, but the members map holds only the later one: c@d alone,
    // hence 1.
    QTest::newRow("a group listed twice keeps the later members")
        << result("<query xmlns='jabber:iq:group:member'><groups><group jid='g@group.d'>"
                  "<member jid='a@d'/><member jid='b@d'/></group><group jid='g@group.d'>"
                  "<member jid='c@d'/></group></groups></query>")
        << QStringList{"g@group.d", "g@group.d"} << QStringList() << 1;
    // hasMembers is still expected true below, so it does not depend on the number of members.
    QTest::newRow("a group without members")
        << result("<query xmlns='jabber:iq:group:member'><groups><group jid='e@group.d'/>"
                  "</groups></query>")
        << QStringList{"e@group.d"} << QStringList() << 0;
    // <x/> and <after/> are skipped, a member nested in <y> is not counted, the text of <b> inside
    // a presence is joined into "a@d/1", and <other> is not a presence.
    QTest::newRow("other elements inside members are passed over")
        << result("<query xmlns='jabber:iq:group:member'><groups><x/><group jid='g@group.d'>"
                  "<y><member jid='hidden@d'/></y><member jid='a@d' presence='true'><z/>"
                  "<presences><presence>a@d/<b>1</b></presence><other>o</other></presences>"
                  "<after/></member></group></groups></query>")
        << QStringList{"g@group.d"} << QStringList{"a@d/1"} << 1;
}

// Member replies give the same result from a DOM and from bytes.
void tst_TeamProtocol::memberReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, jids);
    QFETCH(QStringList, presences);
    QFETCH(int, memberCount);

    const auto fromDom = parsed<GroupMemberIq>(reply);
    const auto bytes = fromBytes<GroupMemberIq>(reply);
    // Both parses must pass every check, so any difference between the DOM path and the byte path
    // fails the row.
    for (const GroupMemberIq &iq : {fromDom, bytes}) {
        QCOMPARE(iq.groupJids(), jids);
        QCOMPARE(iq.memberPresenceJids(), presences);
        // jids.last() picks the later listing when a group appears twice.
        QCOMPARE(iq.members().value(jids.last()).size(), memberCount);
        QCOMPARE(iq.hasMembers(), true);
        QCOMPARE(iq.type(), QXmppIq::Result);
        QCOMPARE(iq.id(), QString("r1"));
    }
    QCOMPARE(fromDom.members(), bytes.members());
    // Subjects are not in the table, but both paths must still agree on them.
    QCOMPARE(fromDom.groupSubjects(), bytes.groupSubjects());

    QByteArray roomReply = reply;
    // Every "group" becomes "room": the namespace, the elements and the jids' domains. The jids
    // therefore change, so only their count is compared.
    roomReply.replace("group", "room");
    const auto room = fromBytes<RoomMemberIq>(roomReply);
    QCOMPARE(room.roomJids().size(), jids.size());
    QCOMPARE(room.memberPresenceJids(), presences);
}

// A stop flag set before the first group leaves the reply empty; bytes that
// are no XML leave it empty as well.
void tst_TeamProtocol::memberReplyStopped()
{
    const QByteArray reply =
        result("<query xmlns='jabber:iq:group:member'><groups><group jid='g@group.d' name='G'>"
               "<member jid='a@d' presence='true'><presences><presence>a@d/1</presence>"
               "</presences></member></group></groups></query>");
    // With the flag set before parsing, nothing is filled, not even the first group jid.
    const auto stopped = fromBytes<GroupMemberIq>(reply, true);
    QVERIFY(stopped.groupJids().isEmpty());
    QVERIFY(!stopped.hasMembers());
    QVERIFY(stopped.groupSubjects().isEmpty());
    QVERIFY(stopped.memberPresenceJids().isEmpty());

    GroupMemberIq broken;
    const std::atomic<bool> stop{false};
    // The reply ends with 22 bytes of closing tags (</groups></query></iq>), so cutting 20 keeps
    // the complete group element. The parse still returns false and keeps none of it.
    QVERIFY(!broken.parseInThread(reply.left(reply.size() - 20), stop));
    QVERIFY(!broken.hasMembers());
    QVERIFY(broken.groupJids().isEmpty());
}

void tst_TeamProtocol::pushes_data()
{
    QTest::addColumn<QByteArray>("push");
    QTest::addColumn<QStringList>("destroyed");
    QTest::addColumn<QStringList>("memberUpdated");
    QTest::addColumn<QStringList>("updated");
    QTest::addColumn<QString>("description");

    // The words destroyed, updated and memberupdated each fill their own list; updated also
    // carries the name and description.
    QTest::newRow("destroyed and updated in one push")
        << result(
               "<query xmlns='jabber:iq:group:update'><groups><group jid='a@g' type='destroyed'/>"
               "<group jid='b@g' type='updated' name='B'><description>new</description></group>"
               "<group jid='c@g' type='memberupdated'/></groups></query>")
        << QStringList{"a@g"} << QStringList{"c@g"} << QStringList{"b@g"} << "new";
    // The request word destroy and a missing type are ignored in a push.
    QTest::newRow("the request's own word fills nothing")
        << result("<query xmlns='jabber:iq:group:update'><groups><group jid='a@g' type='destroy'/>"
                  "<group jid='b@g'/></groups></query>")
        << QStringList() << QStringList() << QStringList() << "";
}

// Pushes fill one list per kind; the room form has no description.
void tst_TeamProtocol::pushes()
{
    QFETCH(QByteArray, push);
    QFETCH(QStringList, destroyed);
    QFETCH(QStringList, memberUpdated);
    QFETCH(QStringList, updated);
    QFETCH(QString, description);

    const auto group = parsed<GroupUpdateIq>(push);
    QCOMPARE(group.destroyedJids(), destroyed);
    QCOMPARE(group.memberUpdatedJids(), memberUpdated);
    // updatedInfos is keyed by jid, with the value pair holding the name and then the description.
    QCOMPARE(group.updatedInfos().keys(), updated);
    if (!updated.isEmpty())
        QCOMPARE(group.updatedInfos().first(), qMakePair(QString("B"), description));

    QByteArray roomPush = push;
    // The jids contain no "group", so only the namespace and element names change and the same
    // expected lists apply.
    roomPush.replace("group", "room");
    const auto room = parsed<RoomUpdateIq>(roomPush);
    QCOMPARE(room.destroyedJids(), destroyed);
    QCOMPARE(room.memberUpdatedJids(), memberUpdated);
    QCOMPARE(room.updatedInfos().keys(), updated);
    if (!updated.isEmpty())
        QCOMPARE(room.updatedInfos().first(), qMakePair(QString("B"), QString()));
}

QTEST_MAIN(tst_TeamProtocol)
#include "tst_teamprotocol.moc"
