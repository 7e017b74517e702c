#include "session/discard.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>

#include <iterator>

namespace {

using HeldValues = std::vector<discard_detail::Held>;

// Frees the values in the order they were let go of.
void freeAll(HeldValues &held)
{
    for (discard_detail::Held &one : held)
        one.reset();
    held.clear();
}

// Values let go of wait here while one worker frees those before them.
struct Freeing
{
    QMutex mutex;
    HeldValues queued;
    bool running = false;
};

// Never destroyed: a worker may still free while the process's statics go
// (a program that returns from main() with its application object alive).
Freeing &freeing()
{
    static Freeing *values = new Freeing;
    return *values;
}

// One worker frees at a time, the values in the order let go of.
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
    // Without the application object no worker is started: the process is
    // ending, and its statics (the global pool among them) may go while a
    // worker still frees.
    if (!app) {
        HeldValues one;
        one.push_back(std::move(held));
        freeAll(one);
        return;
    }
    if (QThread::currentThread() != app->thread()) {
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
