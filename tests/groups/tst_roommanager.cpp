#include "../../bench/benchprobe.h"
#include "contacts/roomavatarsrv.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "httptestserver.h"
#include "teamserver.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const char roomGet[] = "jabber:iq:room:get";

QByteArray rooms(const QByteArray &items, const QByteArray &type = "result")
{
    return listResult(roomGet, "rooms", items, type);
}

QByteArray room(const QByteArray &jid, const QByteArray &name, const QByteArray &icon,
    const QByteArray &members)
{
    return "<room jid='" + jid + "' name='" + name + "' icon='" + icon + "'>" + members + "</room>";
}

QStringList rowIds(const QStandardItemModel *model)
{
    QStringList ids;
    for (int row = 0; model && row < model->rowCount(); ++row)
        ids << model->item(row)->data(TeamNode::IdRole).toString();
    return ids;
}

// A list of many rooms of many members each: room i is "r<i>", owned by
// "o<i>", with the user and then the others as plain members.
QByteArray manyRooms(int roomCount, int others)
{
    QByteArray items;
    for (int i = 0; i < roomCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray members = member("o" + n, "owner") + member("alice", "member");
        for (int j = 0; j < others; ++j)
            members += member("u" + n + "_" + QByteArray::number(j), "member");
        items += room("r" + n + "@room.corp.test", "R" + n, "", members);
    }
    return items;
}

QByteArray picture()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The room manager against the fake company server, with room icons served
// over loopback HTTP: room lists with their members and icons, the sign-in
// signal, error replies, pushes, creation, and senders other than the own
// server.
class tst_RoomManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    HttpTestServer *m_http = nullptr;
    XmppClient *m_client = nullptr;
    RoomManager *m_manager = nullptr;
    RoomModel *m_model = nullptr;

    QString jid() const { return m_client->configuration().jid(); }
    QByteArray icon(const QByteArray &name) const
    {
        return m_http->url().toString().toUtf8() + "/" + name;
    }
    void script(const QByteArray &xml)
    {
        QVERIFY(m_server->addScript(QJsonObject{{"replies", QJsonArray{reply(roomGet, xml)}}}));
    }
    QStringList requests(const char *ns) const
    {
        return m_server->receivedContaining(QString("xmlns=\"%1\"").arg(ns));
    }
    // Signs in afresh and takes in the room list.
    void signIn(const QByteArray &list)
    {
        connectAfresh(m_client, m_server);
        QVERIFY(!m_manager->isAllRoomReceived());
        QCOMPARE(m_manager->roomCount(), 0);
        receiveChart(m_client, m_server);
        m_server->clearReceived();
        script(list);
        QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
        m_manager->requestRoomList();
        QTRY_COMPARE(all.count(), 1);
        QVERIFY(m_manager->isAllRoomReceived());
    }

private slots:
    void initTestCase();
    void cleanup();
    void init();
    void roomList();
    void membersBeforeChart();
    void manyMembersBeforeChart();
    void largeList();
    void listErrors_data();
    void listErrors();
    void heldRoomWithoutUser();
    void memberUpdatedPush();
    void otherPushes();
    void create();
    void requests();
    void foreignSenders();
    void largeListInParts_data();
    void largeListInParts();
    void disconnectDuringLargeList();
};

// Each function starts where the last left nothing under way.
void tst_RoomManager::cleanup()
{
    settleProfiles(m_client);
    // init() empties the icon folder and the HTTP server's record for the
    // next function: no download of this one may still be writing to them.
    for (const char *room : {"r1@room.corp.test", "r2@room.corp.test"})
        QTRY_VERIFY(!m_manager->avatarSrv()->isDownloading(room));
}

void tst_RoomManager::initTestCase()
{
    setTeamHosts();
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}}}},
        {"replies", refusedProfiles()}}));
    m_http = new HttpTestServer(this);
    QVERIFY(m_http->listen());
    m_http->setFile("/r1.png", picture());
    m_http->setFile("/r2.png", picture());
    m_client = Core::instance()->client();
    // The tests drive the managers by hand: the session's own requests at
    // each connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_manager = m_client->roomManager();
    m_model = m_manager->model();
    new QAbstractItemModelTester(
        m_model, QAbstractItemModelTester::FailureReportingMode::Fatal, this);
}

void tst_RoomManager::init()
{
    QDir(Core::roomAvatarDir("alice")).removeRecursively();
    m_http->clearRequests();
}

// Rooms come before the chart at sign-in: their members' profiles are asked
// for only once the chart tells colleagues from strangers, and only the
// strangers'.
void tst_RoomManager::membersBeforeChart()
{
    connectAfresh(m_client, m_server);
    m_server->clearReceived();
    script(rooms(room("r1@room.corp.test", "R1", icon("r1.png"),
        member("alice", "owner") + member("carol", "member") + member("bob", "member"))));
    QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
    m_manager->requestRoomList();
    QTRY_COMPARE(all.count(), 1);
    roundTrip(m_client);
    QVERIFY(m_server->receivedContaining("vcard-temp").isEmpty());
    QVERIFY(m_server->receivedContaining("vcard-avatar").isEmpty());

    receiveChart(m_client, m_server, {"alice", "carol"});
    QTRY_VERIFY(profileAsked(m_server, "bob"));
    roundTrip(m_client);
    QVERIFY(m_server->receivedContaining("vcard-temp").filter("carol@").isEmpty());
    QVERIFY(m_server->receivedContaining("vcard-avatar").filter("carol@").isEmpty());
}

// Fifty thousand members held for the chart are checked against it a part
// per pass of the event loop, not all in the pass that brings it; the
// stranger among them, listed last, is asked for, no colleague.
void tst_RoomManager::manyMembersBeforeChart()
{
    const int roomCount = 250;
    const int others = 198;
    connectAfresh(m_client, m_server);
    m_server->clearReceived();
    script(rooms(manyRooms(roomCount, others)));
    QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
    m_manager->requestRoomList();
    QTRY_VERIFY_WITH_TIMEOUT(all.count() == 1, 120000);
    const QString stranger =
        "u" + QString::number(roomCount - 1) + "_" + QString::number(others - 1);
    QStringList colleagues{"alice"};
    for (int i = 0; i < roomCount; ++i) {
        const QString n = QString::number(i);
        colleagues << "o" + n;
        for (int j = 0; j < others; ++j)
            colleagues << "u" + n + "_" + QString::number(j);
    }
    colleagues.removeOne(stranger);

    // Connected after the manager: runs once its slot has returned.
    bool askedWithChart = true;
    auto scope = std::make_unique<QObject>();
    connect(m_client->entManager(), &EntManager::entStructReceived, scope.get(),
        [&] { askedWithChart = m_client->vcardManager()->isPending(stranger); });
    receiveChart(m_client, m_server, colleagues);
    scope.reset();
    QVERIFY(!askedWithChart);
    QTRY_VERIFY_WITH_TIMEOUT(profileAsked(m_server, stranger), 120000);
    roundTrip(m_client);
    QVERIFY(m_server->receivedContaining("vcard-temp").filter("u0_0@").isEmpty());
}

// A list of more members than a stanza that becomes a DOM may hold nodes
// comes whole, read off the main thread.
void tst_RoomManager::largeList()
{
    connectAfresh(m_client, m_server);
    QByteArray members;
    for (int i = 0; i < 6000; ++i)
        members += member("m" + QByteArray::number(i), "member");
    script(
        rooms(room("r1@room.corp.test", "R1", icon("r1.png"), member("alice", "owner") + members)));
    QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
    m_manager->requestRoomList();
    QTRY_COMPARE(all.count(), 1);
    QVERIFY(m_client->isConnected());
    const RoomMemberModel *list = m_model->memberModel("r1@room.corp.test");
    QVERIFY(list);
    QCOMPARE(list->rowCount(), 6001);
    QCOMPARE(list->memberRole("m5999"), RoomMemberIq::RoleMember);
}

// A list with two new rooms: appended in reply order with their members,
// the signal once after both, each room's icon fetched and shown.
void tst_RoomManager::roomList()
{
    QSignalSpy changed(m_model, &RoomModel::roomChanged);
    signIn(rooms(room("r2@room.corp.test", "R2", icon("r2.png"),
                     member("bob", "owner") + member("alice", "member"))
        + room("r1@room.corp.test", "R1", icon("r1.png"),
            member("alice", "owner") + member("carol", "member") + member("dave", "admin"))));
    QCOMPARE(requests(roomGet).size(), 1);
    QVERIFY(holds(requests(roomGet).first(), "<query xmlns=\"jabber:iq:room:get\"/>"));
    QCOMPARE(rowIds(m_model), (QStringList{"r1@room.corp.test", "r2@room.corp.test"}));
    QCOMPARE(
        rowIds(m_model->memberModel("r1@room.corp.test")), (QStringList{"alice", "carol", "dave"}));
    QCOMPARE(m_model->memberModel("r1@room.corp.test")->memberRole("dave"), RoomMemberIq::RoleNone);
    QVERIFY(m_model->isMyOwnRoom("r1@room.corp.test"));
    QTRY_COMPARE(changed.count(), 2);
    QTRY_VERIFY(profileAsked(m_server, "carol"));
    QVERIFY(profileAsked(m_server, "bob"));
    QCOMPARE(m_model->roomAvatar("r1@room.corp.test"), Core::roomAvatarDir("alice") + "r1.jpg");
    QCOMPARE(m_model->roomAvatar("r2@room.corp.test"), Core::roomAvatarDir("alice") + "r2.jpg");

    // Asked again, a list brings the signal again; rooms it leaves out stay.
    script(rooms(room("r1@room.corp.test", "Renamed", icon("r1.png"), member("alice", "owner"))));
    QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
    m_manager->requestRooms({"r1@room.corp.test"});
    QTRY_COMPARE(all.count(), 1);
    QVERIFY(holds(requests(roomGet).last(), "<rooms><room jid=\"r1@room.corp.test\"/></rooms>"));
    QCOMPARE(m_manager->roomCount(), 2);
    QCOMPARE(m_model->roomName("r1@room.corp.test"), QString("R1"));
    QCOMPARE(rowIds(m_model->memberModel("r1@room.corp.test")), QStringList{"alice"});
}

void tst_RoomManager::listErrors_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("error echoing the query")
        << rooms(room("x@room.corp.test", "X", "", member("alice", "owner")), "error");
    QTest::newRow("error without payload") << bareError();
}

// An error answers the list: the signal comes, no room is taken from it.
void tst_RoomManager::listErrors()
{
    QFETCH(QByteArray, reply);
    signIn(reply);
    QCOMPARE(m_manager->roomCount(), 0);
}

// A held room listed again without the user goes (passive); its icon is
// still fetched.
void tst_RoomManager::heldRoomWithoutUser()
{
    signIn(rooms(room("r1@room.corp.test", "R1", icon("r1.png"), member("alice", "owner"))));
    QTRY_COMPARE(m_http->requests("/r1.png").size(), 1);
    script(rooms(room("r1@room.corp.test", "R1", icon("r1.png"), member("bob", "owner"))));
    QSignalSpy destroyed(
        m_model, qOverload<const QString &, const QString &, bool>(&RoomModel::roomDestroyed));
    m_manager->requestRooms({"r1@room.corp.test"});
    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first(), (QVariantList{"r1@room.corp.test", "R1", true}));
    QTRY_COMPARE(m_http->requests("/r1.png").size(), 2);
    QCOMPARE(m_manager->roomCount(), 0);
}

// Three rooms in one member-updated push: the held one is asked for at
// once, the one being left goes, the unknown one is asked for after.
void tst_RoomManager::memberUpdatedPush()
{
    signIn(rooms(room("held@room.corp.test", "H", "", member("alice", "member"))
        + room("left@room.corp.test", "L", "", member("alice", "member"))));
    m_model->leaveRoom("left@room.corp.test");
    QTRY_COMPARE(requests("jabber:iq:room:update").size(), 1);
    QVERIFY(holds(requests("jabber:iq:room:update").first(),
        "<room jid=\"left@room.corp.test\" type=\"update\"><member jid=\"alice@corp.test\" "
        "type=\"remove\" role=\"none\"/></room>"));
    script(rooms(room("held@room.corp.test", "H", "", member("alice", "member"))));
    script(rooms(room("new@room.corp.test", "N", "", member("alice", "member"))));
    QSignalSpy destroyed(
        m_model, qOverload<const QString &, const QString &, bool>(&RoomModel::roomDestroyed));
    m_server->push(jid(),
        "<iq type='set'><query xmlns='jabber:iq:room:update'><rooms>"
        "<room jid='new@room.corp.test' type='memberupdated'/>"
        "<room jid='left@room.corp.test' type='memberupdated'/>"
        "<room jid='held@room.corp.test' type='memberupdated'/></rooms></query></iq>");
    QTRY_COMPARE(requests(roomGet).size(), 3);
    QVERIFY(holds(requests(roomGet).at(1), "<rooms><room jid=\"held@room.corp.test\"/></rooms>"));
    QVERIFY(holds(requests(roomGet).at(2), "<rooms><room jid=\"new@room.corp.test\"/></rooms>"));
    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first(), (QVariantList{"left@room.corp.test", "L", false}));
    QTRY_VERIFY(m_model->containsRoom("new@room.corp.test"));
    QCOMPARE(rowIds(m_model), (QStringList{"held@room.corp.test", "new@room.corp.test"}));
}

// Destroyed wins over member-updated; renames apply; errors change nothing.
void tst_RoomManager::otherPushes()
{
    signIn(rooms(room("a@room.corp.test", "A", "", member("alice", "member"))
        + room("b@room.corp.test", "B", "", member("alice", "member"))));
    m_server->push(jid(),
        "<iq type='error'><query xmlns='jabber:iq:room:update'><rooms>"
        "<room jid='b@room.corp.test' type='destroyed'/></rooms></query></iq>");
    m_server->push(jid(),
        "<iq type='set'><query xmlns='jabber:iq:room:update'><rooms>"
        "<room jid='b@room.corp.test' type='updated' name='B2'/></rooms></query></iq>");
    m_server->push(jid(),
        "<iq type='set'><query xmlns='jabber:iq:room:update'><rooms>"
        "<room jid='a@room.corp.test' type='destroyed'/>"
        "<room jid='b@room.corp.test' type='memberupdated'/></rooms></query></iq>");
    QTRY_COMPARE(m_manager->roomCount(), 1);
    roundTrip(m_client);
    QCOMPARE(m_model->roomName("b@room.corp.test"), QString("B2"));
    QCOMPARE(requests(roomGet).size(), 1);
}

// A create result adds the room with its creator as owner and fetches its
// icon; an error or a result without a name adds nothing.
void tst_RoomManager::create()
{
    signIn(rooms(QByteArray()));
    QSignalSpy created(m_manager, &RoomManager::roomCreated);
    m_server->push(jid(),
        "<iq type='error'><query xmlns='jabber:iq:room:create'><room "
        "jid='e@room.corp.test' name='E'/></query></iq>");
    m_server->push(jid(),
        "<iq type='result'><query xmlns='jabber:iq:room:create'><room "
        "jid='e@room.corp.test'/></query></iq>");
    m_manager->createRoom("New");
    QTRY_COMPARE(requests("jabber:iq:room:create").size(), 1);
    QVERIFY(holds(requests("jabber:iq:room:create").first(),
        "<room name=\"New\" type=\"room\"><member jid=\"alice@corp.test\" role=\"owner\" "
        "nickname=\"\"/></room>"));
    m_server->push(jid(),
        "<iq type='result'><query xmlns='jabber:iq:room:create'><room "
        "jid='r1@room.corp.test' name='New' type='room' icon='"
            + icon("r1.png")
            + "'><member jid='alice@corp.test' role='owner' nickname='Al'/></room>"
              "</query></iq>");
    QTRY_COMPARE(created.count(), 1);
    QCOMPARE(created.first().at(0).toString(), QString("r1@room.corp.test"));
    QCOMPARE(rowIds(m_model), QStringList{"r1@room.corp.test"});
    QVERIFY(m_model->isMyOwnRoom("r1@room.corp.test"));
    QTRY_VERIFY(!m_model->roomAvatar("r1@room.corp.test").isEmpty());
}

// The request slots: one update each; leave and kick share one form.
void tst_RoomManager::requests()
{
    signIn(rooms(QByteArray()));
    m_manager->addRoomMembers("r@room.corp.test", {"a@corp.test", "b@corp.test", "c@corp.test"});
    m_manager->leaveRoom("r@room.corp.test");
    m_manager->kickMember("r@room.corp.test", "bob@corp.test");
    m_manager->changeRoomData("r@room.corp.test", "S", "D");
    m_manager->destroyRoom("r@room.corp.test");
    m_manager->transferOwner("r@room.corp.test", "bob@corp.test");
    QTRY_COMPARE(requests("jabber:iq:room:update").size(), 6);
    const QStringList sent = requests("jabber:iq:room:update");
    QCOMPARE(canonical(sent.at(0)).count("role=\"member\" type=\"add\"/>"), 3);
    QVERIFY(holds(sent.at(1), "<member jid=\"alice@corp.test\" type=\"remove\" role=\"none\"/>"));
    QVERIFY(holds(sent.at(2), "<member jid=\"bob@corp.test\" type=\"remove\" role=\"none\"/>"));
    QVERIFY(holds(sent.at(3), "<room jid=\"r@room.corp.test\" type=\"update\" name=\"S\"/>"));
    QVERIFY(holds(sent.at(4), "<room jid=\"r@room.corp.test\" type=\"destroy\"/>"));
    QVERIFY(holds(sent.at(5), "<member jid=\"bob@corp.test\" role=\"owner\"/>"));
    m_manager->clientDisconnected();
    QVERIFY(!m_manager->isAllRoomReceived());
    QCOMPARE(m_manager->roomCount(), 0);
}

// Room IQs from anyone but the own server change nothing.
void tst_RoomManager::foreignSenders()
{
    signIn(rooms(room("a@room.corp.test", "A", "", member("alice", "member"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RoomManager.*bob@corp.test/x"));
    m_server->push(jid(),
        "<iq type='set' from='bob@corp.test/x'><query xmlns='jabber:iq:room:update'>"
        "<rooms><room jid='a@room.corp.test' type='destroyed'/></rooms></query></iq>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RoomManager.*bob@corp.test/x"));
    m_server->push(jid(),
        "<iq type='result' from='bob@corp.test/x'><query "
        "xmlns='jabber:iq:room:create'><room jid='f@room.corp.test' name='F'/>"
        "</query></iq>");
    roundTrip(m_client);
    QCOMPARE(rowIds(m_model), QStringList{"a@room.corp.test"});
    m_server->push(jid(),
        "<iq type='set' from='room.corp.test'><query xmlns='jabber:iq:room:update'>"
        "<rooms><room jid='a@room.corp.test' type='destroyed'/></rooms></query></iq>");
    QTRY_COMPARE(m_manager->roomCount(), 0);
}

void tst_RoomManager::largeListInParts_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("new rooms") << false;
    QTest::newRow("held rooms listed again") << true;
}

// A list of 250 rooms of 200 members reaches the models over several passes
// of the event loop, none of which takes long, and only once it is all in,
// in order, does the manager say so. Held rooms listed again tell that they
// changed, once each.
void tst_RoomManager::largeListInParts()
{
    QFETCH(bool, held);
    const int roomCount = 250;
    const int others = 198;
    // No chart: the members' profiles wait for it, and go with the
    // connection.
    connectAfresh(m_client, m_server);
    if (held) {
        QByteArray small;
        for (int i = 0; i < roomCount; ++i)
            small += room(
                "r" + QByteArray::number(i) + "@room.corp.test", "", "", member("alice", "member"));
        script(rooms(small));
        QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
        m_manager->requestRoomList();
        QTRY_COMPARE(all.count(), 1);
    }
    script(rooms(manyRooms(roomCount, others)));
    QStringList roomJids;
    for (int i = 0; i < roomCount; ++i)
        roomJids << "r" + QString::number(i) + "@room.corp.test";

    // The main thread's CPU time in each pass of the event loop from the
    // first room or member taken in to the signal.
    bool applying = false;
    bool seen = false;
    bool done = false;
    double passStart = bench::threadCpuMs();
    double longestPassMs = 0;
    int passes = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&] {
        const double now = bench::threadCpuMs();
        if (seen) {
            longestPassMs = qMax(longestPassMs, now - passStart);
            ++passes;
        }
        seen = applying;
        passStart = now;
    });
    const auto taken = [&] {
        if (!done)
            applying = seen = true;
    };
    auto scope = std::make_unique<QObject>();
    connect(m_model, &QAbstractItemModel::rowsInserted, scope.get(), taken);
    // Held rooms' members are replaced.
    for (int i = 0; held && i < roomCount; ++i)
        connect(m_model->memberModel(roomJids.at(i)), &QAbstractItemModel::modelReset, scope.get(),
            taken);
    QSignalSpy changed(m_model, &RoomModel::roomChanged);
    int lastMembersWhenDone = -1;
    connect(m_manager, &RoomManager::allRoomReceived, scope.get(), [&] {
        longestPassMs = qMax(longestPassMs, bench::threadCpuMs() - passStart);
        if (const RoomMemberModel *last = m_model->memberModel(roomJids.last()))
            lastMembersWhenDone = last->rowCount();
        applying = false;
        done = true;
    });
    ticker.start();
    m_manager->requestRoomList();
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    scope.reset();
    qInfo("%d passes, the longest %.0f ms of CPU", passes, longestPassMs);
    // Parts of a few milliseconds, however busy the machine; in one piece
    // the list takes most of a second in a sanitizer build.
    QVERIFY2(longestPassMs < 200, qPrintable(QString::number(longestPassMs)));
    QVERIFY(passes > 1);

    QCOMPARE(lastMembersWhenDone, others + 2);
    QCOMPARE(rowIds(m_model), roomJids);
    for (int i = 0; i < roomCount; i += 83) {
        const QString n = QString::number(i);
        QStringList members{"o" + n, "alice"};
        for (int j = 0; j < others; ++j)
            members << "u" + n + "_" + QString::number(j);
        QCOMPARE(rowIds(m_model->memberModel(roomJids.at(i))), members);
        QCOMPARE(m_model->roomNode(roomJids.at(i))->owner(), "o" + n);
    }
    QCOMPARE(changed.count(), held ? roomCount : 0);
    QVERIFY(m_manager->isAllRoomReceived());
    m_client->disconnectFromServer();
}

// A disconnect while a large list is being handed over drops the rest of
// it: no signal, nothing more in the model, nothing of it in the next
// connection's.
void tst_RoomManager::disconnectDuringLargeList()
{
    connectAfresh(m_client, m_server);
    script(rooms(manyRooms(100, 198)));
    QSignalSpy all(m_manager, &RoomManager::allRoomReceived);
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    bool midList = false;
    int insertedThen = -1;
    auto scope = std::make_unique<QObject>();
    // Between two parts, as a stanza or the user would come; the connection
    // is gone when abortConnection returns.
    connect(
        m_model, &QAbstractItemModel::rowsInserted, scope.get(),
        [&] {
            if (insertedThen >= 0)
                return;
            midList = !m_manager->isAllRoomReceived() && m_manager->roomCount() < 100;
            m_client->abortConnection();
            insertedThen = inserted.count();
        },
        Qt::QueuedConnection);
    m_manager->requestRoomList();
    QTRY_VERIFY(insertedThen >= 0);
    scope.reset();
    QVERIFY2(midList, "the list was in before the disconnect");
    QVERIFY(!m_client->isConnected());
    QCOMPARE(m_manager->roomCount(), 0);
    QCOMPARE(all.count(), 0);
    QVERIFY(!m_manager->isAllRoomReceived());

    // The next connection's list, and nothing else, comes in.
    signIn(rooms(room("a@room.corp.test", "A", "", member("alice", "member"))));
    QCOMPARE(rowIds(m_model), QStringList{"a@room.corp.test"});
    QCOMPARE(inserted.count(), insertedThen + 1);
    QCOMPARE(all.count(), 1);
}

QTEST_MAIN(tst_RoomManager)
#include "tst_roommanager.moc"
