#include "prosodysession.h"
#include "xmpp/xmppreconnectionmanager.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QtTest>

#include <signal.h>

// The session of a signed-in user whose server goes away and comes back: a
// Prosody of this test's own (the shared one is rebuilt at each start, so it
// cannot come back with the same data), stopped and started again with the
// same configuration, accounts and port. The session signs in again on its
// own.
class tst_SessionReconnect : public QObject
{
    Q_OBJECT

private:
    QString m_dir;
    ProsodyInfo m_prosody;
    Core *m_core = nullptr;

    // The same script as the shared fixture, on a folder of this test.
    bool fixture(const QString &action, const QStringList &users = {})
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral("sh"),
            QStringList{
                QStringLiteral(VELTO_SOURCE_DIR "/tests/support/prosody/prosody-fixture.sh"),
                action, m_dir}
                + users);
        return script.waitForFinished(veltotest::startTimeout())
            && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        // The prosody user runs the server and must reach the folder: not a
        // QTemporaryDir, which only its owner may enter.
        m_dir = QDir::tempPath() + QStringLiteral("/prosody-reconnect");
        QVERIFY(fixture(QStringLiteral("start"), {QStringLiteral("alice")}));
        m_prosody = ProsodyInfo::load(m_dir + QStringLiteral("/info.json"));
        QVERIFY(m_prosody.port != 0 && !m_prosody.accounts.isEmpty());

        m_core = newProsodySession(m_prosody, QStringLiteral("VeltoSession"), this);
        // The session's reconnect loop, 10 of the client's seconds, runs
        // every half second here.
        m_core->client()->configuration().setMillisecondsPerSecond(50);
    }

    void cleanupTestCase()
    {
        delete m_core;
        m_core = nullptr;
        QVERIFY(fixture(QStringLiteral("stop")));
    }

    // The server goes away while the user is signed in, and once it listens
    // again the session is signed in, with no call from the user. Shut down,
    // Prosody ends every stream with a stream error (the session's own loop
    // takes it); killed, it leaves a closed socket (the reconnection
    // manager's turn).
    void signinAgainAfterServerRestart_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("shutdown") << false;
        QTest::newRow("crash") << true;
    }
    void signinAgainAfterServerRestart()
    {
        QFETCH(bool, crash);
        QSignalSpy signedIn(m_core, &Core::signined);
        if (!m_core->isSignined()) {
            m_core->signin(prosodyAccount(m_prosody, 0));
            QTRY_COMPARE(signedIn.count(), 1);
            signedIn.clear();
        }

        QSignalSpy gone(m_core->client(), &xmpp::QXmppClient::disconnected);
        QSignalSpy managerTurns(m_core->client()->reconnectionManager(),
            &xmpp::QXmppReconnectionManager::reconnectingNow);
        if (crash) {
            QFile pidFile(m_dir + QStringLiteral("/prosody.pid"));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid, SIGKILL), 0);
        } else {
            QVERIFY(fixture(QStringLiteral("halt")));
        }
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(!m_core->isSignined());

        QVERIFY(fixture(QStringLiteral("resume")));
        QTRY_COMPARE(signedIn.count(), 1);
        if (crash)
            QVERIFY(!managerTurns.isEmpty());
        QVERIFY(m_core->isSignined());
        QVERIFY(m_core->client()->isConnected());
        QCOMPARE(m_core->myUsername(), m_prosody.accounts.at(0).user);
    }

    // Another client that takes the session's resource ends the session
    // with a conflict: signing in again would push that client out in turn,
    // so the session stays off.
    void conflictStaysOff()
    {
        QVERIFY(m_core->isSignined());
        QSignalSpy signedIn(m_core, &Core::signined);
        QSignalSpy gone(m_core->client(), &xmpp::QXmppClient::disconnected);
        QXmppClient other;
        QXmppConfiguration config =
            m_prosody.configuration<QXmppConfiguration>(0, QStringLiteral("VeltoSession"));
        config.setKeepAliveInterval(0);
        config.setAutoReconnectionEnabled(false);
        other.connectToServer(config);
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(!m_core->isSignined());
        QTRY_VERIFY(other.isConnected());
        // Two turns of the session's loop.
        QVERIFY(!QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, 1200));
        QVERIFY(other.isConnected());
        other.disconnectFromServer();
    }
};

QTEST_MAIN(tst_SessionReconnect)
#include "tst_sessionreconnect.moc"
