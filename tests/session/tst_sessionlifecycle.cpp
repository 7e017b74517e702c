#include "../xmppclient/scriptedserver.h"
#include "messaging/db.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "signinhelpers.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// The steps of one connection as the server sees them.
enum Step { OpenStep, AuthStep, RestartStep, BindStep, SessionStep, GateStep, StepCount };
// What the server does at a step instead of answering.
enum Fault { Answer, Stall, EndStream, StreamError, Close, FaultCount };

const char *const stepNames[] = {"open", "auth", "restart", "bind", "session", "gate"};
const char *const faultNames[] = {"answer", "stall", "end", "error", "close"};

const QByteArray header = ScriptedServer::header;

// A company server on 127.0.0.1 that logs users in and answers what a
// sign-in waits for, each connection with a fault of its own at one of its
// steps, as the test plans it: it stalls, ends its stream, reports a stream
// error or closes the connection there. A user whose password is refused is
// answered at the login with a standard SASL refusal, a stream error
// not-authorized or "-302", in turn; a login of that user after the refusal, but
// before the test's own sign-in of the user, is counted.
class LifeServer : public QObject
{
public:
    struct Plan
    {
        Step step = GateStep;
        Fault fault = Answer;
        // Chats sent as soon as the session is up, before anything the
        // sign-in waits for: offline messages come then.
        int chats = 0;
    };

    LifeServer()
    {
        m_tcp.listen(QHostAddress::LocalHost);
        connect(&m_tcp, &QTcpServer::newConnection, this, &LifeServer::accept);
    }

    quint16 port() const { return m_tcp.serverPort(); }

    // The plan of the next connections, in order; a clean one when none is left.
    QList<Plan> plans;
    QSet<QString> refused;
    // Users told their password is refused, until the test signs them in.
    QSet<QString> refusedSent;
    int loginsAfterRefusal = 0;
    int refusals = 0;
    int kicks = 0;
    QStringList log;

    // Each chat comes from a peer of its own.
    QString peerPrefix;
    int peers = 0;

    // The user's password changed on the server: a connection of the user's
    // whose session is up is ended, quietly or with a stream error
    // not-authorized, in turn. False when there was none.
    bool kick(const QString &user)
    {
        bool kicked = false;
        for (auto &connection : m_connections) {
            if (connection.socket && connection.user == user && connection.step == GateStep
                && connection.socket->state() == QAbstractSocket::ConnectedState) {
                connection.stalled = true;
                connection.socket->write(kicks++ % 2 == 0
                        ? QByteArray("</stream:stream>")
                        : QByteArray("<stream:error><not-authorized "
                                     "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                                     "</stream:error></stream:stream>"));
                kicked = true;
            }
        }
        return kicked;
    }

    // A chat to the user's connection whose session is up; false when none.
    bool push(const QString &user)
    {
        for (const auto &connection : qAsConst(m_connections)) {
            if (connection.socket && connection.step == GateStep && connection.user == user
                && connection.socket->state() == QAbstractSocket::ConnectedState) {
                sendChat(connection.socket);
                return true;
            }
        }
        return false;
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray in;
        Step step = OpenStep;
        Plan plan;
        QString user;
        bool stalled = false;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
            Connection connection;
            connection.socket = socket;
            connection.plan = plans.isEmpty() ? Plan() : plans.takeFirst();
            log << QStringLiteral("connection: %1 chats, %2 at %3")
                       .arg(connection.plan.chats)
                       .arg(QLatin1String(faultNames[connection.plan.fault]),
                           QLatin1String(stepNames[connection.plan.step]));
            const int index = m_connections.size();
            m_connections.append(connection);
            connect(socket, &QIODevice::readyRead, this, [this, index] { read(index); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void sendChat(QTcpSocket *socket)
    {
        socket->write("<message type='chat' from='" + peerPrefix.toUtf8()
            + QByteArray::number(++peers) + "@example.org/pc'><body type='1'>hi</body></message>");
    }

    // Ends the step with the planned fault; true when it did.
    bool fault(Connection &c, bool headerSent = true)
    {
        if (c.plan.step != c.step || c.plan.fault == Answer)
            return false;
        c.stalled = true;
        QByteArray opening = headerSent ? QByteArray() : header;
        switch (c.plan.fault) {
        case EndStream:
            c.socket->write(opening + "</stream:stream>");
            break;
        case StreamError:
            c.socket->write(opening
                + "<stream:error><internal-server-error "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                  "</stream:stream>");
            break;
        case Close:
            c.socket->disconnectFromHost();
            break;
        default:
            break;
        }
        return true;
    }

    static QString iqId(const QByteArray &iq)
    {
        static const QRegularExpression id(QStringLiteral("id=[\"']([^\"']+)[\"']"));
        return id.match(QString::fromUtf8(iq.left(iq.indexOf('>')))).captured(1);
    }

    void answerIq(Connection &c, const QByteArray &iq, const QByteArray &query)
    {
        c.socket->write("<iq type='result' id='" + iqId(iq).toUtf8() + "'>" + query + "</iq>");
    }

    void read(int index)
    {
        Connection &c = m_connections[index];
        if (!c.socket)
            return;
        c.in += c.socket->readAll();
        while (!c.stalled && c.socket && c.socket->state() == QAbstractSocket::ConnectedState) {
            if (c.step == OpenStep || c.step == RestartStep) {
                const int at = c.in.indexOf("<stream:stream");
                const int end = at < 0 ? -1 : c.in.indexOf('>', at);
                if (end < 0)
                    return;
                c.in.remove(0, end + 1);
                if (fault(c, false))
                    return;
                c.socket->write(header + (c.step == OpenStep ? saslFeatures : bindFeatures));
                c.step = Step(c.step + 1);
            } else if (c.step == AuthStep) {
                const int end = c.in.indexOf("</auth>");
                if (end < 0)
                    return;
                const int start = c.in.lastIndexOf('>', end) + 1;
                const QList<QByteArray> parts =
                    QByteArray::fromBase64(c.in.mid(start, end - start)).split('\0');
                c.user = QString::fromUtf8(parts.value(1));
                c.in.remove(0, end + 7);
                if (refusedSent.contains(c.user))
                    ++loginsAfterRefusal;
                if (refused.contains(c.user)) {
                    c.stalled = true;
                    refusedSent.insert(c.user);
                    static const QByteArray forms[] = {
                        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                        "</failure>",
                        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><account-disabled/>"
                        "</failure>",
                        "<stream:error><not-authorized "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                        "</stream:stream>",
                        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                        "<errorCode value='-302'/></failure>"};
                    c.socket->write(forms[refusals++ % 4]);
                    return;
                }
                if (fault(c))
                    return;
                c.socket->write("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
                c.step = RestartStep;
            } else {
                static const QRegularExpression element(
                    QStringLiteral("<(iq|presence|message)\\b[^>]*?(/>|>.*?</\\1>)"),
                    QRegularExpression::DotMatchesEverythingOption);
                const QString text = QString::fromUtf8(c.in);
                const QRegularExpressionMatch match = element.match(text);
                if (!match.hasMatch())
                    return;
                const QByteArray stanza = match.captured(0).toUtf8();
                c.in = text.mid(match.capturedEnd()).toUtf8();
                if (match.captured(1) != QLatin1String("iq"))
                    continue;
                if (c.step == BindStep && stanza.contains("xmpp-bind")) {
                    if (fault(c))
                        return;
                    answerIq(c, stanza,
                        "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + c.user.toUtf8()
                            + "@example.org/Velto</jid></bind>");
                    c.step = SessionStep;
                } else if (c.step == SessionStep && stanza.contains("xmpp-session")) {
                    if (fault(c))
                        return;
                    answerIq(c, stanza, QByteArray());
                    c.step = GateStep;
                    for (int i = 0; i < c.plan.chats; ++i)
                        sendChat(c.socket);
                } else if (c.step == GateStep) {
                    answerGate(c, stanza);
                }
            }
        }
    }

    void answerGate(Connection &c, const QByteArray &iq)
    {
        if (iq.contains("jabber:iq:roster") && iq.contains("type=\"get\"")) {
            if (fault(c))
                return;
            answerIq(c, iq, "<query xmlns='jabber:iq:roster'/>");
        } else if (iq.contains("\"jabber:iq:ent\"")) {
            answerIq(c, iq, "<query xmlns='jabber:iq:ent'><ents/></query>");
        } else if (iq.contains("jabber:iq:room:get")) {
            answerIq(c, iq, "<query xmlns='jabber:iq:room:get'/>");
        } else if (iq.contains("jabber:iq:oauth")) {
            answerIq(c, iq,
                "<query xmlns='jabber:iq:oauth'><oauth><authtoken>t</authtoken>"
                "<tokensecret>s</tokensecret></oauth></query>");
        } else if (iq.contains("urn:xmpp:ping")) {
            answerIq(c, iq, QByteArray());
        }
    }

    QTcpServer m_tcp;
    QList<Connection> m_connections;
};

const QStringList users = {QStringLiteral("alice"), QStringLiteral("bob")};

// How many sequences CI runs; VELTO_LIFECYCLE_SEQUENCES changes it, and
// VELTO_LIFECYCLE_SEED picks the first seed (by default a fixed one, so that
// a failure is found again).
int sequenceCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("VELTO_LIFECYCLE_SEQUENCES", &ok);
    return ok && count > 0 ? count : 150;
}

quint32 firstSeed()
{
    bool ok = false;
    const int seed = qEnvironmentVariableIntValue("VELTO_LIFECYCLE_SEED", &ok);
    return ok ? quint32(seed) : 61000u;
}

} // namespace

// One session driven from a seed through sign-ins of two accounts, sign-outs,
// Offline, cancels and program restarts, against a server that stalls, ends
// its stream, reports an error, closes or refuses a password at any step.
// After every step: no session after a sign-out, a cancel or Offline, and no
// login of its own starts after them; no login with a password after it was
// refused, but the user's own; every login ends within its phases' limits.
// At the end, every chat the server delivered is in its account's store
// once, and announced once. A seed that once failed stays as a row.
class tst_SessionLifecycle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LifeServer> m_server;
    Core *m_core = nullptr;
    QRandomGenerator m_random;
    QStringList m_trail;
    QString m_current; // the account of the last sign-in
    QHash<QString, QString> m_deliveredTo; // peer -> account
    QHash<QString, int> m_announced; // peer -> announcements
    // Accounts whose password the session was told is refused, until the
    // user signs in with it again; logins started by the session itself
    // meanwhile.
    QSet<QString> m_refusedSeen;
    int m_loginsAfterRefusal = 0;
    bool m_ownStart = false;
    int m_started = 0;
    quint32 m_seed = 0;

    XmppClient *client() const { return m_core->client(); }

    void makeCore()
    {
        m_core = new Core;
        xmpp::QXmppConfiguration &config = client()->configuration();
        config.setPort(m_server->port());
        config.setStreamSecurityMode(xmpp::QXmppConfiguration::TLSDisabled);
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        // The session's loop and answer time-out, the manager's waits and
        // the phase limits, in short seconds.
        config.setMillisecondsPerSecond(2);
        client()->stream()->setPhaseMillisecondsPerSecond(2);
        client()->stream()->setCloseLimit(200);
        connect(m_core, &Core::signinStarted, m_core, [this] {
            ++m_started;
            if (!m_ownStart && m_refusedSeen.contains(m_current))
                ++m_loginsAfterRefusal;
            m_ownStart = false;
        });
        connect(client(), &xmpp::QXmppClient::accountOrPwdError, m_core,
            [this] { m_refusedSeen.insert(client()->configuration().user()); });
        connect(m_core, &Core::chatMessageRecieved, m_core,
            [this](const ChatMessage &message) { ++m_announced[message.friendUserName()]; });
        connect(client(), &xmpp::QXmppClient::messageReceived, m_core,
            [this](const xmpp::QXmppMessage &message) {
                m_deliveredTo.insert(message.from().section(QLatin1Char('@'), 0, 0),
                    client()->configuration().user());
            });
    }

    Account account(const QString &user) const
    {
        Account account;
        account.setAccountName(user);
        account.setPasswd(QStringLiteral("pw"));
        account.setStatus(1);
        return account;
    }

    QString where() const
    {
        return QStringLiteral("seed %1: %2 | server: %3")
            .arg(m_seed)
            .arg(m_trail.join(QStringLiteral(", ")), m_server->log.join(QStringLiteral("; ")));
    }

    // Runs the event loop until the session is signed in or nothing more
    // goes on by itself (no login, no loop, no back-off); false when it never
    // settles.
    bool settle()
    {
        return veltotest::waitUntil([&] {
            if (m_core->isSignined())
                return true;
            xmpp::QXmppReconnectionManager *manager = client()->reconnectionManager();
            QTimer *backOff = manager ? manager->findChild<QTimer *>() : nullptr;
            return client()->state() == xmpp::QXmppClient::DisconnectedState
                && !sessionLoop(m_core)->isActive() && !(backOff && backOff->isActive());
        });
    }

    void planConnections()
    {
        m_server->plans.clear();
        for (int i = 0; i < 3; ++i) {
            LifeServer::Plan plan;
            plan.chats = m_random.bounded(3);
            if (m_random.bounded(3) != 0) {
                plan.step = Step(m_random.bounded(int(StepCount)));
                plan.fault = Fault(1 + m_random.bounded(int(FaultCount) - 1));
            }
            m_server->plans << plan;
        }
    }

    // The invariants after a user's end of the session: nothing is signed
    // in, and nothing signs in by itself for a few turns of every loop.
    void checkEnded()
    {
        QVERIFY2(!m_core->isSignined(), qPrintable(where()));
        const int started = m_started;
        QVERIFY2(
            !QTest::qWaitFor([&] { return m_started > started || client()->isConnected(); }, 80),
            qPrintable(where()));
    }

    void checkRefusals()
    {
        QVERIFY2(m_loginsAfterRefusal == 0, qPrintable(where()));
        QVERIFY2(m_server->loginsAfterRefusal == 0, qPrintable(where()));
    }

    void step()
    {
        const int op = m_random.bounded(12);
        if (op <= 2 || op >= 10) {
            const QString user = users.at(m_random.bounded(users.size()));
            m_trail << QStringLiteral("signin %1").arg(user);
            planConnections();
            m_refusedSeen.remove(user);
            m_server->refusedSent.remove(user);
            m_current = user;
            m_ownStart = true;
            m_core->signin(account(user));
            if (m_random.bounded(4) != 0)
                QVERIFY2(settle(), qPrintable(where()));
        } else if (op == 3) {
            m_trail << QStringLiteral("signout");
            m_core->signout();
            checkEnded();
        } else if (op == 4) {
            m_trail << QStringLiteral("cancel");
            m_core->cancelSignin();
            checkEnded();
        } else if (op == 5) {
            m_trail << QStringLiteral("offline");
            m_core->setStatus(0);
            checkEnded();
        } else if (op == 6) {
            m_trail << QStringLiteral("restart");
            delete m_core;
            makeCore();
        } else if (op == 7) {
            const bool sent = !m_current.isEmpty() && m_server->push(m_current);
            m_trail << QStringLiteral("push%1").arg(sent ? QString() : "(none)");
        } else if (op == 8) {
            const QString user = users.at(m_random.bounded(users.size()));
            m_server->refused.insert(user);
            const bool kicked = m_server->kick(user);
            m_trail << QStringLiteral("refuse %1%2").arg(user, kicked ? " (kicked)" : "");
            // The session's end is seen, and whatever signs in again by
            // itself meets the refusal.
            if (kicked) {
                QVERIFY2(veltotest::waitUntil([&] { return !client()->isConnected(); }),
                    qPrintable(where()));
                QVERIFY2(settle(), qPrintable(where()));
            }
        } else {
            m_trail << QStringLiteral("wait");
            QVERIFY2(settle(), qPrintable(where()));
        }
        checkRefusals();
        // Every login under way ends within its phases' limits.
        const auto phase = client()->stream()->phase();
        if (phase != xmpp::QXmppOutgoingClient::NoPhase)
            QVERIFY2(veltotest::waitUntil([&] {
                return client()->stream()->phase() != phase
                    || client()->state() != xmpp::QXmppClient::ConnectingState;
            }),
                qPrintable(where()));
    }

    // Each account that a chat was delivered to signs in cleanly; then every
    // delivered chat is in its store, once, and was announced once.
    void checkDelivered()
    {
        delete m_core;
        makeCore();
        // Limits as they are: a busy machine's clean sign-in is not cut.
        client()->configuration().setMillisecondsPerSecond(1000);
        client()->stream()->setPhaseMillisecondsPerSecond(1000);
        m_server->refused.clear();
        m_server->refusedSent.clear();
        m_server->plans.clear();
        QSet<QString> accounts;
        for (const QString &user : qAsConst(m_deliveredTo))
            accounts.insert(user);
        for (const QString &user : qAsConst(accounts)) {
            QSignalSpy signedIn(m_core, &Core::signined);
            m_ownStart = true;
            m_current = user;
            m_core->signin(account(user));
            QVERIFY2(
                veltotest::waitUntil([&] { return !signedIn.isEmpty(); }), qPrintable(where()));
            m_core->signout();
        }
        QVERIFY2(settle(), qPrintable(where()));
        for (auto it = m_deliveredTo.constBegin(); it != m_deliveredTo.constEnd(); ++it) {
            std::unique_ptr<DB> db(DB::create(it.value()));
            QVERIFY(db);
            QVERIFY2(db->msgCount(it.key()) == 1,
                qPrintable(QStringLiteral("%1 stored %2 times; %3")
                               .arg(it.key())
                               .arg(db->msgCount(it.key()))
                               .arg(where())));
            QVERIFY2(m_announced.value(it.key()) == 1,
                qPrintable(QStringLiteral("%1 announced %2 times; %3")
                               .arg(it.key())
                               .arg(m_announced.value(it.key()))
                               .arg(where())));
        }
    }

private slots:
    void initTestCase()
    {
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(QStringLiteral("example.org"));
    }

    void init()
    {
        m_server = std::make_unique<LifeServer>();
        // A run of its own too: the stores may hold an earlier run's.
        m_server->peerPrefix =
            QStringLiteral("p%1x%2x")
                .arg(QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' ')))
                .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        m_trail.clear();
        m_deliveredTo.clear();
        m_announced.clear();
        m_refusedSeen.clear();
        m_loginsAfterRefusal = 0;
        m_ownStart = false;
        m_current.clear();
        m_started = 0;
    }

    void cleanup()
    {
        delete m_core;
        m_core = nullptr;
        m_server.reset();
    }

    void sequences_data()
    {
        QTest::addColumn<quint32>("seed");
        // Seeds that found a fault once: chats held at a sign-in that ended
        // unfinished, lost (61005, 61015, 61036); the session's loop logging
        // in again and again with a password refused in the standard form
        // (61032).
        for (quint32 seed : {61005u, 61015u, 61036u, 61032u})
            QTest::newRow(qPrintable(QStringLiteral("regression seed %1").arg(seed))) << seed;
        const quint32 first = firstSeed();
        for (int i = 0; i < sequenceCount(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(first + i)))
                << first + quint32(i);
    }

    void sequences()
    {
        QFETCH(quint32, seed);
        m_seed = seed;
        m_random.seed(seed);
        // Warnings are the subject here, not the output.
        QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                Q_UNUSED(text)
                if (type == QtFatalMsg)
                    abort();
            });
        auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        makeCore();
        const int steps = 8 + m_random.bounded(8);
        for (int i = 0; i < steps && !QTest::currentTestFailed(); ++i)
            step();
        if (!QTest::currentTestFailed())
            checkDelivered();
    }
};

QTEST_MAIN(tst_SessionLifecycle)
#include "tst_sessionlifecycle.moc"
