#include "../support/warningcounter.h"
#include "messaging/historymessagemanager.h"
#include "prosodyinfo.h"
#include "prosodysession.h"
#include "session/account.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/personalsettingsmanager.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

// The session's managers against a real server: another account on it can
// address IQs to the user's full JID, and none of them may be taken. The
// session's user is the third account ("alice" in the comments), bob the
// forger.
class tst_SessionProsody : public QObject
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
        // carol: the other tests sign alice in with the same resource.
        m_core = newProsodySession(m_prosody, QStringLiteral("Velto"), this);
        QVERIFY(m_prosody.accounts.size() >= 3);
        alice()->signin(prosodyAccount(m_prosody, 2));
        QTRY_VERIFY(alice()->isConnected());

        m_bob = new xmpp::QXmppClient(this);
        connectProsodyClient(m_bob, m_prosody, 1, QStringLiteral("forger"));
        QTRY_VERIFY(m_bob->isConnected());
    }

    // Bob addresses alice's full JID with an IQ in each namespace of the
    // session's managers, in the forms they would take from the server:
    // alice's client answers each with an error, and nothing changes.
    void forgedSender_data()
    {
        QTest::addColumn<QString>("payload");

        QTest::newRow("oauth") << "<query xmlns='jabber:iq:oauth'><oauth><authtoken>stolen"
                                  "</authtoken><tokensecret>s</tokensecret></oauth></query>";
        QTest::newRow("personal settings")
            << "<query xmlns='jabber:iq:personal:settings'><settings><roster>1</roster>"
               "</settings></query>";
        QTest::newRow("history") << "<query xmlns='jabber:iq:history-message'><messages "
                                    "jid='carol@x'><message type='chat'><body>fake</body>"
                                    "</message></messages></query>";
        QTest::newRow("binding") << "<query xmlns='jabber:iq:register'/>";
    }
    void forgedSender()
    {
        QFETCH(QString, payload);

        const bool oauthBefore = alice()->oauthManager()->isOauthReceived();
        const bool settingsBefore =
            alice()->personalSettingsManager()->isPersonalSettingsReceived();
        QSignalSpy oauth(alice()->oauthManager(), &OauthManager::oauthReceived);
        QSignalSpy settings(
            alice()->personalSettingsManager(), &PersonalSettingsManager::personalSettingsReceived);
        QSignalSpy history(
            alice()->historyMessageManager(), &HistoryMessageManager::historyMessageReceived);
        QSignalSpy bound(alice(), &XmppClient::bindComplete);
        QSignalSpy answers(m_bob, &xmpp::QXmppClient::iqReceived);

        const QString id = QStringLiteral("forged-%1").arg(QTest::currentDataTag());
        // Without a binding request under way no binding code looks at it.
        // A raw IQ (a history page) is named by its <iq>, the others by their
        // <query>.
        if (!payload.contains("jabber:iq:register"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <(query|iq) "));
        m_bob->stream()->sendData(QStringLiteral("<iq type='set' id='%1' to='%2'>%3</iq>")
                                      .arg(id, alice()->configuration().jid(), payload)
                                      .toUtf8());
        // Other tests share the server and its accounts: look for this answer.
        auto answerTo = [&answers, &id] {
            for (const auto &args : qAsConst(answers)) {
                if (args.first().value<QXmppIq>().id() == id)
                    return args.first().value<QXmppIq>();
            }
            return QXmppIq();
        };
        QTRY_COMPARE(answerTo().id(), id);
        const QXmppIq answer = answerTo();
        QCOMPARE(answer.type(), QXmppIq::Error);
        QCOMPARE(answer.from(), alice()->configuration().jid());

        QCOMPARE(oauth.count(), 0);
        QCOMPARE(settings.count(), 0);
        QCOMPARE(history.count(), 0);
        QCOMPARE(bound.count(), 0);
        QCOMPARE(alice()->oauthManager()->isOauthReceived(), oauthBefore);
        QCOMPARE(alice()->personalSettingsManager()->isPersonalSettingsReceived(), settingsBefore);
        QVERIFY(alice()->historyMessageManager()->takeMessages("carol@x").isEmpty());
    }

    // Prosody knows none of the company namespaces and answers with errors
    // that leave the query out: sign-in still learns that OAuth answered,
    // and a binding request ends in failure.
    void payloadlessErrors()
    {
        OauthManager *oauth = alice()->oauthManager();
        QSignalSpy received(oauth, &OauthManager::oauthReceived);
        oauth->requestOauth();
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(oauth->isOauthReceived());
        QCOMPARE(received.first().first().value<Oauth>(), Oauth());

        QSignalSpy bound(alice(), &XmppClient::bindComplete);
        alice()->bind("w", "wp", "u", "up", false);
        QTRY_COMPARE(bound.count(), 1);
        QCOMPARE(bound.first().first().toBool(), false);
        QVERIFY(!bound.first().at(1).toString().isEmpty());
    }

    // Bob's real presence changes reach presence tracking: resource, show.
    void presenceTracking()
    {
        PresenceManager *presences = alice()->presenceManager();
        QSignalSpy changed(presences, &PresenceManager::presenceChanged);
        const QString bob = m_prosody.accounts.at(1).user;
        auto send = [this](xmpp::QXmppPresence::Type type, xmpp::QXmppPresence::Status::Type show) {
            xmpp::QXmppPresence presence(type, xmpp::QXmppPresence::Status(show, "busy here"));
            presence.setTo(alice()->configuration().jid());
            m_bob->sendPacket(presence);
        };
        // Other tests share the accounts, so only this resource is watched.
        auto forgerChanges = [&changed, &bob] {
            int count = 0;
            for (const auto &args : qAsConst(changed))
                count += args.at(0).toString() == bob && args.at(2).toString() == "forger";
            return count;
        };
        send(xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::DND);
        QTRY_COMPARE(forgerChanges(), 1);
        QCOMPARE(presences->presence(bob, "forger").statusType, xmpp::QXmppPresence::Status::DND);
        QVERIFY(presences->isResourceAvailable(bob, "forger"));

        send(xmpp::QXmppPresence::Available, xmpp::QXmppPresence::Status::Away);
        QTRY_COMPARE(forgerChanges(), 2);
        QCOMPARE(presences->presence(bob, "forger").statusType, xmpp::QXmppPresence::Status::Away);

        send(xmpp::QXmppPresence::Unavailable, xmpp::QXmppPresence::Status::Online);
        QTRY_COMPARE(forgerChanges(), 3);
        QCOMPARE(presences->presence(bob, "forger").type, xmpp::QXmppPresence::Unavailable);
        QVERIFY(!presences->isResourceAvailable(bob, "forger"));
    }

    // Bob's real account, from a client of his own: a message of the group
    // kind (bob speaking in a "group" of his own making) is no group's, and
    // a plain text (what a standard client sends, with no type) is of no
    // kind the session reads. Each is dropped, and bob named once for it
    // however often he sends.
    void messagesOfAnotherClient_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("group message")
            << "<message type='groupchat' to='%1'><body type='1'>as carol</body></message>";
        QTest::newRow("plain text") << "<message to='%1'><body>hello</body></message>";
    }
    void messagesOfAnotherClient()
    {
        QFETCH(QString, message);
        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        QSignalSpy changed(alice()->presenceManager(), &PresenceManager::presenceChanged);
        testing::WarningCounter warnings("told once per sender");
        for (int i = 0; i < 2; ++i)
            m_bob->stream()->sendData(message.arg(alice()->configuration().jid()).toUtf8());
        // Bob's stanzas come in order: once his presence is seen, both
        // messages were handled.
        xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available,
            xmpp::QXmppPresence::Status(
                xmpp::QXmppPresence::Status::Away, QTest::currentDataTag()));
        presence.setTo(alice()->configuration().jid());
        m_bob->sendPacket(presence);
        const QString bob = m_prosody.accounts.at(1).user;
        QTRY_VERIFY(
            std::any_of(changed.cbegin(), changed.cend(), [&bob](const QList<QVariant> &args) {
                return args.at(0).toString() == bob && args.at(2).toString() == "forger";
            }));
        QCOMPARE(warnings.count(), 1);
        QVERIFY2(warnings.texts().first().contains(bob + "@" + m_prosody.domain + "/forger"),
            qPrintable(warnings.texts().first()));
        QCOMPARE(chats.count(), 0);
    }

    // A real server's refusal of a wrong password (RFC 6120's not-authorized)
    // is a refused password: told once, no stream error, and neither the
    // session's loop nor the reconnection manager logs in with it again.
    // Last: the session leaves alice's connection for it.
    void wrongPasswordRefused()
    {
        Account account = prosodyAccount(m_prosody, 2);
        account.setPasswd(account.passwd() + QStringLiteral("-wrong"));
        QSignalSpy refused(alice(), &xmpp::QXmppClient::accountOrPwdError);
        QSignalSpy errors(alice(), &xmpp::QXmppClient::error);
        QSignalSpy started(m_core, &Core::signinStarted);
        m_core->signin(account);
        QTRY_COMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toString(), QStringLiteral("not-authorized"));
        QTRY_COMPARE(alice()->state(), xmpp::QXmppClient::DisconnectedState);
        QVERIFY(errors.isEmpty());
        QVERIFY(QMetaObject::invokeMethod(alice()->reconnectionManager(), "reconnect"));
        m_core->reconnect();
        QCOMPARE(started.count(), 1);
        QCOMPARE(refused.count(), 1);
    }
};

QTEST_MAIN(tst_SessionProsody)
#include "tst_sessionprosody.moc"
