#include "session/discard.h"

#include <QCoreApplication>
#include <QMap>
#include <QPersistentModelIndex>
#include <QSemaphore>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

#if !defined(VELTO_TEST_SANITIZED) && defined(__GLIBC__)
// The blocks merged and waiting to be sorted into glibc's lists by size.
size_t unsortedBlocks()
{
    char *text = nullptr;
    size_t length = 0;
    FILE *info = open_memstream(&text, &length);
    malloc_info(0, info);
    fclose(info);
    const QByteArray xml(text, int(length));
    free(text);
    const int at = xml.indexOf("<unsorted ");
    const int count = xml.indexOf("count=\"", at);
    if (at < 0 || count < 0)
        return 0;
    return xml.mid(count + 7, xml.indexOf('"', count + 7) - count - 7).toULong();
}
#endif

Probes probes(int count)
{
    Probes values;
    for (int i = 0; i < count; ++i)
        values.push_back(std::make_unique<Probe>());
    return values;
}

} // namespace

// Values let go of on the main thread: freed on a worker once the event that
// let go of them is over, and the blocks freed merged there.
class tst_Discard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freedOnceTheEventIsOver();
    void freedBlocksMerged();
    void mergedWhileFreeing();
    void largeMapFreedInParts();
    void oneWorkerFreesAtATime();
    void freedBlocksSorted_data();
    void freedBlocksSorted();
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

// The small blocks of a large map freed on a worker are merged there: left
// on glibc's fast lists, the next large allocation of any thread, the main
// one's too, would merge them all at once.
void tst_Discard::freedBlocksMerged()
{
#if defined(VELTO_TEST_SANITIZED) || !defined(__GLIBC__)
    QSKIP("the sanitizers' allocator has no fast lists of glibc's");
#else
    keepOneMemoryArena();
    struct Held
    {
        QMap<QString, qint64> map;
        std::unique_ptr<Probe> probe = std::make_unique<Probe>();
    } held;
    for (int i = 0; i < 100000; ++i)
        held.map.insert(QString::number(i), i);
    discardOffThread(held);
    QTRY_COMPARE(s_deletedElsewhere.load(), 1);
    QThreadPool::globalInstance()->waitForDone();
    const size_t fastBlocks = mallinfo2().smblks;
    QVERIFY2(fastBlocks < 1000, qPrintable(QString::number(fastBlocks)));
#endif
}

// A worker's freeing still under way: what it freed so far is merged
// meanwhile, not left for the next large allocation of any thread.
void tst_Discard::mergedWhileFreeing()
{
#if defined(VELTO_TEST_SANITIZED) || !defined(__GLIBC__)
    QSKIP("the sanitizers' allocator has no fast lists of glibc's");
#else
    keepOneMemoryArena();
    QMap<QString, qint64> first;
    QMap<QString, qint64> second;
    for (int i = 0; i < 100000; ++i) {
        first.insert(QString::number(i), i);
        second.insert(QString::number(i), i);
    }
    QSemaphore halfFreed;
    QSemaphore looked;
    std::thread worker([&] {
        freeMerging([&] {
            first = {};
            halfFreed.release();
            looked.acquire();
            second = {};
        });
    });
    halfFreed.acquire();
    const bool merged = veltotest::waitUntil([] { return mallinfo2().smblks < 1000; });
    const size_t fastBlocks = mallinfo2().smblks;
    looked.release();
    worker.join();
    QVERIFY2(merged, qPrintable(QString::number(fastBlocks)));
#endif
}

// A large map let go of is freed a part at a time, each part merged before
// the next: at no moment does the worker leave more than a few parts' blocks
// for another thread's large allocation to merge, however slowly the
// merging helper runs.
void tst_Discard::largeMapFreedInParts()
{
#if defined(VELTO_TEST_SANITIZED) || !defined(__GLIBC__)
    QSKIP("the sanitizers' allocator has no fast lists of glibc's");
#else
    keepOneMemoryArena();
    QMap<QString, QString> map;
    for (int i = 0; i < 200000; ++i)
        map.insert(QString::number(i), QString::number(-i));
    QThreadPool::globalInstance()->waitForDone();
    // Let go of off the main thread, so that the worker starts at once.
    std::thread([&map] { discardOffThread(map); }).join();
    size_t most = 0;
    while (!QThreadPool::globalInstance()->waitForDone(0))
        most = std::max(most, mallinfo2().smblks);
    // Eight parts of three blocks an entry (a node, a key and a value).
    const size_t bound = 8 * 3 * discard_detail::PartEntries;
    QVERIFY2(most < bound, qPrintable(QString::number(most)));
#endif
}

// Values let go of on several threads at once are freed one after another:
// each freeing thread contends for the one memory arena's lock with the
// main thread.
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

void tst_Discard::freedBlocksSorted_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::newRow("a map, freed in parts") << true;
    QTest::newRow("a list, freed whole") << false;
}

// What a worker freed is sorted there as well as merged: left unsorted, the
// next allocations of any thread that find no block of their size sort it,
// ten thousand blocks each. The freed blocks lie between blocks still held,
// as in a heap a session has used, so that they cannot merge into a few.
void tst_Discard::freedBlocksSorted()
{
#if defined(VELTO_TEST_SANITIZED) || !defined(__GLIBC__)
    QSKIP("the sanitizers' allocator has no lists of glibc's");
#else
    QFETCH(bool, keyed);
    keepOneMemoryArena();
    QMap<QString, QString> freedMap;
    QVector<QString> freedList;
    QVector<QString> held;
    for (int i = 0; i < 100000; ++i) {
        const QString text = QString::number(i).rightJustified(80, QLatin1Char('x'));
        if (keyed)
            freedMap.insert(text, text + QLatin1Char('-'));
        else
            freedList.append(text + QLatin1Char('-'));
        held.append(text + QLatin1String("+"));
    }
    QThreadPool::globalInstance()->waitForDone();
    std::thread([&] {
        if (keyed)
            discardOffThread(freedMap);
        else
            discardOffThread(freedList);
    }).join();
    QThreadPool::globalInstance()->waitForDone();
    const size_t unsorted = unsortedBlocks();
    QVERIFY2(unsorted < 10000, qPrintable(QString::number(unsorted)));
#endif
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
