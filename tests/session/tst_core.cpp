#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QApplication>
#include <QtTest>

// The session object as a frame: one per process, its members, and the
// helpers that the directory and contact managers call.
class tst_Core : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(QStringLiteral("corp.test"));
    }

    // However the first Core comes about, there is only ever one instance;
    // a second Core made by hand does not take its place, and once the first
    // is gone instance() makes the next process-wide one. The Cores are told
    // apart by name, not address: the allocator may well place the new one
    // where the deleted one was.
    void oneInstance()
    {
        auto *first = new Core;
        first->setObjectName(QStringLiteral("first"));
        QCOMPARE(Core::instance(), first);
        Core second;
        second.setObjectName(QStringLiteral("second"));
        QCOMPARE(Core::instance(), first);
        delete first;
        Core *made = Core::instance();
        QVERIFY(made);
        QCOMPARE(made->objectName(), QString());
        QCOMPARE(Core::instance(), made);
        QVERIFY(!made->parent());
        delete made;
    }

    // What the Core constructor builds and how the client is configured.
    void members()
    {
        Core core;
        QVERIFY(core.client() && core.client()->parent() == &core);
        QCOMPARE(core.client()->core(), &core);
        QVERIFY(core.settings() && core.chatImageSrv() && core.chatVoiceSrv()
            && core.transferManager());
        QVERIFY(!core.db());
        QVERIFY(!core.isSignined());
        QVERIFY(core.myUsername().isEmpty());

        const xmpp::QXmppConfiguration &config = core.client()->configuration();
        QCOMPARE(config.sASLAuthMechanism(), xmpp::QXmppConfiguration::SASLPlain);
        QCOMPARE(config.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(config.domain(), QStringLiteral("corp.test"));
        QCOMPARE(config.resource(), QStringLiteral("Velto"));
        QCOMPARE(config.port(), 5222);
        QVERIFY(config.autoReconnectionEnabled());
        QCOMPARE(config.keepAliveInterval(), 30);
        QCOMPARE(config.keepAliveTimeout(), 20);

        // The presence manager belongs to the client but takes no stanzas.
        PresenceManager *presences = core.client()->presenceManager();
        QVERIFY(presences && presences->parent() == core.client());
        const auto extensions = core.client()->extensions();
        for (auto *extension : extensions)
            QVERIFY(extension->parent() == core.client());
    }

    // Direct transfer sees elements right after the library's roster,
    // version, entity-time and discovery managers, and uses the deployment's
    // proxy settings.
    void transferManagerSlot()
    {
        Core::setSocks5ProxyHost(QStringLiteral("proxy.corp.test"));
        Core::setProxyPublicAddress(QStringLiteral("127.0.0.2"));
        Core core;
        xmpp::QXmppTransferManager *transfer = core.client()->transferManager();
        QVERIFY(transfer);
        QCOMPARE(core.client()->extensions().value(4), transfer);
        QCOMPARE(transfer->proxy(), QStringLiteral("proxy.corp.test"));
        QCOMPARE(transfer->proxyPublicAddress(), QStringLiteral("127.0.0.2"));
    }

    void accountHelpers()
    {
        Core core;
        Account account;
        account.setAccountName(QStringLiteral("alice"));
        account.setPasswd(QStringLiteral("abc"));
        account.setStatus(4);
        core.setAccount(account);
        QCOMPARE(core.accountName(), QStringLiteral("alice"));
        QCOMPARE(core.md5Passwd(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(core.logoIcon().pixmap(16).toImage(),
            QIcon(":/images/logo_busy.png").pixmap(16).toImage());
        core.account().setStatus(6);
        QCOMPARE(core.logoIcon().pixmap(16).toImage(),
            QIcon(":/images/logo_offline.png").pixmap(16).toImage());
        QCOMPARE(core.groupMessageLocalStamp(QStringLiteral("1@group.corp.test")), qint64(0));
        core.setGroupMessageLocalStamp(QStringLiteral("1@group.corp.test"), 99);
        QCOMPARE(core.groupMessageLocalStamp(QStringLiteral("1@group.corp.test")), qint64(0));
    }

    // The contact helpers, for a contact with and without a note name and
    // for a stranger: contacts are those of the contact list; a contact
    // without a note name or card is "Member <user>".
    void contactHelpers_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("contains");
        QTest::addColumn<QString>("dispName");
        QTest::addColumn<QString>("itemName");

        QTest::newRow("contact with a note name") << "bob" << true << "Bobby"
                                                  << "Bobby";
        QTest::newRow("contact without one") << "carol" << true << "Member carol"
                                             << "Member carol";
        QTest::newRow("stranger") << "mallory" << false << ""
                                  << "Member mallory";
        QTest::newRow("empty name") << "" << false << ""
                                    << "Member ";
    }
    void contactHelpers()
    {
        QFETCH(QString, user);
        QFETCH(bool, contains);
        QFETCH(QString, dispName);
        QFETCH(QString, itemName);

        Core core;
        QXmppRosterIq::Item bob;
        bob.setBareJid(QStringLiteral("bob@corp.test"));
        bob.setName(QStringLiteral("Bobby"));
        bob.setSubscriptionType(QXmppRosterIq::Item::Both);
        core.client()->rosterManager().insertRosterEntry(bob);
        QXmppRosterIq::Item carol;
        carol.setBareJid(QStringLiteral("carol@corp.test"));
        carol.setSubscriptionType(QXmppRosterIq::Item::To);
        core.client()->rosterManager().insertRosterEntry(carol);

        QCOMPARE(core.contiansUsername(user), contains);
        QCOMPARE(core.dispName(user), dispName);
        QCOMPARE(core.rosterItemDispName(user), itemName);
    }

    // Without a domain a user name has no JID: never "bob@".
    void bareJidWithoutDomain()
    {
        Core::setXmppDomain(QString());
        QTest::ignoreMessage(
            QtWarningMsg, "Core::userNameToBareJid: no XMPP domain is set; \"bob\" has no server");
        QCOMPARE(Core::userNameToBareJid(QStringLiteral("bob")), QString());
        QCOMPARE(
            Core::userNameToBareJid(QStringLiteral("bob@x.test")), QStringLiteral("bob@x.test"));
        Core::setXmppDomain(QStringLiteral("corp.test"));
    }
};

QTEST_MAIN(tst_Core)
#include "tst_core.moc"
