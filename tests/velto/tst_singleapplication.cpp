#include "nofocusframestyle.h"
#include "qtlocalpeer.h"
#include "userlocalsocket.h"

#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <sys/resource.h>

namespace {

// One manager-like process (singleapp_probe).
class Probe
{
public:
    explicit Probe(const QStringList &args = {}, const QProcessEnvironment &env = {})
    {
        if (!env.isEmpty())
            m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(VELTO_BIN_DIR "/singleapp_probe"), args);
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(veltotest::waitTimeout());
        }
    }
    QByteArray nextLine()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, veltotest::waitTimeout()))
            return QByteArray("no answer");
        return m_process.readLine().trimmed();
    }
    bool finished()
    {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; },
                   veltotest::waitTimeout())
            && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(veltotest::waitTimeout());
    }
    QByteArray rest() { return m_process.readAll(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// One message in the peer's own frame: a little-endian length, then the text.
QByteArray peerMessage(const QByteArray &text, quint32 announced = 0)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(announced ? announced : quint32(text.size()), bytes.data());
    return bytes + text;
}

int openFiles(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        .size();
}

// Launches until one finds the running process and its message is taken:
// the serving process notices the end of earlier connections in its own
// time.
bool sentAgain()
{
    return QTest::qWaitFor(
        [] {
            Probe launch;
            return launch.nextLine() == "running" && launch.nextLine() == "sent";
        },
        veltotest::waitTimeout());
}

} // namespace

class tst_SingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchReachesTheFirst();
    void otherUserSessionGetsItsOwnManager();
    void peerBoundsItsConnections();
    void peerSocketOutlivesFailedAccepts();
    void noFocusFrameStyle_data();
    void noFocusFrameStyle();
};

// The second launch finds the manager and its message arrives; after the
// manager is killed outright its lock and socket are taken over.
void tst_SingleApplication::secondLaunchReachesTheFirst()
{
    auto first = std::make_unique<Probe>();
    QCOMPARE(first->nextLine(), "primary");

    Probe ignored({QStringLiteral("hello")});
    QCOMPARE(ignored.nextLine(), "running");
    QCOMPARE(ignored.nextLine(), "sent");
    QVERIFY(ignored.finished());

    Probe second;
    QCOMPARE(second.nextLine(), "running");
    QCOMPARE(second.nextLine(), "sent");
    QVERIFY(second.finished());
    // Only the "new Mainwindow" message reaches newMainWindow.
    QCOMPARE(first->nextLine(), "newMainWindow");
    QCOMPARE(first->rest(), QByteArray());

    first->killHard();
    first.reset();

    Probe third;
    QCOMPARE(third.nextLine(), "primary");
    Probe fourth;
    QCOMPARE(fourth.nextLine(), "running");
    QCOMPARE(fourth.nextLine(), "sent");
    QCOMPARE(third.nextLine(), "newMainWindow");
}

// Another user (here: another runtime folder) runs a manager of its own
// beside this user's.
void tst_SingleApplication::otherUserSessionGetsItsOwnManager()
{
    Probe mine;
    QCOMPARE(mine.nextLine(), "primary");

    const QString otherRuntime = QDir::tempPath() + QStringLiteral("/other-runtime");
    QVERIFY(QDir().mkpath(otherRuntime));
    QFile::setPermissions(otherRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
    Probe theirs({}, env);
    QCOMPARE(theirs.nextLine(), "primary");
}

// The single-instance socket holds at most a few connections, each for the
// time of one message: one more is closed at once, and connections whose
// message does not come whole in time are closed with a warning each; a
// well-formed message is then taken and answered.
void tst_SingleApplication::peerBoundsItsConnections()
{
    QtLocalPeer peer(nullptr, QStringLiteral("peerbounds"));
    peer.setMaxConnections(3);
    peer.setMessageTimeout(1000);
    QVERIFY(!peer.isClient());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QTest::ignoreMessage(QtWarningMsg,
        "LocalListener::acceptConnections: peerbounds_peer: too many connections; connections "
        "are closed until one ends");
    for (int i = 0; i < 3; ++i) {
        QTest::ignoreMessage(QtWarningMsg,
            "QtLocalPeer::onNewConnection: no whole message within 1000 ms; connection closed");
    }
    QLocalSocket partial[3];
    // One that never writes, and two whose message stops short.
    for (int i = 0; i < 3; ++i) {
        partial[i].connectToServer(peer.fullServerName());
        QVERIFY(partial[i].waitForConnected(veltotest::waitTimeout()));
        if (i > 0)
            partial[i].write(peerMessage(QByteArray(1000, 'p'), 60 * 1024).left(i * 500));
    }
    QLocalSocket extra;
    extra.connectToServer(peer.fullServerName());
    QVERIFY(extra.waitForConnected(veltotest::waitTimeout()));
    QTRY_COMPARE(extra.state(), QLocalSocket::UnconnectedState);
    for (QLocalSocket &socket : partial)
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.count(), 0);

    QLocalSocket launch;
    launch.connectToServer(peer.fullServerName());
    QVERIFY(launch.waitForConnected(veltotest::waitTimeout()));
    launch.write(peerMessage("new Mainwindow"));
    QTRY_COMPARE(launch.bytesAvailable(), qint64(3));
    QCOMPARE(launch.readAll(), QByteArray("ack"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("new Mainwindow"));
}

// The serving process runs out of file handles while connections keep
// coming: its socket stays served, and once handles are free again a later
// launch reaches it.
void tst_SingleApplication::peerSocketOutlivesFailedAccepts()
{
    Probe first;
    QCOMPARE(first.nextLine(), "primary");
    // The sanitizers take two handles once, at the first message.
    QVERIFY(sentAgain());
    QCOMPARE(first.nextLine(), "newMainWindow");
    const QString socketPath = UserLocalSocket::path(QStringLiteral("veltomanager_peer"));

    // Room for two connections more than the process holds now.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(openFiles(first.pid()) + 2);
    QCOMPARE(::prlimit(pid_t(first.pid()), RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(socketPath);
        QVERIFY(clients.back()->waitForConnected(veltotest::waitTimeout()));
    }
    // All but the two it could take are closed.
    QTRY_VERIFY(std::count_if(clients.begin(), clients.end(), [](const auto &client) {
        return client->state() == QLocalSocket::UnconnectedState;
    }) >= 8);
    QVERIFY(QFile::exists(socketPath));

    clients.clear();
    QVERIFY(sentAgain());
    QCOMPARE(first.nextLine(), "newMainWindow");
}

void tst_SingleApplication::noFocusFrameStyle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("noFocus");
    QTest::newRow("push button") << "QPushButton" << true;
    QTest::newRow("tool button") << "QToolButton" << true;
    QTest::newRow("tab bar") << "QTabBar" << true;
    QTest::newRow("line edit") << "QLineEdit" << false;
}

// Buttons and tab bars lose keyboard focus; everything else keeps its own.
void tst_SingleApplication::noFocusFrameStyle()
{
    QFETCH(QString, kind);
    QFETCH(bool, noFocus);
    std::unique_ptr<QWidget> widget;
    if (kind == "QPushButton")
        widget.reset(new QPushButton);
    else if (kind == "QToolButton")
        widget.reset(new QToolButton);
    else if (kind == "QTabBar")
        widget.reset(new QTabBar);
    else
        widget.reset(new QLineEdit);
    widget->setFocusPolicy(Qt::StrongFocus);
    NoFocusFrameStyle style;
    style.polish(widget.get());
    QCOMPARE(widget->focusPolicy(), noFocus ? Qt::NoFocus : Qt::StrongFocus);
}

QTEST_MAIN(tst_SingleApplication)
#include "tst_singleapplication.moc"
