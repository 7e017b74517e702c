#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "contacts/groupmanager.h"
#include "contacts/groupmembermodel.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommembermodel.h"
#include "contacts/roommodel.h"
#include "pictures/imagedecoder.h"
#include "session/core.h"
#include "session/fileutils.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QXmppLogger.h>
#include <QtTest>

#include <atomic>

namespace {

using GroupMembers = QMap<QString, QList<GroupMemberIq::MemberData>>;
using RoomMembers = QMap<QString, QList<RoomMemberIq::MemberData>>;

QStringList rowIds(const QStandardItemModel *model)
{
    QStringList ids;
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->item(row)->data(TeamNode::IdRole).toString();
    return ids;
}

bool showsImage(const QStandardItem *item, const QString &resource)
{
    return item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32)
        == QIcon(resource).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The rows of the member lists of a TracedGroupModel count where they are
// deleted.
std::atomic<int> s_membersDeletedOnMain{0};
std::atomic<int> s_membersDeletedElsewhere{0};

class TracedMemberNode : public GroupMemberNode
{
public:
    using GroupMemberNode::GroupMemberNode;
    ~TracedMemberNode() override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++s_membersDeletedOnMain;
        else
            ++s_membersDeletedElsewhere;
    }
};

class TracedMemberModel : public GroupMemberModel
{
public:
    using GroupMemberModel::GroupMemberModel;

protected:
    TeamNode *createMemberNode(const QString &userName, const QString &name, int role) override
    {
        return new TracedMemberNode(userName, name, GroupMemberIq::MemberRole(role));
    }
};

class TracedGroupModel : public GroupModel
{
public:
    using GroupModel::GroupModel;

protected:
    TeamMemberModel *createMemberModel() override { return new TracedMemberModel(this); }
};

} // namespace

// The group and room models: row order, own groups, leave and kick, the
// history records and the room icons, each scenario under the item-model
// tester. The signed-in user is alice@corp.test; the models are the ones the
// session's managers own.
class tst_TeamModels : public QObject
{
    Q_OBJECT

private:
    XmppClient *m_client = nullptr;
    GroupModel *m_groups = nullptr;
    RoomModel *m_rooms = nullptr;
    QXmppLogger m_logger;
    QStringList m_sent;

    void watch(QAbstractItemModel *model)
    {
        new QAbstractItemModelTester(
            model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
    }
    void addGroup(const QString &jid)
    {
        m_groups->appendGroup(jid, jid.toUpper(), "about " + jid);
        watch(m_groups->memberModel(jid));
    }
    ImageDecoder *decoder() const { return m_rooms->findChild<ImageDecoder *>(); }
    void addRoom(const QString &jid)
    {
        m_rooms->appendRoom(jid, jid.toUpper(), QString());
        watch(m_rooms->memberModel(jid));
    }

private slots:
    void initTestCase();
    void init();
    void appendGroup();
    void memberOrder_data();
    void memberOrder();
    void membersOfOtherServers_data();
    void membersOfOtherServers();
    void ownGroup();
    void ownIdentityIgnoresCase();
    void memberListWithoutUser();
    void leaveAndKick();
    void userActionsOnUnknownGroups();
    void listRefreshed();
    void updateInfo();
    void historySetting_data();
    void historySetting();
    void roomAvatar();
    void roomIconDecodedOnce();
    void roomIconDecodedOffTheMainThread();
    void hostileRoomIcons_data();
    void hostileRoomIcons();
    void refusedRoomIconNotDecodedAgain();
    void memberRowsFreedOffTheMainThread_data();
    void memberRowsFreedOffTheMainThread();
};

void tst_TeamModels::initTestCase()
{
    Core::setXmppDomain("corp.test");
    m_client = Core::instance()->client();
    // The tests drive the managers by hand: the session's own requests at
    // each connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_client->configuration().setUser("alice");
    m_client->configuration().setDomain("corp.test");
    // The stream logs what it would send even while it is down.
    m_logger.setLoggingType(QXmppLogger::SignalLogging);
    m_logger.setMessageTypes(QXmppLogger::SentMessage);
    connect(&m_logger, &QXmppLogger::message,
        [this](QXmppLogger::MessageType, const QString &text) { m_sent << text; });
    m_client->setLogger(&m_logger);
    m_groups = m_client->groupManager()->model();
    m_rooms = m_client->roomManager()->model();
    watch(m_groups);
    watch(m_rooms);
}

void tst_TeamModels::init()
{
    m_groups->clear();
    m_rooms->clear();
    m_sent.clear();
}

// A group without a name shows its JID; no JID, no group; appending a group
// held already changes it in place.
void tst_TeamModels::appendGroup()
{
    m_groups->appendGroup("", "nameless", "");
    QCOMPARE(m_groups->rowCount(), 0);
    m_groups->appendGroup("g@group.d", "", "d");
    QCOMPARE(m_groups->groupName("g@group.d"), QString("g@group.d"));
    QCOMPARE(m_groups->item(0)->text(), QString("g@group.d"));
    QVERIFY(showsImage(m_groups->item(0), ":/images/group.png"));
    QCOMPARE(m_groups->groupNode("g@group.d")->nodeType(), int(TeamNode::TeamRow));
    m_groups->appendMember("g@group.d", "bob@corp.test", "Bob", GroupMemberIq::RoleMember);

    m_groups->appendGroup("g@group.d", "Named", "e");
    QCOMPARE(m_groups->rowCount(), 1);
    QCOMPARE(m_groups->groupNames(), QStringList{"Named"});
    QCOMPARE(m_groups->groupNode("g@group.d")->description(), QString("e"));
    QCOMPARE(m_groups->memberModel("g@group.d")->members(), QStringList{"bob"});

    m_rooms->appendRoom("r@room.d", "", "");
    QCOMPARE(m_rooms->roomName("r@room.d"), QString("r@room.d"));
    QVERIFY(showsImage(m_rooms->item(0), ":/images/avatar.png"));
}

void tst_TeamModels::memberOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("owner, member, second")
        << QStringList{"o", "m", "a"} << QList<int>{3, 1, 2} << QStringList{"o", "a", "m"};
    QTest::newRow("second into an empty model, then the owner in front")
        << QStringList{"a", "o"} << QList<int>{2, 3} << QStringList{"o", "a"};
    QTest::newRow("A, 2 B, owner C, D, 2 E") << QStringList{"A", "B", "C", "D",
        "E"} << QList<int>{1, 2, 3, 1, 2} << QStringList{"C", "E", "B", "A", "D"};
    QTest::newRow("a member appended twice keeps one row, the newer")
        << QStringList{"a", "b", "a"} << QList<int>{1, 1, 2} << QStringList{"a", "b"};
}

// Owner first, then role 2 (the latest right under the owner), then the
// others in arrival order: the same for groups and rooms.
void tst_TeamModels::memberOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, roles);
    QFETCH(QStringList, rows);
    addGroup("g@group.d");
    addRoom("r@room.d");
    for (int i = 0; i < names.size(); ++i) {
        const QString jid = names.at(i) + "@corp.test";
        m_groups->appendMember(
            "g@group.d", jid, names.at(i), GroupMemberIq::MemberRole(roles.at(i)));
        m_rooms->appendMember("r@room.d", jid, names.at(i), RoomMemberIq::MemberRole(roles.at(i)));
    }
    QCOMPARE(rowIds(m_groups->memberModel("g@group.d")), rows);
    QCOMPARE(rowIds(m_rooms->memberModel("r@room.d")), rows);
    const QString last = names.last();
    QCOMPARE(int(m_groups->memberModel("g@group.d")->memberRole(last)), roles.last());
    QCOMPARE(
        m_rooms->memberModel("r@room.d")->memberNode(last)->nodeType(), int(TeamNode::MemberRow));
    // Looked up by user name only.
    QCOMPARE(int(m_groups->memberModel("g@group.d")->memberRole(last + "@corp.test")), 0);
}

void tst_TeamModels::membersOfOtherServers_data()
{
    QTest::addColumn<QStringList>("jids");
    QTest::addColumn<QStringList>("members");
    QTest::newRow("a namesake on another server") << QStringList{
        "bob@corp.test", "bob@partner.example/pc"} << QStringList{"bob", "bob@partner.example"};
    QTest::newRow("the namesake first") << QStringList{"bob@partner.example", "bob@corp.test"}
                                        << QStringList{"bob", "bob@partner.example"};
    QTest::newRow("own domain after a second '@'")
        << QStringList{"bob@corp.test", "bob@partner.example@corp.test"} << QStringList{"bob"};
    QTest::newRow("'@' in a server's resource")
        << QStringList{"corp.test/bob@corp.test"} << QStringList{};
    QTest::newRow("'@' in the resource")
        << QStringList{"bob@corp.test/pc@partner.example"} << QStringList{"bob"};
}

// A member is listed under the name every sender gets: a member of another
// server never takes the row, or the place, of the colleague of that name.
void tst_TeamModels::membersOfOtherServers()
{
    QFETCH(QStringList, jids);
    QFETCH(QStringList, members);
    addGroup("g@group.d");
    addRoom("r@room.d");
    for (const QString &jid : jids) {
        m_groups->appendMember("g@group.d", jid, "", GroupMemberIq::RoleMember);
        m_rooms->appendMember("r@room.d", jid, "", RoomMemberIq::RoleMember);
    }
    QStringList groupMembers = m_groups->memberModel("g@group.d")->members();
    QStringList roomMembers = m_rooms->memberModel("r@room.d")->members();
    groupMembers.sort();
    roomMembers.sort();
    QCOMPARE(groupMembers, members);
    QCOMPARE(roomMembers, members);
}

// A member list naming the user as owner moves the group to the top with
// the "mygroup" icon; a later list with another owner gives back the plain
// icon and leaves the row where it is.
void tst_TeamModels::ownGroup()
{
    addGroup("a@group.d");
    addGroup("b@group.d");
    QSignalSpy changed(m_groups, &GroupModel::groupChanged);
    m_groups->refreshGroups({{"b@group.d",
                                {{"alice@corp.test", "Al", GroupMemberIq::RoleOwner},
                                    {"bob@corp.test", "Bob", GroupMemberIq::RoleMember}}}},
        {});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rowIds(m_groups), (QStringList{"b@group.d", "a@group.d"}));
    QVERIFY(m_groups->isMyOwnGroup("b@group.d"));
    QCOMPARE(m_groups->groupNode("b@group.d")->owner(), QString("alice"));
    QVERIFY(showsImage(m_groups->item(0), ":/images/mygroup.png"));
    QCOMPARE(m_groups->myRole("b@group.d"), GroupMemberIq::RoleOwner);

    m_groups->refreshGroups({{"b@group.d",
                                {{"bob@corp.test", "Bob", GroupMemberIq::RoleOwner},
                                    {"alice@corp.test", "Al", GroupMemberIq::RoleAdmin}}}},
        {});
    QCOMPARE(rowIds(m_groups), (QStringList{"b@group.d", "a@group.d"}));
    QVERIFY(!m_groups->isMyOwnGroup("b@group.d"));
    QVERIFY(showsImage(m_groups->item(0), ":/images/group.png"));
    QCOMPARE(m_groups->myRole("b@group.d"), GroupMemberIq::RoleAdmin);
    QCOMPARE(m_groups->myRole("a@group.d"), GroupMemberIq::RoleNone);
    QCOMPARE(m_groups->memberModel("b@group.d")->members(), (QStringList{"alice", "bob"}));

    addRoom("r1@room.d");
    addRoom("r2@room.d");
    m_rooms->appendMember("r2@room.d", "alice@corp.test", "", RoomMemberIq::RoleOwner);
    QCOMPARE(rowIds(m_rooms), (QStringList{"r2@room.d", "r1@room.d"}));
    QVERIFY(m_rooms->isMyOwnRoom("r2@room.d"));
    QCOMPARE(m_rooms->myRole("r2@room.d"), RoomMemberIq::RoleOwner);
}

// The server may spell the user's name in another case than the sign-in
// did: the user keeps the group and owns it.
void tst_TeamModels::ownIdentityIgnoresCase()
{
    m_client->configuration().setUser("Alice");
    addGroup("g@group.d");
    QSignalSpy destroyed(
        m_groups, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    m_groups->refreshGroups(
        {{"g@group.d", {{"alice@CORP.test", "Al", GroupMemberIq::RoleOwner}}}}, {});
    m_client->configuration().setUser("alice");
    QCOMPARE(destroyed.count(), 0);
    QVERIFY(m_groups->containsGroup("g@group.d"));
    m_client->configuration().setUser("ALICE");
    QVERIFY(m_groups->isMyOwnGroup("g@group.d"));
    QCOMPARE(m_groups->myRole("g@group.d"), GroupMemberIq::RoleOwner);
    m_client->configuration().setUser("alice");
}

// A member list that no longer names the user removes the group (passive),
// then reports the change; a list for a group not held changes nothing.
void tst_TeamModels::memberListWithoutUser()
{
    addGroup("g@group.d");
    addRoom("r@room.d");
    QSignalSpy destroyed(
        m_groups, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    QSignalSpy changed(m_groups, &GroupModel::groupChanged);
    QTest::ignoreMessage(QtDebugMsg, "refreshGroups got a none group member list!");
    m_groups->refreshGroups(
        {{"g@group.d", {{"bob@corp.test", "", GroupMemberIq::RoleOwner}}},
            {"x@group.d", {{"alice@corp.test", "", GroupMemberIq::RoleMember}}}},
        {});
    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first(), (QVariantList{"g@group.d", "G@GROUP.D", true}));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_groups->rowCount(), 0);
    QVERIFY(!m_groups->memberModel("g@group.d"));

    QSignalSpy roomGone(
        m_rooms, qOverload<const QString &, const QString &, bool>(&RoomModel::roomDestroyed));
    QSignalSpy roomChanged(m_rooms, &RoomModel::roomChanged);
    m_rooms->refreshRooms({{"r@room.d", {}}}, {});
    QCOMPARE(roomGone.count(), 1);
    QCOMPARE(roomGone.first().at(2).toBool(), true);
    QCOMPARE(roomChanged.count(), 2);
}

// Leaving keeps the row, marked, until the server confirms; a confirmation
// for a group not being left does nothing. Kicking removes the member's row
// and sends the bare JID.
void tst_TeamModels::leaveAndKick()
{
    addGroup("g@group.d");
    addGroup("h@group.d");
    QSignalSpy destroyed(
        m_groups, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    m_groups->leaveGroup("g@group.d");
    QCOMPARE(m_groups->groupNode("g@group.d")->statusType(), int(TeamNode::Leaving));
    QVERIFY(m_sent.last().contains(
        "<group jid=\"g@group.d\"><member jid=\"alice@corp.test\" role=\"none\"/></group>"));
    m_groups->groupLeaved("h@group.d");
    QCOMPARE(destroyed.count(), 0);
    m_groups->groupLeaved("g@group.d");
    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first(), (QVariantList{"g@group.d", "G@GROUP.D", false}));
    QCOMPARE(rowIds(m_groups), QStringList{"h@group.d"});

    GroupMemberModel *members = m_groups->memberModel("h@group.d");
    m_groups->appendMember("h@group.d", "bob@corp.test/pc", "Bob", GroupMemberIq::RoleMember);
    m_groups->appendMember("h@group.d", "carol@corp.test", "Carol", GroupMemberIq::RoleMember);
    members->kickMember("bob");
    QVERIFY(m_sent.last().contains("<member jid=\"bob@corp.test\" role=\"none\"/>"));
    members->kickMember("carol@corp.test/x");
    QVERIFY(m_sent.last().contains("<member jid=\"carol@corp.test/x\" role=\"none\"/>"));
    QCOMPARE(members->rowCount(), 0);
    m_sent.clear();
    members->kickMember("nobody");
    QVERIFY(m_sent.isEmpty());

    m_groups->appendMember("h@group.d", "bob@corp.test", "Bob", GroupMemberIq::RoleMember);
    members->transferOwner("bob");
    QVERIFY(m_sent.last().contains("<member jid=\"bob@corp.test\" role=\"owner\"/>"));
    QCOMPARE(members->memberRole("bob"), GroupMemberIq::RoleMember);

    addRoom("r@room.d");
    m_rooms->appendMember("r@room.d", "bob@corp.test", "", RoomMemberIq::RoleMember);
    m_rooms->memberModel("r@room.d")->kickMember("bob");
    QVERIFY(m_sent.last().contains(
        "<room jid=\"r@room.d\" type=\"update\"><member jid=\"bob@corp.test\" type=\"remove\" "
        "role=\"none\"/></room>"));
    m_rooms->leaveRoom("r@room.d");
    QCOMPARE(m_rooms->roomNode("r@room.d")->statusType(), int(TeamNode::Leaving));
    m_rooms->roomLeaved("r@room.d");
    QVERIFY(!m_rooms->containsRoom("r@room.d"));
}

// Actions on a group or room that is not held send nothing.
void tst_TeamModels::userActionsOnUnknownGroups()
{
    m_groups->changeSubject("x@group.d", "s");
    m_groups->changeDescription("x@group.d", "d");
    m_groups->destroyGroup("x@group.d");
    m_groups->leaveGroup("x@group.d");
    m_groups->kickMember("x@group.d", "bob@corp.test");
    m_groups->transferOwner("x@group.d", "bob@corp.test");
    m_rooms->destroyRoom("x@room.d");
    m_rooms->changeSubject("x@room.d", "s");
    QVERIFY(m_sent.isEmpty());

    addGroup("g@group.d");
    m_groups->changeSubject("g@group.d", "Subject");
    QVERIFY(m_sent.last().contains("name=\"Subject\"><description>about g@group.d</description>"));
    QCOMPARE(m_groups->groupName("g@group.d"), QString("Subject"));
    m_groups->changeDescription("g@group.d", "new");
    QVERIFY(m_sent.last().contains("name=\"Subject\"><description>new</description>"));
    QSignalSpy destroyed(
        m_groups, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    m_groups->destroyGroup("g@group.d");
    QVERIFY(m_sent.last().contains("<group jid=\"g@group.d\" type=\"destroy\"/>"));
    QCOMPARE(destroyed.first().at(2).toBool(), false);
}

// A later list: groups gone are removed (passive) in ascending order, a
// known group is renamed (an empty name too), a new one appended.
void tst_TeamModels::listRefreshed()
{
    addGroup("c@group.d");
    addGroup("a@group.d");
    addGroup("b@group.d");
    QSignalSpy destroyed(
        m_groups, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    GroupGetIq::GroupData renamed;
    renamed.jid = "b@group.d";
    GroupGetIq::GroupData added;
    added.jid = "d@group.d";
    added.name = "D";
    m_groups->groupListRefreshed({renamed, added});
    QCOMPARE(destroyed.count(), 2);
    QCOMPARE(destroyed.at(0).first().toString(), QString("a@group.d"));
    QCOMPARE(destroyed.at(1).first().toString(), QString("c@group.d"));
    QCOMPARE(rowIds(m_groups), (QStringList{"b@group.d", "d@group.d"}));
    QCOMPARE(m_groups->groupName("b@group.d"), QString());
    QCOMPARE(m_groups->groupNode("b@group.d")->description(), QString("about b@group.d"));

    addRoom("r1@room.d");
    RoomGetIq::RoomData room;
    room.jid = "r2@room.d";
    room.name = "R2";
    m_rooms->roomListRefreshed({room});
    QCOMPARE(rowIds(m_rooms), QStringList{"r2@room.d"});
}

// Renames from a push: an empty name changes nothing.
void tst_TeamModels::updateInfo()
{
    addGroup("g@group.d");
    m_groups->updateGroupInfo({{"g@group.d", {"", "ignored"}}, {"x@group.d", {"X", ""}}});
    QCOMPARE(m_groups->groupName("g@group.d"), QString("G@GROUP.D"));
    QCOMPARE(m_groups->groupNode("g@group.d")->description(), QString("about g@group.d"));
    m_groups->updateGroupInfo({{"g@group.d", {"New", ""}}});
    QCOMPARE(m_groups->groupName("g@group.d"), QString("New"));
    QCOMPARE(m_groups->groupNode("g@group.d")->description(), QString());
    QVERIFY(!m_groups->containsGroup("x@group.d"));
}

void tst_TeamModels::historySetting_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<qint64>("earlier");
    QTest::addColumn<int>("emitted");

    QTest::newRow("the record a new group starts with") << true << false << qint64(0) << 0;
    QTest::newRow("a changed record") << true << true << qint64(5) << 1;
    QTest::newRow("a group without record, all zero") << false << false << qint64(0) << 0;
    QTest::newRow("a group without record, changed") << false << false << qint64(7) << 1;
}

// The history record is reported only when it changes, for groups and rooms
// alike; it outlives the group until the model is cleared.
void tst_TeamModels::historySetting()
{
    QFETCH(bool, held);
    QFETCH(bool, fetched);
    QFETCH(qint64, earlier);
    QFETCH(int, emitted);
    if (held) {
        addGroup("g@group.d");
        addRoom("g@group.d");
    }
    QSignalSpy groupSpy(m_groups, &GroupModel::groupHistoryMessageSettingChanged);
    QSignalSpy roomSpy(m_rooms, &RoomModel::roomHistoryMessageSettingChanged);
    GroupModel::HistoryMessageSetting setting;
    setting.fetched = fetched;
    setting.earlier = earlier;
    m_groups->setHistoryMessageSetting("g@group.d", setting);
    m_groups->setHistoryMessageSetting("g@group.d", setting);
    m_rooms->setHistoryMessageSetting("g@group.d", setting);
    m_rooms->setHistoryMessageSetting("g@group.d", setting);
    QCOMPARE(groupSpy.count(), emitted);
    QCOMPARE(roomSpy.count(), emitted);
    QCOMPARE(m_groups->historyMessageSetting("g@group.d"), setting);

    m_groups->groupDestroyed(QStringList{"g@group.d"});
    QCOMPARE(m_groups->historyMessageSetting("g@group.d"), setting);
    m_groups->clear();
    QCOMPARE(m_groups->historyMessageSetting("g@group.d"), GroupModel::HistoryMessageSetting());
}

// A room's icon file is remembered even when it is no picture; a picture
// becomes the row's icon, also once the room is the user's own, and the file
// stays known after the room goes until the model is cleared.
void tst_TeamModels::roomAvatar()
{
    addRoom("r@room.d");
    QCOMPARE(m_rooms->roomAvatar("r@room.d"), QString());
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.jpg");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("no picture");
    file.close();
    QSignalSpy changed(m_rooms, &RoomModel::roomChanged);
    m_rooms->refreshRoomAvatar("r@room.d", broken);
    QCOMPARE(m_rooms->roomAvatar("r@room.d"), broken);
    QCOMPARE(changed.count(), 0);
    QVERIFY(showsImage(m_rooms->item(0), ":/images/avatar.png"));

    const QString picture = dir.filePath("r.jpg");
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture, "JPG"));
    m_rooms->refreshRoomAvatar("r@room.d", picture);
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(m_rooms->item(0)->icon().pixmap(16, 16).toImage().pixelColor(8, 8).red() > 200, true);
    m_rooms->appendMember("r@room.d", "alice@corp.test", "", RoomMemberIq::RoleOwner);
    QCOMPARE(m_rooms->item(0)->icon().pixmap(16, 16).toImage().pixelColor(8, 8).red() > 200, true);

    m_rooms->roomDestroyed(QStringList{"r@room.d"});
    QCOMPARE(m_rooms->roomAvatar("r@room.d"), picture);
    m_rooms->clear();
    QCOMPARE(m_rooms->roomAvatar("r@room.d"), QString());
}

// Every room list brings every icon again: the same bytes are not decoded
// again, and a picture that claims too many pixels is not decoded at all.
void tst_TeamModels::roomIconDecodedOnce()
{
    addRoom("r@room.d");
    QTemporaryDir dir;
    const QString file = dir.filePath("r.jpg");
    QVERIFY(FileUtils::writeAtomically(file, testing::pictureBytes(Qt::red, "JPEG", 16, 16)));
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QTRY_VERIFY(!m_rooms->roomIcon("r@room.d").isNull());
    const qint64 first = m_rooms->roomIcon("r@room.d").cacheKey();
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QVERIFY(!decoder()->isDecoding("r@room.d"));
    QCOMPARE(m_rooms->roomIcon("r@room.d").cacheKey(), first);

    QVERIFY(FileUtils::writeAtomically(file, testing::claimingJpeg(8193, 8193)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RoomModel::refreshRoomAvatar: refused"));
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QTRY_VERIFY(!decoder()->isDecoding("r@room.d"));
    QCOMPARE(m_rooms->roomIcon("r@room.d").cacheKey(), first);

    QVERIFY(FileUtils::writeAtomically(file, testing::pictureBytes(Qt::blue, "JPEG", 16, 16)));
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QTRY_VERIFY(m_rooms->roomIcon("r@room.d").cacheKey() != first);
    QVERIFY(m_rooms->item(0)->icon().pixmap(16, 16).toImage().pixelColor(8, 8).blue() > 200);
}

// An honest icon that takes a quarter second to decode costs the main thread
// nothing: the row shows it once the worker is done, at the size of an avatar.
void tst_TeamModels::roomIconDecodedOffTheMainThread()
{
    addRoom("r@room.d");
    QTemporaryDir dir;
    const QString file = dir.filePath("r.png");
    QVERIFY(FileUtils::writeAtomically(file, testing::pictureBytes(Qt::green, "PNG", 2048, 1536)));
    QSignalSpy changed(m_rooms, &RoomModel::roomChanged);
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_rooms->roomIcon("r@room.d").isNull());
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(m_rooms->roomIcon("r@room.d").availableSizes(), QList<QSize>{QSize(64, 48)});
}

void tst_TeamModels::hostileRoomIcons_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("refusal");

    for (const testing::HostilePicture &picture : testing::hostilePictures())
        QTest::newRow(picture.name) << picture.bytes << picture.size << picture.refusal;
}

// Pictures made to lie, as a downloaded icon file: refused with a warning
// (the room keeps its icon) or shown at the size of an avatar.
void tst_TeamModels::hostileRoomIcons()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, refusal);

    addRoom("r@room.d");
    QTemporaryDir dir;
    const QString file = dir.filePath("r.jpg");
    QVERIFY(FileUtils::writeAtomically(file, bytes));
    if (!size.isValid()) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^RoomModel::refreshRoomAvatar: refused a .*"
                + QRegularExpression::escape(refusal) + "$"));
    }
    QSignalSpy changed(m_rooms, &RoomModel::roomChanged);
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QTRY_VERIFY(!decoder()->isDecoding("r@room.d"));
    QCOMPARE(changed.count(), size.isValid() ? 1 : 0);
    if (size.isValid())
        QCOMPARE(m_rooms->roomIcon("r@room.d").availableSizes(),
            QList<QSize>{size.scaled(64, 64, Qt::KeepAspectRatio)});
    else
        QVERIFY(m_rooms->roomIcon("r@room.d").isNull());
}

// A room list brings a refused icon again and again: it is refused by its
// digest, without being decoded or warned about again, in any room.
void tst_TeamModels::refusedRoomIconNotDecodedAgain()
{
    addRoom("r@room.d");
    addRoom("s@room.d");
    QTemporaryDir dir;
    const QString file = dir.filePath("r.jpg");
    // Within every cap, but not a picture: only decoding tells.
    QByteArray png = testing::pictureBytes(Qt::red, "PNG", 64, 64);
    png.truncate(png.indexOf("IDAT") + 8);
    QVERIFY(FileUtils::writeAtomically(file, png));
    testing::WarningCounter warnings("RoomModel::refreshRoomAvatar");
    m_rooms->refreshRoomAvatar("r@room.d", file);
    QTRY_COMPARE(warnings.count(), 1);
    QTRY_VERIFY(!decoder()->isDecoding("r@room.d"));
    for (int list = 0; list < 3; ++list) {
        m_rooms->refreshRoomAvatar("r@room.d", file);
        m_rooms->refreshRoomAvatar("s@room.d", file);
        QVERIFY(!decoder()->isDecoding("r@room.d"));
        QVERIFY(!decoder()->isDecoding("s@room.d"));
    }
    // A picture decoded after them shows that none of them was decoded again.
    QSignalSpy decoded(decoder(), &ImageDecoder::decoded);
    decoder()->decode("t@room.d", testing::pictureBytes(Qt::red, "PNG", 8, 8));
    QTRY_COMPARE(decoded.count(), 1);
    QCOMPARE(warnings.count(), 1);
    QVERIFY(m_rooms->roomIcon("r@room.d").isNull());
}

void tst_TeamModels::memberRowsFreedOffTheMainThread_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("every list dropped") << true;
    QTest::newRow("every list replaced") << false;
}

// Hundreds of member lists go at a disconnection, or are replaced by the
// server's next lists: the models read so at once, and the rows let go of are
// deleted off the main thread, none left behind.
void tst_TeamModels::memberRowsFreedOffTheMainThread()
{
    QFETCH(bool, dropped);
    const int groups = 20;
    const int members = 50;
    TracedGroupModel model(m_client);
    watch(&model);
    GroupMembers lists;
    for (int g = 0; g < groups; ++g) {
        const QString jid = QString("g%1@group.d").arg(g);
        model.appendGroup(jid, jid, QString());
        watch(model.memberModel(jid));
        for (int m = 0; m < members; ++m)
            model.appendMember(
                jid, QString("u%1@corp.test").arg(m), QString(), GroupMemberIq::RoleMember);
        lists[jid] = {{"alice@corp.test", "Alice", GroupMemberIq::RoleMember}};
    }
    s_membersDeletedOnMain = 0;
    s_membersDeletedElsewhere = 0;

    if (dropped) {
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.memberModel("g0@group.d"));
    } else {
        model.refreshGroups(lists, {});
        QCOMPARE(model.rowCount(), groups);
        for (int g = 0; g < groups; ++g)
            QCOMPARE(
                model.memberModel(QString("g%1@group.d").arg(g))->members(), QStringList{"alice"});
    }
    QCOMPARE(s_membersDeletedOnMain.load(), 0);
    QTRY_COMPARE(s_membersDeletedElsewhere.load(), groups * members);
    QCOMPARE(s_membersDeletedOnMain.load(), 0);
}

QTEST_MAIN(tst_TeamModels)
#include "tst_teammodels.moc"
