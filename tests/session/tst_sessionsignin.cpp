#include "directory/entmanager.h"
#include "fakeserverprocess.h"
#include "messaging/db.h"
#include "session/account.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/fileutils.h"
#include "session/xmppclient.h"
#include "signinhelpers.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslSocket>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const char domain[] = "corp.test";
// The client's seconds run this fast here: the session's loop (10 of them)
// and the reconnection manager's first delays (10 of them) both take 200 ms.
const int millisecondsPerSecond = 20;

enum Status { Offline = 0, Online = 1, Away = 2 };

// The threads that warned about writing a file, while a test listens.
QMutex s_writeWarningMutex;
QList<QThread *> s_writeWarningThreads;
QtMessageHandler s_previousHandler = nullptr;
void recordWriteWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("FileUtils::writeAtomically"))) {
        QMutexLocker locker(&s_writeWarningMutex);
        s_writeWarningThreads.append(QThread::currentThread());
    }
    s_previousHandler(type, context, text);
}
QList<QThread *> writeWarningThreads()
{
    QMutexLocker locker(&s_writeWarningMutex);
    return s_writeWarningThreads;
}

} // namespace

// The doors of a session: signing in on a socket that is still up, being
// made or closing; the session's own loop and the reconnection manager after
// a quiet end of the connection; the status the loop signs in with; and a
// sign-in that the server makes impossible.
class tst_SessionSignin : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    Core *m_core = nullptr;
    QTimer *m_loop = nullptr;

    XmppClient *client() const { return m_core->client(); }
    QSslSocket *socket() const { return client()->stream()->socket(); }

    // Answers the client's last request of the namespace with the given IQ
    // (its id and addressee filled in).
    void reply(const QString &ns, const QString &iq)
    {
        const QStringList sent = m_server->receivedContaining(ns);
        QVERIFY2(!sent.isEmpty(), qPrintable(ns));
        const QDomElement request = parseXml(sent.last());
        m_server->push(client()->configuration().jid(),
            iq.arg(request.attribute("id"), client()->configuration().jid()));
    }
    void answer(const QString &ns, const QString &query)
    {
        reply(ns,
            QStringLiteral("<iq type='result' id='%1' to='%2'>") + query + QStringLiteral("</iq>"));
    }
    // An error that leaves the request's payload out, as RFC 6120 allows.
    void refuse(const QString &ns)
    {
        reply(ns,
            "<iq type='error' id='%1' to='%2'><error type='cancel'><service-unavailable "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    }

    Account account(int status = Online, const QString &name = QStringLiteral("alice")) const
    {
        Account account;
        account.setAccountName(name);
        account.setPasswd(QStringLiteral("pw"));
        account.setStatus(status);
        return account;
    }

    // The requests the gate waits for, once the session has sent them all.
    void answerGate()
    {
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:oauth").isEmpty());
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:roster").isEmpty());
        answer("jabber:iq:roster", "<query xmlns='jabber:iq:roster'/>");
        answer("xmlns=\"jabber:iq:ent\"", "<query xmlns='jabber:iq:ent'><ents/></query>");
        answer("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>");
        answer("jabber:iq:oauth",
            "<query xmlns='jabber:iq:oauth'><oauth><authtoken>t"
            "</authtoken><tokensecret>s</tokensecret></oauth></query>");
    }

    // Waits for the connection that a sign-in just started, and lets it
    // complete.
    void completeSignin()
    {
        QSignalSpy signedIn(m_core, &Core::signined);
        QTRY_VERIFY(client()->isConnected());
        answerGate();
        QTRY_COMPARE(signedIn.count(), 1);
    }

    void signinFully(int status = Online)
    {
        m_server->clearReceived();
        m_core->signin(account(status));
        completeSignin();
    }

    // Runs the action on the pass of the event loop after the socket next
    // connects: the login has only just begun then, and it takes several
    // round trips with the server.
    void atLoginStart(const std::function<void()> &action)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(socket(), &QAbstractSocket::connected, this, [connection, action] {
            QObject::disconnect(*connection);
            QTimer::singleShot(0, action);
        });
    }

    // No connection, no loop and no back-off left from the test before.
    void endSession()
    {
        m_core->stopReconnect();
        m_core->cancelReconnect();
        if (socket()->state() != QAbstractSocket::UnconnectedState) {
            m_core->signout();
            QTRY_COMPARE(socket()->state(), QAbstractSocket::UnconnectedState);
        }
        m_core->stopReconnect();
        m_core->cancelReconnect();
        m_server->clearReceived();
    }

    // The first presence of the session's newest stream.
    QDomElement initialPresence() const
    {
        const QList<FakeServerProcess::Received> received = m_server->received();
        QDomElement presence;
        for (const FakeServerProcess::Received &element : received) {
            const QDomElement parsed = parseXml(element.xml);
            if (parsed.tagName() == QLatin1String("bind") || element.xml.contains("xmpp-bind"))
                presence = QDomElement();
            else if (parsed.tagName() == QLatin1String("presence") && presence.isNull())
                presence = parsed;
        }
        return presence;
    }

    // How a sign-in ends, watched from before it starts.
    struct SigninEnd
    {
        explicit SigninEnd(tst_SessionSignin *test)
            : failures(test->m_core, &Core::signinFailed)
            , signedIn(test->m_core, &Core::signined)
            , gone(test->client(), &xmpp::QXmppClient::disconnected)
            , backOff(test->client()->reconnectionManager(),
                  &xmpp::QXmppReconnectionManager::reconnectingIn)
        {}
        QSignalSpy failures;
        QSignalSpy signedIn;
        QSignalSpy gone;
        QSignalSpy backOff;
    };

    // Signs in until the session has asked for what its gate waits for.
    void signinToGate()
    {
        m_core->signin(account());
        QTRY_VERIFY(client()->isConnected());
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:oauth").isEmpty());
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:roster").isEmpty());
    }

    // The sign-in failed once, naming the request, and ended the connection;
    // neither the session's loop nor the reconnection manager signs in again.
    void checkSigninFailed(SigninEnd &end, QSignalSpy &started, const QString &failed)
    {
        QTRY_COMPARE(end.failures.count(), 1);
        QCOMPARE(end.failures.first().first().toString(), failed);
        QTRY_COMPARE(end.gone.count(), 1);
        QVERIFY(end.signedIn.isEmpty());
        QVERIFY(!m_core->isSignined());
        QVERIFY(!m_loop->isActive());
        // Three turns of the loop and of the manager's first delay.
        QVERIFY(!QTest::qWaitFor([&] { return !started.isEmpty(); }, 600));
        QVERIFY(end.backOff.isEmpty());
        QCOMPARE(end.failures.count(), 1);
    }

    // The session, as the program makes it at its start.
    void makeCore()
    {
        m_core = new Core(this);
        m_loop = sessionLoop(m_core);
        QVERIFY(m_loop);
        client()->configuration().setPort(m_server->port());
        client()->configuration().setCaCertificates(m_server->caCertificates());
        client()->configuration().setKeepAliveInterval(0);
        client()->configuration().setMillisecondsPerSecond(millisecondsPerSecond);
    }

    // Rows of the user's store with this peer.
    static int storedWith(const QString &user, const QString &peer)
    {
        std::unique_ptr<DB> db(DB::create(user));
        return db ? db->msgCount(peer) : -1;
    }

private slots:
    void initTestCase()
    {
        m_server = new FakeServerProcess(this);
        QVERIFY(m_server->start(QJsonObject{{"domain", domain},
            {"accounts",
                QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}},
                    QJsonObject{{"user", "bob"}, {"password", "pw"}},
                    QJsonObject{{"user", "erin"}, {"password", "pw"}},
                    QJsonObject{{"user", "frank"}, {"password", "pw"}},
                    QJsonObject{{"user", "gina"}, {"password", "pw"}},
                    QJsonObject{{"user", "hank"}, {"password", "pw"}}}},
            {"replies", swallowedSigninRequests()}}));
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(m_server->domain());
        makeCore();
    }

    void init() { endSession(); }

    // A sign-in that finds the socket still up (signed in), being made (the
    // login under way) or closing (a sign-out in the same pass of the event
    // loop) ends that connection at once and signs in on a fresh one: no
    // socket error, no back-off, one new stream that completes.
    // The settings of the signed-in session are on the disk for the new
    // sign-in to read.
    void signinOnLiveSocket_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("signed in") << "signed in";
        QTest::newRow("logging in") << "logging in";
        QTest::newRow("right after signout()") << "signout";
    }
    void signinOnLiveSocket()
    {
        QFETCH(QString, when);
        const QString company = QStringLiteral("company of ") + when;
        if (when != QLatin1String("logging in")) {
            signinFully();
            m_core->settings()->setLastCompanyId(company);
        }
        QSignalSpy started(m_core, &Core::signinStarted);
        QSignalSpy errors(m_core, &Core::clientError);
        QSignalSpy backOff(
            client()->reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        QSignalSpy signedIn(m_core, &Core::signined);
        m_server->clearReceived();
        if (when == QLatin1String("logging in")) {
            bool loggingIn = false;
            atLoginStart([&] {
                loggingIn = !client()->isConnected();
                m_core->signin(account());
            });
            m_core->signin(account());
            QTRY_VERIFY(loggingIn);
        } else {
            if (when == QLatin1String("signout"))
                m_core->signout();
            m_core->signin(account());
        }
        const int signins = started.count();

        QTRY_VERIFY(client()->isConnected());
        answerGate();
        QTRY_COMPARE(signedIn.count(), 1);
        QVERIFY2(errors.isEmpty(), "a socket error");
        QVERIFY(backOff.isEmpty());
        QCOMPARE(started.count(), signins);
        // The old connection's end was reported once, at the new sign-in.
        QCOMPARE(gone.count(), 1);
        QVERIFY(!m_loop->isActive());
        // The new stream carries requests: the connection is alive.
        QCOMPARE(m_server->receivedContaining("jabber:iq:roster").size(), 1);
        if (when != QLatin1String("logging in")) {
            ClientSettings disk;
            disk.load(QStringLiteral("alice"));
            QCOMPARE(disk.lastCompanyId(), company);
        }
    }

    // The settings file is replaced at a sign-out on a thread of its own:
    // the main thread does not wait for the disk. (A folder where the file
    // belongs makes the write fail, and the warning tells the thread.)
    void signoutSettingsWrittenOffMainThread()
    {
        signinFully();
        const QString path = Core::settingsDir(QStringLiteral("alice")) + "settings.xml";
        QVERIFY(QFile::remove(path) || !QFile::exists(path));
        QVERIFY(QDir().mkpath(path));
        {
            QMutexLocker locker(&s_writeWarningMutex);
            s_writeWarningThreads.clear();
        }
        s_previousHandler = qInstallMessageHandler(recordWriteWarnings);
        m_core->signout();
        const bool warned = QTest::qWaitFor(
            [] { return !writeWarningThreads().isEmpty(); }, veltotest::waitTimeout());
        qInstallMessageHandler(s_previousHandler);
        QDir(path).removeRecursively();
        QVERIFY(warned);
        QVERIFY(writeWarningThreads().first() != QThread::currentThread());
        QTRY_COMPARE(socket()->state(), QAbstractSocket::UnconnectedState);
    }

    // The loop's turn during a login under way (the manager's or the user's)
    // leaves it to finish, and looks again at its next turn.
    void loopTurnDuringLogin()
    {
        // The loop's next turn comes after the login however slow the
        // machine: a turn during it would count it as stalled.
        client()->configuration().setMillisecondsPerSecond(1000);
        const auto restore = qScopeGuard(
            [this] { client()->configuration().setMillisecondsPerSecond(millisecondsPerSecond); });
        QSignalSpy started(m_core, &Core::signinStarted);
        QSignalSpy errors(m_core, &Core::clientError);
        bool loggingIn = false;
        bool loopRestarted = false;
        atLoginStart([&] {
            loggingIn = !client()->isConnected();
            m_core->reconnect();
            loopRestarted = m_loop->isActive();
        });
        m_core->signin(account());
        QTRY_VERIFY(loggingIn);
        QCOMPARE(started.count(), 1);
        QVERIFY(loopRestarted);
        completeSignin();
        QVERIFY(errors.isEmpty());
        QCOMPARE(started.count(), 1);
        QVERIFY(!m_loop->isActive());
    }

    // A login still under way at the loop's later turns is left to the
    // limits of its phases: a server slower than two turns still gets the
    // user signed in. The loop's waits grow as the reconnection manager's,
    // each drawn within its step.
    void slowLoginLeftToItsLimits()
    {
        QSignalSpy started(m_core, &Core::signinStarted);
        QList<int> waits;
        atLoginStart([&] {
            for (int turn = 0; turn < 6; ++turn) {
                m_core->reconnect();
                waits << m_loop->interval();
            }
            // The test takes the loop's turns itself.
            m_core->stopReconnect();
        });
        m_core->signin(account());
        QTRY_COMPARE(waits.size(), 6);
        QCOMPARE(started.count(), 1);
        completeSignin();
        QCOMPARE(started.count(), 1);
        for (int turn = 0; turn < waits.size(); ++turn) {
            const int step = (turn < 5 ? 10 : 20) * millisecondsPerSecond;
            QVERIFY2(waits.at(turn) >= step && waits.at(turn) <= step * 3 / 2,
                qPrintable(QString::number(waits.at(turn))));
        }
    }

    // After a quiet end of the connection the session's loop signs in again;
    // the reconnection manager's turn meanwhile (its back-off started by a
    // failed try of the loop, say) signs in nothing, so the two never start
    // logins over each other.
    void loopAndManagerAfterQuietEnd()
    {
        signinFully();
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        QSignalSpy started(m_core, &Core::signinStarted);
        QSignalSpy errors(m_core, &Core::clientError);
        m_core->stopReconnect();
        m_server->clearReceived();
        // The loop's interval is long enough here to look at what happens
        // before its turn.
        client()->configuration().setMillisecondsPerSecond(1000);
        m_server->disconnectClients();
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(m_loop->isActive());

        QVERIFY(QMetaObject::invokeMethod(client()->reconnectionManager(), "reconnect"));
        QCOMPARE(started.count(), 0);

        // The loop's turn.
        m_loop->stop();
        m_core->reconnect();
        client()->configuration().setMillisecondsPerSecond(millisecondsPerSecond);
        QCOMPARE(started.count(), 1);
        // The manager's turn while that login is under way.
        QVERIFY(QMetaObject::invokeMethod(client()->reconnectionManager(), "reconnect"));
        QCOMPARE(started.count(), 1);
        completeSignin();
        QVERIFY(errors.isEmpty());
        QCOMPARE(started.count(), 1);
    }

    // A quiet end from the server after setOffline(): the loop signs in with
    // the status the user had chosen, kept while the account says Offline,
    // and neither the loop nor the reconnection manager signs in when the
    // user chose Offline.
    void statusAfterQuietEnd_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("chooseOffline");
        QTest::addColumn<QString>("show");
        QTest::newRow("away") << int(Away) << false << "away";
        QTest::newRow("online") << int(Online) << false << "";
        QTest::newRow("offline chosen meanwhile") << int(Away) << true << "";
    }
    void statusAfterQuietEnd()
    {
        QFETCH(int, chosen);
        QFETCH(bool, chooseOffline);
        QFETCH(QString, show);

        signinFully(chosen);
        m_core->setOffline();
        if (chooseOffline)
            m_core->setBakStatus(Offline);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        QSignalSpy started(m_core, &Core::signinStarted);
        m_server->clearReceived();
        m_server->disconnectClients();
        QTRY_COMPARE(gone.count(), 1);

        if (chooseOffline) {
            QVERIFY(!m_loop->isActive());
            // Three turns of the loop.
            QVERIFY(!QTest::qWaitFor([&] { return !started.isEmpty(); }, 600));
            // Nor the reconnection manager, whose turn follows an end that
            // a busy machine reports as a socket error.
            QVERIFY(QMetaObject::invokeMethod(client()->reconnectionManager(), "reconnect"));
            QCOMPARE(started.count(), 0);
            return;
        }
        // On a busy machine the loop may have turned, signed in and stopped
        // before the end is seen here; or the end came as a socket error,
        // and the reconnection manager's turn signs in, with the same status.
        QTRY_VERIFY(m_loop->isActive() || !started.isEmpty());
        // The loop's sign-in is left to complete: its next turns, every 200
        // ms, would replace a login slower than two of them (a busy
        // machine's). Stopped once the turn that signed in has returned.
        QObject scope;
        connect(
            m_core, &Core::signinStarted, &scope, [this] { m_core->stopReconnect(); },
            Qt::QueuedConnection);
        if (!started.isEmpty())
            m_core->stopReconnect();
        QTRY_COMPARE(started.count(), 1);
        completeSignin();
        QCOMPARE(started.count(), 1);
        const QDomElement presence = initialPresence();
        QVERIFY(!presence.isNull());
        QCOMPARE(presence.attribute("type"), QString());
        QCOMPARE(presence.firstChildElement("show").text(), show);
        QCOMPARE(m_core->account().status(), chosen);
    }

    // A request of the gate that the server refuses: the gate stays shut,
    // the session says which request failed and ends the connection, and
    // neither its loop nor the reconnection manager tries again. Refusals of
    // the company list, the room list and the token open the gate as answers.
    // A result without the payload asked for (none, or another) refuses the
    // request as an error does.
    void refusedRequest_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("failed");
        const QString error; // an error without the request's payload
        const QString emptyResult = "<iq type='result' id='%1' to='%2'/>";
        const QString otherPayload =
            "<iq type='result' id='%1' to='%2'><query xmlns='jabber:iq:private'/></iq>";
        QTest::newRow("roster") << "roster" << error << "jabber:iq:roster";
        QTest::newRow("roster, empty result") << "roster" << emptyResult << "jabber:iq:roster";
        QTest::newRow("roster, result with another payload")
            << "roster" << otherPayload << "jabber:iq:roster";
        QTest::newRow("chart structure") << "structure" << error << "jabber:iq:ent-struct";
        QTest::newRow("chart structure, query kept")
            << "structure"
            << "<iq type='error' id='%1' to='%2'><query xmlns='jabber:iq:ent-struct'/>"
               "<error type='cancel'><item-not-found "
               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
            << "jabber:iq:ent-struct";
        QTest::newRow("chart structure, empty result")
            << "structure" << emptyResult << "jabber:iq:ent-struct";
        QTest::newRow("chart structure, result with another payload")
            << "structure" << otherPayload << "jabber:iq:ent-struct";
        QTest::newRow("company list, rooms, token") << "others" << error << "";
    }
    void refusedRequest()
    {
        QFETCH(QString, refused);
        QFETCH(QString, form);
        QFETCH(QString, failed);
        const auto refuseIn = [&](const QString &ns) {
            if (form.isEmpty())
                refuse(ns);
            else
                reply(ns, form);
        };

        SigninEnd end(this);
        signinToGate();
        QSignalSpy started(m_core, &Core::signinStarted);

        if (refused == QLatin1String("roster")) {
            refuseIn("jabber:iq:roster");
        } else {
            answer("jabber:iq:roster", "<query xmlns='jabber:iq:roster'/>");
        }
        if (refused == QLatin1String("others")) {
            refuse("xmlns=\"jabber:iq:ent\"");
            refuse("jabber:iq:room:get");
            refuse("jabber:iq:oauth");
            QTRY_COMPARE(end.signedIn.count(), 1);
            QVERIFY(end.failures.isEmpty());
            QVERIFY(client()->isConnected());
            return;
        }
        if (refused != QLatin1String("roster")) {
            // The other requests answered: only the chart's structure is
            // missing.
            answer("xmlns=\"jabber:iq:ent\"",
                "<query xmlns='jabber:iq:ent'><ents><company id='c1' name='Corp' code='X'/>"
                "</ents></query>");
            answer("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>");
            answer("jabber:iq:oauth",
                "<query xmlns='jabber:iq:oauth'><oauth><authtoken>t"
                "</authtoken><tokensecret>s</tokensecret></oauth></query>");
            QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:ent-struct").isEmpty());
        }
        if (refused == QLatin1String("structure"))
            refuseIn("jabber:iq:ent-struct");

        checkSigninFailed(end, started, failed);
    }

    // A request of the gate that the server never answers ends the sign-in
    // after the answer time-out (in the client's seconds, short here) with
    // the request named, and nothing signs in again by itself.
    void unansweredRequest_data()
    {
        QTest::addColumn<QString>("silent");
        QTest::addColumn<QString>("failed");
        QTest::newRow("company list") << "chart"
                                      << "jabber:iq:ent";
        QTest::newRow("roster") << "roster"
                                << "jabber:iq:roster";
        QTest::newRow("token") << "token"
                               << "jabber:iq:oauth";
    }
    void unansweredRequest()
    {
        QFETCH(QString, silent);
        QFETCH(QString, failed);
        SigninEnd end(this);
        signinToGate();
        QSignalSpy started(m_core, &Core::signinStarted);
        if (silent != QLatin1String("roster"))
            answer("jabber:iq:roster", "<query xmlns='jabber:iq:roster'/>");
        if (silent != QLatin1String("chart"))
            answer("xmlns=\"jabber:iq:ent\"", "<query xmlns='jabber:iq:ent'><ents/></query>");
        answer("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>");
        if (silent != QLatin1String("token"))
            answer("jabber:iq:oauth",
                "<query xmlns='jabber:iq:oauth'><oauth><authtoken>t"
                "</authtoken><tokensecret>s</tokensecret></oauth></query>");

        checkSigninFailed(end, started, failed);
    }

    // A chat the server delivers while a sign-in has not completed (offline
    // messages come then) is in its account's store once that sign-in ends
    // without completing, whoever signs in next on the program or if the
    // program ends; and it is announced once, at the account's next sign-in.
    void heldChatKept_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("peer");
        QTest::newRow("another account signs in") << "another account"
                                                  << "carol";
        QTest::newRow("the program ends") << "program end"
                                          << "dave";
    }
    void heldChatKept()
    {
        QFETCH(QString, end);
        QFETCH(QString, peer);
        const int before = storedWith("alice", peer);
        QSignalSpy stanzas(client(), &xmpp::QXmppClient::messageReceived);
        signinToGate();
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='" + peer.toUtf8()
                + "@corp.test/pc'><body type='1'>offline</body></message>");
        QTRY_COMPARE(stanzas.count(), 1);
        if (end == QLatin1String("another account")) {
            m_server->clearReceived();
            QSignalSpy bobChats(m_core, &Core::chatMessageRecieved);
            m_core->signin(account(Online, QStringLiteral("bob")));
            completeSignin();
            QVERIFY(bobChats.isEmpty());
            endSession();
        } else {
            delete m_core;
            m_core = nullptr;
            makeCore();
        }
        QCOMPARE(storedWith("alice", peer), before + 1);

        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        signinFully();
        QCOMPARE(chats.count(), 1);
        QCOMPARE(chats.first().first().value<ChatMessage>().friendUserName(), peer);
        QCOMPARE(chats.first().at(1).toBool(), false);
        endSession();
        signinFully();
        QCOMPARE(chats.count(), 1);
        endSession();
        QCOMPARE(storedWith("alice", peer), before + 1);
    }

    // Held chats past what the file that keeps them takes, at the program's
    // end: the oldest are passed over in one pass, and what is written is
    // read back whole at the next sign-in, whose announcements end with the
    // newest. Trimmed one at a time, the end took minutes; written past the
    // reader's nodes, the file was put aside unread.
    void heldFileReadBack_data()
    {
        QTest::addColumn<int>("chats");
        QTest::addColumn<QString>("body");
        QTest::newRow("2,500 chats of 8 KB, more bytes than the file takes")
            << 2500 << QString(8 * 1024, QLatin1Char('x'));
        QString elements;
        for (int i = 0; i < 2000; ++i)
            elements += QStringLiteral("<b>x</b>");
        QTest::newRow("60 chats of 4,000 nodes, more nodes than its reader takes")
            << 60 << elements;
    }
    void heldFileReadBack()
    {
        QFETCH(int, chats);
        QFETCH(QString, body);
        signinToGate();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        const auto deliver = [&](const QString &peer, const QString &text) {
            xmpp::QXmppMessage stanza;
            stanza.parse(parseXml("<message xmlns='jabber:client' type='chat' from='" + peer
                + "@corp.test/pc'><body type='1'>" + text + "</body></message>"));
            m_core->xmppMessageReceived(stanza);
        };
        for (int i = 0; i < chats; ++i)
            deliver(QStringLiteral("h%1x%2").arg(tag).arg(i), body);
        const QString newest = QStringLiteral("h%1last").arg(tag);
        deliver(newest, QStringLiteral("the newest"));
        delete m_core;
        m_core = nullptr;
        makeCore();

        QByteArray bytes;
        QVERIFY(FileUtils::readFile(Core::settingsDir("alice") + "held.xml", &bytes));
        QDomDocument kept;
        QVERIFY(FileUtils::parseDocument(
            bytes, &kept, "test", FileUtils::fileCaps, FileUtils::KeepWhitespace));
        QVERIFY(kept.documentElement().childNodes().count() > 0);
        // The file stays while its announcements go out, over several turns
        // of the event loop: a program that ends meanwhile announces them
        // at its next sign-in.
        const QString held = Core::settingsDir("alice") + "held.xml";
        int fileWhileAnnouncing = -1;
        QSignalSpy announced(m_core, &Core::chatMessageRecieved);
        connect(m_core, &Core::chatMessageRecieved, this, [&] {
            if (fileWhileAnnouncing < 0)
                fileWhileAnnouncing = QFile::exists(held) ? 1 : 0;
        });
        signinFully();
        QTRY_VERIFY(!announced.isEmpty()
            && announced.last().first().value<ChatMessage>().friendUserName() == newest);
        QCOMPARE(fileWhileAnnouncing, 1);
        QTRY_VERIFY(!QFile::exists(held));
        endSession();
    }

    // A file of held chats that its reader does not take (too large, written
    // by something else) is put aside, not written over by the next chats
    // held.
    void heldFileUnreadableKept()
    {
        const QString held = Core::settingsDir("alice") + "held.xml";
        QFile::remove(held + ".bad");
        {
            QFile file(held);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<held>");
            file.write(QByteArray(FileUtils::maxSettingsFileBytes, ' '));
            file.write("</held>");
        }
        signinToGate();
        const QString peer =
            QStringLiteral("h%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        QSignalSpy stanzas(client(), &xmpp::QXmppClient::messageReceived);
        m_server->push(client()->configuration().jid(),
            "<message type='chat' from='" + peer.toUtf8()
                + "@corp.test/pc'><body type='1'>offline</body></message>");
        QTRY_COMPARE(stanzas.count(), 1);
        delete m_core;
        m_core = nullptr;
        makeCore();
        QCOMPARE(QFileInfo(held + ".bad").size(), FileUtils::maxSettingsFileBytes + 13);
        QSignalSpy announced(m_core, &Core::chatMessageRecieved);
        signinFully();
        QTRY_COMPARE(announced.count(), 1);
        QCOMPARE(announced.first().first().value<ChatMessage>().friendUserName(), peer);
        endSession();
        QFile::remove(held + ".bad");
    }

    // After a quiet end of the connection the server refuses the password
    // ("-302", or a standard refusal of the credentials) or says the account
    // is not bound ("-305"): the one refused login ends the automatic
    // reconnection, the session's loop and the reconnection manager alike,
    // until the user signs in.
    void refusedLoginEndsReconnection_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused password") << "erin"
                                          << "-302" << QString();
        QTest::newRow("account not bound") << "frank"
                                           << "-305" << QString();
        QTest::newRow("not-authorized") << "gina" << QString()
                                        << "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                           "<not-authorized/></failure>";
        QTest::newRow("account-disabled") << "hank" << QString()
                                          << "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                             "<account-disabled/></failure>";
    }
    void refusedLoginEndsReconnection()
    {
        QFETCH(QString, user);
        QFETCH(QString, code);
        QFETCH(QString, failure);
        m_server->clearReceived();
        m_core->signin(account(Online, user));
        completeSignin();
        QJsonObject refusal{{"user", user}};
        if (failure.isEmpty()) {
            refusal.insert("errorCode", code);
            refusal.insert("companyName", "Corp");
        } else {
            refusal.insert("failure", failure);
        }
        QVERIFY(m_server->addScript(QJsonObject{{"saslFailures", QJsonArray{refusal}}}));
        QSignalSpy refused(client(),
            code == QLatin1String("-305") ? &xmpp::QXmppClient::accountNotBind
                                          : &xmpp::QXmppClient::accountOrPwdError);
        QSignalSpy started(m_core, &Core::signinStarted);
        m_server->clearReceived();
        m_server->disconnectClients();
        QTRY_COMPARE(refused.count(), 1);
        const int logins = started.count();
        // Three turns of the loop and of the manager's first delay.
        QVERIFY(!QTest::qWaitFor([&] { return started.count() > logins; }, 600));
        QCOMPARE(refused.count(), 1);
        QVERIFY(!m_loop->isActive());
        QVERIFY(QMetaObject::invokeMethod(client()->reconnectionManager(), "reconnect"));
        m_core->reconnect();
        QCOMPARE(started.count(), logins);
        int auths = 0;
        for (const FakeServerProcess::Received &element : m_server->received())
            auths += element.xml.contains(QLatin1String("<auth")) ? 1 : 0;
        QCOMPARE(auths, 1);
    }

    void cleanupTestCase()
    {
        endSession();
        delete m_core;
        m_core = nullptr;
    }
};

QTEST_MAIN(tst_SessionSignin)
#include "tst_sessionsignin.moc"
