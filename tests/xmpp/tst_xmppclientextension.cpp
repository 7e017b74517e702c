/*
 * Tests the rule that decides whether an incoming stanza comes from the user's own server. A data
 * table checks the static isOwnServerJid against the bare domain, the user's bare JID, the
 * configured service hosts and names that come close to these. A second test drives the same rule
 * through an extension added to a client. That member form reads session-wide service hosts set
 * through Core and the client's configured domain and user, so all of these are set before
 * handleStanza is called.
 */
#include "session/core.h"
#include "stanzautil.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppconfiguration.h"

#include <QtTest>

namespace {

// Takes every IQ that passes the sender rule, as a company manager would.
class Claimer : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    // Returns the sender rule's verdict unchanged, so the tests read the rule's answer straight
    // from handleStanza.
    bool handleStanza(const QDomElement &stanza) override { return isFromOwnServer(stanza); }
};

} // namespace

class tst_XmppClientExtension : public QObject
{
    Q_OBJECT

private slots:
    // Who may send the company's IQs: the own server in each of its forms,
    // and nobody else, however close the name.
    void senderRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("own");

        // Every row shares this domain and user unless it blanks one, so each row varies only the
        // from value or the missing configuration.
        const QString d = QStringLiteral("im.velto.test");
        const QString u = QStringLiteral("alice");
        // An absent from counts as the own server even with no domain set, while a present from
        // with no domain configured is refused.
        QTest::newRow("no from") << QString() << d << u << true;
        QTest::newRow("no from, no domain") << QString() << QString() << u << true;
        QTest::newRow("domain") << d << d << u << true;
        QTest::newRow("domain, other case") << QStringLiteral("IM.Velto.TEST") << d << u << true;
        QTest::newRow("own bare JID") << QStringLiteral("alice@im.velto.test") << d << u << true;
        QTest::newRow("own bare JID, local part in capitals")
            << QStringLiteral("ALICE@im.velto.test") << d << u << true;
        QTest::newRow("own bare JID, domain in capitals")
            << QStringLiteral("alice@IM.VELTO.TEST") << d << u << true;
        // Service hosts match case-insensitively but only as a whole domain; a JID with a local
        // part at a service, as in the group member row, is refused.
        QTest::newRow("group service") << QStringLiteral("group.im.velto.test") << d << u << true;
        QTest::newRow("room service, other case")
            << QStringLiteral("Room.im.velto.test") << d << u << true;
        QTest::newRow("another user") << QStringLiteral("bob@im.velto.test") << d << u << false;
        QTest::newRow("another user's full JID")
            << QStringLiteral("bob@im.velto.test/Velto") << d << u << false;
        // Only the bare own JID passes; any resource, even on the own user, makes it another
        // sender.
        QTest::newRow("own full JID (another resource)")
            << QStringLiteral("alice@im.velto.test/other") << d << u << false;
        QTest::newRow("domain with a resource")
            << QStringLiteral("im.velto.test/admin") << d << u << false;
        QTest::newRow("another domain") << QStringLiteral("velto.test") << d << u << false;
        // The domain must match as a whole, so a name that merely ends with it is refused.
        QTest::newRow("a domain that ends like it")
            << QStringLiteral("evilim.velto.test") << d << u << false;
        QTest::newRow("own user name at another domain")
            << QStringLiteral("alice@evil.test") << d << u << false;
        QTest::newRow("a member of the group service")
            << QStringLiteral("123@group.im.velto.test") << d << u << false;
        QTest::newRow("no domain configured") << d << QString() << u << false;
        // With the user empty, '@domain' has an empty local part at the own domain, and the rule
        // refuses it.
        QTest::newRow("no user: '@domain' is not the server")
            << QStringLiteral("@im.velto.test") << d << QString() << false;
    }
    void senderRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, domain);
        QFETCH(QString, user);
        QFETCH(bool, own);
        // The host list also holds an empty entry; no row with a non-empty from is accepted
        // through it.
        const QStringList hosts = {
            QStringLiteral("group.im.velto.test"), QStringLiteral("room.im.velto.test"), QString()};
        QCOMPARE(xmpp::QXmppClientExtension::isOwnServerJid(from, domain, user, hosts), own);
    }

    // The member form reads the client's domain and user and the service
    // hosts of the session, and says once why it refused.
    void memberFormUsesTheClientsNames()
    {
        // The member form reads these session-wide hosts; they are the same ones senderRule
        // passes, so both tests judge the same names.
        Core::setGroupServiceHost(QStringLiteral("group.im.velto.test"));
        Core::setRoomServiceHost(QStringLiteral("room.im.velto.test"));
        xmpp::QXmppClient client;
        client.configuration().setDomain(QStringLiteral("im.velto.test"));
        client.configuration().setUser(QStringLiteral("alice"));
        // The member form takes its domain and user from the client the extension belongs to, so
        // it is added before handleStanza is called.
        auto *claimer = new Claimer;
        client.addExtension(claimer);

        const auto iq = [](const char *from) {
            return elementOf(QByteArray("<iq type='set' id='1' from='") + from
                + "'><query xmlns='jabber:iq:oauth'/></iq>");
        };
        QVERIFY(claimer->handleStanza(iq("im.velto.test")));
        // The local part differs in case from the configured user and is still accepted, like the
        // capital-letter rows of the table.
        QVERIFY(claimer->handleStanza(iq("Alice@im.velto.test")));
        QVERIFY(claimer->handleStanza(iq("room.im.velto.test")));
        // The refusal logs one warning naming the class, the element's tag and namespace, and the
        // sender; ignoreMessage fails the test if that exact text never appears.
        QTest::ignoreMessage(QtWarningMsg,
            "Claimer::handleStanza: ignored a <query xmlns=\"jabber:iq:oauth\"> from "
            "bob@im.velto.test/Velto, which is not the user's own server");
        QVERIFY(!claimer->handleStanza(iq("bob@im.velto.test/Velto")));
    }
};

QTEST_MAIN(tst_XmppClientExtension)
#include "tst_xmppclientextension.moc"
