/*
 * Runs the core session's chart manager against a fake server process that is scripted with
 * replies per namespace. initTestCase starts the server with accounts alice and bob, takes the
 * core's client, manager and model, attaches fatal model testers to the model and its sort model,
 * and connects. init reconnects if a test dropped the link, then clears the stored last company
 * and the server's log of received stanzas. Most tests first load a known chart with fetchChart,
 * then script or push stanzas and check the signals, the logged requests and the model's
 * department names. Waiting for the parse thread to stop, followed by one event pass, rules out
 * late reports.
 */
#include "../support/orgchart/orgchartgenerator.h"
#include "chartserver.h"
#include "directory/entmanager.h"
#include "directory/entstructcompanynode.h"
#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructparsethread.h"
#include "directory/entstructsortfiltermodel.h"
#include "fakeserverprocess.h"
#include "roundtrip.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

// The chart manager against the fake company server: the requests on the
// wire, the company order, the parse thread's hand-over at scale and under
// reconnects, error replies, and IQs from anyone but the own server.
class tst_EntManager : public QObject
{
    Q_OBJECT

private:
    // The server is parented to the test object; the client, manager and model are taken from the
    // core and used for the whole run.
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    EntManager *m_manager = nullptr;
    EntStructModel *m_model = nullptr;

    void connectClient() { connectToFakeServer(m_client, m_server); }

    // Runs a company-list request and waits until the chart is in.
    void fetchChart(const QStringList &ids, const QByteArray &structure)
    {
        // Scripts two replies: the company-list answer, then the structure answer that carries the
        // given payload.
        QVERIFY(m_server->addScript(QJsonObject{{"replies",
            QJsonArray{reply("jabber:iq:ent", companyListXml(ids)),
                reply("jabber:iq:ent-struct", "<iq type='result'>" + structure + "</iq>")}}}));
        QSignalSpy received(m_manager, &EntManager::entStructReceived);
        // A non-empty return shows that the request went out; the spy then waits for the parsed
        // chart to be handed over.
        QVERIFY(!m_manager->requestEnts().isEmpty());
        QTRY_COMPARE(received.count(), 1);
    }

    // The :: prefix reaches the free helper instead of this member of the same name.
    void roundTrip() { ::roundTrip(m_client); }

    // The thread is found among the manager's children on each call rather than kept in a field.
    EntStructParseThread *parseThread() { return m_manager->findChild<EntStructParseThread *>(); }

private slots:
    void initTestCase();
    void init();
    void companyOrder_data();
    void companyOrder();
    void errorReplies_data();
    void errorReplies();
    void twoResultsBackToBack();
    void reconnectMidParse();
    void chartLeavesInOneReset();
    void resetMidParse();
    void updatePush();
    void foreignSenders();
    void contactsEdit();
};

void tst_EntManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
        {"accounts",
            QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}},
                QJsonObject{{"user", "bob"}, {"password", "secret"}}}}}));
    m_client = Core::instance()->client();
    // The tests drive the manager by hand: the session's own requests at each
    // connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_manager = m_client->entManager();
    m_model = m_manager->entStructModel();
    // Fatal mode aborts the run as soon as either model breaks the item-model contract during any
    // test.
    new QAbstractItemModelTester(
        m_model, QAbstractItemModelTester::FailureReportingMode::Fatal, this);
    new QAbstractItemModelTester(
        m_model->sortFilterModel(), QAbstractItemModelTester::FailureReportingMode::Fatal, this);
    // The proxy keeps a descending sort on column 0 for the whole run, so its tester checks a
    // sorted proxy through every chart change.
    m_model->sortFilterModel()->sort(0, Qt::DescendingOrder);
    connectClient();
}

void tst_EntManager::init()
{
    if (!m_client->isConnected())
        connectClient();
    // The stored last company is cleared so that it only takes effect in the companyOrder rows
    // that set it.
    Core::instance()->settings()->setLastCompanyId(QString());
    // Clearing the log makes every receivedContaining count local to the current test.
    m_server->clearReceived();
}

void tst_EntManager::companyOrder_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("lastCompany");
    QTest::addColumn<QStringList>("order");

    // With list A, B, C and last company C, the order becomes C, A, B; a last company that is not
    // listed, or none at all, leaves the list order as it is.
    QTest::newRow("last company moves to the front")
        << QStringList{"A", "B", "C"} << "C" << QStringList{"C", "A", "B"};
    QTest::newRow("last company not in the list")
        << QStringList{"A", "B", "C"} << "Z" << QStringList{"A", "B", "C"};
    QTest::newRow("no last company") << QStringList{"B", "A"} << "" << QStringList{"B", "A"};
}

// The model follows the company list with the last used company first,
// whatever order the structure result has; the structure is asked of the
// user's own bare JID.
void tst_EntManager::companyOrder()
{
    QFETCH(QStringList, list);
    QFETCH(QString, lastCompany);
    QFETCH(QStringList, order);
    Core::instance()->settings()->setLastCompanyId(lastCompany);
    QSignalSpy companies(m_manager, &EntManager::allCompanyReceived);
    // The structure result lists the companies reversed, for example C, B, A, so the model's order
    // can only come from the list and the last company.
    QStringList reversed = list;
    std::reverse(reversed.begin(), reversed.end());
    fetchChart(list, structureXml(reversed));

    QCOMPARE(companies.count(), 1);
    QCOMPARE(companies.at(0).at(0).toStringList(), order);
    const auto datas = companies.at(0).at(1).value<QMap<QString, EntIq::EntData>>();
    QCOMPARE(datas.size(), list.size());
    // companyListXml names each company "Company <id>", so the first one is "Company A" or
    // "Company B".
    QCOMPARE(datas.value(list.first()).name, "Company " + list.first());
    // The default company is the list's first, even when the last company moved another one to the
    // front: in the first row it is A while the model starts with C.
    QCOMPARE(m_manager->defaultCompany(), list.first());
    QVERIFY(m_manager->isStructReceived());
    QCOMPARE(m_model->allCompanyIds(), order);

    const QStringList requests = m_server->receivedContaining("jabber:iq:ent-struct");
    QCOMPARE(requests.size(), 1);
    QString companiesOnWire;
    // The expected fragment is built in model order, for example <company id="C"/><company
    // id="A"/><company id="B"/>, so the structure request has to ask for the companies in that
    // order.
    for (const QString &id : order)
        companiesOnWire += QString("<company id=\"%1\"/>").arg(id);
    QVERIFY2(requests.first().contains("to=\"alice@corp.test\""), qPrintable(requests.first()));
    QVERIFY2(requests.first().contains(companiesOnWire), qPrintable(requests.first()));
    // The trailing quote in the search string makes it match the list namespace and not
    // ent-struct.
    QVERIFY(m_server->receivedContaining("jabber:iq:ent\"")
                .first()
                .contains("<query xmlns=\"jabber:iq:ent\"/>"));
}

void tst_EntManager::errorReplies_data()
{
    QTest::addColumn<QByteArray>("listReply");
    QTest::addColumn<QByteArray>("structureReply");
    QTest::addColumn<bool>("received");

    const QByteArray list = companyListXml({"A"});
    // A list error ends the fetch by itself: the list comes out empty and the chart counts as
    // received, so no structure reply is scripted.
    QTest::newRow("list error with the query: received and empty")
        << QByteArray("<iq type='error'><query xmlns='jabber:iq:ent'><ents><company id='A'/></ents>"
                      "</query><error type='cancel'><service-unavailable "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << QByteArray() << true;
    QTest::newRow("list error without payload: received and empty")
        << QByteArray("<iq type='error'><error type='cancel'><service-unavailable "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << QByteArray() << true;
    QTest::newRow("structure error with the query: not received")
        << list
        << QByteArray("<iq type='error'><query xmlns='jabber:iq:ent-struct'/><error type='cancel'>"
                      "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << false;
    QTest::newRow("structure error that carries ents: errors are not data")
        << list
        << QByteArray("<iq type='error'>" + structureXml({"A"})
               + "<error type='cancel'>"
                 "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << false;
    QTest::newRow("structure result without ents: not received")
        << list << QByteArray("<iq type='result'><query xmlns='jabber:iq:ent-struct'/></iq>")
        << false;
    // ents has to be a direct child of the query to count.
    QTest::newRow("structure result whose ents is not in the query: not received")
        << list
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:ent-struct'><other><ents>"
                      "<company id='A'/></ents></other></query></iq>")
        << false;
    QTest::newRow("structure error without payload: not received")
        << list
        << QByteArray("<iq type='error'><error type='cancel'><service-unavailable "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << false;
}

// An error is never chart data: the model keeps the chart it has.
void tst_EntManager::errorReplies()
{
    QFETCH(QByteArray, listReply);
    QFETCH(QByteArray, structureReply);
    QFETCH(bool, received);
    // A chart tagged -kept is loaded first, so the final check shows whether any error reply
    // replaced it.
    fetchChart({"K"}, structureXml({"K"}, "-kept"));

    QJsonArray replies{reply("jabber:iq:ent", listReply)};
    if (!structureReply.isEmpty())
        replies.append(reply("jabber:iq:ent-struct", structureReply));
    QVERIFY(m_server->addScript(QJsonObject{{"replies", replies}}));
    QSignalSpy companies(m_manager, &EntManager::allCompanyReceived);
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    QVERIFY(!m_manager->requestEnts().isEmpty());
    QTRY_COMPARE(companies.count(), 1);
    if (received) {
        QCOMPARE(companies.at(0).at(0).toStringList(), QStringList());
        QTRY_COMPARE(structure.count(), 1);
        QVERIFY(m_manager->isStructReceived());
    } else {
        // Waits until the structure request has reached the server, then makes a round trip so its
        // reply is in before anything is counted.
        QTRY_VERIFY(!m_server->receivedContaining("jabber:iq:ent-struct").isEmpty());
        roundTrip();
        // A result goes to the parse thread, which would report from there.
        QTRY_VERIFY(!parseThread()->isRunning());
        // Delivers any report still queued from the parse thread before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(structure.count(), 0);
        QVERIFY(!m_manager->isStructReceived());
    }
    // Even a list error that counts as received leaves the model showing the earlier chart.
    QCOMPARE(deptNames(m_model), QStringList({"K-kept"}));
}

// A second structure result that comes while the first is parsed is parsed
// next; the first, superseded, never reaches the model.
void tst_EntManager::twoResultsBackToBack()
{
    fetchChart({"c1"}, structureXml({"c1"}, "-old"));
    OrgChart big;
    // 3000 workers keep the parse thread busy long enough for the second result to come in while
    // it parses.
    big.workers = 3000;
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    const QString jid = m_client->configuration().jid();
    // Both results are pushed straight to the client's full JID with ids that nobody requested.
    m_server->push(jid, "<iq type='result' id='x1'>" + big.query() + "</iq>");
    m_server->push(jid, "<iq type='result' id='x2'>" + structureXml({"c1"}, "-second") + "</iq>");
    QTRY_COMPARE(structure.count(), 1);
    QTRY_VERIFY(!parseThread()->isRunning());
    QCoreApplication::processEvents();
    // Checked again after the thread stops, so a late second report would show up here.
    QCOMPARE(structure.count(), 1);
    QCOMPARE(deptNames(m_model), QStringList({"c1-second"}));
}

// A connection lost while a large chart is parsed: the stopped parse reports
// nothing, and the next connection's chart arrives once.
void tst_EntManager::reconnectMidParse()
{
    OrgChart big;
    big.workers = 8000;
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{reply("jabber:iq:ent", companyListXml({"c1"})),
            reply("jabber:iq:ent-struct", "<iq type='result'>" + big.query() + "</iq>")}}}));
    // The link is dropped only after the thread has started, so the disconnect hits mid-parse.
    QSignalSpy started(parseThread(), &QThread::started);
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    m_manager->requestEnts();
    QTRY_COMPARE(started.count(), 1);
    QSignalSpy disconnected(m_client, &xmpp::QXmppClient::disconnected);
    m_server->disconnectClients();
    QTRY_COMPARE(disconnected.count(), 1);
    // The disconnect empties the model and clears the received flag at once, while the stopped
    // parse reports nothing.
    QCOMPARE(m_model->rowCount(), 0);
    QVERIFY(!m_manager->isStructReceived());

    connectClient();
    fetchChart({"c1"}, structureXml({"c1"}, "-after"));
    QTRY_VERIFY(!parseThread()->isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(structure.count(), 1);
    QCOMPARE(deptNames(m_model), QStringList({"c1-after"}));
}

// At the disconnection the chart's companies leave the model all at once:
// the views and the sorting model see one reset, not a removal a company.
void tst_EntManager::chartLeavesInOneReset()
{
    fetchChart({"c1", "c2", "c3"}, structureXml({"c1", "c2", "c3"}));
    QCOMPARE(m_model->rowCount(), 3);
    QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    QSignalSpy proxyRemoved(m_model->sortFilterModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy proxyReset(m_model->sortFilterModel(), &QAbstractItemModel::modelReset);
    QSignalSpy disconnected(m_client, &xmpp::QXmppClient::disconnected);
    m_server->disconnectClients();
    QTRY_COMPARE(disconnected.count(), 1);

    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->sortFilterModel()->rowCount(), 0);
    // Neither the model nor the proxy removes rows one at a time; each emits exactly one reset.
    QCOMPARE(removed.count() + proxyRemoved.count(), 0);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(proxyReset.count(), 1);
}

void tst_EntManager::resetMidParse()
{
    fetchChart({"c1"}, structureXml({"c1"}, "-shown"));
    OrgChart big;
    big.workers = 8000;
    QSignalSpy started(parseThread(), &QThread::started);
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    m_server->push(m_client->configuration().jid(), "<iq type='result'>" + big.query() + "</iq>");
    QTRY_COMPARE(started.count(), 1);
    // reset is called while the thread is still parsing the large chart.
    m_manager->reset();
    // The flag clears right away, before the parse thread has stopped.
    QVERIFY(!m_manager->isStructReceived());
    QTRY_VERIFY(!parseThread()->isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(structure.count(), 0);
    // The model keeps what it showed until the next chart.
    QCOMPARE(deptNames(m_model), QStringList({"c1-shown"}));
}

// A push naming a company fetches the whole chart again; one without does
// nothing.
void tst_EntManager::updatePush()
{
    fetchChart({"c1"}, structureXml({"c1"}));
    const QString jid = m_client->configuration().jid();
    // Scripts the reply pair for the refetch that the naming push is expected to trigger.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{reply("jabber:iq:ent", companyListXml({"c1"})),
            reply("jabber:iq:ent-struct",
                "<iq type='result'>" + structureXml({"c1"}, "-pushed") + "</iq>")}}}));
    m_server->clearReceived();
    // The push without companies goes first; had it fetched, the server would log two list
    // requests below.
    m_server->push(
        jid, "<iq type='set' id='p0'><query xmlns='jabber:iq:ent:update'><ents/></query></iq>");
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    // Sent from the server's own domain, so this push counts as coming from the user's server.
    m_server->push(jid,
        "<iq type='set' id='p1' from='corp.test'><query xmlns='jabber:iq:ent:update'>"
        "<ents><company id='c1' stamp='2'/></ents></query></iq>");
    QTRY_COMPARE(structure.count(), 1);
    QCOMPARE(m_server->receivedContaining("<query xmlns=\"jabber:iq:ent\"/>").size(), 1);
    QCOMPARE(deptNames(m_model), QStringList({"c1-pushed"}));
}

// Any account can address an IQ to the user's full JID; chart IQs count only
// from the user's own server.
void tst_EntManager::foreignSenders()
{
    fetchChart({"c1"}, structureXml({"c1"}, "-real"));
    const QString jid = m_client->configuration().jid();
    m_server->clearReceived();
    QSignalSpy structure(m_manager, &EntManager::entStructReceived);
    QSignalSpy companies(m_manager, &EntManager::allCompanyReceived);
    // Each ignoreMessage both hides and requires a warning from the manager that names the sender;
    // if the warning is missing, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("EntManager.*bob@corp.test/x"));
    m_server->push(jid,
        "<iq type='set' id='f1' from='bob@corp.test/x'><query "
        "xmlns='jabber:iq:ent:update'><ents><company id='c1'/></ents></query></iq>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("EntManager.*bob@corp.test/x"));
    m_server->push(jid,
        "<iq type='result' id='f2' from='bob@corp.test/x'>" + structureXml({"c1"}, "-forged")
            + "</iq>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("EntManager.*evil.test"));
    // A result from a different domain that claims a company list must not reach
    // allCompanyReceived.
    m_server->push(jid,
        "<iq type='result' id='f3' from='evil.test'><query xmlns='jabber:iq:ent'>"
        "<ents><company id='c9'/></ents></query></iq>");
    // Each is left to the client, which answers the set with an error.
    QTRY_VERIFY(!m_server->receivedContaining("id=\"f1\"").isEmpty());
    // The forged set is answered with an error stanza.
    QVERIFY(m_server->receivedContaining("id=\"f1\"").first().contains("type=\"error\""));
    roundTrip();
    QTRY_VERIFY(!parseThread()->isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(structure.count(), 0);
    QCOMPARE(companies.count(), 0);
    // No list request was logged, so the forged push fetched nothing.
    QVERIFY(m_server->receivedContaining("<query xmlns=\"jabber:iq:ent\"/>").isEmpty());
    QCOMPARE(deptNames(m_model), QStringList({"c1-real"}));
}

void tst_EntManager::contactsEdit()
{
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{QJsonObject{{"namespace", "jabber:iq:ent-contacts"},
            {"reply",
                "<iq type='result'><query xmlns='jabber:iq:ent-contacts'><contacts "
                "companyid='c1'><contact workerid='w1' flag='1'/></contacts></query></iq>"},
            {"once", true}}}}}));
    // The edit is sent without a to attribute, as the check below requires.
    m_manager->setEntContact("c1", "w1", true);
    QTRY_COMPARE(m_server->receivedContaining("jabber:iq:ent-contacts").size(), 1);
    const QString sent = m_server->receivedContaining("jabber:iq:ent-contacts").first();
    QVERIFY2(sent.contains("type=\"set\"") && !sent.contains(" to=")
            && sent.contains("<contacts companyid=\"c1\"><contact ")
            && sent.contains(" workerid=\"w1\"") && sent.contains(" flag=\"1\""),
        qPrintable(sent));
    // The reply is taken and nothing answers it.
    roundTrip();
    // No feature-not-implemented error went back, so the client accepted the scripted result.
    QCOMPARE(m_server->receivedContaining("feature-not-implemented").size(), 0);
}

QTEST_MAIN(tst_EntManager)
#include "tst_entmanager.moc"
