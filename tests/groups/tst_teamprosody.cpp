#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "prosodyinfo.h"
#include "prosodysession.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

// Groups and rooms against a real server, which knows none of the company
// namespaces: its payload-less errors still answer the list requests, and
// another account (bob) addressing the user's full JID with group or room
// IQs changes nothing.
class tst_TeamProsody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    Core *m_core = nullptr;
    xmpp::QXmppClient *m_bob = nullptr;

    XmppClient *alice() const { return m_core->client(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QXmppIq>();
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        m_core = newProsodySession(m_prosody, QStringLiteral("VeltoGroups"), this);
        // The test asks for the lists itself: the session's own requests at
        // the connection stay out of the way.
        QObject::disconnect(alice(), &xmpp::QXmppClient::connected, m_core, nullptr);
        alice()->signin(prosodyAccount(m_prosody, 0));
        QTRY_VERIFY(alice()->isConnected());

        m_bob = new xmpp::QXmppClient(this);
        connectProsodyClient(m_bob, m_prosody, 1, QStringLiteral("groupforger"));
        QTRY_VERIFY(m_bob->isConnected());
    }

    // Prosody answers both list requests with an error that leaves the query
    // out: the group list and the room list count as answered, and hold
    // nothing.
    void payloadlessErrors()
    {
        GroupManager *groups = alice()->groupManager();
        QSignalSpy allGroups(groups, &GroupManager::allGroupReceived);
        groups->requestGroupList();
        QTRY_COMPARE(allGroups.count(), 1);
        QVERIFY(groups->isAllGroupReceived());
        QCOMPARE(groups->groupCount(), 0);

        RoomManager *rooms = alice()->roomManager();
        QSignalSpy allRooms(rooms, &RoomManager::allRoomReceived);
        rooms->requestRoomList();
        QTRY_COMPARE(allRooms.count(), 1);
        QVERIFY(rooms->isAllRoomReceived());
        QCOMPARE(rooms->roomCount(), 0);
    }

    void forgedPushes_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("group destroyed")
            << "<query xmlns='jabber:iq:group:update'><groups><group jid='g@group.velto.test' "
               "type='destroyed'/></groups></query>";
        QTest::newRow("group member list without the user")
            << "<query xmlns='jabber:iq:group:member'><groups><group jid='g@group.velto.test'>"
               "<member jid='bob@velto.test' role='owner'/></group></groups></query>";
        QTest::newRow("group created")
            << "<query xmlns='jabber:iq:group:create'><group jid='f@group.velto.test' "
               "name='F'/></query>";
        QTest::newRow("room destroyed")
            << "<query xmlns='jabber:iq:room:update'><rooms><room jid='r@room.velto.test' "
               "type='destroyed'/></rooms></query>";
        QTest::newRow("room list")
            << "<query xmlns='jabber:iq:room:get'><rooms><room jid='f@room.velto.test' name='F'>"
               "<member jid='bob@velto.test' role='owner'/></room></rooms></query>";
    }

    // Bob's group and room IQs to the user's full JID are refused (the
    // client answers them with an error) and change nothing.
    void forgedPushes()
    {
        QFETCH(QString, payload);
        GroupModel *groups = alice()->groupManager()->model();
        RoomModel *rooms = alice()->roomManager()->model();
        const QString group = "g@group." + m_prosody.domain;
        const QString room = "r@room." + m_prosody.domain;
        if (!groups->containsGroup(group)) {
            groups->appendGroup(group, "G", QString());
            groups->appendMember(
                group, alice()->configuration().jidBare(), "", GroupMemberIq::RoleMember);
        }
        if (!rooms->containsRoom(room))
            rooms->appendRoom(room, "R", QString());
        QSignalSpy created(alice()->groupManager(), &GroupManager::groupCreated);
        QSignalSpy answers(m_bob, &xmpp::QXmppClient::iqReceived);

        const QString id = QStringLiteral("forged-%1").arg(QTest::currentDataTag());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <"));
        m_bob->stream()->sendData(QStringLiteral("<iq type='set' id='%1' to='%2'>%3</iq>")
                                      .arg(id, alice()->configuration().jid(), payload)
                                      .toUtf8());
        auto answerTo = [&answers, &id] {
            for (const auto &args : qAsConst(answers)) {
                if (args.first().value<QXmppIq>().id() == id)
                    return args.first().value<QXmppIq>();
            }
            return QXmppIq();
        };
        QTRY_COMPARE(answerTo().id(), id);
        QCOMPARE(answerTo().type(), QXmppIq::Error);
        QVERIFY(groups->containsGroup(group));
        QCOMPARE(
            groups->memberModel(group)->members(), QStringList{alice()->configuration().user()});
        QVERIFY(rooms->containsRoom(room));
        QCOMPARE(rooms->rowCount(), 1);
        QCOMPARE(created.count(), 0);
        QVERIFY(!groups->containsGroup("f@group." + m_prosody.domain));
    }
};

QTEST_MAIN(tst_TeamProsody)
#include "tst_teamprosody.moc"
