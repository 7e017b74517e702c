#include "../xmpp/stanzautil.h"
#include "contacts/groupmanager.h"
#include "contacts/groupmemberparsethread.h"
#include "contacts/groupmodel.h"
#include "session/presencemanager.h"
#include "teamserver.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const char groupGet[] = "jabber:iq:group:get";
const char groupMember[] = "jabber:iq:group:member";
const char groupInfo[] = "jabber:iq:group:info";

QByteArray groups(const QByteArray &items, const QByteArray &type = "result")
{
    return listResult(groupGet, "groups", items, type);
}

QByteArray memberLists(const QByteArray &items, const QByteArray &type = "result")
{
    return listResult(groupMember, "groups", items, type);
}

QStringList rowIds(const QStandardItemModel *model)
{
    QStringList ids;
    for (int row = 0; model && row < model->rowCount(); ++row)
        ids << model->item(row)->data(TeamNode::IdRole).toString();
    return ids;
}

} // namespace

// The group manager against the fake company server: the first list and
// its members, the gate signal, error replies, pushes, creation, and IQs
// from anyone but the own server; and a disconnect in the middle of a very
// large member list.
class tst_GroupManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    GroupManager *m_manager = nullptr;
    GroupModel *m_model = nullptr;

    QString jid() const { return m_client->configuration().jid(); }
    GroupMemberParseThread *parseThread() const
    {
        return m_manager->findChild<GroupMemberParseThread *>();
    }
    void script(const char *ns, const QByteArray &xml)
    {
        QVERIFY(m_server->addScript(QJsonObject{{"replies", QJsonArray{reply(ns, xml)}}}));
    }
    // Signs in afresh and takes in the first list with the members given.
    void signIn(const QByteArray &list, const QByteArray &members)
    {
        connectAfresh(m_client, m_server);
        receiveChart(m_client, m_server);
        m_server->clearReceived();
        script(groupGet, list);
        if (!members.isEmpty())
            script(groupMember, members);
        QSignalSpy all(m_manager, &GroupManager::allGroupReceived);
        m_manager->requestGroupList();
        QTRY_COMPARE(all.count(), 1);
        roundTrip(m_client);
        QCOMPARE(all.count(), 1);
    }
    QStringList requests(const char *ns) const
    {
        return m_server->receivedContaining(QString("xmlns=\"%1\"").arg(ns));
    }

private slots:
    void initTestCase();
    void cleanup();
    void firstList();
    void noGroups();
    void listErrors_data();
    void listErrors();
    void memberErrors_data();
    void memberErrors();
    void twoReplies();
    void laterLists();
    void pushes_data();
    void pushes();
    void addedToGroup();
    void create_data();
    void create();
    void requests();
    void foreignSenders();
    void largeListsInParts_data();
    void largeListsInParts();
    void disconnectDuringLargeList();
    void noStanzaOffTheMainThread();
};

// Each function starts where the last left nothing under way.
void tst_GroupManager::cleanup()
{
    settleProfiles(m_client);
}

void tst_GroupManager::initTestCase()
{
    setTeamHosts();
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}}}},
        {"replies", refusedProfiles()}}));
    m_client = Core::instance()->client();
    // The tests drive the managers by hand: the session's own requests at
    // each connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_manager = m_client->groupManager();
    m_model = m_manager->model();
    new QAbstractItemModelTester(
        m_model, QAbstractItemModelTester::FailureReportingMode::Fatal, this);
    // Each group's member model while it lives.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                GroupMemberModel *members =
                    m_model->memberModel(m_model->item(row)->data(TeamNode::IdRole).toString());
                if (members && !members->property("tested").toBool()) {
                    members->setProperty("tested", true);
                    new QAbstractItemModelTester(
                        members, QAbstractItemModelTester::FailureReportingMode::Fatal, members);
                }
            }
        });
}

// The first list of a connection: the groups in server order, then one
// member request for all of them in ascending order; the members, the
// user's own group first, presences and profiles of members the user does
// not know.
void tst_GroupManager::firstList()
{
    signIn(
        groups(item("group", "b@group.corp.test", "B") + item("group", "a@group.corp.test", "A")),
        memberLists(item("group", "a@group.corp.test", "A",
                        member("bob", "owner") + member("alice", "member"))
            + item("group", "b@group.corp.test", "B",
                member("carol", "member", {"pc", "phone"}) + member("alice", "owner")
                    + member("dave", "admin"))));

    QCOMPARE(requests(groupGet).size(), 1);
    QVERIFY(holds(requests(groupGet).first(), "<query xmlns=\"jabber:iq:group:get\"/>"));
    const QStringList memberRequests = requests(groupMember);
    QCOMPARE(memberRequests.size(), 1);
    QVERIFY(holds(memberRequests.first(),
        "<groups><group jid=\"a@group.corp.test\"/><group "
        "jid=\"b@group.corp.test\"/></groups>"));
    QVERIFY(m_manager->isAllGroupReceived());
    QCOMPARE(m_manager->groupCount(), 2);
    QCOMPARE(rowIds(m_model), (QStringList{"b@group.corp.test", "a@group.corp.test"}));
    QVERIFY(m_model->isMyOwnGroup("b@group.corp.test"));
    QCOMPARE(
        rowIds(m_model->memberModel("b@group.corp.test")), (QStringList{"alice", "dave", "carol"}));
    QCOMPARE(
        m_model->memberModel("b@group.corp.test")->memberNode("carol")->name(), QString("CAROL"));
    QCOMPARE(m_model->myRole("a@group.corp.test"), GroupMemberIq::RoleMember);
    // Members the user knows neither as contact nor as colleague.
    QTRY_VERIFY(profileAsked(m_server, "carol"));
    QVERIFY(profileAsked(m_server, "dave"));
    QVERIFY(profileAsked(m_server, "bob"));
    PresenceManager *presences = m_client->presenceManager();
    QVERIFY(presences->isResourceAvailable("carol", "pc"));
    QVERIFY(presences->isResourceAvailable("carol", "phone"));
}

// No group: the list completes without a member request.
void tst_GroupManager::noGroups()
{
    signIn(groups(QByteArray()), QByteArray());
    QVERIFY(requests(groupMember).isEmpty());
    QCOMPARE(m_manager->groupCount(), 0);
    QVERIFY(m_manager->isAllGroupReceived());
}

void tst_GroupManager::listErrors_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("error echoing the query")
        << groups(item("group", "x@group.corp.test", "X"), "error");
    QTest::newRow("error without payload") << bareError();
}

// An error to the list request completes the list once; it is no list.
void tst_GroupManager::listErrors()
{
    QFETCH(QByteArray, reply);
    signIn(reply, QByteArray());
    QCOMPARE(m_manager->groupCount(), 0);
    QVERIFY(requests(groupMember).isEmpty());
}

void tst_GroupManager::memberErrors_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("error echoing the query")
        << memberLists(item("group", "g@group.corp.test", "G"), "error");
    QTest::newRow("error without payload") << bareError();
}

// An error to the member request completes the list with the groups and no
// members; after sign-in the same error removes nothing.
void tst_GroupManager::memberErrors()
{
    QFETCH(QByteArray, reply);
    signIn(groups(item("group", "g@group.corp.test", "G")), reply);
    QCOMPARE(rowIds(m_model), QStringList{"g@group.corp.test"});
    QCOMPARE(m_model->memberModel("g@group.corp.test")->rowCount(), 0);

    script(groupMember, reply);
    QSignalSpy all(m_manager, &GroupManager::allGroupReceived);
    QSignalSpy destroyed(
        m_model, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    m_manager->requestGroupMembers();
    QTRY_COMPARE(requests(groupMember).size(), 2);
    roundTrip(m_client);
    QCOMPARE(all.count(), 0);
    QCOMPARE(destroyed.count(), 0);
    QCOMPARE(rowIds(m_model), QStringList{"g@group.corp.test"});
}

// Two member replies in a row at sign-in: the first fills the groups and
// completes the list, the second replaces the members.
void tst_GroupManager::twoReplies()
{
    QSignalSpy all(m_manager, &GroupManager::allGroupReceived);
    connectAfresh(m_client, m_server);
    m_server->clearReceived();
    script(groupGet,
        groups(item("group", "a@group.corp.test", "A") + item("group", "b@group.corp.test", "B")));
    // The member request goes unanswered; the replies come as pushes.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{
            QJsonObject{{"namespace", groupMember}, {"reply", QJsonArray()}, {"once", true}}}}}));
    m_manager->requestGroupList();
    QTRY_COMPARE(requests(groupMember).size(), 1);
    m_server->push(jid(),
        memberLists(item("group", "a@group.corp.test", "A",
                        member("alice", "member") + member("bob", "owner"))
            + item("group", "b@group.corp.test", "B", member("alice", "member")))
            + memberLists(item("group", "a@group.corp.test", "A", member("alice", "owner"))
                + item("group", "b@group.corp.test", "B", member("bob", "owner"))));
    QTRY_VERIFY(!m_model->containsGroup("b@group.corp.test"));
    roundTrip(m_client);
    QCOMPARE(all.count(), 1);
    QCOMPARE(rowIds(m_model), QStringList{"a@group.corp.test"});
    QCOMPARE(rowIds(m_model->memberModel("a@group.corp.test")), QStringList{"alice"});
    QVERIFY(m_model->isMyOwnGroup("a@group.corp.test"));
}

// A list asked for again while signed in is compared with the model: gone
// groups go (passive), known ones keep their members, and all members are
// asked for again; a member list that drops the user removes the group.
void tst_GroupManager::laterLists()
{
    signIn(
        groups(item("group", "a@group.corp.test", "A") + item("group", "b@group.corp.test", "B")),
        memberLists(item("group", "a@group.corp.test", "A", member("alice", "member"))
            + item("group", "b@group.corp.test", "B", member("alice", "member"))));
    script(groupGet,
        groups(item("group", "b@group.corp.test", "B2") + item("group", "c@group.corp.test", "C")));
    script(groupMember,
        memberLists(item("group", "b@group.corp.test", "B", member("bob", "owner"))
            + item("group", "c@group.corp.test", "C", member("alice", "owner"))));
    QSignalSpy destroyed(
        m_model, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    QSignalSpy all(m_manager, &GroupManager::allGroupReceived);
    m_manager->requestGroupList();
    QTRY_COMPARE(destroyed.count(), 2);
    QCOMPARE(destroyed.at(0), (QVariantList{"a@group.corp.test", "A", true}));
    QCOMPARE(destroyed.at(1), (QVariantList{"b@group.corp.test", "B2", true}));
    QCOMPARE(rowIds(m_model), QStringList{"c@group.corp.test"});
    QVERIFY(m_model->isMyOwnGroup("c@group.corp.test"));
    QCOMPARE(all.count(), 0);
}

void tst_GroupManager::pushes_data()
{
    QTest::addColumn<QByteArray>("push");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("memberRequests");
    QTest::addColumn<QString>("nameOfA");

    const QByteArray open = "<iq type='set' id='p1'><query xmlns='jabber:iq:group:update'><groups>";
    const QByteArray close = "</groups></query></iq>";
    QTest::newRow("destroyed and member-updated: only the destroyed") << open
            + "<group jid='a@group.corp.test' type='destroyed'/><group jid='b@group.corp.test' "
              "type='memberupdated'/>"
            + close << QStringList{"b@group.corp.test"} << 0 << QString();
    QTest::newRow("member-updated asks for that group's members")
        << open + "<group jid='a@group.corp.test' type='memberupdated'/>" + close
        << QStringList{"a@group.corp.test", "b@group.corp.test"} << 1 << "A";
    QTest::newRow("renamed") << open
            + "<group jid='a@group.corp.test' type='updated' name='New'><description>d"
              "</description></group>"
            + close << QStringList{"a@group.corp.test", "b@group.corp.test"}
                             << 0 << "New";
    QTest::newRow("an error echoing a destroy changes nothing")
        << "<iq type='error' id='p2'><query xmlns='jabber:iq:group:update'><groups><group "
           "jid='a@group.corp.test' type='destroyed'/>"
            + close
        << QStringList{"a@group.corp.test", "b@group.corp.test"} << 0 << "A";
}

void tst_GroupManager::pushes()
{
    QFETCH(QByteArray, push);
    QFETCH(QStringList, rows);
    QFETCH(int, memberRequests);
    QFETCH(QString, nameOfA);
    signIn(
        groups(item("group", "a@group.corp.test", "A") + item("group", "b@group.corp.test", "B")),
        memberLists(item("group", "a@group.corp.test", "A", member("alice", "member"))
            + item("group", "b@group.corp.test", "B", member("alice", "member"))));
    m_server->clearReceived();
    m_server->push(jid(), push);
    roundTrip(m_client);
    QTRY_COMPARE(requests(groupMember).size(), memberRequests);
    QCOMPARE(rowIds(m_model), rows);
    QCOMPARE(m_model->groupName("a@group.corp.test"), nameOfA);
    if (memberRequests)
        QVERIFY(holds(
            requests(groupMember).first(), "<groups><group jid=\"a@group.corp.test\"/></groups>"));
    // A push is not answered.
    QCOMPARE(m_server->receivedContaining("id=\"p1\"").size(), 0);
}

// A member-updated push for groups the model does not know asks for their
// information in one request; its answer adds them and asks for their
// members. For a group being left, the push completes the leave.
void tst_GroupManager::addedToGroup()
{
    signIn(groups(item("group", "a@group.corp.test", "A")),
        memberLists(item("group", "a@group.corp.test", "A", member("alice", "member"))));
    script(groupInfo,
        listResult(groupInfo, "groups",
            item("group", "n@group.corp.test", "N") + item("group", "m@group.corp.test", "M")));
    script(groupMember,
        memberLists(item("group", "n@group.corp.test", "N", member("alice", "member"))));
    QSignalSpy destroyed(
        m_model, qOverload<const QString &, const QString &, bool>(&GroupModel::groupDestroyed));
    m_model->leaveGroup("a@group.corp.test");
    QTRY_COMPARE(m_server->receivedContaining("role=\"none\"").size(), 1);
    m_server->push(jid(),
        "<iq type='set'><query xmlns='jabber:iq:group:update'><groups>"
        "<group jid='n@group.corp.test' type='memberupdated'/>"
        "<group jid='a@group.corp.test' type='memberupdated'/>"
        "<group jid='m@group.corp.test' type='memberupdated'/></groups></query></iq>");
    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first(), (QVariantList{"a@group.corp.test", "A", false}));
    QTRY_COMPARE(m_model->memberModel("n@group.corp.test")
            ? m_model->memberModel("n@group.corp.test")->rowCount()
            : 0,
        1);
    QCOMPARE(requests(groupInfo).size(), 1);
    QVERIFY(holds(requests(groupInfo).first(),
        "<groups><group jid=\"n@group.corp.test\"/><group "
        "jid=\"m@group.corp.test\"/></groups>"));
    QCOMPARE(rowIds(m_model), (QStringList{"n@group.corp.test", "m@group.corp.test"}));
}

void tst_GroupManager::create_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("created");
    QTest::newRow("created") << QByteArray(
        "<iq type='result'><query xmlns='jabber:iq:group:create'>"
        "<group jid='n@group.corp.test' name='New' type='room'>"
        "<description>d</description></group></query></iq>")
                             << true;
    QTest::newRow("error") << QByteArray("<iq type='error'><query xmlns='jabber:iq:group:create'>"
                                         "<group jid='n@group.corp.test' name='New'/></query></iq>")
                           << false;
    QTest::newRow("no name") << QByteArray(
        "<iq type='result'><query xmlns='jabber:iq:group:create'>"
        "<group jid='n@group.corp.test'/></query></iq>")
                             << false;
}

// A create result with a JID and a name adds the group; nothing else does.
void tst_GroupManager::create()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, created);
    signIn(groups(QByteArray()), QByteArray());
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{QJsonObject{{"namespace", "jabber:iq:group:create"}, {"reply", QString(reply)},
            {"once", true}}}}}));
    QSignalSpy spy(m_manager, &GroupManager::groupCreated);
    m_manager->createGroup("New");
    QTRY_COMPARE(m_server->receivedContaining("jabber:iq:group:create").size(), 1);
    QVERIFY(holds(m_server->receivedContaining("jabber:iq:group:create").first(),
        "<group name=\"New\" type=\"room\"><description></description></group>"));
    roundTrip(m_client);
    QCOMPARE(spy.count(), created ? 1 : 0);
    QCOMPARE(m_model->containsGroup("n@group.corp.test"), created);
    if (created) {
        QCOMPARE(spy.first().at(2).value<GroupCreateIq::GroupType>(), GroupCreateIq::RoomType);
        QCOMPARE(m_model->groupNode("n@group.corp.test")->description(), QString("d"));
    }
}

// The request slots put one update each on the wire.
void tst_GroupManager::requests()
{
    signIn(groups(QByteArray()), QByteArray());
    m_manager->addGroupMembers("g@group.corp.test", {});
    m_manager->addGroupMembers("g@group.corp.test", {"bob@corp.test", "carol@corp.test"});
    m_manager->destroyGroup("g@group.corp.test");
    m_manager->leaveGroup("g@group.corp.test");
    m_manager->transferOwner("g@group.corp.test", "bob@corp.test");
    m_manager->changeGroupData("g@group.corp.test", "S", "D");
    m_manager->requestGroupInfoes({});
    QTRY_COMPARE(requests("jabber:iq:group:update").size(), 6);
    const QStringList sent = requests("jabber:iq:group:update");
    QVERIFY(holds(sent.at(0), "<query xmlns=\"jabber:iq:group:update\"><groups/></query>"));
    QVERIFY(holds(sent.at(1),
        "<group jid=\"g@group.corp.test\"><member jid=\"bob@corp.test\" "
        "role=\"member\"/><member jid=\"carol@corp.test\" role=\"member\"/></group>"));
    QVERIFY(holds(sent.at(2), "<group jid=\"g@group.corp.test\" type=\"destroy\"/>"));
    QVERIFY(holds(sent.at(3), "<member jid=\"alice@corp.test\" role=\"none\"/>"));
    QVERIFY(holds(sent.at(4), "<member jid=\"bob@corp.test\" role=\"owner\"/>"));
    QVERIFY(holds(sent.at(5),
        "<group jid=\"g@group.corp.test\" type=\"update\" name=\"S\">"
        "<description>D</description></group>"));
    QVERIFY(!sent.at(0).contains(" to="));
    QVERIFY(requests(groupInfo).isEmpty());
}

// Anyone else may address the user's full JID: such group IQs are refused
// with a warning and change nothing.
void tst_GroupManager::foreignSenders()
{
    signIn(groups(item("group", "a@group.corp.test", "A")),
        memberLists(item("group", "a@group.corp.test", "A", member("alice", "member"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GroupManager.*bob@corp.test/x"));
    m_server->push(jid(),
        "<iq type='set' id='f1' from='bob@corp.test/x'><query "
        "xmlns='jabber:iq:group:update'><groups><group jid='a@group.corp.test' "
        "type='destroyed'/></groups></query></iq>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GroupManager.*evil.test"));
    m_server->push(jid(),
        memberLists(item("group", "a@group.corp.test", "A", member("bob", "owner")))
            .replace("<iq ", "<iq from='evil.test' id='f2' "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GroupManager.*a@group.corp.test"));
    m_server->push(jid(),
        "<iq type='set' id='f3' from='a@group.corp.test'><query "
        "xmlns='jabber:iq:group:update'><groups><group jid='a@group.corp.test' "
        "type='destroyed'/></groups></query></iq>");
    roundTrip(m_client);
    QCOMPARE(rowIds(m_model), QStringList{"a@group.corp.test"});
    QCOMPARE(rowIds(m_model->memberModel("a@group.corp.test")), QStringList{"alice"});

    // The group service itself may push.
    m_server->push(jid(),
        "<iq type='set' id='f4' from='group.corp.test'><query "
        "xmlns='jabber:iq:group:update'><groups><group jid='a@group.corp.test' "
        "type='destroyed'/></groups></query></iq>");
    QTRY_COMPARE(m_manager->groupCount(), 0);
}

void tst_GroupManager::largeListsInParts_data()
{
    QTest::addColumn<bool>("later");
    QTest::newRow("the first list of the connection") << false;
    QTest::newRow("a later list") << true;
}

// A member list of tens of thousands reaches the model over several passes
// of the event loop, and only once it is all in does the manager say so:
// the first list completes the group list, a later one tells that the
// groups changed.
void tst_GroupManager::largeListsInParts()
{
    QFETCH(bool, later);
    const QString bigJid = "big@group.corp.test";
    const QByteArray big = bigJid.toLatin1();
    const int others = 20000;
    QByteArray members = member("alice", "owner");
    for (int i = 0; i < others; ++i)
        members += member("u" + QByteArray::number(i), "member");
    const QByteArray list = groups(item("group", big, "Big"));
    const QByteArray bigList = memberLists(item("group", big, "Big", members));

    // Passes of the event loop, and the pass of each change of the members.
    int passes = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&passes] { ++passes; });
    QList<int> insertedAt;
    int rowsWhenDone = -1;
    auto scope = std::make_unique<QObject>();
    const auto watch = [&] {
        GroupMemberModel *model = m_model->memberModel(bigJid);
        connect(model, &QAbstractItemModel::rowsInserted, scope.get(),
            [&insertedAt, &passes] { insertedAt.append(passes); });
        const auto done = [&rowsWhenDone, model] { rowsWhenDone = model->rowCount(); };
        if (later)
            connect(m_model, &GroupModel::groupChanged, scope.get(), done);
        else
            connect(m_manager, &GroupManager::allGroupReceived, scope.get(), done);
    };
    ticker.start();
    // No chart: the members' profiles wait for it, and go with the
    // connection.
    connectAfresh(m_client, m_server);
    m_server->clearReceived();
    script(groupGet, list);
    // The member request goes unanswered; the lists come as pushes.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{
            QJsonObject{{"namespace", groupMember}, {"reply", QJsonArray()}, {"once", true}}}}}));
    m_manager->requestGroupList();
    QTRY_COMPARE(requests(groupMember).size(), 1);
    if (later) {
        m_server->push(jid(), memberLists(item("group", big, "Big", member("alice", "member"))));
        QTRY_VERIFY(m_manager->isAllGroupReceived());
    }
    watch();
    m_server->push(jid(), bigList);
    QTRY_VERIFY_WITH_TIMEOUT(rowsWhenDone >= 0, 120000);
    QCOMPARE(rowsWhenDone, others + 1);
    QCOMPARE(insertedAt.size(), others + 1);
    QVERIFY2(insertedAt.first() < insertedAt.last(), "the whole list came in one event");
    QVERIFY(m_manager->isAllGroupReceived());
    QVERIFY(m_model->isMyOwnGroup(bigJid));
    scope.reset();
    m_client->disconnectFromServer();
}

// A member list of 50,000: a disconnect while it is being read cuts the
// read short and leaves nothing behind, nor does the list reach the next
// connection.
void tst_GroupManager::disconnectDuringLargeList()
{
    QByteArray members = member("alice", "owner");
    for (int i = 0; i < 50000; ++i)
        members += member("u" + QByteArray::number(i), "member", {"pc"});
    signIn(groups(item("group", "big@group.corp.test", "Big")), memberLists(QByteArray()));

    QSignalSpy all(m_manager, &GroupManager::allGroupReceived);
    // The disconnect comes on the first pass of the event loop after the
    // worker has started on the list.
    qint64 took = -1;
    bool midParse = false;
    auto scope = std::make_unique<QObject>();
    connect(
        parseThread(), &QThread::started, scope.get(),
        [&] {
            midParse = parseThread()->isRunning();
            QElapsedTimer timer;
            timer.start();
            m_manager->clientDisconnected();
            took = timer.elapsed();
        },
        Qt::QueuedConnection);
    m_server->push(jid(), memberLists(item("group", "big@group.corp.test", "Big", members)));
    QTRY_VERIFY(took >= 0);
    scope.reset();
    // How long it took follows the machine's load; what shows that the
    // disconnect cut the parse short is that it came during the parse and
    // nothing was parsed.
    qInfo("disconnect took %lld ms, %s", took, midParse ? "during the parse" : "after the parse");
    QVERIFY(midParse);
    QVERIFY(!parseThread()->isRunning());
    QVERIFY(!parseThread()->isBusy());
    QVERIFY(!parseThread()->hasParsed());
    roundTrip(m_client);
    QCOMPARE(all.count(), 0);
    QCOMPARE(m_manager->groupCount(), 0);
    QVERIFY(!m_manager->isAllGroupReceived());
    QVERIFY(!m_client->presenceManager()->isResourceAvailable("u1", "pc"));
    m_client->disconnectFromServer();
}

// QXmpp's IQ id counter is a plain static: an IQ made on the parse thread
// while the main thread makes its own can hand out an id twice, and a reply
// could then reach the wrong request. The thread reads plain lists.
void tst_GroupManager::noStanzaOffTheMainThread()
{
    GroupMemberParseThread thread;
    const int replies = 50;
    for (int i = 0; i < replies; ++i)
        thread.enqueue(memberLists(item("group", "g@group.corp.test", "G",
                           member("alice", "owner", {"pc"}) + member("bob", "member"))),
            1);
    // No event loop runs in between: only the thread could make an IQ.
    const QXmppIq before;
    thread.startParsing();
    thread.wait();
    const QXmppIq after;
    QCOMPARE(iqIdNumber(after), iqIdNumber(before) + 1);

    int taken = 0;
    while (thread.hasParsed()) {
        quint64 generation = 0;
        const GroupMemberIq::Lists lists = thread.takeParsed(&generation);
        QCOMPARE(generation, quint64(1));
        QCOMPARE(lists.jids, QStringList{"g@group.corp.test"});
        QCOMPARE(lists.subjects.value("g@group.corp.test"), QString("G"));
        QCOMPARE(lists.members.value("g@group.corp.test").size(), 2);
        QCOMPARE(lists.presenceJids, QStringList{"alice@corp.test/pc"});
        ++taken;
    }
    QCOMPARE(taken, replies);
}

QTEST_MAIN(tst_GroupManager)
#include "tst_groupmanager.moc"
