#include "contacts/rostermodel.h"
#include "rostertesthelpers.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmpprostermanager.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppRosterIq::Item::SubscriptionType)

namespace {

PresenceManager::Presence presenceOf(xmpp::QXmppPresence::Type type,
    xmpp::QXmppPresence::Status::Type status = xmpp::QXmppPresence::Status::Online)
{
    PresenceManager::Presence presence;
    presence.type = type;
    presence.statusType = status;
    return presence;
}

} // namespace

// The contact list without a server: roster entries and pushes reach the
// roster manager as they would from the stream, presences come as the
// presence store reports them.
class tst_RosterModel : public QObject
{
    Q_OBJECT

private:
    Core *m_core = nullptr;
    RosterModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;

    xmpp::QXmppRosterManager &roster() { return m_core->client()->rosterManager(); }

    void push(const QString &user, QXmppRosterIq::Item::SubscriptionType type,
        const QString &name = QString(), const QStringList &groups = {},
        const QString &ask = QString())
    {
        QVERIFY(roster().handleStanza(rosterPush(user + "@corp.test", type, name, groups, ask)));
    }

    void pushJid(const QString &jid, QXmppRosterIq::Item::SubscriptionType type,
        const QString &name = QString(), const QStringList &groups = {})
    {
        QVERIFY(roster().handleStanza(rosterPush(jid, type, name, groups, QString())));
    }

    void presence(const QString &user, xmpp::QXmppPresence::Type type,
        const QString &resource = QStringLiteral("pc"))
    {
        QVERIFY(QMetaObject::invokeMethod(m_model, "rosterPresenceChanged", Q_ARG(QString, user),
            Q_ARG(PresenceManager::Presence, presenceOf(type)), Q_ARG(QString, resource)));
    }

    QStringList contacts(const QString &group) const { return childTexts(m_model, group); }

private slots:
    void initTestCase() { Core::setXmppDomain(QStringLiteral("corp.test")); }

    void init()
    {
        m_core = new Core(this);
        m_model = m_core->rosterModel();
        m_tester = new QAbstractItemModelTester(
            m_model, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        m_model->clientConnected();
    }

    void cleanup()
    {
        delete m_tester;
        delete m_core;
    }

    // Friend groups sit between the friends group and the last two fixed
    // ones, sorted case-sensitively: lower case after every upper case.
    void groupOrder_data()
    {
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("fixed only")
            << QStringList{} << QStringList{"Friends", "Contact staffs", "Strangers"};
        QTest::newRow("one") << QStringList{"Work"}
                             << QStringList{"Friends", "Work", "Contact staffs", "Strangers"};
        QTest::newRow("greater, then smaller")
            << QStringList{"Work", "Zoo", "Apple"}
            << QStringList{"Friends", "Apple", "Work", "Zoo", "Contact staffs", "Strangers"};
        QTest::newRow("lower case last") << QStringList{"alpha",
            "Zoo"} << QStringList{"Friends", "Zoo", "alpha", "Contact staffs", "Strangers"};
        QTest::newRow("a name twice is one group") << QStringList{
            "Work", "Work"} << QStringList{"Friends", "Work", "Contact staffs", "Strangers"};
    }
    void groupOrder()
    {
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, rows);

        for (const QString &name : qAsConst(inserted))
            m_model->insertFriendGroup(name);
        QCOMPARE(topTexts(m_model), rows);
        for (const QString &name : qAsConst(rows))
            QCOMPARE(m_model->groupItem(name)->text(), name);
        QCOMPARE(m_model->allGroupNames().size(), rows.size());
    }

    // Before the fixed groups are in there is no row 1: the group still
    // lands in the model, and nothing is left outside it.
    void friendGroupBeforeFixedGroups()
    {
        m_model->clientDisconnected();
        QCOMPARE(m_model->rowCount(), 0);
        QStandardItem *work = m_model->insertFriendGroup("Work");
        QVERIFY(work);
        QCOMPARE(work->row(), 0);
        QCOMPARE(work->model(), m_model);
        QVERIFY(m_model->appendRoster("bob", "Zoo"));
        QCOMPARE(topTexts(m_model), (QStringList{"Work", "Zoo"}));
        QCOMPARE(contacts("Zoo"), QStringList{"bob"});
    }

    // Only from, to and both without a pending request are shown; from is a
    // stranger whatever the entry's group, and no group means friends.
    void placement_data()
    {
        QTest::addColumn<QXmppRosterIq::Item::SubscriptionType>("type");
        QTest::addColumn<QString>("ask");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("group");

        using Item = QXmppRosterIq::Item;
        QTest::newRow("both") << Item::Both << "" << QStringList{} << "Friends";
        QTest::newRow("to, in a group") << Item::To << "" << QStringList{"Work"} << "Work";
        QTest::newRow("from, in a group") << Item::From << "" << QStringList{"Work"} << "Strangers";
        QTest::newRow("none") << Item::None << "" << QStringList{} << "";
        QTest::newRow("none, asked") << Item::None << "subscribe" << QStringList{} << "";
        QTest::newRow("to, asked") << Item::To << "subscribe" << QStringList{} << "";
        QTest::newRow("both, several groups")
            << Item::Both << "" << QStringList{"Zoo", "Apple"} << "Apple";
    }
    void placement()
    {
        QFETCH(QXmppRosterIq::Item::SubscriptionType, type);
        QFETCH(QString, ask);
        QFETCH(QStringList, groups);
        QFETCH(QString, group);

        push("bob", type, QString(), groups, ask);
        QCOMPARE(m_model->isContainsRoster("bob"), !group.isEmpty());
        if (group.isEmpty())
            return;
        QVERIFY(m_model->isRosterInGroup("bob", group));
        QCOMPARE(contacts(group), QStringList{"bob"});
        QCOMPARE(m_model->groupRosters(group), QStringList{"bob"});
        QCOMPARE(m_model->rosterItem("bob")->data(RosterModel::KindRole).toInt(), 1);
        QCOMPARE(m_model->groupItem(group)->data(RosterModel::KindRole).toInt(), 0);
    }

    // The empty user and "0" never get an item, by push or by hand.
    void noUser()
    {
        push("0", QXmppRosterIq::Item::Both);
        QVERIFY(!m_model->appendRoster("", "Work"));
        QVERIFY(!m_model->appendRoster("0", "Work"));
        QVERIFY(m_model->rosterList().isEmpty());
        QVERIFY(!m_model->containsGroup("Work"));
        QCOMPARE(m_model->rosterNotename("0"), QString());
        QCOMPARE(m_model->rosterNotename(""), QString());
    }

    // Offline contacts by display name (equal names after the existing
    // ones), available ones on top, the latest first; a second resource or a
    // subscription presence moves nothing.
    void order()
    {
        push("bob", QXmppRosterIq::Item::Both, "Zed");
        push("carol", QXmppRosterIq::Item::Both);
        push("dave", QXmppRosterIq::Item::Both, "Adam");
        QCOMPARE(contacts("Friends"), (QStringList{"dave", "carol", "bob"}));
        push("erin", QXmppRosterIq::Item::Both, "Zed");
        QCOMPARE(contacts("Friends"), (QStringList{"dave", "carol", "bob", "erin"}));

        presence("carol", xmpp::QXmppPresence::Available);
        QCOMPARE(contacts("Friends"), (QStringList{"carol", "dave", "bob", "erin"}));
        presence("erin", xmpp::QXmppPresence::Available);
        QCOMPARE(contacts("Friends"), (QStringList{"erin", "carol", "dave", "bob"}));
        QCOMPARE(m_model->availableRosterCount("Friends"), 2);

        QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
        presence("erin", xmpp::QXmppPresence::Available, "phone");
        presence("bob", xmpp::QXmppPresence::Subscribed);
        presence("bob", xmpp::QXmppPresence::Unsubscribe);
        QCOMPARE(removed.count(), 0);
        QVERIFY(!m_model->isRosterAvailable("bob"));
        QCOMPARE(m_model->availableRosterCount("Friends"), 2);

        // Still there on the phone.
        presence("erin", xmpp::QXmppPresence::Unavailable);
        QCOMPARE(removed.count(), 0);
        presence("erin", xmpp::QXmppPresence::Unavailable, "phone");
        QCOMPARE(contacts("Friends"), (QStringList{"carol", "dave", "bob", "erin"}));
        presence("carol", xmpp::QXmppPresence::Unavailable);
        QCOMPARE(contacts("Friends"), (QStringList{"dave", "carol", "bob", "erin"}));
        QCOMPARE(m_model->availableRosterCount("Friends"), 0);
        QCOMPARE(m_model->availableRosterCount("Nowhere"), 0);

        // Not in the list: nothing is kept for it.
        presence("mallory", xmpp::QXmppPresence::Available);
        QVERIFY(!m_model->isRosterAvailable("mallory"));
    }

    // Pushes and presences into one group, checked after each against the
    // order the contact list promises: available contacts on top, the
    // latest first, the others by display name, an equal name after the
    // ones already there; each group size from empty on, so that the place
    // of a new contact is found at both ends and among equal names.
    void pushOrder_data()
    {
        QTest::addColumn<int>("pushes");
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("availableEvery");
        QTest::newRow("all offline, few names") << 120 << 3 << 0;
        QTest::newRow("all offline, distinct names") << 120 << 1000 << 0;
        QTest::newRow("every third online") << 120 << 5 << 3;
        QTest::newRow("most online") << 60 << 4 << 1;
    }

    void pushOrder()
    {
        QFETCH(int, pushes);
        QFETCH(int, names);
        QFETCH(int, availableEvery);
        QRandomGenerator random(29);
        // What the group must show: the available users, latest first, and
        // the offline ones with their names, in order.
        QStringList available;
        QList<QPair<QString, QString>> offline;
        const auto placeOffline = [&offline](const QString &user, const QString &name) {
            int at = offline.size();
            while (at > 0 && QString::compare(offline.at(at - 1).first, name) > 0)
                --at;
            offline.insert(at, {name, user});
        };
        const auto expected = [&available, &offline] {
            QStringList users = available;
            for (const auto &entry : offline)
                users.append(entry.second);
            return users;
        };
        for (int i = 0; i < pushes; ++i) {
            const QString user = QStringLiteral("u%1").arg(i);
            const QString name = QStringLiteral("N%1").arg(random.bounded(names));
            push(user, QXmppRosterIq::Item::Both, name);
            placeOffline(user, name);
            QCOMPARE(contacts(Core::friendsGroupName()), expected());
            if (availableEvery == 0 || i % availableEvery != 0)
                continue;
            presence(user, xmpp::QXmppPresence::Available);
            offline.removeAt(
                int(std::find_if(offline.cbegin(), offline.cend(), [&user](const auto &entry) {
                    return entry.second == user;
                }) - offline.cbegin()));
            available.prepend(user);
            QCOMPARE(contacts(Core::friendsGroupName()), expected());
            // Now and then an earlier one goes offline again.
            if (available.size() > 2 && random.bounded(2) == 0) {
                const QString leaving = available.takeAt(int(random.bounded(available.size())));
                presence(leaving, xmpp::QXmppPresence::Unavailable);
                placeOffline(leaving, m_core->rosterItemDispName(leaving));
                QCOMPARE(contacts(Core::friendsGroupName()), expected());
            }
        }
    }

    // A subscription that gains or loses the user's side moves the contact
    // between the friends and the strangers group.
    void subscriptionChanges()
    {
        push("bob", QXmppRosterIq::Item::From);
        QCOMPARE(contacts("Strangers"), QStringList{"bob"});
        push("bob", QXmppRosterIq::Item::Both);
        QCOMPARE(contacts("Strangers"), QStringList{});
        QCOMPARE(contacts("Friends"), QStringList{"bob"});
        push("bob", QXmppRosterIq::Item::From);
        QCOMPARE(contacts("Friends"), QStringList{});
        QCOMPARE(contacts("Strangers"), QStringList{"bob"});
        QVERIFY(m_model->isRosterInGroup("bob", "Strangers"));
        QVERIFY(!m_model->isRosterInGroup("bob", "strangers"));
    }

    // A removal push, and an entry that falls back to none, take the
    // contact out of the list; a pending request alone leaves it be.
    void removal_data()
    {
        QTest::addColumn<QXmppRosterIq::Item::SubscriptionType>("type");
        QTest::addColumn<QString>("ask");
        QTest::addColumn<bool>("kept");

        using Item = QXmppRosterIq::Item;
        QTest::newRow("remove") << Item::Remove << "" << false;
        QTest::newRow("none") << Item::None << "" << false;
        QTest::newRow("none, asked") << Item::None << "subscribe" << true;
    }
    void removal()
    {
        QFETCH(QXmppRosterIq::Item::SubscriptionType, type);
        QFETCH(QString, ask);
        QFETCH(bool, kept);

        push("bob", QXmppRosterIq::Item::Both, "Bob", {"Work"});
        presence("bob", xmpp::QXmppPresence::Available);
        push("bob", type, "Bob", {"Work"}, ask);
        QCOMPARE(m_model->isContainsRoster("bob"), kept);
        QCOMPARE(contacts("Work"), kept ? QStringList{"bob"} : QStringList{});
        QCOMPARE(m_model->groupRosters("Work"), kept ? QStringList{"bob"} : QStringList{});
        // The group stays, even emptied.
        QVERIFY(m_model->containsGroup("Work"));
    }

    // A namesake on another server is not the colleague: whatever a push
    // about it says, the colleague of the own server stays where he is.
    void otherServerNamesake_data()
    {
        QTest::addColumn<QXmppRosterIq::Item::SubscriptionType>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("groups");

        using Item = QXmppRosterIq::Item;
        QTest::newRow("declined: none with a name and group")
            << Item::None << "Bob elsewhere" << QStringList{"Partners"};
        QTest::newRow("removed") << Item::Remove << "" << QStringList{};
        QTest::newRow("from") << Item::From << "" << QStringList{};
        QTest::newRow("both, in a group") << Item::Both << "" << QStringList{"Partners"};
    }
    void otherServerNamesake()
    {
        QFETCH(QXmppRosterIq::Item::SubscriptionType, type);
        QFETCH(QString, name);
        QFETCH(QStringList, groups);

        push("bob", QXmppRosterIq::Item::Both, "Bob", {"Work"});
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("RosterModel::rosterChanged.*bob@partner.example"));
        pushJid("bob@partner.example", type, name, groups);
        QCOMPARE(contacts("Work"), QStringList{"bob"});
        QVERIFY(!m_model->containsGroup("Partners"));
        QCOMPARE(contacts("Strangers"), QStringList{});
    }

    // The whole roster: a namesake on another server, first in the roster's
    // order, neither takes the colleague's place nor shows under his name;
    // a server is no contact at all.
    void otherServerNamesakeInWholeRoster()
    {
        pushJid("a.example", QXmppRosterIq::Item::Both);
        pushJid("bob@a.example", QXmppRosterIq::Item::Both, "Other Bob", {"Partners"});
        pushJid("carl@a.example", QXmppRosterIq::Item::Both);
        push("bob", QXmppRosterIq::Item::Both, "Bob", {"Work"});
        m_model->clientConnected();
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                "RosterModel::rosterReceived: ignored a.example: a server, no user"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("RosterModel::rosterReceived.*bob@a.example"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("RosterModel::rosterReceived.*carl@a.example"));
        QVERIFY(QMetaObject::invokeMethod(m_model, "rosterReceived"));
        QCOMPARE(contacts("Work"), QStringList{"bob"});
        QVERIFY(!m_model->containsGroup("Partners"));
        QCOMPARE(m_model->rosterList(), QStringList{"bob"});
    }

    // The group of the contact is the user's to choose: removing a friend
    // group sends its members to the friends group; a fixed group is never
    // removed, renaming one only empties it.
    void removeAndRenameGroups()
    {
        push("bob", QXmppRosterIq::Item::Both, QString(), {"Work"});
        push("carol", QXmppRosterIq::Item::Both, QString(), {"Work"});
        push("dave", QXmppRosterIq::Item::From);

        m_model->renameGroup("Work", "Team");
        QVERIFY(!m_model->containsGroup("Work"));
        QCOMPARE(contacts("Team"), (QStringList{"bob", "carol"}));
        QCOMPARE(
            topTexts(m_model), (QStringList{"Friends", "Team", "Contact staffs", "Strangers"}));

        m_model->renameGroup("Team", "");
        m_model->renameGroup("Team", "Strangers");
        m_model->renameGroup("Nowhere", "Else");
        QCOMPARE(
            topTexts(m_model), (QStringList{"Friends", "Team", "Contact staffs", "Strangers"}));

        m_model->removeGroup("Team");
        QVERIFY(!m_model->containsGroup("Team"));
        QCOMPARE(contacts("Friends"), (QStringList{"bob", "carol"}));

        m_model->removeGroup("Friends");
        m_model->removeGroup("Strangers");
        m_model->removeGroupItem("Friends");
        QCOMPARE(topTexts(m_model), (QStringList{"Friends", "Contact staffs", "Strangers"}));

        m_model->renameGroup("Strangers", "Odd");
        QCOMPARE(topTexts(m_model), (QStringList{"Friends", "Odd", "Contact staffs", "Strangers"}));
        QCOMPARE(contacts("Strangers"), QStringList{});
        QCOMPARE(contacts("Odd"), QStringList{"dave"});

        // A friend group that still has contacts stays.
        m_model->removeGroupItem("Odd");
        QVERIFY(m_model->containsGroup("Odd"));
    }

    void moveRosterTo()
    {
        push("bob", QXmppRosterIq::Item::Both);
        m_model->moveRosterTo("bob", "Work");
        QCOMPARE(contacts("Friends"), QStringList{});
        QCOMPARE(contacts("Work"), QStringList{"bob"});
        QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
        m_model->moveRosterTo("bob", "Work");
        m_model->moveRosterTo("mallory", "Work");
        QCOMPARE(removed.count(), 0);
        QVERIFY(!m_model->isContainsRoster("mallory"));
    }

    void queries()
    {
        push("dave", QXmppRosterIq::Item::Both, "Dee", {"Work"});
        push("bob", QXmppRosterIq::Item::From);
        push("carol", QXmppRosterIq::Item::To);
        QCOMPARE(m_model->rosterList(), (QStringList{"bob", "carol", "dave"}));
        QCOMPARE(m_model->allGroupNames(),
            (QStringList{"Contact staffs", "Friends", "Strangers", "Work"}));
        m_model->appendGroup("Black list");
        QCOMPARE(m_model->friendGroupNames(), (QStringList{"Friends", "Work"}));
        QCOMPARE(m_model->rosterNotename("dave"), QStringLiteral("Dee"));
        QCOMPARE(m_model->rosterNotename("carol"), QString());
        QCOMPARE(m_model->rosterNotename("mallory"), QString());
        QCOMPARE(m_model->groupItemName(m_model->groupItem("Work")), QStringLiteral("Work"));
        QCOMPARE(m_model->groupItemName(m_model->rosterItem("dave")), QString());
        QCOMPARE(m_model->groupItemName(nullptr), QString());
        QCOMPARE(m_model->rosterItemUserName(m_model->rosterItem("dave")), QStringLiteral("dave"));
        QCOMPARE(m_model->rosterItemUserName(nullptr), QString());
        QCOMPARE(m_model->groupRosters("Nowhere"), QStringList{});
        QVERIFY(m_core->contiansUsername("carol"));
        QVERIFY(!m_core->contiansUsername("mallory"));

        m_model->clientDisconnected();
        QCOMPARE(m_model->rowCount(), 0);
        QVERIFY(m_model->rosterList().isEmpty());
        QVERIFY(m_model->allGroupNames().isEmpty());
        QVERIFY(!m_model->isRosterAvailable("dave"));
    }

    // Every connect and disconnect empties the list; a view's reset slot that
    // looks a group or a contact up (to expand Friends again) then finds
    // none, never an item that clear() has already freed.
    void resetSlotFindsNoFreedItem_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("connect") << true;
        QTest::newRow("disconnect") << false;
    }
    void resetSlotFindsNoFreedItem()
    {
        QFETCH(bool, connecting);
        push("bob", QXmppRosterIq::Item::Both, QString(), {"Work"});
        push("carol", QXmppRosterIq::Item::Both);
        int rowsSeen = -1;
        const QMetaObject::Connection connection =
            connect(m_model, &QAbstractItemModel::modelReset, this, [&] {
                rowsSeen = 0;
                for (const char *group : {"Friends", "Work"}) {
                    if (const QStandardItem *item = m_model->groupItem(group))
                        rowsSeen += item->rowCount();
                }
                if (const QStandardItem *item = m_model->rosterItem("bob"))
                    rowsSeen += item->rowCount() + 1;
            });
        if (connecting)
            m_model->clientConnected();
        else
            m_model->clientDisconnected();
        disconnect(connection);
        QCOMPARE(rowsSeen, 0);
        QVERIFY(!m_model->isContainsRoster("bob"));
        QCOMPARE(contacts("Friends"), QStringList{});
    }

    // The drag data is the user name; strangers and contact staff neither
    // leave nor take contacts, groups are never dragged, contacts never take
    // drops, and nothing is edited in place.
    void dragAndDrop_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("drag");
        QTest::addColumn<bool>("drop");

        QTest::newRow("friend") << "Friends"
                                << "bob" << true << false;
        QTest::newRow("in a friend group") << "Work"
                                           << "carol" << true << false;
        QTest::newRow("stranger") << "Strangers"
                                  << "dave" << false << false;
        QTest::newRow("contact staff") << "Contact staffs"
                                       << "erin" << false << false;
        QTest::newRow("friends group") << "Friends"
                                       << "" << false << true;
        QTest::newRow("friend group") << "Work"
                                      << "" << false << true;
        QTest::newRow("strangers group") << "Strangers"
                                         << "" << false << false;
        QTest::newRow("contact-staff group") << "Contact staffs"
                                             << "" << false << false;
    }
    void dragAndDrop()
    {
        QFETCH(QString, group);
        QFETCH(QString, user);
        QFETCH(bool, drag);
        QFETCH(bool, drop);

        push("bob", QXmppRosterIq::Item::Both);
        push("carol", QXmppRosterIq::Item::Both, QString(), {"Work"});
        push("dave", QXmppRosterIq::Item::From);
        push("erin", QXmppRosterIq::Item::Both, QString(), {"Contact staffs"});

        const QStandardItem *item =
            user.isEmpty() ? m_model->groupItem(group) : m_model->rosterItem(user);
        QVERIFY(item);
        const Qt::ItemFlags flags = m_model->flags(item->index());
        QCOMPARE(bool(flags & Qt::ItemIsDragEnabled), drag);
        QCOMPARE(bool(flags & Qt::ItemIsDropEnabled), drop);
        QVERIFY(!(flags & Qt::ItemIsEditable));
        QVERIFY(flags & Qt::ItemIsEnabled);
    }
    void dragData()
    {
        push("bob", QXmppRosterIq::Item::Both);
        push("\xe5\xbc\xa0\xe4\xb8\x89", QXmppRosterIq::Item::Both);
        QCOMPARE(m_model->mimeTypes(), QStringList{"application/username"});
        QCOMPARE(m_model->supportedDropActions(), Qt::MoveAction);
        QCOMPARE(m_model->flags(QModelIndex()), m_model->QStandardItemModel::flags(QModelIndex()));

        const QModelIndex bob = m_model->rosterItem("bob")->index();
        const QModelIndex zhang =
            m_model->rosterItem(QString::fromUtf8("\xe5\xbc\xa0\xe4\xb8\x89"))->index();
        std::unique_ptr<QMimeData> data(m_model->mimeData({zhang, bob, QModelIndex()}));
        QCOMPARE(data->data("application/username"), QByteArray("bob"));
        data.reset(m_model->mimeData({bob, zhang}));
        QCOMPARE(data->data("application/username"), QByteArray("\xe5\xbc\xa0\xe4\xb8\x89"));
        data.reset(m_model->mimeData({QModelIndex()}));
        QVERIFY(data->hasFormat("application/username"));
        QCOMPARE(data->data("application/username"), QByteArray());
    }

    // The whole roster, placed a part per pass of the event loop, ends in the
    // order that inserting its entries one by one gives: names that repeat,
    // differ only in case, no name, several groups, strangers; a roster small
    // enough for one part and one that takes many.
    void wholeRosterMatchesPushes_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("extraGroups");
        // The model tester walks the whole list at every change: the list of
        // thousands is checked once all its pushes are in.
        QTest::addColumn<bool>("testEachPush");
        QTest::newRow("one part") << 300 << 0 << true;
        QTest::newRow("many parts") << 3000 << 30 << false;
    }

    void wholeRosterMatchesPushes()
    {
        QFETCH(int, entries);
        QFETCH(int, extraGroups);
        QFETCH(bool, testEachPush);
        if (!testEachPush) {
            delete m_tester;
            m_tester = nullptr;
        }
        QRandomGenerator random(17);
        const QStringList names{"", "Ann", "ann", "Bob", "Zed", "Member x", "\xe6\x9d\x8e"};
        QStringList groups{"", "Work", "Zoo", "Apple"};
        for (int i = 0; i < extraGroups; ++i)
            groups.append(QStringLiteral("G%1").arg(i));
        // Pushed in the roster's own order, in which the whole roster is read.
        QMap<QString, int> users;
        for (int i = 0; i < entries; ++i)
            users.insert(QStringLiteral("u%1@corp.test").arg(i), int(random.bounded(100000)));
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            const int draw = it.value();
            const auto type = draw % 10 == 0 ? QXmppRosterIq::Item::From
                : draw % 10 == 1             ? QXmppRosterIq::Item::None
                                             : QXmppRosterIq::Item::Both;
            const QString group = groups.at(draw / 100 % groups.size());
            push(it.key().section('@', 0, 0), type, names.at(draw / 10 % names.size()),
                group.isEmpty() ? QStringList{} : QStringList{group});
        }
        if (!m_tester) {
            m_tester = new QAbstractItemModelTester(
                m_model, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        }

        RosterModel whole(m_core->client(), m_core);
        QAbstractItemModelTester tester(
            &whole, QAbstractItemModelTester::FailureReportingMode::QtTest);
        whole.clientConnected();
        QVERIFY(QMetaObject::invokeMethod(&whole, "rosterReceived"));
        QCOMPARE(whole.rosterList(), m_model->rosterList());
        QTRY_VERIFY(!whole.isLoading());

        QCOMPARE(topTexts(&whole), topTexts(m_model));
        for (const QString &group : topTexts(m_model)) {
            QCOMPARE(childTexts(&whole, group), contacts(group));
            QCOMPARE(whole.groupRosters(group).size(), contacts(group).size());
        }
        QVERIFY(!childTexts(&whole, "Strangers").isEmpty());
        QCOMPARE(whole.rosterList(), m_model->rosterList());
    }

    // A company-sized roster does not hold the event loop: the list takes it
    // in parts, its contacts count as in the list before they have rows, and
    // a presence for one still waiting places it among the available ones.
    void largeRosterInParts()
    {
        const int entries = 30000;
        {
            // Into the roster manager alone: the session's list would place
            // each entry by itself.
            const QSignalBlocker quiet(&roster());
            for (int i = 0; i < entries; ++i) {
                QXmppRosterIq::Item item;
                item.setBareJid(QStringLiteral("u%1@corp.test").arg(i));
                item.setSubscriptionType(QXmppRosterIq::Item::Both);
                // Named so that the first contact read is the last placed.
                item.setName(QStringLiteral("n%1").arg(entries - i, 6, 10, QLatin1Char('0')));
                roster().insertRosterEntry(item);
            }
        }
        RosterModel whole(m_core->client(), m_core);
        whole.clientConnected();
        QVERIFY(QMetaObject::invokeMethod(&whole, "rosterReceived"));
        QVERIFY(whole.isLoading());
        QVERIFY(whole.rosterItem("u0") == nullptr);
        QVERIFY(whole.isContainsRoster("u0"));
        QCOMPARE(whole.rosterNotename("u0"), QStringLiteral("n030000"));
        QCOMPARE(whole.rosterList().size(), entries);
        QVERIFY(QMetaObject::invokeMethod(&whole, "rosterPresenceChanged", Q_ARG(QString, "u0"),
            Q_ARG(PresenceManager::Presence, presenceOf(xmpp::QXmppPresence::Available)),
            Q_ARG(QString, "pc")));

        QTRY_VERIFY(!whole.isLoading());
        const QStringList friends = childTexts(&whole, Core::friendsGroupName());
        QCOMPARE(friends.size(), entries);
        QCOMPARE(friends.first(), QStringLiteral("u0"));
        QCOMPARE(friends.at(1), QStringLiteral("u%1").arg(entries - 1));
        QCOMPARE(friends.last(), QStringLiteral("u1"));
        QCOMPARE(whole.groupRosters(Core::friendsGroupName()).size(), entries);
    }

    // Whatever changes the list while a roster is still being placed finds
    // it whole: a push places the rest first; a disconnection drops it.
    void changesDuringRosterLoad_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("push") << false;
        QTest::newRow("disconnection") << true;
    }

    void changesDuringRosterLoad()
    {
        QFETCH(bool, disconnect);
        const int entries = 10000;
        {
            const QSignalBlocker quiet(&roster());
            for (int i = 0; i < entries; ++i) {
                QXmppRosterIq::Item item;
                item.setBareJid(QStringLiteral("u%1@corp.test").arg(i));
                item.setSubscriptionType(QXmppRosterIq::Item::Both);
                item.setName(QStringLiteral("n%1").arg(i, 6, 10, QLatin1Char('0')));
                roster().insertRosterEntry(item);
            }
        }
        // Placed a part at a time from here on.
        m_model->clientConnected();
        QVERIFY(QMetaObject::invokeMethod(m_model, "rosterReceived"));
        if (!m_model->isLoading())
            QSKIP("the whole roster was placed in one part on this machine");
        if (disconnect) {
            m_model->clientDisconnected();
            QVERIFY(!m_model->isLoading());
            QCoreApplication::processEvents();
            QCOMPARE(m_model->rowCount(), 0);
            QVERIFY(!m_model->isContainsRoster("u0"));
            return;
        }
        push("new", QXmppRosterIq::Item::Both, "n005000x");
        QVERIFY(!m_model->isLoading());
        const QStringList friends = contacts(Core::friendsGroupName());
        QCOMPARE(friends.size(), entries + 1);
        QCOMPARE(friends.at(5001), QStringLiteral("new"));
        QCOMPARE(friends.last(), QStringLiteral("u%1").arg(entries - 1));
    }
};

QTEST_MAIN(tst_RosterModel)
#include "tst_rostermodel.moc"
