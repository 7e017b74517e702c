#include "session/discard.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace {

using HeldValues = std::vector<discard_detail::Held>;

// A large map freed at once fills glibc's fast lists faster than the helper
// of freeMerging() sorts them on a busy machine, and a large block the main
// thread asks for meanwhile sorts the backlog itself (50 to 70 ms while a
// presence map went at a new connection): a keyed value goes a part at a
// time, each part sorted before the next.
void freeAll(HeldValues &held)
{
    for (discard_detail::Held &one : held) {
        if (one.freePart) {
            while (!one.freePart(one.value.get()))
                mergeFreedBlocks();
        }
        one.value.reset();
    }
    held.clear();
}

// Values let go of wait here while one worker frees those before them.
struct Freeing
{
    QMutex mutex;
    HeldValues queued;
    bool running = false;
};

Freeing &freeing()
{
    static Freeing values;
    return values;
}

// One worker frees at a time, the values in the order let go of. Every
// free and every sorting takes the one arena's lock: at a reconnection the
// three profile caches' last loads, the presence map and the chart were
// freed by six threads at once, each with its merging helper, and the main
// thread, waiting for the lock at each allocation, went 160 to 280 ms
// without turning its event loop.
void freeOnWorker(HeldValues held)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    // The process is ending: its statics go, the pool among them.
    if (!pool)
        return;
    Freeing &values = freeing();
    {
        QMutexLocker locker(&values.mutex);
        std::move(held.begin(), held.end(), std::back_inserter(values.queued));
        if (values.running)
            return;
        values.running = true;
    }
    // The only references move into the queue, so the last releases, and
    // the freeing, happen on the worker.
    pool->start([&values] {
        freeMerging([&values] {
            for (;;) {
                HeldValues next;
                {
                    QMutexLocker locker(&values.mutex);
                    if (values.queued.empty()) {
                        values.running = false;
                        return;
                    }
                    next.swap(values.queued);
                }
                freeAll(next);
            }
        });
    });
}

// What the main thread let go of in the event it is handling. What an
// application that left its event loop never sent on goes with the
// process's statics.
struct Pending
{
    HeldValues held;
    bool posted = false;
};

Pending &pending()
{
    static Pending values;
    return values;
}

} // namespace

namespace discard_detail {

void release(Held held)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        HeldValues one;
        one.push_back(std::move(held));
        freeOnWorker(std::move(one));
        return;
    }
    Pending &values = pending();
    values.held.push_back(std::move(held));
    if (values.posted)
        return;
    values.posted = true;
    QMetaObject::invokeMethod(
        app,
        [] {
            Pending &values = pending();
            values.posted = false;
            freeOnWorker(std::exchange(values.held, {}));
        },
        Qt::QueuedConnection);
}

} // namespace discard_detail

void keepOneMemoryArena()
{
#ifdef __GLIBC__
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
#endif
}

namespace {

// Set as the library loads, before any thread of the process runs: glibc
// gives a thread its arena at its first allocation, and one that began before
// the limit (the application's own, the test harness's watchdog) kept an
// arena of its own, which pool workers taking over arenas went on to share.
// A worker there freed the main thread's blocks into the main arena while
// its merging and sorting went to its own.
[[maybe_unused]] const bool s_oneArena = (keepOneMemoryArena(), true);

} // namespace

void mergeFreedBlocks()
{
#ifdef __GLIBC__
    keepOneMemoryArena();
    // A request this large takes no block off a list of small ones and is
    // seldom met exactly, so each sorts as many blocks as glibc sorts at once
    // (ten thousand, 200 to 260 us here); one that comes back at once left
    // none to sort. The bound stays well below what sorting ten thousand
    // could ever take, and above a request's own cost with a trim of the
    // heap's top.
    constexpr size_t sortingRequest = 40 * 1024 + 48;
    constexpr auto nothingSorted = std::chrono::microseconds(20);
    constexpr int mostRequests = 256;
    for (int i = 0; i < mostRequests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Through a volatile pointer: an unused block is no request at all
        // to the compiler.
        void *volatile block = std::malloc(sortingRequest);
        std::free(block);
        if (std::chrono::steady_clock::now() - start < nothingSorted)
            break;
    }
#endif
}

void freeMerging(const std::function<void()> &free)
{
#ifdef __GLIBC__
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) {
        free();
        return;
    }
    std::atomic<bool> freeing{true};
    std::thread merging([&freeing] {
        while (freeing.load()) {
            mergeFreedBlocks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    free();
    freeing = false;
    merging.join();
    mergeFreedBlocks();
#else
    free();
#endif
}

void takeAllRows(QStandardItemModel *model, TakenItems &taken)
{
    const QSignalBlocker blocker(model);
    // One column goes in one call: row by row, each row's bookkeeping took
    // as long again as detaching its item (50,000 group members at a
    // disconnection, 30 ms). With more, a column taken out of the middle of
    // the items shifts those after it, row by row.
    if (model->columnCount() == 1) {
        for (QStandardItem *item : model->invisibleRootItem()->takeColumn(0)) {
            if (item)
                taken.emplace_back(item);
        }
        model->setRowCount(0);
        return;
    }
    while (model->rowCount() > 0) {
        for (QStandardItem *item : model->takeRow(model->rowCount() - 1))
            taken.emplace_back(item);
    }
    model->setColumnCount(0);
}
