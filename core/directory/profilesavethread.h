#ifndef VELTO_DIRECTORY_PROFILESAVETHREAD_H
#define VELTO_DIRECTORY_PROFILESAVETHREAD_H

#include "core_global.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Writes queued profile records to their cache files, off the main thread.
// Each kind adds its queue; the queue and the account are guarded by one
// mutex, and a file is written outside it. The thread runs while the queue
// has entries and ends when it is empty; an entry queued while it ends starts
// it again.
class CORE_EXPORT ProfileSaveThread : public QThread
{
    Q_OBJECT

public:
    explicit ProfileSaveThread(QObject *parent = nullptr);
    ~ProfileSaveThread() override;

    void setAccount(const QString &account);
    QString account() const;

    // Writes everything still queued and returns once it is on disk.
    void flush();

public slots:
    // Drops what is still queued and ends the thread at its next entry.
    void stop();

protected:
    using Write = std::function<void()>;

    // The subclass's enqueue holds this lock while it changes its queue, then
    // calls kick() without it.
    QMutex *queueMutex() { return &m_mutex; }
    void kick();

    // Called with the lock held.
    virtual bool isQueueEmpty() const = 0;
    virtual void clearQueue() = 0;
    // Takes the next entry out of the queue; the returned call writes it for
    // the account and runs without the lock.
    virtual Write takeNext(const QString &account) = 0;

    void run() override;

private:
    mutable QMutex m_mutex;
    QString m_account;
    // Under the mutex: whether run() still takes entries.
    bool m_taking = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flushing{false};
};

// The save thread of a cache that writes one file per key: a record queued
// for a key still waiting replaces it, and the smallest key goes first.
template<typename Record>
class ProfileMapSaveThread : public ProfileSaveThread
{
public:
    using Writer = void (*)(const QString &key, const Record &record, const QString &account);

    ProfileMapSaveThread(Writer writer, QObject *parent)
        : ProfileSaveThread(parent)
        , m_writer(writer)
    {}

    void enqueue(const QString &key, const Record &record)
    {
        {
            QMutexLocker locker(queueMutex());
            m_queue.insert(key, record);
        }
        kick();
    }

protected:
    bool isQueueEmpty() const override { return m_queue.isEmpty(); }
    void clearQueue() override { m_queue.clear(); }
    Write takeNext(const QString &account) override
    {
        const auto first = m_queue.begin();
        const QString key = first.key();
        const Record record = first.value();
        m_queue.erase(first);
        const Writer writer = m_writer;
        return [writer, key, record, account] { writer(key, record, account); };
    }

private:
    QMap<QString, Record> m_queue;
    const Writer m_writer;
};

#endif // VELTO_DIRECTORY_PROFILESAVETHREAD_H
