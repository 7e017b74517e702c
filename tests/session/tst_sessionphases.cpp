#include "../xmppclient/scriptedserver.h"
#include "messaging/db.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "signinhelpers.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslSocket>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

using Stream = xmpp::QXmppOutgoingClient;

Account alice()
{
    Account account;
    account.setAccountName(QStringLiteral("alice"));
    account.setPasswd(QStringLiteral("secret"));
    account.setStatus(1);
    return account;
}

const QByteArray tlsFeatures = "<stream:features><starttls "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>";
// The connection is up and the session waits for the answers its sign-in
// asked for.
const int GatePhase = 100;

const QByteArray streamEnd = "</stream:stream>";
const QByteArray notBound = "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                            "<errorCode value='-305' companyname='Corp'/></failure>";
const QByteArray streamError = "<stream:error><internal-server-error "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                               "</stream:stream>";
const QByteArray notAuthorized = "<stream:error><not-authorized "
                                 "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                                 "</stream:stream>";

} // namespace

// Each phase of a sign-in against a scripted server on 127.0.0.1, and what
// ends it: a server that falls silent, closes or reports an error, the
// user's sign-out or cancel, and a new sign-in. Each ends the phase with
// exactly one outcome, and nothing signs in after the user ended it.
class tst_SessionPhases : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedServer> m_server;
    Core *m_core = nullptr;

    XmppClient *client() const { return m_core->client(); }
    Stream *stream() const { return client()->stream(); }

    // Drives the login to the start of the phase; true when the client is
    // in it.
    bool reachPhase(int phase)
    {
        xmpp::QXmppConfiguration &config = client()->configuration();
        config.setPort(m_server->server.serverPort());
        config.setStreamSecurityMode(phase == int(Stream::TlsPhase)
                ? xmpp::QXmppConfiguration::TLSEnabled
                : xmpp::QXmppConfiguration::TLSDisabled);
        m_core->signin(alice());
        if (!m_server->waitFor("<stream:stream"))
            return false;
        if (phase == Stream::ConnectPhase)
            return stream()->phase() == phase;
        if (phase == Stream::TlsPhase) {
            m_server->send(QByteArray(ScriptedServer::header) + tlsFeatures);
            return m_server->waitFor("<starttls") && stream()->phase() == phase;
        }
        m_server->send(QByteArray(ScriptedServer::header) + saslFeatures);
        if (!m_server->waitFor("</auth>"))
            return false;
        if (phase == Stream::AuthenticationPhase)
            return stream()->phase() == phase;
        if (phase == Stream::AccountBindingPhase) {
            m_server->send(notBound);
            if (!veltotest::waitUntil([&] { return stream()->phase() == Stream::NoPhase; }))
                return false;
            client()->bind(QStringLiteral("w-1"), QStringLiteral("wp"), QStringLiteral("alice"),
                QStringLiteral("secret"), false);
            return m_server->waitFor("jabber:iq:register") && stream()->phase() == phase;
        }
        const int mark = m_server->received.size();
        m_server->send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        if (!m_server->waitFor("<stream:stream", mark))
            return false;
        m_server->send(QByteArray(ScriptedServer::header) + bindFeatures);
        if (!m_server->waitFor("</bind>"))
            return false;
        if (phase == Stream::BindingPhase)
            return stream()->phase() == phase;
        m_server->send("<iq type='result' id='" + m_server->lastIqId("<bind").toUtf8()
            + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<jid>alice@example.org/Velto</jid></bind></iq>");
        if (!m_server->waitFor("urn:ietf:params:xml:ns:xmpp-session"))
            return false;
        if (phase == Stream::SessionPhase)
            return stream()->phase() == phase;
        m_server->send(nextStep(Stream::SessionPhase));
        return veltotest::waitUntil([&] { return client()->isConnected(); });
    }

    // What the server would send next, to end the phase it is in.
    QByteArray nextStep(int phase)
    {
        switch (phase) {
        case GatePhase:
            return "<presence from='bob@example.org/pc'/>";
        case Stream::AccountBindingPhase:
            return "<iq type='result' id='" + m_server->lastIqId("jabber:iq:register").toUtf8()
                + "'><query xmlns='jabber:iq:register'/></iq>";
        case Stream::ConnectPhase:
            return QByteArray(ScriptedServer::header) + saslFeatures;
        case Stream::TlsPhase:
            return "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
        case Stream::AuthenticationPhase:
            return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
        case Stream::BindingPhase:
            return "<iq type='result' id='" + m_server->lastIqId("<bind").toUtf8()
                + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<jid>alice@example.org/Velto</jid></bind></iq>";
        default:
            return "<iq type='result' id='"
                + m_server->lastIqId("urn:ietf:params:xml:ns:xmpp-session").toUtf8() + "'/>";
        }
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<xmpp::QXmppClient::Error>();
        qRegisterMetaType<ChatMessage>();
        qRegisterMetaType<ShakeMessage>();
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(QStringLiteral("example.org"));
    }

    void init()
    {
        m_server = std::make_unique<ScriptedServer>();
        m_core = new Core;
        xmpp::QXmppConfiguration &config = client()->configuration();
        config.setKeepAliveInterval(0);
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        // Long limits while the test drives the login; a silent server gets
        // short ones.
        stream()->setPhaseMillisecondsPerSecond(1000);
    }

    void cleanup()
    {
        delete m_core;
        m_core = nullptr;
        m_server.reset();
    }

    void phaseEnds_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("backOff");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("refused");
        const QList<int> phases = {Stream::ConnectPhase, Stream::TlsPhase,
            Stream::AuthenticationPhase, Stream::BindingPhase, Stream::SessionPhase,
            Stream::AccountBindingPhase, GatePhase};
        const int none = xmpp::QXmppClient::NoError;
        const int socketError = xmpp::QXmppClient::SocketError;
        const int streamError = xmpp::QXmppClient::XmppStreamError;
        for (int phase : phases) {
            const bool gate = phase == GatePhase;
            const QString name =
                gate ? QStringLiteral("gate") : Stream::phaseName(Stream::Phase(phase));
            const QByteArray row = name.toUtf8() + ": ";
            // The gate's own limit is the sign-in's answer time-out.
            if (!gate)
                QTest::newRow(row + "silent server")
                    << phase << "silent" << name << none << false << false << 1 << false;
            QTest::newRow(row + "server closes")
                << phase << "close" << QString() << socketError << true << false << 1 << false;
            // A quiet end of a connection up is the session's loop's to
            // retry, a lost login the reconnection manager's.
            QTest::newRow(row + "stream error")
                << phase << "error" << QString() << streamError << false << gate << 1 << false;
            QTest::newRow(row + "server ends its stream")
                << phase << "end" << QString() << (gate ? none : socketError) << !gate << gate << 1
                << false;
            // The server no longer takes the account's credentials.
            QTest::newRow(row + "stream error not-authorized")
                << phase << "notAuthorized" << QString() << none << false << false << 1 << true;
            QTest::newRow(row + "sign-out")
                << phase << "signout" << QString() << none << false << false << 1 << false;
            QTest::newRow(row + "cancel")
                << phase << "cancel" << QString() << none << false << false << 1 << false;
            QTest::newRow(row + "offline")
                << phase << "offline" << QString() << none << false << false << 1 << false;
            QTest::newRow(row + "new sign-in")
                << phase << "signin" << QString() << none << false << false << 2 << false;
        }
        QTest::newRow("TLS: STARTTLS refused") << int(Stream::TlsPhase) << "tlsFailure" << QString()
                                               << streamError << false << false << 1 << false;
        // A refused password is told, and nothing signs in with it again.
        for (const char *refusal :
            {"not-authorized", "account-disabled", "credentials-expired", "-302"})
            QTest::newRow(QByteArray("authentication: refused, ") + refusal)
                << int(Stream::AuthenticationPhase) << QString("refuse ") + refusal << QString()
                << none << false << false << 1 << true;
        QTest::newRow("authentication: temporary-auth-failure")
            << int(Stream::AuthenticationPhase) << "refuse temporary-auth-failure" << QString()
            << streamError << false << false << 1 << false;
    }

    void phaseEnds()
    {
        QFETCH(int, phase);
        QFETCH(QString, event);
        QFETCH(QString, failed);
        QFETCH(int, error);
        QFETCH(bool, backOff);
        QFETCH(bool, retry);
        QFETCH(int, connections);
        QFETCH(bool, refused);
        if (phase == Stream::TlsPhase && !QSslSocket::supportsSsl())
            QSKIP("no SSL support");
        const bool gate = phase == GatePhase;
        QSignalSpy signinFailed(m_core, &Core::signinFailed);
        QSignalSpy errors(client(), &xmpp::QXmppClient::error);
        QSignalSpy connected(client(), &xmpp::QXmppClient::connected);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        QSignalSpy bindings(client(), &XmppClient::bindComplete);
        QSignalSpy backOffs(
            client()->reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
        QSignalSpy refusals(client(), &xmpp::QXmppClient::accountOrPwdError);
        QSignalSpy started(m_core, &Core::signinStarted);
        QVERIFY(reachPhase(phase));

        if (event == "silent") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("phaseTimeout"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no answer in its"));
            stream()->setPhaseMillisecondsPerSecond(2);
            QTRY_COMPARE(signinFailed.count(), 1);
            QCOMPARE(signinFailed.first().first().toString(), failed);
        } else if (event == "close") {
            m_server->peer->disconnectFromHost();
            QTRY_COMPARE(errors.count(), 1);
        } else if (event == "error") {
            m_server->send(streamError);
            QTRY_COMPARE(errors.count(), 1);
        } else if (event == "end") {
            m_server->send(phase == Stream::ConnectPhase
                    ? QByteArray(ScriptedServer::header) + streamEnd
                    : streamEnd);
            QTRY_COMPARE(gone.count(), 1);
        } else if (event == "notAuthorized") {
            m_server->send(phase == Stream::ConnectPhase
                    ? QByteArray(ScriptedServer::header) + notAuthorized
                    : notAuthorized);
            QTRY_COMPARE(gone.count(), 1);
        } else if (event.startsWith("refuse ")) {
            const QByteArray condition = event.mid(7).toUtf8();
            m_server->send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                + (condition.startsWith('-')
                        ? "<not-authorized/><errorCode value='" + condition + "'/>"
                        : "<" + condition + "/>")
                + "</failure>");
            QTRY_COMPARE(gone.count(), 1);
        } else if (event == "tlsFailure") {
            m_server->send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
            QTRY_COMPARE(errors.count(), 1);
        } else if (event == "signout" || event == "cancel" || event == "offline") {
            if (event == "signout")
                m_core->signout();
            else if (event == "cancel")
                m_core->cancelSignin();
            else
                m_core->setStatus(0);
            // At once, or after the closing stanzas: nothing of the login
            // goes on.
            if (!gate)
                QCOMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
            m_server->send(nextStep(phase));
        } else {
            const int mark = m_server->received.size();
            m_core->signin(alice());
            QVERIFY(m_server->waitFor("<stream:stream", mark));
            QCOMPARE(stream()->phase(), Stream::ConnectPhase);
        }
        // The server's last word reaches the client, or finds it gone.
        QTRY_VERIFY(
            m_server->peer->state() == QAbstractSocket::UnconnectedState || event == "signin");
        if (event != "signin")
            QTRY_COMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(signinFailed.count(), failed.isEmpty() ? 0 : 1);
        QCOMPARE(errors.count(), error == xmpp::QXmppClient::NoError ? 0 : 1);
        if (!errors.isEmpty())
            QCOMPARE(errors.first().first().toInt(), error);
        QCOMPARE(backOffs.count(), backOff ? 1 : 0);
        QCOMPARE(sessionLoop(m_core)->isActive(), retry);
        QCOMPARE(m_server->connections, connections);
        QCOMPARE(connected.count(), gate ? 1 : 0);
        // A binding request the connection ended without an answer to fails
        // once, whatever ended it.
        QCOMPARE(bindings.count(), phase == Stream::AccountBindingPhase ? 1 : 0);
        if (!bindings.isEmpty())
            QCOMPARE(bindings.first().first().toBool(), false);
        // No limit runs on for the ended login; the new one has its own.
        QCOMPARE(stream()->phase(), event == "signin" ? Stream::ConnectPhase : Stream::NoPhase);
        QCOMPARE(refusals.count(), refused ? 1 : 0);
        if (refused) {
            // Neither the session's loop nor the reconnection manager logs
            // in with the refused password.
            const int logins = started.count();
            QVERIFY(QMetaObject::invokeMethod(client()->reconnectionManager(), "reconnect"));
            m_core->reconnect();
            QCOMPARE(started.count(), logins);
            QCOMPARE(m_server->connections, connections);
        }
    }

    // A server that stops reading while the user signs out: the close waits
    // for what was sent before it only so long, then the connection is
    // aborted, its end told and the store closed.
    void signoutToServerThatStopsReading()
    {
        QVERIFY(reachPhase(GatePhase));
        QObject::disconnect(m_server->peer, &QIODevice::readyRead, nullptr, nullptr);
        m_server->peer->setReadBufferSize(4096);
        stream()->setCloseLimit(300);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        // More than the system's buffers on both sides take.
        const QString text(1024 * 1024, QLatin1Char('x'));
        for (int i = 0; i < 40; ++i)
            client()->sendPacket(xmpp::QXmppMessage(QString(), "bob@example.org", text));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not take the end"));
        m_core->signout();
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!m_core->db());
        QVERIFY(!sessionLoop(m_core)->isActive());
    }

    // The user's chat and shake sent just before the connection's end: what
    // the server never had is marked not sent, in the store and to the
    // user, however the end came (a sign-out to a server that stopped
    // reading ends at the close's limit, an account switch at once), and
    // what it had is left as sent.
    void messagesLeftUnsent_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("lost");
        QTest::newRow("sign-out, the server stopped reading") << "silent signout" << true;
        QTest::newRow("another account signs in at once") << "switch" << true;
        QTest::newRow("sign-out, the server reads") << "signout" << false;
    }

    void messagesLeftUnsent()
    {
        QFETCH(QString, end);
        QFETCH(bool, lost);
        QVERIFY(reachPhase(GatePhase));
        QTRY_VERIFY(m_core->db());
        const QString peer =
            QStringLiteral("u%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        QSignalSpy chatsLost(m_core, &Core::chatMessageNotSent);
        QSignalSpy shakesLost(m_core, &Core::shakeNotSent);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        stream()->setCloseLimit(300);
        if (end == "silent signout") {
            QObject::disconnect(m_server->peer, &QIODevice::readyRead, nullptr, nullptr);
            m_server->peer->setReadBufferSize(4096);
            // More than the system's buffers on both sides take: the chat
            // waits behind it.
            const QString text(1024 * 1024, QLatin1Char('x'));
            for (int i = 0; i < 40; ++i)
                client()->sendPacket(xmpp::QXmppMessage(QString(), "bob@example.org", text));
        }
        ChatMessage chat(peer, QDateTime::currentDateTime());
        chat.parsePlain(QStringLiteral("last words"), false);
        m_core->sendChatMessage(chat, xmpp::QXmppMessage::Chat);
        m_core->sendShake(peer);
        if (end == "switch") {
            Account bob = alice();
            bob.setAccountName(QStringLiteral("bob"));
            m_core->signin(bob);
        } else {
            if (end == "silent signout")
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not take the end"));
            m_core->signout();
        }
        QTRY_COMPARE(gone.count(), 1);
        if (!lost) {
            QVERIFY(m_server->waitFor("last words"));
            QTest::qWait(50);
        }
        QTRY_COMPARE(chatsLost.count(), lost ? 1 : 0);
        QTRY_COMPARE(shakesLost.count(), lost ? 1 : 0);
        if (lost) {
            const auto told = chatsLost.first().first().value<ChatMessage>();
            QCOMPARE(told.friendUserName(), peer);
            QVERIFY(told.isNotSent());
            QVERIFY(shakesLost.first().first().value<ShakeMessage>().isNotSent());
        }
        std::unique_ptr<DB> store(DB::create(QStringLiteral("alice")));
        QVERIFY(store);
        const QList<Message *> rows = store->getMessage(peer, 10, 0);
        auto cleanup = qScopeGuard([&] { qDeleteAll(rows); });
        QCOMPARE(rows.size(), 2);
        for (const Message *row : rows)
            QCOMPARE(row->isNotSent(), lost);
    }

    // An account switch while the server lags behind: the chat and the
    // shake went to the system but the server had not acknowledged them.
    // Each either reaches the server or is marked not sent, never both: a
    // chat marked not sent that the server has all the same is sent twice
    // by a user who sends it again.
    void switchWhileServerLags()
    {
        QVERIFY(reachPhase(GatePhase));
        QTRY_VERIFY(m_core->db());
        const QString peer =
            QStringLiteral("u%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        QSignalSpy chatsLost(m_core, &Core::chatMessageNotSent);
        QSignalSpy shakesLost(m_core, &Core::shakeNotSent);
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        QTcpSocket *server = m_server->peer;
        QObject::disconnect(server, &QIODevice::readyRead, nullptr, nullptr);
        server->setReadBufferSize(4096);
        QAbstractSocket *socket = stream()->socket();
        const auto unacknowledged = [&] {
            int queued = 0;
            return ::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0 ? queued : -1;
        };
        // Until the server's window is full and the system holds what it
        // has not acknowledged, with room for more.
        const QString text(16 * 1024, QLatin1Char('x'));
        for (int i = 0; i < 2000 && unacknowledged() == 0; ++i) {
            client()->sendPacket(xmpp::QXmppMessage(QString(), "bob@example.org", text));
            QTRY_COMPARE_WITH_TIMEOUT(socket->bytesToWrite(), qint64(0), 2000);
            QTest::qWait(5);
        }
        const int before = unacknowledged();
        QVERIFY(before > 0);
        ChatMessage chat(peer, QDateTime::currentDateTime());
        chat.parsePlain(QStringLiteral("last words"), false);
        m_core->sendChatMessage(chat, xmpp::QXmppMessage::Chat);
        m_core->sendShake(peer);
        QTRY_VERIFY(socket->bytesToWrite() == 0 && unacknowledged() > before);
        Account bob = alice();
        bob.setAccountName(QStringLiteral("bob"));
        m_core->signin(bob);
        QTRY_COMPARE(gone.count(), 1);
        // The server reads again, all it is given.
        server->setReadBufferSize(0);
        QByteArray taken;
        QTRY_VERIFY_WITH_TIMEOUT(
            (taken += server->readAll(), server->state() != QAbstractSocket::ConnectedState),
            10000);
        taken += server->readAll();
        const QByteArray to = "to=\"" + peer.toUtf8() + "@";
        const int reached = taken.count(to);
        QTest::qWait(50);
        QCOMPARE(reached + chatsLost.count() + shakesLost.count(), 2);
    }

    // A resource conflict holds the reconnection manager back; the user's
    // own sign-in afterwards starts afresh, and a lost connection of it is
    // retried again.
    void signinAfterConflict()
    {
        QVERIFY(reachPhase(GatePhase));
        m_server->send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                       "</stream:error></stream:stream>");
        QTRY_COMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
        QSignalSpy backOffs(
            client()->reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingIn);
        m_server->received.clear();
        QVERIFY(reachPhase(GatePhase));
        m_server->peer->abort();
        QTRY_COMPARE(backOffs.count(), 1);
    }

    // A sign-out or cancel while the socket is still looking the host up or
    // connecting ends it at once; neither the back-off of the reconnection
    // manager nor its announcement signs in again afterwards.
    void endWhileConnecting_data()
    {
        QTest::addColumn<bool>("signout");
        QTest::newRow("sign-out") << true;
        QTest::newRow("cancel") << false;
    }

    void endWhileConnecting()
    {
        QFETCH(bool, signout);
        // Nothing listens there: the attempt would fail and start the back-off.
        const quint16 port = m_server->server.serverPort();
        m_server->server.close();
        client()->configuration().setPort(port);
        client()->configuration().setMillisecondsPerSecond(20);
        QSignalSpy errors(client(), &xmpp::QXmppClient::error);
        QSignalSpy started(m_core, &Core::signinStarted);
        xmpp::QXmppReconnectionManager *manager = client()->reconnectionManager();
        QSignalSpy backOffs(manager, &xmpp::QXmppReconnectionManager::reconnectingIn);
        // A back-off of an earlier failure is under way.
        emit client()->error(xmpp::QXmppClient::SocketError);
        QCOMPARE(backOffs.count(), 1);
        m_core->signin(alice());
        QVERIFY(stream()->socket()->state() != QAbstractSocket::UnconnectedState);
        if (signout)
            m_core->signout();
        else
            m_core->cancelSignin();
        QCOMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(m_server->server.listen(QHostAddress::LocalHost, port));
        // The manager's announcement, had its timer run on.
        emit manager->reconnectingNow();
        QCOMPARE(stream()->socket()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(started.count(), 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(backOffs.count(), 1);
        QCOMPARE(m_server->connections, 0);
    }
};

QTEST_MAIN(tst_SessionPhases)
#include "tst_sessionphases.moc"
