#ifndef VELTO_DIRECTORY_PROFILESAVETHREAD_H
#define VELTO_DIRECTORY_PROFILESAVETHREAD_H

#include "core_global.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

// Writes queued profile records to their cache files, off the main thread.
// Each kind adds its queue; the queues and the account are guarded by one
// mutex, and a file is written outside it. The thread runs while anything is
// queued and ends when nothing is; an entry queued while it ends starts it
// again.
//
// Entries wait in the open queue of the signed-in account. What must follow
// them on disk (the version stamps that say they are there) is queued behind
// them with writeBehind(), and a disconnection closes the account's queue
// with closeAccount(): both are written in order, here, while the main thread
// goes on.
//
// A cache that goes away (the session's deletion at a sign-out) retires its
// thread rather than waiting for it: tens of thousands of records fetched at
// the sign-in take seconds to write. The thread then belongs to the process:
// it writes what is left in order, stamps last, and is deleted once done; the
// application's end waits for it. Until it is done, a later thread of the
// same account writes nothing and a load thread of the account reads nothing,
// so that no older record lands over a newer one and no load sees the stamps
// of records not yet written. A killed process loses what was queued, stamps
// included, as it would have before.
class CORE_EXPORT ProfileSaveThread : public QThread
{
    Q_OBJECT

public:
    using Write = std::function<void()>;

    // Entries queued under one account; each kind has its own queue.
    class Batch
    {
    public:
        virtual ~Batch() = default;
        virtual bool isEmpty() const = 0;
        // Takes the next entry out; the returned call writes it for the
        // account and runs without the lock.
        virtual Write takeNext(const QString &account) = 0;
    };

    explicit ProfileSaveThread(QObject *parent = nullptr);
    ~ProfileSaveThread() override;

    void setAccount(const QString &account);
    QString account() const;

    // What is queued is still written for the account it was queued for,
    // at once rather than paced, and the account becomes empty.
    void closeAccount();
    // Runs write on this thread once everything queued before is written.
    void writeBehind(Write write);

    // Writes everything still queued and returns once it is on disk.
    void flush();

    // Takes over the thread of a cache being deleted (its parent): the thread
    // writes what is queued, unpaced, and deletes itself once done. While the
    // application is ending it is flushed at once instead.
    static void retire(ProfileSaveThread *thread);
    // Waits for every retired thread; at the application's end, or in tests.
    static void finishRetired();
    // Blocks the calling thread until no retired thread has writes left for
    // the account, or until stopped() is true; the waiter's stop must call
    // wakeRetiredWaiters() after making stopped() true.
    static void waitForRetired(const QString &account, const std::function<bool()> &stopped);
    static void wakeRetiredWaiters();

public slots:
    // Drops what is still queued and ends the thread at its next entry.
    void stop();

protected:
    // The subclass's enqueue holds this lock while it changes the open
    // queue, then calls kick() without it.
    QMutex *queueMutex() { return &m_mutex; }
    // The open queue, made by newBatch() when there is none; with the lock.
    Batch *openBatch();
    void kick();

    virtual std::unique_ptr<Batch> newBatch() const = 0;

    void run() override;

private:
    struct Closed
    {
        std::unique_ptr<Batch> batch;
        QString account;
        bool paced;
    };

    // With the lock held.
    void closeOpen(bool paced);
    // Before a write: waits for the retired threads made before this one
    // that wrote or still write for the same accounts.
    void waitForOlder(const QSet<QString> &accounts);
    // Blocks until no retired thread numbered before `before` has writes
    // left for any of the accounts, or until stopped() is true.
    static void waitWhileWriting(
        const QSet<QString> &accounts, quint64 before, const std::function<bool()> &stopped);

    // Made in this order, so that a thread only ever waits for older ones.
    const quint64 m_serial;

    mutable QMutex m_mutex;
    QString m_account;
    // Every account the thread has written for; under the mutex.
    QSet<QString> m_accounts;
    std::unique_ptr<Batch> m_open;
    // Closed queues and writes behind them, in the order they are written.
    std::deque<Closed> m_closed;
    // Under the mutex: whether run() still takes entries.
    bool m_taking = false;
    // Under the mutex: retire() took the thread over.
    bool m_retired = false;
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
            static_cast<Queue *>(openBatch())->records.insert(key, record);
        }
        kick();
    }

protected:
    class Queue : public Batch
    {
    public:
        explicit Queue(Writer writer)
            : writer(writer)
        {}
        bool isEmpty() const override { return records.isEmpty(); }
        Write takeNext(const QString &account) override
        {
            const auto first = records.begin();
            const QString key = first.key();
            const Record record = first.value();
            records.erase(first);
            const Writer write = writer;
            return [write, key, record, account] { write(key, record, account); };
        }

        QMap<QString, Record> records;
        const Writer writer;
    };

    std::unique_ptr<Batch> newBatch() const override
    {
        return std::unique_ptr<Batch>(new Queue(m_writer));
    }

private:
    const Writer m_writer;
};

#endif // VELTO_DIRECTORY_PROFILESAVETHREAD_H
