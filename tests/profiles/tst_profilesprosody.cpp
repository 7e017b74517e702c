#include "directory/avatarmanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "prosodyinfo.h"
#include "prosodysession.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

// The profile managers against a real server: another account on it can
// send replies to the user's full JID, as results or as pushes, and none of
// them may be taken. Prosody writes the forger's full JID as the sender,
// also when it forges its own profile.
class tst_ProfilesProsody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    xmpp::QXmppClient *m_bob = nullptr;
    XmppClient *alice() const { return Core::instance()->client(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QXmppIq>();
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        Core::setXmppDomain(m_prosody.domain);
        // Resources of their own: other tests share these accounts.
        auto config = m_prosody.configuration<xmpp::QXmppConfiguration>(0, "profiles");
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        config.setAutoReconnectionEnabled(false);
        alice()->connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        QTRY_VERIFY(alice()->isConnected());

        m_bob = new xmpp::QXmppClient(this);
        connectProsodyClient(m_bob, m_prosody, 1, QStringLiteral("profile-forger"));
        QTRY_VERIFY(m_bob->isConnected());
    }

    void forged_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload");

        const QString bob = m_prosody.accounts.at(1).user;
        const QString picture = QString::fromLatin1(QByteArray(64, 'x').toBase64());
        const QString avatar = "<vcard xmlns='vcard-avatar'><avatar id='%1'><binval>" + picture
            + "</binval></avatar></vcard>";
        const QString card =
            "<vcard xmlns='vcard-temp'><temp id='%1'><name>Forged</name></temp></vcard>";
        const QString worker = "<vcard xmlns='vcard-worker'><worker workerid='w-own' id='%1'>"
                               "<admin>true</admin><ceo>true</ceo></worker></vcard>";
        const QString staff = "<query xmlns='jabber:iq:contact-staff'><contacts><contact "
                              "id='%1' jid='%1@x' nickname='Forged'/></contacts></query>";
        for (const QString &type : {QStringLiteral("result"), QStringLiteral("set")}) {
            QTest::newRow(qPrintable("avatar of another user, " + type))
                << type << avatar.arg("carol");
            QTest::newRow(qPrintable("the forger's own avatar, " + type))
                << type << avatar.arg(bob);
            QTest::newRow(qPrintable("vCard, " + type)) << type << card.arg(bob);
            QTest::newRow(qPrintable("staff record, " + type)) << type << worker.arg(bob);
            QTest::newRow(qPrintable("contact staff, " + type)) << type << staff.arg(bob);
        }
    }

    void forged()
    {
        QFETCH(QString, type);
        QFETCH(QString, payload);

        const QString bob = m_prosody.accounts.at(1).user;
        alice()->workerManager()->setMyWorkerId({"w-own"});
        QSignalSpy avatars(alice()->avatarManager(), &AvatarManager::avatarReceived);
        QSignalSpy cards(alice()->vcardManager(), &VCardManager::vCardReceived);
        QSignalSpy workers(alice()->workerManager(), &WorkerManager::workerVCardReceived);
        QSignalSpy staff(
            alice()->contactStaffManager(), &ContactStaffManager::contactStaffReceived);
        QSignalSpy answers(m_bob, &xmpp::QXmppClient::iqReceived);

        const QString id = QStringLiteral("forged-%1")
                               .arg(QString::fromLatin1(QTest::currentDataTag()))
                               .replace(QRegularExpression("[^a-z0-9-]"), "-");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <"));
        m_bob->stream()->sendData(QStringLiteral("<iq type='%1' id='%2' to='%3'>%4</iq>")
                                      .arg(type, id, alice()->configuration().jid(), payload)
                                      .toUtf8());
        // Handled in order: once the probe is answered, the forgery was seen.
        const QString probe = id + "-probe";
        m_bob->stream()->sendData(
            QStringLiteral("<iq type='get' id='%1' to='%2'><query xmlns='urn:x:unknown'/></iq>")
                .arg(probe, alice()->configuration().jid())
                .toUtf8());
        auto answered = [&answers](const QString &wanted) {
            for (const auto &args : qAsConst(answers)) {
                if (args.first().value<QXmppIq>().id() == wanted)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(answered(probe));
        // A forged push is refused like any unknown request.
        QCOMPARE(answered(id), type == "set");

        QCOMPARE(avatars.count(), 0);
        QCOMPARE(cards.count(), 0);
        QCOMPARE(workers.count(), 0);
        QCOMPARE(staff.count(), 0);
        QVERIFY(!alice()->avatarManager()->containsAvatar("carol"));
        QVERIFY(!alice()->avatarManager()->containsAvatar(bob));
        QVERIFY(!alice()->vcardManager()->containsVCard(bob));
        QVERIFY(!alice()->workerManager()->isAdmin("w-own"));
        QVERIFY(alice()->workerManager()->worker("w-own").workerId().isEmpty());
        QVERIFY(alice()->contactStaffManager()->contacts().isEmpty());
    }

    // Prosody answers a request for another user's avatar or card itself,
    // with an error from that user's bare JID and without the payload: the
    // request ends, nothing is cached.
    void serverErrors()
    {
        const QString carol = m_prosody.accounts.at(2).user;
        AvatarManager *avatars = alice()->avatarManager();
        VCardManager *cards = alice()->vcardManager();
        avatars->requestAvatar(carol);
        cards->requestVCard(carol);
        QVERIFY(avatars->isPending(carol));
        QVERIFY(cards->isPending(carol));
        QTRY_VERIFY(!avatars->isPending(carol));
        QTRY_VERIFY(!cards->isPending(carol));
        QVERIFY(!avatars->containsAvatar(carol));
        QVERIFY(!cards->containsVCard(carol));

        // Refused until the next connection, however often carol is looked up
        // (once the caches are read, a lookup that misses asks at once).
        QTRY_VERIFY(avatars->isLoaded() && cards->isLoaded());
        for (int i = 0; i < 5; ++i) {
            QVERIFY(avatars->avatar(carol).isNull());
            QCOMPARE(cards->vCard(carol).name, QString());
            QVERIFY(!avatars->isPending(carol));
            QVERIFY(!cards->isPending(carol));
        }
    }
};

QTEST_MAIN(tst_ProfilesProsody)
#include "tst_profilesprosody.moc"
