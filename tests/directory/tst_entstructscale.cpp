#include "../support/orgchart/orgchartgenerator.h"
#include "chartserver.h"
#include "directory/entmanager.h"
#include "directory/entstructparsethread.h"
#include "directory/entstructsortfiltermodel.h"
#include "directory/entstructworkernode.h"
#include "session/core.h"
#include "session/presencemanager.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

// A large company, 30,000 workers in five levels, CJK names, a third of the
// workers signed in, through the real stream from the fake company server;
// bench_entstruct measures the same chart.
class tst_EntStructScale : public QObject
{
    Q_OBJECT

private slots:
    void largeChart();
};

// Parsed off the main thread, which keeps turning its event loop meanwhile;
// the chart arrives complete, with the presences it carried.
void tst_EntStructScale::largeChart()
{
    OrgChart chart;
    FakeServerProcess server;
    QVERIFY(server.start(QJsonObject{{"domain", "corp.test"},
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}}}},
        {"replies",
            QJsonArray{reply("jabber:iq:ent", companyListXml({chart.companyId})),
                reply("jabber:iq:ent-struct", "<iq type='result'>" + chart.query() + "</iq>")}}}));
    XmppClient *client = Core::instance()->client();
    // The test asks for the chart itself: the session's own requests at the
    // connection stay out of the way.
    QObject::disconnect(client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    EntManager *manager = client->entManager();
    EntStructModel *model = manager->entStructModel();
    model->sortFilterModel()->sort(0, Qt::DescendingOrder);
    connectToFakeServer(client, &server);

    auto *parseThread = manager->findChild<EntStructParseThread *>();
    QSignalSpy structure(manager, &EntManager::entStructReceived);
    QElapsedTimer sinceTick;
    int ticksWhileParsing = 0;
    qint64 longestWhileParsing = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, [&] {
        if (parseThread->isRunning()) {
            ++ticksWhileParsing;
            longestWhileParsing = qMax(longestWhileParsing, sinceTick.elapsed());
        }
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    // The rows come into the model a part per pass of the event loop, and
    // the chart is told of once they are all in.
    int partsBelowCompany = 0;
    bool partAfterStructure = false;
    // The model is the session's and outlives this function.
    QObject scope;
    connect(model, &QAbstractItemModel::rowsInserted, &scope, [&](const QModelIndex &parent) {
        if (!parent.isValid() || parent.parent().isValid())
            return;
        ++partsBelowCompany;
        partAfterStructure = partAfterStructure || structure.count() > 0;
    });
    manager->requestEnts();
    // The longest wait of the suite: 30,000 workers parsed and built under
    // the sanitizers.
    QTRY_COMPARE_WITH_TIMEOUT(structure.count(), 1, 4 * veltotest::waitTimeout());
    ticker.stop();

    QCOMPARE(model->allWorkerUsernames().size(), chart.workers);
    EntStructCompanyNode *company = model->company(chart.companyId);
    QCOMPARE(company->workerCount(), chart.workers);
    QCOMPARE(company->topDeptIds().size(), chart.fanout);
    QVERIFY2(partsBelowCompany >= 2, qPrintable(QString::number(partsBelowCompany)));
    QVERIFY(!partAfterStructure);
    QVERIFY(!company->hasDetachedRows());
    QCOMPARE(company->rowCount(), chart.fanout);
    QVERIFY(model->isContainUsername(OrgChart::userName(chart.workers - 1)));
    QCOMPARE(model->anyWorker(OrgChart::userName(1234))->userName(), OrgChart::userName(1234));
    QVERIFY(Core::instance()->contiansUsername(OrgChart::userName(1234)));
    const auto presences = model->getAllWorkerPresences();
    int available = 0;
    for (const auto &resources : presences)
        available += PresenceManager::isAvailable(resources);
    const int signedIn = (chart.workers + chart.onlineEvery - 1) / chart.onlineEvery;
    QCOMPARE(available, signedIn);
    QCOMPARE(company->availableWorkerCount(), signedIn);
    // A sanity check only; bench_entstruct measures the real figures.
    QVERIFY2(ticksWhileParsing > 0, "the event loop never turned during the parse");
    qInfo("longest event-loop gap while the parse thread ran: %lld ms", longestWhileParsing);
    QSignalSpy disconnected(client, &xmpp::QXmppClient::disconnected);
    client->disconnectFromServer();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(model->rowCount(), 0);
}

QTEST_MAIN(tst_EntStructScale)
#include "tst_entstructscale.moc"
