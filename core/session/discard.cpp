#include "session/discard.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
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
                keepOneMemoryArena();
        }
        one.value.reset();
    }
    held.clear();
}

void freeOnWorker(HeldValues held)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    // The process is ending: its statics go, the pool among them.
    if (!pool)
        return;
    // The only references move into the task, so the last releases, and the
    // freeing, happen on the worker.
    pool->start([held = std::move(held)]() mutable { freeMerging([&held] { freeAll(held); }); });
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
            keepOneMemoryArena();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    free();
    freeing = false;
    merging.join();
    keepOneMemoryArena();
#else
    free();
#endif
}

void takeAllRows(QStandardItemModel *model, TakenItems &taken)
{
    const QSignalBlocker blocker(model);
    while (model->rowCount() > 0) {
        for (QStandardItem *item : model->takeRow(model->rowCount() - 1))
            taken.emplace_back(item);
    }
    model->setColumnCount(0);
}
