#include "contacts/rostermodel.h"
#include "prosodyinfo.h"
#include "rostertesthelpers.h"
#include "roundtrip.h"
#include "session/account.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QXmppClient.h>
#include <QXmppRosterManager.h>
#include <QtTest>

// The contact list against real subscription states on Prosody. rosa is the
// session's user; stock QXmpp clients are her contacts: rita (both, signed
// in twice), ruth (from), rick (to), ron (asked, never answers), and rex, a
// none entry without an account. A second stock session of rosa reads the
// roster the server keeps.
class tst_RosterProsody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    Core *m_core = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
    QMap<QString, QXmppClient *> m_peers;

    XmppClient *rosa() const { return m_core->client(); }
    RosterModel *model() const { return m_core->rosterModel(); }
    QString jid(const QString &user) const { return user + '@' + m_prosody.domain; }
    QXmppRosterIq::Item entry(const QString &user) const
    {
        return rosa()->rosterManager().getRosterEntry(jid(user));
    }

    // A stock client of the account, signed in under the resource.
    QXmppClient *peer(const QString &user, const QString &resource)
    {
        const int index = m_prosody.indexOf(user);
        if (index < 0)
            return nullptr;
        auto *client = new QXmppClient(this);
        auto config = m_prosody.configuration<QXmppConfiguration>(index, resource);
        config.setKeepAliveInterval(0);
        client->connectToServer(config);
        m_peers.insert(user + '/' + resource, client);
        return client;
    }

    bool signRosaIn()
    {
        Account account;
        account.setAccountName(QStringLiteral("rosa"));
        account.setPasswd(m_prosody.accounts.at(m_prosody.indexOf("rosa")).password);
        account.setStatus(1);
        rosa()->signin(account);
        return QTest::qWaitFor([this] { return rosa()->rosterManager().isRosterReceived(); },
            veltotest::waitTimeout());
    }

    // Rosa answers a subscription request the way the user would.
    void acceptFrom(const QString &user)
    {
        QTRY_VERIFY(m_requests.contains(user));
        m_requests.removeAll(user);
        rosa()->subscribed(jid(user));
    }
    QStringList m_requests;

    // Whatever rosa sent before now has been handled by the server, and its
    // roster pushes back to her are in, once the answer to a ping is.
    void roundTrip() { ::roundTrip(rosa()); }

private slots:
    void initTestCase()
    {
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        for (const char *user : {"rosa", "rita", "ruth", "rick", "ron"})
            QVERIFY2(m_prosody.indexOf(user) >= 0, user);
        Core::setXmppServerHost(m_prosody.host);
        Core::setXmppDomain(m_prosody.domain);
        m_core = new Core(this);
        m_tester = new QAbstractItemModelTester(
            model(), QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        rosa()->configuration().setPort(m_prosody.port);
        rosa()->configuration().setCaCertificates(m_prosody.caCertificates);
        rosa()->configuration().setKeepAliveInterval(0);
        // Until the session object relays presences, the test does.
        connect(rosa(), &xmpp::QXmppClient::presenceReceived, rosa()->presenceManager(),
            &PresenceManager::presenceReceived);
        connect(rosa(), &xmpp::QXmppClient::presenceReceived, this,
            [this](const xmpp::QXmppPresence &presence) {
                if (presence.type() == xmpp::QXmppPresence::Subscribe)
                    m_requests << presence.from().section('@', 0, 0);
            });
        QVERIFY(signRosaIn());

        // A run against a server kept from before starts from an empty roster.
        const QStringList old = rosa()->rosterManager().getRosterBareJids();
        for (const QString &bareJid : old) {
            QXmppRosterIq::Item item;
            item.setBareJid(bareJid);
            item.setSubscriptionType(QXmppRosterIq::Item::Remove);
            QXmppRosterIq remove;
            remove.setType(QXmppIq::Set);
            remove.addItem(item);
            rosa()->sendPacket(remove);
        }
        QTRY_VERIFY(rosa()->rosterManager().getRosterBareJids().isEmpty());

        QXmppClient *rita = peer("rita", "a");
        QXmppClient *ritaToo = peer("rita", "b");
        QXmppClient *ruth = peer("ruth", "pc");
        QXmppClient *rick = peer("rick", "pc");
        for (QXmppClient *client : {rita, ritaToo, ruth, rick})
            QTRY_VERIFY(client->isConnected());
        const QString rosaJid = jid("rosa");
        for (QXmppClient *client : {rita, ruth, rick}) {
            connect(&client->rosterManager(), &QXmppRosterManager::subscriptionReceived, client,
                [client](
                    const QString &from) { client->rosterManager().acceptSubscription(from); });
        }

        // both: each asks, each accepts.
        rosa()->subscribe(jid("rita"), QString());
        QTRY_COMPARE(entry("rita").subscriptionType(), QXmppRosterIq::Item::To);
        rita->rosterManager().subscribe(rosaJid);
        acceptFrom("rita");
        // from: ruth asks, rosa accepts.
        ruth->rosterManager().subscribe(rosaJid);
        acceptFrom("ruth");
        // to: rosa asks, rick accepts.
        rosa()->subscribe(jid("rick"), QString());
        // asked: ron is not there to answer.
        rosa()->subscribe(jid("ron"), QString());
        // none: an entry the user made, with a name and a group.
        rosa()->updateRoster(jid("rex"), QStringLiteral("Rex"), QStringLiteral("Work"));

        QTRY_COMPARE(entry("rita").subscriptionType(), QXmppRosterIq::Item::Both);
        QTRY_COMPARE(entry("ruth").subscriptionType(), QXmppRosterIq::Item::From);
        QTRY_COMPARE(entry("rick").subscriptionType(), QXmppRosterIq::Item::To);
        QTRY_COMPARE(entry("ron").subscriptionStatus(), QStringLiteral("subscribe"));
        QCOMPARE(entry("ron").subscriptionType(), QXmppRosterIq::Item::None);
        QTRY_VERIFY(rosa()->rosterManager().getRosterBareJids().contains(jid("rex")));
    }

    // A none entry that still has a name or group is cleared on the server,
    // and the cleared entry carries no group at all, not an empty one.
    void noneEntryCleared()
    {
        QXmppClient *second = peer("rosa", "second");
        QTRY_VERIFY(second->rosterManager().isRosterReceived());
        QTRY_VERIFY(second->rosterManager().getRosterBareJids().contains(jid("rex")));
        QTRY_COMPARE(second->rosterManager().getRosterEntry(jid("rex")).name(), QString());
        QCOMPARE(second->rosterManager().getRosterEntry(jid("rex")).groups(), QSet<QString>());
        QVERIFY(!model()->isContainsRoster("rex"));
    }

    // The first roster after a sign-in places each state: both and to with
    // the friends, from with the strangers, asked and none nowhere; rita and
    // rick are online and lead their group.
    void firstRoster()
    {
        QSignalSpy gone(rosa(), &xmpp::QXmppClient::disconnected);
        rosa()->disconnectFromServer();
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(signRosaIn());

        QTRY_COMPARE(model()->availableRosterCount(Core::friendsGroupName()), 2);
        QStringList friends = childTexts(model(), Core::friendsGroupName());
        friends.sort();
        QCOMPARE(friends, (QStringList{"rick", "rita"}));
        QCOMPARE(childTexts(model(), Core::strangerGroupName()), QStringList{"ruth"});
        QCOMPARE(childTexts(model(), Core::contactStaffGroupName()), QStringList{});
        QVERIFY(!model()->isContainsRoster("ron"));
        QVERIFY(!model()->isContainsRoster("rex"));
        QCOMPARE(topTexts(model()),
            (QStringList{Core::friendsGroupName(), Core::contactStaffGroupName(),
                Core::strangerGroupName()}));
    }

    // One of rita's two resources leaving moves nothing; the last one
    // leaving puts her below rick, who is still online.
    void severalResources()
    {
        QVERIFY(model()->isRosterAvailable("rita"));
        QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
        m_peers.value("rita/b")->disconnectFromServer();
        QTRY_COMPARE(rosa()->presenceManager()->presence("rita", "b").type,
            xmpp::QXmppPresence::Unavailable);
        QVERIFY(model()->isRosterAvailable("rita"));
        QCOMPARE(removed.count(), 0);

        m_peers.value("rita/a")->disconnectFromServer();
        QTRY_VERIFY(!model()->isRosterAvailable("rita"));
        QCOMPARE(childTexts(model(), Core::friendsGroupName()), (QStringList{"rick", "rita"}));
        QCOMPARE(model()->availableRosterCount(Core::friendsGroupName()), 1);
    }

    // Gaining her own side of the subscription takes ruth from the
    // strangers to the friends; losing it takes rita the other way.
    void subscriptionChanges()
    {
        rosa()->subscribe(jid("ruth"), QString());
        QTRY_VERIFY(model()->isRosterInGroup("ruth", Core::friendsGroupName()));
        QVERIFY(!model()->isRosterInGroup("ruth", Core::strangerGroupName()));

        rosa()->unsubscribe(jid("rita"));
        QTRY_VERIFY(model()->isRosterInGroup("rita", Core::strangerGroupName()));
        QCOMPARE(entry("rita").subscriptionType(), QXmppRosterIq::Item::From);
    }

    // A move and the removal of a friend group reach the server roster, as
    // another session of the user reads it.
    void moveAndRemoveGroup()
    {
        QXmppClient *second = m_peers.value("rosa/second");
        QVERIFY(second);
        auto groupsOf = [second, this](const QString &user) {
            return second->rosterManager().getRosterEntry(jid(user)).groups();
        };
        m_core->moveRosterTo("rick", "Work");
        m_core->moveRosterTo("ruth", "Work");
        QVERIFY(model()->isRosterInGroup("rick", "Work"));
        QTRY_COMPARE(groupsOf("rick"), QSet<QString>{"Work"});
        QTRY_COMPARE(groupsOf("ruth"), QSet<QString>{"Work"});

        model()->removeGroup("Work");
        QVERIFY(!model()->containsGroup("Work"));
        QTRY_COMPARE(groupsOf("rick"), QSet<QString>{Core::friendsGroupName()});
        QTRY_COMPARE(groupsOf("ruth"), QSet<QString>{Core::friendsGroupName()});
        QVERIFY(model()->isRosterInGroup("rick", Core::friendsGroupName()));
        QVERIFY(model()->isRosterInGroup("ruth", Core::friendsGroupName()));
    }

    // An entry on another server that shares a colleague's user part, with
    // a name and a group as a declined subscription leaves them: neither
    // the colleague in the list nor his entry on the server changes.
    void namesakeOnOtherServer()
    {
        m_core->updateRoster("rick", QStringLiteral("Rick"), Core::friendsGroupName());
        QTRY_COMPARE(entry("rick").name(), QStringLiteral("Rick"));
        QVERIFY(model()->isRosterInGroup("rick", Core::friendsGroupName()));

        const QString namesake = QStringLiteral("rick@partner.example");
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("RosterModel::rosterChanged.*rick@partner.example"));
        rosa()->updateRoster(namesake, QStringLiteral("Other Rick"), QStringLiteral("Partners"));
        QTRY_VERIFY(rosa()->rosterManager().getRosterBareJids().contains(namesake));
        roundTrip();
        QCOMPARE(entry("rick").name(), QStringLiteral("Rick"));
        QCOMPARE(entry("rick").groups(), QSet<QString>{Core::friendsGroupName()});
        QVERIFY(model()->isRosterInGroup("rick", Core::friendsGroupName()));
        QVERIFY(!model()->containsGroup("Partners"));
    }
};

QTEST_MAIN(tst_RosterProsody)
#include "tst_rosterprosody.moc"
