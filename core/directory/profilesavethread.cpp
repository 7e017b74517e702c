#include "directory/profilesavethread.h"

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

} // namespace

ProfileSaveThread::ProfileSaveThread(QObject *parent)
    : QThread(parent)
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
}

void ProfileSaveThread::flush()
{
    m_flushing = true;
    wait();
    m_flushing = false;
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
                return;
            }
        }
        write();
        if (paced && !m_flushing && !m_stop)
            msleep(pauseAfterWriteMs);
    }
}
