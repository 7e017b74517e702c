#include "directory/profilesavethread.h"

namespace {

// Spreads the writes of a burst of records over time; not taken while the
// queue is flushed at disconnection, when the main thread waits.
const unsigned long pauseAfterWriteMs = 10;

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
        {
            QMutexLocker locker(&m_mutex);
            if (m_stop)
                clearQueue();
            if (isQueueEmpty()) {
                m_taking = false;
                return;
            }
            write = takeNext(m_account);
        }
        write();
        if (!m_flushing && !m_stop)
            msleep(pauseAfterWriteMs);
    }
}
