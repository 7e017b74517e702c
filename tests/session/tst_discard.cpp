#include "session/discard.h"

#include <QCoreApplication>
#include <QPersistentModelIndex>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> s_deletedOnMain{0};
std::atomic<int> s_deletedElsewhere{0};

// Counts where it is deleted.
struct Probe
{
    ~Probe()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++s_deletedOnMain;
        else
            ++s_deletedElsewhere;
    }
};

using Probes = std::vector<std::unique_ptr<Probe>>;

std::atomic<int> s_freeing{0};
std::atomic<int> s_mostFreeingAtOnce{0};

// Takes a while to free, and counts how many are freed at once.
struct SlowProbe
{
    ~SlowProbe()
    {
        const int now = ++s_freeing;
        int most = s_mostFreeingAtOnce;
        while (now > most && !s_mostFreeingAtOnce.compare_exchange_weak(most, now)) {}
        QThread::msleep(20);
        --s_freeing;
    }
};

Probes probes(int count)
{
    Probes values;
    for (int i = 0; i < count; ++i)
        values.push_back(std::make_unique<Probe>());
    return values;
}

} // namespace

// Values let go of on the main thread: freed on a worker once the event that
// let go of them is over.
class tst_Discard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freedOnceTheEventIsOver();
    void oneWorkerFreesAtATime();
    void allRowsTaken_data();
    void allRowsTaken();
};

void tst_Discard::init()
{
    QThreadPool::globalInstance()->waitForDone();
    s_deletedOnMain = 0;
    s_deletedElsewhere = 0;
}

// Several values let go of in one event wait until it is over, whatever the
// pool does meanwhile, and go together on a worker.
void tst_Discard::freedOnceTheEventIsOver()
{
    int heldAtTheEventsEnd = -1;
    QTimer::singleShot(0, [&heldAtTheEventsEnd] {
        Probes first = probes(3);
        Probes second = probes(2);
        discardOffThread(first);
        discardOffThread(second);
        QVERIFY(first.empty() && second.empty());
        QThreadPool::globalInstance()->waitForDone();
        heldAtTheEventsEnd = 5 - s_deletedOnMain - s_deletedElsewhere;
    });
    QTRY_COMPARE(s_deletedElsewhere.load(), 5);
    QCOMPARE(heldAtTheEventsEnd, 5);
    QCOMPARE(s_deletedOnMain.load(), 0);
}

// Values let go of on several threads at once are freed one after another,
// by one worker, not by a worker each.
void tst_Discard::oneWorkerFreesAtATime()
{
    s_mostFreeingAtOnce = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            auto probe = std::make_unique<SlowProbe>();
            discardOffThread(probe);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(s_freeing.load(), 0);
    QCOMPARE(s_mostFreeingAtOnce.load(), 1);
}

void tst_Discard::allRowsTaken_data()
{
    QTest::addColumn<int>("columns");
    QTest::newRow("one column") << 1;
    QTest::newRow("two columns") << 2;
}

// Every row leaves the model, which stays usable, and the items taken, in
// no model now, keep their own children.
void tst_Discard::allRowsTaken()
{
    QFETCH(int, columns);
    QStandardItemModel model;
    for (int row = 0; row < 50; ++row) {
        QList<QStandardItem *> items;
        for (int column = 0; column < columns; ++column)
            items.append(new QStandardItem(QStringLiteral("%1.%2").arg(row).arg(column)));
        items.first()->appendRow(new QStandardItem(QStringLiteral("child")));
        model.appendRow(items);
    }
    const QPersistentModelIndex held(model.index(20, 0));
    const QPersistentModelIndex heldChild(model.index(0, 0, model.index(20, 0)));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);

    TakenItems taken;
    takeAllRows(&model, taken);

    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(int(taken.size()), 50 * columns);
    QVERIFY(!held.isValid() && !heldChild.isValid());
    QCOMPARE(resets.count() + removals.count(), 0);
    int children = 0;
    for (const auto &item : taken) {
        QVERIFY(!item->model() && !item->parent());
        if (item->hasChildren()) {
            QCOMPARE(item->child(0)->parent(), item.get());
            QVERIFY(!item->child(0)->model());
            ++children;
        }
    }
    QCOMPARE(children, 50);
    model.appendRow(new QStandardItem(QStringLiteral("again")));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("again"));
}

QTEST_GUILESS_MAIN(tst_Discard)
#include "tst_discard.moc"
