/*
 * Tests the picker model built from one shared Core: initTestCase loads two companies into the
 * chart, three contacts into the list, a vCard nickname, two avatars, two groups and two rooms
 * (one with a room icon), and every test then builds a fresh SimpleContactModel from that state.
 * Most tests attach QAbstractItemModelTester so any structural inconsistency in the model fails
 * the test. Items are located by a path of display texts through find, and checked through the
 * model's lookups (workerItem, friendItem, groupItem), its roles and its user-name lists.
 */
#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "contacts/rostermodel.h"
#include "contacts/simplecontactmodel.h"
#include "directory/avatarmanager.h"
#include "directory/entmanager.h"
#include "directory/entstructcompanynode.h"
#include "directory/entstructmodel.h"
#include "directory/vcardmanager.h"
#include "rostertesthelpers.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmpprostermanager.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Two companies that both call a department "dev"; Acme lists ann in two
// top departments and names dave as one of its contacts.
const char acmeXml[] = "<company id='c1' name='Acme'><depts>"
                       "<dept id='dev' name='Dev'><workers>"
                       "<worker workerid='w1' name='Ann' id='ann'/>"
                       "<worker workerid='w2' name='Bob' id='bob'/></workers>"
                       "<depts><dept id='qa' name='QA'><workers>"
                       "<worker workerid='w3' name='Carol' id='carol'/></workers></dept></depts>"
                       "</dept>"
                       "<dept id='ops' name='Ops'><workers>"
                       "<worker workerid='w4' name='Dave' id='dave'/>"
                       "<worker workerid='w5' name='Ann too' id='ann'/></workers></dept>"
                       "</depts><contacts><contact workerid='w4'/></contacts></company>";
// Beta reuses the department id "dev" so the chart test can prove that a department's people come
// from its own company only.
const char betaXml[] = "<company id='c2' name='Beta'><depts>"
                       "<dept id='dev' name='Dev'><workers>"
                       "<worker workerid='w9' name='Erin' id='erin'/></workers></dept>"
                       "</depts></company>";

// parse is handed the reader already on the <company> start element; a failing QVERIFY here only
// leaves this helper, the calling test still runs on.
void addCompany(EntStructModel *chart, const char *xml)
{
    QXmlStreamReader reader{QByteArray(xml)};
    reader.readNextStartElement();
    EntStructCompanyNode *company = EntStructCompanyNode::parse(reader);
    QVERIFY(company);
    QVERIFY(chart->appendCompany(company->id(), company));
}

// A solid 8x8 image, so any pixel read back tells which picture an icon came from.
QImage filled(QRgb colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Renders the icon at the size it was filled with and samples its centre pixel.
QRgb iconColour(const QVariant &decoration)
{
    return decoration.value<QIcon>().pixmap(8, 8).toImage().pixel(4, 4);
}

// Display texts of column 0 of every row directly under parent; the default parent gives the
// top-level rows.
QStringList texts(const QStandardItemModel &model, const QModelIndex &parent = QModelIndex())
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row)
        rows << model.index(row, 0, parent).data().toString();
    return rows;
}

} // namespace

// The picker built from the chart, the contact list, the profile caches and
// the group and room models as they stand when it is made.
class tst_SimpleContactModel : public QObject
{
    Q_OBJECT

private:
    Core *m_core = nullptr;
    // Holds the room icon file written in initTestCase.
    QTemporaryDir m_dir;

    XmppClient *client() const { return m_core->client(); }

    // Walks one level per text, matching only among the children of the index found so far; the
    // first exact match wins, so {"Acme", "Dev", "Ann"} finds Dev's Ann, not Ops' "Ann too". Any
    // missing step gives an invalid index.
    QModelIndex find(const SimpleContactModel &model, const QStringList &path) const
    {
        QModelIndex index;
        for (const QString &text : path) {
            const QModelIndexList found =
                model.match(model.index(0, 0, index), Qt::DisplayRole, text, 1, Qt::MatchExactly);
            if (found.isEmpty())
                return QModelIndex();
            index = found.first();
        }
        return index;
    }

private slots:
    void initTestCase()
    {
        // The static settings are set before the Core is made; the group and room hosts are the
        // services whose JIDs the Conferences and Room folders stand for.
        Core::setXmppDomain(QStringLiteral("corp.test"));
        Core::setGroupServiceHost(QStringLiteral("group.corp.test"));
        Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
        m_core = new Core(this);

        EntStructModel *chart = client()->entManager()->entStructModel();
        addCompany(chart, acmeXml);
        addCompany(chart, betaXml);

        m_core->rosterModel()->clientConnected();
        xmpp::QXmppRosterManager &roster = client()->rosterManager();
        // zed and yan subscribe both ways, xia only "from"; the friends test still expects xia
        // listed.
        for (const char *user : {"zed", "yan"})
            QVERIFY(roster.handleStanza(rosterPush(QString::fromLatin1(user) + "@corp.test",
                QXmppRosterIq::Item::Both, QString(), {}, QString())));
        QVERIFY(roster.handleStanza(
            rosterPush("xia@corp.test", QXmppRosterIq::Item::From, QString(), {}, QString())));
        // Only zed gets a cached vCard, so yan and xia show an empty nickname.
        VCardManager::_VCard card;
        card.userName = QStringLiteral("zed");
        card.nickname = QStringLiteral("Zed Z");
        QVERIFY(client()->vcardManager()->setVCard(card, false));
        // Red marks the worker ann and blue the contact zed; picturesAndFlags reads these colours
        // back.
        QVERIFY(client()->avatarManager()->setAvatar("ann", filled(qRgb(255, 0, 0)), false));
        QVERIFY(client()->avatarManager()->setAvatar("zed", filled(qRgb(0, 0, 255)), false));

        GroupModel *groups = client()->groupManager()->model();
        // Groups are added g2 before g1 while the expected lists put g1 first; rooms are expected
        // in the order added.
        groups->appendGroup("g2@group.corp.test", "Second", "");
        groups->appendGroup("g1@group.corp.test", "First", "");
        RoomModel *rooms = client()->roomManager()->model();
        rooms->appendRoom("r1@room.corp.test", "Lobby", "");
        rooms->appendRoom("r2@room.corp.test", "Hall", "");
        QVERIFY(m_dir.isValid());
        // Only r1 gets a picture file; r2 and g1 are still expected to carry a non-null icon.
        const QString icon = m_dir.filePath("r1.jpg");
        QVERIFY(filled(qRgb(0, 255, 0)).save(icon, "JPEG"));
        rooms->refreshRoomAvatar("r1@room.corp.test", icon);
        // Decoded on a worker thread.
        QTRY_VERIFY(!rooms->roomIcon("r1@room.corp.test").isNull());
    }

    // Companies, then the friends, then groups and rooms when asked for.
    void folders_data()
    {
        QTest::addColumn<bool>("showGroups");
        QTest::addColumn<bool>("showRooms");
        QTest::addColumn<QStringList>("rows");

        // Each row lists the top-level folder texts expected for that choice of groups and rooms.
        QTest::newRow("both") << true << true
                              << QStringList{"Acme", "Beta", "My Friends", "Conferences", "Room"};
        QTest::newRow("rooms only")
            << false << true << QStringList{"Acme", "Beta", "My Friends", "Room"};
        QTest::newRow("groups only")
            << true << false << QStringList{"Acme", "Beta", "My Friends", "Conferences"};
        QTest::newRow("neither") << false << false << QStringList{"Acme", "Beta", "My Friends"};
    }
    void folders()
    {
        QFETCH(bool, showGroups);
        QFETCH(bool, showRooms);
        QFETCH(QStringList, rows);

        SimpleContactModel model(m_core, showGroups, showRooms);
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(texts(model), rows);
        // Kinds of the top rows: companies 0, friends 2, Conferences 5, Room 7; with groups hidden
        // the fourth row is Room, hence 7. The loop is bounded by rows, so "neither" checks only
        // the first three.
        const QStringList kinds{"0", "0", "2", showGroups ? "5" : "7", "7"};
        for (int row = 0; row < rows.size(); ++row)
            QCOMPARE(
                model.index(row, 0).data(SimpleContactModel::KindRole).toString(), kinds.at(row));
        // Each shown folder contributes its two JIDs.
        QCOMPARE(model.allGroupJids().size(), (showGroups ? 2 : 0) + (showRooms ? 2 : 0));
    }

    // Top departments only, the contacts list left out; staff by user name,
    // the sub-department's among them; a department's people are its own
    // company's even where another company uses the same id.
    void chart()
    {
        SimpleContactModel model(m_core, true, true);
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex acme = find(model, {"Acme"});
        QCOMPARE(texts(model, acme), (QStringList{"Dev", "Ops"}));
        QCOMPARE(texts(model, find(model, {"Acme", "Dev"})), (QStringList{"Ann", "Bob", "Carol"}));
        QCOMPARE(texts(model, find(model, {"Acme", "Ops"})), (QStringList{"Ann too", "Dave"}));
        // The company lists every department's people in turn, carol of the sub-department QA
        // included, and keeps ann twice because she appears in both Dev and Ops.
        QCOMPARE(
            model.childItemUserNames(acme), (QStringList{"ann", "bob", "carol", "ann", "dave"}));
        QCOMPARE(model.childItemUserNames(find(model, {"Acme", "Dev"})),
            (QStringList{"ann", "bob", "carol"}));
        QCOMPARE(model.childItemUserNames(find(model, {"Beta", "Dev"})), QStringList{"erin"});
        QCOMPARE(model.childItemUserNames(find(model, {"Beta"})), QStringList{"erin"});

        const QModelIndex bob = find(model, {"Acme", "Dev", "Bob"});
        QCOMPARE(bob.data(SimpleContactModel::KindRole).toInt(), 3);
        QCOMPARE(bob.data(SimpleContactModel::IdRole).toString(), QStringLiteral("bob"));
        QCOMPARE(model.childItemUserNames(bob), QStringList{"bob"});
        // With ann in two departments, the lookup yields her entry under Dev.
        QCOMPARE(model.workerItem("ann"), model.itemFromIndex(find(model, {"Acme", "Dev", "Ann"})));
        QCOMPARE(model.itemUsername(model.itemFromIndex(bob)), QStringLiteral("bob"));
        QVERIFY(model.isLeafItem(model.itemFromIndex(bob)));
        QVERIFY(!model.isLeafItem(model.itemFromIndex(acme)));
        // A null item counts as no leaf rather than failing.
        QVERIFY(!model.isLeafItem(nullptr));
        QCOMPARE(model.itemUsername(model.itemFromIndex(acme)), QString());
        QCOMPARE(model.itemUsername(model.itemFromIndex(find(model, {"Acme", "Dev"}))), QString());
        // zed is only a contact, never a worker, so the chart lookup finds nothing.
        QVERIFY(!model.workerItem("zed"));
        // The invalid root index yields an empty list.
        QCOMPARE(model.childItemUserNames(QModelIndex()), QStringList{});
    }

    // Every contact of the list, strangers too, by vCard nickname (empty
    // until the card is cached).
    void friends()
    {
        SimpleContactModel model(m_core, false, false);
        const QModelIndex folder = find(model, {"My Friends"});
        // User names come sorted, and the names follow that same order rather than their own.
        QCOMPARE(model.allFriendUserNames(), (QStringList{"xia", "yan", "zed"}));
        QCOMPARE(model.allFriendNames(), (QStringList{"", "", "Zed Z"}));
        QCOMPARE(texts(model, folder), (QStringList{"", "", "Zed Z"}));
        QCOMPARE(model.childItemUserNames(folder), (QStringList{"xia", "yan", "zed"}));
        QStandardItem *zed = model.friendItem("zed");
        QVERIFY(zed);
        // A contact's kind is 4, set apart from a worker's 3.
        QCOMPARE(zed->data(SimpleContactModel::KindRole).toInt(), 4);
        QCOMPARE(model.itemUsername(zed), QStringLiteral("zed"));
        QCOMPARE(model.childItemUserNames(zed->index()), QStringList{"zed"});
        // ann is in the chart but not on the contact list.
        QVERIFY(!model.friendItem("ann"));
    }

    // Folders stand for the JIDs on their own service only.
    void groupsAndRooms()
    {
        SimpleContactModel model(m_core, true, true);
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.allGroupJids(),
            (QStringList{"g1@group.corp.test", "g2@group.corp.test", "r1@room.corp.test",
                "r2@room.corp.test"}));
        QCOMPARE(model.allGroupNames(), (QStringList{"First", "Second", "Lobby", "Hall"}));
        QCOMPARE(model.childItemUserNames(find(model, {"Conferences"})),
            (QStringList{"g1@group.corp.test", "g2@group.corp.test"}));
        QCOMPARE(model.childItemUserNames(find(model, {"Room"})),
            (QStringList{"r1@room.corp.test", "r2@room.corp.test"}));
        // The same lookup serves rooms as well as groups.
        QStandardItem *lobby = model.groupItem("r1@room.corp.test");
        QVERIFY(lobby);
        QCOMPARE(lobby->text(), QStringLiteral("Lobby"));
        // Rooms are kind 8.
        QCOMPARE(lobby->data(SimpleContactModel::KindRole).toInt(), 8);
        QCOMPARE(model.itemUsername(lobby), QStringLiteral("r1@room.corp.test"));
        QCOMPARE(model.itemUsername(model.groupItem("g1@group.corp.test")),
            QStringLiteral("g1@group.corp.test"));
        QCOMPARE(model.itemUsername(model.itemFromIndex(find(model, {"Room"}))), QString());
        // JPEG is lossy, so only the green channel is compared.
        QCOMPARE(qGreen(iconColour(lobby->index().data(Qt::DecorationRole))), 255);
        // The room model's picture itself, not the file decoded once more.
        QCOMPARE(lobby->icon().cacheKey(),
            client()->roomManager()->model()->roomIcon("r1@room.corp.test").cacheKey());
        QVERIFY(!model.groupItem("r2@room.corp.test")->icon().isNull());
        QVERIFY(!model.groupItem("g1@group.corp.test")->icon().isNull());
    }

    // Pictures of people are made when asked for, from the avatar cache or
    // the default picture; nothing in the model is editable.
    void picturesAndFlags()
    {
        SimpleContactModel model(m_core, true, true);
        QStandardItem *ann = model.workerItem("ann");
        // The item stores no picture until one is asked for through the model's index.
        QVERIFY(!ann->data(Qt::DecorationRole).isValid());
        QCOMPARE(iconColour(ann->index().data(Qt::DecorationRole)), qRgb(255, 0, 0));
        QCOMPARE(
            iconColour(model.friendItem("zed")->index().data(Qt::DecorationRole)), qRgb(0, 0, 255));
        // bob has no cached avatar and still gets a non-null default picture.
        const QVariant none = model.workerItem("bob")->index().data(Qt::DecorationRole);
        QVERIFY(!none.value<QIcon>().isNull());

        // Breadth-first walk over every index; the list grows while it is read, so it is walked by
        // position, and mid(1) leaves out the root.
        QList<QModelIndex> all{QModelIndex()};
        for (int i = 0; i < all.size(); ++i) {
            for (int row = 0; row < model.rowCount(all.at(i)); ++row)
                all << model.index(row, 0, all.at(i));
        }
        for (const QModelIndex &index : all.mid(1))
            QVERIFY2(
                !(model.flags(index) & Qt::ItemIsEditable), qPrintable(index.data().toString()));
    }
};

QTEST_MAIN(tst_SimpleContactModel)
#include "tst_simplecontactmodel.moc"
