#include "nofocusframestyle.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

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

private:
    QProcess m_process;
};

} // namespace

class tst_SingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchReachesTheFirst();
    void otherUserSessionGetsItsOwnManager();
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
