#include "../xmpp/stanzautil.h"
#include "directory/workermanager.h"
#include "profilefixture.h"
#include "session/fileutils.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QByteArray workerXml(const QByteArray &workerId, const QByteArray &admin,
    const QByteArray &type = "result", const QByteArray &name = "Bob")
{
    return "<iq type='" + type + "'><vcard xmlns='vcard-worker'><worker workerid='" + workerId
        + "' id='bob' companyid='c1'><name>" + name + "</name>" + admin
        + "<telphone>5</telphone></worker></vcard></iq>";
}

} // namespace

// The staff-record manager against the fake company server: requests, the
// own worker ids' flags, error replies, the paced check and the cache files.
class tst_WorkerManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    WorkerManager *m_manager = nullptr;

    void waitForSaves() { m_manager->findChild<WorkerSaveThread *>()->wait(); }
    QStringList requestsFor(const QString &workerId)
    {
        return m_server->receivedContaining(QString("<worker workerid=\"%1\"/>").arg(workerId));
    }
    // Asks for the record and waits until the answer is handled.
    void fetch(const QString &workerId, const QByteArray &reply)
    {
        QVERIFY(m_server->addScript(QJsonObject{{"replies",
            QJsonArray{answer("vcard-worker", QString("workerid=\"%1\"").arg(workerId), reply)}}}));
        m_manager->requestWorker(workerId);
        QVERIFY(m_manager->isPending(workerId));
        QTRY_VERIFY(!m_manager->isPending(workerId));
    }

private slots:
    void initTestCase();
    void init();
    void requestAndResult();
    void ownFlags_data();
    void ownFlags();
    void replies_data();
    void replies();
    void forgedSender();
    void pacedCheck();
    void loadKeepsFlagsFromServer();
    void noStanzaOffTheMainThread();
};

void tst_WorkerManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(profileServerScript()));
    m_client = Core::instance()->client();
    m_manager = m_client->workerManager();
    QVERIFY(m_manager);
    connectToFakeServer(m_client, m_server);
}

void tst_WorkerManager::init()
{
    if (!m_client->isConnected())
        connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
}

// One request while pending, to the own server; the record is cached,
// written and announced; once answered it can be asked for again.
void tst_WorkerManager::requestAndResult()
{
    QSignalSpy received(m_manager, &WorkerManager::workerVCardReceived);
    QSignalSpy mine(m_manager, &WorkerManager::myWorkerVCardReceived);
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{
            answer("vcard-worker", "workerid=\"w1\"", workerXml("w1", "<admin>true</admin>"))}}}));
    QCOMPARE(m_manager->worker("w1").workerId(), QString());
    m_manager->requestWorker("w1");
    m_manager->requestWorker("w1");
    m_manager->requestWorker(QString());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), "w1");
    QCOMPARE(mine.count(), 0);
    QTRY_COMPARE(requestsFor("w1").size(), 1);
    QVERIFY2(!requestsFor("w1").first().contains(" to="), qPrintable(requestsFor("w1").first()));
    QCOMPARE(m_manager->worker("w1").phone(), "5");
    QVERIFY(m_manager->worker("w1").isAdmin());
    // Not an own worker id: no flag is kept.
    QVERIFY(!m_manager->isAdmin("w1"));

    waitForSaves();
    const QString path = WorkerManager::workerFilename("alice", "w1");
    verifyCacheXml(path);
    WorkerIq onDisk;
    QVERIFY(onDisk.load(path));
    QCOMPARE(onDisk.name(), "Bob");

    m_server->clearReceived();
    QVERIFY(m_server->addScript(
        QJsonObject{{"replies", QJsonArray{swallow("vcard-worker", "workerid=\"w1\"")}}}));
    m_manager->requestWorker("w1");
    QTRY_COMPARE(requestsFor("w1").size(), 1);
    m_manager->setMyWorkerId({});
}

void tst_WorkerManager::ownFlags_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("ceo");

    QTest::newRow("administrator")
        << QByteArray("<admin>true</admin><ceo>false</ceo>") << true << false;
    QTest::newRow("CEO") << QByteArray("<admin>false</admin><ceo>yes</ceo>") << false << true;
    QTest::newRow("flags left out") << QByteArray() << false << false;
}

// The own worker ids' flags come from the server's reply.
void tst_WorkerManager::ownFlags()
{
    QFETCH(QByteArray, flags);
    QFETCH(bool, admin);
    QFETCH(bool, ceo);

    const QString id = QString("own-%1").arg(QTest::currentDataTag()).remove(' ');
    m_manager->setMyWorkerId({"other", id});
    QSignalSpy mine(m_manager, &WorkerManager::myWorkerVCardReceived);
    fetch(id, workerXml(id.toUtf8(), flags));
    QCOMPARE(mine.count(), 1);
    QCOMPARE(m_manager->isAdmin(id), admin);
    QCOMPARE(m_manager->isCeo(id), ceo);
}

void tst_WorkerManager::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("name");

    QTest::newRow("result") << workerXml("ID", "", "result", "New") << "New";
    QTest::newRow("error with the payload, flags left out")
        << workerXml("ID", "", "error", "") << "Old";
    QTest::newRow("error without the payload")
        << QByteArray("<iq type='error'><error type='cancel'><item-not-found "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << "Old";
    QTest::newRow("result without a worker")
        << QByteArray("<iq type='result'><vcard xmlns='vcard-worker'/></iq>") << "Old";
    QTest::newRow("result with an empty worker id") << workerXml("", "", "result", "New") << "Old";
}

// Errors are not data: an error, even one echoing the request, neither
// replaces the record nor the own flags; every reply ends the request.
void tst_WorkerManager::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, name);

    const QString id = QString("r%1").arg(QTest::currentDataTag()).remove(' ').left(20);
    m_manager->setMyWorkerId({id});
    fetch(id, workerXml(id.toUtf8(), "<admin>false</admin><ceo>false</ceo>", "result", "Old"));
    QVERIFY(!m_manager->isAdmin(id));
    QSignalSpy received(m_manager, &WorkerManager::workerVCardReceived);
    reply.replace("ID", id.toUtf8());
    fetch(id, reply);
    QCOMPARE(received.count(), name == "New" ? 1 : 0);
    QCOMPARE(m_manager->worker(id).name(), name);
    QVERIFY(!m_manager->isAdmin(id));
    QVERIFY(!m_manager->isCeo(id));
    waitForSaves();
    WorkerIq onDisk;
    QVERIFY(onDisk.load(WorkerManager::workerFilename("alice", id)));
    QCOMPARE(onDisk.name(), name);
}

// Another account cannot make the user an administrator.
void tst_WorkerManager::forgedSender()
{
    m_manager->setMyWorkerId({"own"});
    QByteArray xml = workerXml("own", "<admin>true</admin><ceo>true</ceo>");
    xml.replace("<iq ", "<iq from='bob@corp.test/pc' id='forged' ");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <vcard"));
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    roundTrip(m_client);
    QVERIFY(!m_manager->isAdmin("own"));
    QVERIFY(m_manager->worker("own").workerId().isEmpty());
}

// Cached ids are skipped unless they are the user's own; no id is moved to
// the front.
void tst_WorkerManager::pacedCheck()
{
    m_manager->setMyWorkerId({"k2"});
    for (const char *id : {"k1", "k2"})
        fetch(id, workerXml(id, ""));
    m_server->clearReceived();
    QJsonArray replies;
    for (const char *id : {"k2", "k3"})
        replies.append(swallow("vcard-worker", QString("workerid=\"%1\"").arg(id)));
    QVERIFY(m_server->addScript(QJsonObject{{"replies", replies}}));
    m_manager->checkWorkers({"k1", "k3", "k2"});
    QTRY_COMPARE(m_server->receivedContaining("vcard-worker").size(), 2);
    const QStringList sent = m_server->receivedContaining("vcard-worker");
    QVERIFY(sent.at(0).contains("workerid=\"k3\""));
    QVERIFY(sent.at(1).contains("workerid=\"k2\""));
    m_manager->setMyWorkerId({});
}

// Records come back from disk at the next load, but the own flags stay what
// the server last said until it says it again; load() forgets the own ids.
void tst_WorkerManager::loadKeepsFlagsFromServer()
{
    WorkerIq boss;
    boss.setWorkerId("boss");
    boss.setAdmin(true);
    QVERIFY(boss.save(WorkerManager::workerFilename("alice", "boss")));
    m_manager->setMyWorkerId({"boss"});
    QSignalSpy loaded(m_manager, &WorkerManager::workersLoaded);
    m_manager->load();
    QVERIFY(m_manager->myWorkerId().isEmpty());
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(m_manager->isLoaded());
    QVERIFY(m_manager->worker("boss").isAdmin());
    QVERIFY(!m_manager->isAdmin("boss"));
    QCOMPARE(m_manager->worker("w1").name(), "Bob");
}

// QXmpp numbers every new IQ from a plain static counter: an IQ made on a
// load or save thread while the main thread makes requests can give two
// requests one id. Reading and writing records makes none: the next IQ of
// the main thread follows the previous one, however many records went by.
void tst_WorkerManager::noStanzaOffTheMainThread()
{
    for (int i = 0; i < 300; ++i) {
        WorkerRecord record;
        record.workerId = QString("t%1").arg(i);
        record.name = QString("Worker %1").arg(i);
        QVERIFY(record.save(WorkerManager::workerFilename("alice", record.workerId)));
    }
    // No event loop runs in between: only the threads could make an IQ.
    const QXmppIq before;
    QSignalSpy loaded(m_manager, &WorkerManager::workersLoaded);
    m_manager->load();
    m_manager->findChild<WorkerLoadThread *>()->wait();
    for (int i = 0; i < 300; ++i) {
        WorkerIq worker;
        worker.setWorkerId(QString("s%1").arg(i));
        m_manager->saveWorker(worker);
    }
    waitForSaves();
    const QXmppIq after;
    QCOMPARE(iqIdNumber(after), iqIdNumber(before) + 300 + 1);

    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(m_manager->worker("t7").name(), "Worker 7");
    QVERIFY(QFile::exists(WorkerManager::workerFilename("alice", "s299")));
}

QTEST_MAIN(tst_WorkerManager)
#include "tst_workermanager.moc"
