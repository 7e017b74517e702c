#include "directory/profilesavethread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWaitCondition>

#include <limits>

namespace {

// Spreads the writes of a burst of records over time; not taken for what a
// disconnection left, nor while the queue is flushed.
const unsigned long pauseAfterWriteMs = 10;

// One write queued behind what came before it.
class OneWrite : public ProfileSaveThread::Batch
{
public:
    explicit OneWrite(ProfileSaveThread::Write write)
        : m_write(std::move(write))
    {}
    bool isEmpty() const override { return !m_write; }
    ProfileSaveThread::Write takeNext(const QString &) override
    {
        ProfileSaveThread::Write write;
        write.swap(m_write);
        return write;
    }

private:
    ProfileSaveThread::Write m_write;
};

// The save threads whose caches are gone, until each is done and deleted.
// Only the main thread adds and removes entries; a thread marks its own entry
// done and wakes the waiters.
struct RetiredThread
{
    ProfileSaveThread *thread;
    quint64 serial;
    QSet<QString> accounts;
    bool done;
};

struct Retired
{
    QMutex mutex;
    QWaitCondition changed;
    QList<RetiredThread> threads;
};

Q_GLOBAL_STATIC(Retired, retired)

std::atomic<quint64> nextSerial{0};

// On the main thread, once the thread's last run has returned.
void deleteIfDone(ProfileSaveThread *thread)
{
    {
        QMutexLocker locker(&retired->mutex);
        auto it = retired->threads.begin();
        while (it != retired->threads.end() && it->thread != thread)
            ++it;
        if (it == retired->threads.end() || !it->done)
            return;
        retired->threads.erase(it);
    }
    thread->wait();
    delete thread;
}

} // namespace

ProfileSaveThread::ProfileSaveThread(QObject *parent)
    : QThread(parent)
    , m_serial(++nextSerial)
{}

ProfileSaveThread::~ProfileSaveThread()
{
    stop();
    wait();
}

void ProfileSaveThread::setAccount(const QString &account)
{
    QMutexLocker locker(&m_mutex);
    m_account = account;
    if (!account.isEmpty())
        m_accounts.insert(account);
}

QString ProfileSaveThread::account() const
{
    QMutexLocker locker(&m_mutex);
    return m_account;
}

ProfileSaveThread::Batch *ProfileSaveThread::openBatch()
{
    if (!m_open)
        m_open = newBatch();
    return m_open.get();
}

void ProfileSaveThread::closeOpen(bool paced)
{
    if (m_open && !m_open->isEmpty())
        m_closed.push_back(Closed{std::move(m_open), m_account, paced});
    m_open.reset();
}

void ProfileSaveThread::closeAccount()
{
    {
        QMutexLocker locker(&m_mutex);
        closeOpen(false);
        // Nobody waits for the connection's last writes any more.
        for (Closed &closed : m_closed)
            closed.paced = false;
        m_account.clear();
        if (m_closed.empty())
            return;
    }
    kick();
}

void ProfileSaveThread::writeBehind(Write write)
{
    {
        QMutexLocker locker(&m_mutex);
        closeOpen(true);
        m_closed.push_back(
            Closed{std::unique_ptr<Batch>(new OneWrite(std::move(write))), QString(), false});
    }
    kick();
}

void ProfileSaveThread::stop()
{
    m_stop = true;
    wakeRetiredWaiters();
}

void ProfileSaveThread::flush()
{
    m_flushing = true;
    wait();
    m_flushing = false;
}

void ProfileSaveThread::retire(ProfileSaveThread *thread)
{
    if (!thread)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown()) {
        thread->flush();
        return;
    }
    static QPointer<QCoreApplication> routineAddedFor;
    if (routineAddedFor != app) {
        qAddPostRoutine(&ProfileSaveThread::finishRetired);
        routineAddedFor = app;
    }
    thread->setParent(nullptr);
    // Before the thread can end, so that its last end is seen.
    connect(thread, &QThread::finished, app, [thread] { deleteIfDone(thread); });
    bool queued = false;
    bool done = false;
    {
        QMutexLocker locker(&thread->m_mutex);
        thread->closeOpen(false);
        for (Closed &closed : thread->m_closed)
            closed.paced = false;
        thread->m_account.clear();
        thread->m_retired = true;
        queued = !thread->m_closed.empty();
        done = !queued && !thread->m_taking;
        QMutexLocker registry(&retired->mutex);
        retired->threads.append(RetiredThread{thread, thread->m_serial, thread->m_accounts, done});
    }
    if (done)
        deleteIfDone(thread);
    else if (queued)
        thread->kick();
}

void ProfileSaveThread::finishRetired()
{
    if (retired.isDestroyed())
        return;
    for (;;) {
        ProfileSaveThread *thread = nullptr;
        {
            QMutexLocker locker(&retired->mutex);
            if (retired->threads.isEmpty())
                return;
            thread = retired->threads.first().thread;
        }
        thread->flush();
        {
            QMutexLocker locker(&retired->mutex);
            retired->threads.removeFirst();
        }
        delete thread;
    }
}

void ProfileSaveThread::waitForRetired(const QString &account, const std::function<bool()> &stopped)
{
    if (!account.isEmpty())
        waitWhileWriting(QSet<QString>{account}, std::numeric_limits<quint64>::max(), stopped);
}

void ProfileSaveThread::waitForOlder(const QSet<QString> &accounts)
{
    waitWhileWriting(accounts, m_serial, [this] { return bool(m_stop); });
}

void ProfileSaveThread::waitWhileWriting(
    const QSet<QString> &accounts, quint64 before, const std::function<bool()> &stopped)
{
    if (accounts.isEmpty() || retired.isDestroyed())
        return;
    QMutexLocker locker(&retired->mutex);
    for (;;) {
        if (stopped())
            return;
        bool writing = false;
        for (const RetiredThread &entry : qAsConst(retired->threads))
            writing = writing
                || (!entry.done && entry.serial < before && entry.accounts.intersects(accounts));
        if (!writing)
            return;
        retired->changed.wait(&retired->mutex);
    }
}

void ProfileSaveThread::wakeRetiredWaiters()
{
    if (retired.isDestroyed())
        return;
    QMutexLocker locker(&retired->mutex);
    retired->changed.wakeAll();
}

// The emptiness test and the end of taking happen under the same lock as the
// enqueue, so an entry is either taken by the running thread or starts a new
// run; the wait() only covers the few instructions after run()'s last lock.
void ProfileSaveThread::kick()
{
    m_stop = false;
    bool start = false;
    {
        QMutexLocker locker(&m_mutex);
        start = !m_taking;
        m_taking = true;
    }
    if (start) {
        wait();
        QThread::start(QThread::InheritPriority);
    }
}

void ProfileSaveThread::run()
{
    for (;;) {
        Write write;
        bool paced = true;
        QSet<QString> accounts;
        {
            QMutexLocker locker(&m_mutex);
            if (m_stop) {
                m_open.reset();
                m_closed.clear();
            }
            while (!m_closed.empty() && m_closed.front().batch->isEmpty())
                m_closed.pop_front();
            if (!m_closed.empty()) {
                Closed &first = m_closed.front();
                write = first.batch->takeNext(first.account);
                paced = first.paced;
            } else if (m_open && !m_open->isEmpty()) {
                write = m_open->takeNext(m_account);
            } else {
                m_taking = false;
                if (m_retired) {
                    QMutexLocker registry(&retired->mutex);
                    for (RetiredThread &entry : retired->threads) {
                        if (entry.thread == this)
                            entry.done = true;
                    }
                    retired->changed.wakeAll();
                }
                return;
            }
            accounts = m_accounts;
        }
        waitForOlder(accounts);
        // Stopped while waiting: the loop's head drops the rest.
        if (m_stop)
            continue;
        write();
        if (paced && !m_flushing && !m_stop)
            msleep(pauseAfterWriteMs);
    }
}
