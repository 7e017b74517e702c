/*
 * Tests PresenceManager against a client set up as user alice on corp.test, which it never
 * connects. Each test gets a new client and manager from init(), fed either one stanza at a time
 * through presenceReceived() or a whole map through setPresences(). The answers are then read back
 * through presences(), presence(), isUserAvailable() and presenceStr(), and the
 * availabilityChanged and presenceChanged signals are checked. A large setPresences() load
 * finishes over later passes of the event loop, so those tests loop on isLoading() before checking
 * the final state.
 */
#include "session/core.h"
#include "session/presencemanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QSignalSpy>
#include <QtTest>

using xmpp::QXmppPresence;
using Status = xmpp::QXmppPresence::Status;

namespace {

// Builds an incoming presence from the given JID; with the defaults it is an available, online
// presence, which counts as available in the rows below.
QXmppPresence presenceFrom(const QString &from, QXmppPresence::Type type = QXmppPresence::Available,
    Status::Type status = Status::Online)
{
    QXmppPresence presence(type, Status(status));
    presence.setFrom(from);
    return presence;
}

} // namespace

// What presence tracking stores, and the answers it gives from it.
class tst_PresenceManager : public QObject
{
    Q_OBJECT

private:
    xmpp::QXmppClient *m_client = nullptr;
    PresenceManager *m_manager = nullptr;

private slots:
    void init()
    {
        // A new client per test, so no presence stored by one test reaches the next.
        m_client = new xmpp::QXmppClient;
        // The domain decides which senders are stored at all: a JID of any other domain is
        // ignored, as the storing rows show.
        m_client->configuration().setDomain(QStringLiteral("corp.test"));
        // The own user name is what an empty user name stands for in isUserAvailable(QString()),
        // as ownAccountAndReset shows.
        m_client->configuration().setUser(QStringLiteral("alice"));
        m_manager = new PresenceManager(m_client);
    }
    void cleanup() { delete m_client; }

    // Where a presence is stored: user name and resource, "Velto" for none;
    // nothing for a JID without a user or from another server.
    void storing_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("resource");

        QTest::newRow("full JID") << "bob@corp.test/pc"
                                  << "bob"
                                  << "pc";
        QTest::newRow("bare JID") << "bob@corp.test"
                                  << "bob"
                                  << "Velto";
        QTest::newRow("empty resource") << "bob@corp.test/"
                                        << "bob"
                                        << "Velto";
        QTest::newRow("domain in capitals") << "bob@CORP.test/pc"
                                            << "bob"
                                            << "pc";
        QTest::newRow("slash in the resource") << "bob@corp.test/a/b"
                                               << "bob"
                                               << "a/b";
        QTest::newRow("server") << "corp.test"
                                << ""
                                << "";
        QTest::newRow("no user") << "@corp.test/pc"
                                 << ""
                                 << "";
        QTest::newRow("namesake elsewhere") << "bob@evil.test/pc"
                                            << ""
                                            << "";
        // The local part ends at the first '@', the domain at the first '/'.
        QTest::newRow("own domain after a second '@'") << "bob@evil.test@corp.test/pc"
                                                       << ""
                                                       << "";
        QTest::newRow("'@' in a server's resource") << "corp.test/bob@corp.test"
                                                    << ""
                                                    << "";
        QTest::newRow("'@' in the resource") << "bob@corp.test/pc@evil.test"
                                             << "bob"
                                             << "pc@evil.test";
    }
    void storing()
    {
        QFETCH(QString, from);
        QFETCH(QString, user);
        QFETCH(QString, resource);

        // Only the two rows dropped for their domain ("namesake elsewhere" and "own domain after a
        // second '@'") expect the warning. "'@' in the resource" also contains "evil" but keeps
        // its user, and the server-only rows contain no "evil".
        if (user.isEmpty() && from.contains("evil"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored bob@evil.test"));
        QSignalSpy changed(m_manager, &PresenceManager::presenceChanged);
        m_manager->presenceReceived(presenceFrom(from, QXmppPresence::Available, Status::Away));
        // Not connected: stored, but nothing announced.
        QCOMPARE(changed.count(), 0);
        // Every dropped row's JID either names bob or has no user part, so an empty answer for
        // "bob" shows that nothing was stored under any user.
        if (user.isEmpty()) {
            QVERIFY(m_manager->presences("bob").isEmpty());
            return;
        }
        // Exactly one resource key is stored, so a bare or empty resource becomes "Velto" and is
        // not kept as an empty string as well.
        QCOMPARE(m_manager->presences(user).keys(), QStringList{resource});
        QCOMPARE(m_manager->presence(user, resource).statusType, Status::Away);
        QCOMPARE(m_manager->presence(user, resource).type, QXmppPresence::Available);
    }

    void defaultResourceLookups()
    {
        m_manager->presenceReceived(presenceFrom("bob@corp.test"));
        // An empty resource finds the "Velto" entry for the presence itself, yet
        // isResourceAvailable with the empty resource is false: only the literal key answers it.
        QCOMPARE(m_manager->presence("bob", QString()).statusType, Status::Online);
        QVERIFY(!m_manager->isResourceAvailable("bob", QString()));
        QVERIFY(m_manager->isResourceAvailable("bob", "Velto"));
        // An unknown user gets a default Presence, which reads as Unavailable and Offline.
        const PresenceManager::Presence none = m_manager->presence("carol", "pc");
        QCOMPARE(none.type, QXmppPresence::Unavailable);
        QCOMPARE(none.statusType, Status::Offline);
    }

    // Availability and the status text over several resources.
    void availability_data()
    {
        // The numbers are the enums' values, in the order the converters test fixes: type 0 error,
        // 1 available, 2 unavailable, 3 subscribe, 7 probe; status 0 offline, 1 online, 2 away, 4
        // dnd.
        QTest::addColumn<QStringList>("resources"); // "resource:type:status"
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("text");

        QTest::newRow("none") << QStringList{} << false << "Offline";
        QTest::newRow("online") << QStringList{"pc:1:1"} << true << "Online";
        QTest::newRow("unavailable") << QStringList{"pc:2:1"} << false << "Offline";
        QTest::newRow("probe, error") << QStringList{"a:7:1", "b:0:1"} << false << "Offline";
        QTest::newRow("subscribe counts") << QStringList{"pc:3:1"} << true << "Online";
        // "a" comes first in map order but has the xa status; the "Velto" entry is chosen over it,
        // so the text is "Away".
        QTest::newRow("Velto wins") << QStringList{"a:1:4", "Velto:1:2"} << true << "Away";
        // Resource "a" is unavailable (type 2) but has status dnd (4); the text comes from its
        // status anyway, so it reads "Busy".
        QTest::newRow("first not offline, type not looked at")
            << QStringList{"a:2:4", "b:1:1"} << true << "Busy";
        QTest::newRow("available but offline status")
            << QStringList{"pc:1:0"} << false << "Offline";
    }
    void availability()
    {
        QFETCH(QStringList, resources);
        QFETCH(bool, available);
        QFETCH(QString, text);

        PresenceManager::Resources map;
        for (const QString &entry : resources) {
            const QStringList parts = entry.split(':');
            PresenceManager::Presence presence;
            presence.type = QXmppPresence::Type(parts.at(1).toInt());
            presence.statusType = Status::Type(parts.at(2).toInt());
            map.insert(parts.at(0), presence);
        }
        m_manager->setPresences({{"bob", map}, {"0", map}});
        QCOMPARE(PresenceManager::isAvailable(map), available);
        QCOMPARE(m_manager->isUserAvailable("bob"), available);
        QVERIFY(!m_manager->isUserAvailable("0"));
        QCOMPARE(m_manager->presenceStr("bob"), text);
    }

    // A bulk load tells which users it made available or unavailable, so
    // that the lists ordered by availability move only those; "0", never
    // available, is never among them. A small load is stored at once.
    void bulkLoadReportsFlips()
    {
        PresenceManager::Presence online;
        online.type = QXmppPresence::Available;
        online.statusType = Status::Online;
        PresenceManager::Presence away = online;
        away.statusType = Status::Away;
        const PresenceManager::Presence offline;
        QSignalSpy flips(m_manager, &PresenceManager::availabilityChanged);
        // Runs one load and returns the users reported as flipped. If the load was not finished at
        // once, it returns the marker "still loading", so a small load that ends in parts fails
        // the comparison.
        auto load = [&](const PresenceManager::UserPresences &presences) -> QStringList {
            flips.clear();
            m_manager->setPresences(presences);
            if (m_manager->isLoading())
                return {"still loading"};
            QStringList flipped;
            for (const QList<QVariant> &signal : qAsConst(flips))
                flipped += signal.at(0).toStringList();
            return flipped;
        };
        // ann flips to available; bob stays unavailable; "0" is never reported.
        QCOMPARE(
            load({{"ann", {{"pc", online}}}, {"bob", {{"pc", offline}}}, {"0", {{"pc", online}}}}),
            QStringList{"ann"});
        // ann stays available (only its status and resource change), bob flips on, and carl is new
        // and unavailable, so only bob is reported.
        QCOMPARE(load({{"ann", {{"phone", away}}}, {"bob", {{"pc", online}}},
                     {"carl", {{"pc", offline}}}}),
            QStringList{"bob"});
        QCOMPARE(load({{"ann", {{"pc", offline}}}, {"bob", {{"pc", online}}}}), QStringList{"ann"});
        QCOMPARE(load({}), QStringList{});
        // An empty load emits no availabilityChanged at all, not even an empty list.
        QCOMPARE(flips.count(), 0);
        // New users between, before and after the stored ones.
        QCOMPARE(load({{"aaron", {{"pc", online}}}, {"bea", {{"pc", online}}},
                     {"bob", {{"pc", offline}}}, {"zed", {{"pc", online}}}}),
            (QStringList{"aaron", "bea", "bob", "zed"}));
        for (const char *user : {"aaron", "bea", "zed"})
            QVERIFY(m_manager->isUserAvailable(user));
        QVERIFY(!m_manager->isUserAvailable("bob"));
        QVERIFY(!m_manager->isUserAvailable("ann"));
        QCOMPARE(m_manager->presences("carl").keys(), QStringList{"pc"});
    }

    // The chart's load of tens of thousands is stored a part per pass of the
    // event loop; meanwhile every answer is the loaded one, a presence that
    // comes in for a user not yet reached stays over the load's, and a reset
    // drops what is left. It ends as one replacement would.
    void bulkLoadInParts()
    {
        PresenceManager::Presence online;
        online.type = QXmppPresence::Available;
        online.statusType = Status::Online;
        const PresenceManager::Presence offline;
        // Both live presences are available. The load makes u04998 available again (4998 is
        // divisible by 3), so it does not flip. It makes u29999 unavailable (29999 % 3 is 2), so
        // that user flips.
        m_manager->presenceReceived(presenceFrom("u04998@corp.test/pc"));
        m_manager->presenceReceived(presenceFrom("u29999@corp.test/phone"));
        PresenceManager::UserPresences load;
        QSet<QString> expected;
        for (int i = 0; i < 30000; ++i) {
            const QString user = QString("u%1").arg(i, 5, 10, QChar('0'));
            const bool available = i % 3 == 0;
            load.insert(user, {{"pc", available ? online : offline}});
            // A user flips when its availability in the load differs from its state before it.
            // Before the load, only the two users above were available.
            if (available != (user == "u04998" || user == "u29999"))
                expected.insert(user);
        }
        QSignalSpy flips(m_manager, &PresenceManager::availabilityChanged);
        m_manager->setPresences(load);
        QVERIFY(m_manager->isLoading());
        // The first flip report comes out inside setPresences(); the remaining users are reported
        // in later passes.
        QCOMPARE(flips.count(), 1);
        // Stored or not yet, the load's answer.
        for (const QString &user : {QString("u00000"), QString("u04998"), QString("u29997")}) {
            QVERIFY(m_manager->isUserAvailable(user));
            QCOMPARE(m_manager->presences(user), load.value(user));
            QCOMPARE(m_manager->presence(user, "pc"), online);
            QVERIFY(m_manager->isResourceAvailable(user, "pc"));
        }
        // The load replaced u29999's live "phone" resource with an offline "pc", even though that
        // user had not been stored yet.
        QVERIFY(!m_manager->isUserAvailable("u29999"));
        QVERIFY(!m_manager->isResourceAvailable("u29999", "phone"));
        QVERIFY(!m_manager->isUserAvailable("u29998"));
        // After the load's presences of the user, not before.
        m_manager->presenceReceived(presenceFrom("u29998@corp.test/phone"));
        QCOMPARE(m_manager->presences("u29998").keys(), (QStringList{"pc", "phone"}));
        QVERIFY(m_manager->isUserAvailable("u29998"));

        int passes = 0;
        while (m_manager->isLoading()) {
            QCoreApplication::processEvents();
            ++passes;
        }
        QVERIFY2(passes >= 2, qPrintable(QString::number(passes)));
        QVERIFY(flips.count() >= 3);
        QSet<QString> flipped;
        for (const QList<QVariant> &signal : qAsConst(flips)) {
            for (const QString &user : signal.at(0).toStringList()) {
                // No user is reported twice over all the passes.
                QVERIFY2(!flipped.contains(user), qPrintable(user));
                flipped.insert(user);
            }
        }
        // u29998 became available only through the live presence, and it is not among the reported
        // users.
        QCOMPARE(flipped, expected);
        QCOMPARE(m_manager->presences("u29998").keys(), (QStringList{"pc", "phone"}));
        // Every other user ends up with exactly the load's resources, so the live resources of
        // u04998 and u29999 are gone.
        for (auto it = load.cbegin(); it != load.cend(); ++it) {
            if (it.key() != "u29998")
                QCOMPARE(m_manager->presences(it.key()), it.value());
        }

        // A reset while a load is under way ends it.
        m_manager->setPresences(load);
        QVERIFY(m_manager->isLoading());
        // Resetting mid-load stops the remaining passes and also drops the users already stored,
        // as the next two checks show.
        m_manager->reset();
        QVERIFY(!m_manager->isLoading());
        QVERIFY(!m_manager->isUserAvailable("u29997"));
        QVERIFY(m_manager->presences("u29997").isEmpty());
    }

    void ownAccountAndReset()
    {
        m_manager->presenceReceived(presenceFrom("alice@corp.test/Velto"));
        // The empty user name stands for the own account, alice.
        QVERIFY(m_manager->isUserAvailable(QString()));
        // A bulk load replaces a user's resources whole.
        PresenceManager::Presence away;
        away.type = QXmppPresence::Available;
        away.statusType = Status::Away;
        // The load replaces alice's "Velto" resource with "phone"; it does not add "phone" beside
        // it.
        m_manager->setPresences({{"alice", {{"phone", away}}}});
        QCOMPARE(m_manager->presences("alice").keys(), QStringList{"phone"});
        m_manager->reset();
        QVERIFY(!m_manager->isUserAvailable(QString()));
    }

    void converters()
    {
        const QStringList types = {"error", "", "unavailable", "subscribe", "subscribed",
            "unsubscribe", "unsubscribed", "probe"};
        // Each string's index is its enum value, and each conversion runs both ways. Type 1 and
        // status 1 map to the empty string.
        for (int i = 0; i < types.size(); ++i) {
            QCOMPARE(PresenceManager::getPresenceTypeStr(i), types.at(i));
            QCOMPARE(int(PresenceManager::getPresenceTypeFromStr(types.at(i))), i);
        }
        QTest::ignoreMessage(QtWarningMsg, "QXmppPresence::getTypeStr() invalid type 8");
        QCOMPARE(PresenceManager::getPresenceTypeStr(8), QString());
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppPresence::setTypeFromStr() invalid input string type: busy");
        // An unknown type string falls back to Error, the value 0.
        QCOMPARE(PresenceManager::getPresenceTypeFromStr("busy"), QXmppPresence::Error);

        const QStringList statuses = {"offline", "", "away", "xa", "dnd", "chat"};
        for (int i = 0; i < statuses.size(); ++i) {
            QCOMPARE(PresenceManager::getStatusTypeStr(i), statuses.at(i));
            QCOMPARE(int(PresenceManager::getStatusTypeFromStr(statuses.at(i))), i);
        }
        QTest::ignoreMessage(QtWarningMsg, "QXmppPresence::Status::getTypeStr() invalid type -1");
        QCOMPARE(PresenceManager::getStatusTypeStr(-1), QString());
        // Status matching is case-sensitive: "DND" is not "dnd", so it falls back to Offline.
        QCOMPARE(PresenceManager::getStatusTypeFromStr("DND"), Status::Offline);
    }
};

// QTEST_MAIN creates the application object that QCoreApplication::processEvents() in
// bulkLoadInParts needs.
QTEST_MAIN(tst_PresenceManager)
#include "tst_presencemanager.moc"
