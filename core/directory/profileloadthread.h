#ifndef VELTO_DIRECTORY_PROFILELOADTHREAD_H
#define VELTO_DIRECTORY_PROFILELOADTHREAD_H

#include "core_global.h"
#include "session/discard.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// Reads one cache folder of an account into a map of its own, off the main
// thread. Each kind of profile adds its folder, file pattern, map and the
// reading of one file. The map belongs to the thread while it runs; the
// manager takes it only once hasCompleted() says the run it started read the
// whole folder.
class CORE_EXPORT ProfileLoadThread : public QThread
{
    Q_OBJECT

public:
    explicit ProfileLoadThread(QObject *parent = nullptr);
    ~ProfileLoadThread() override;

    // Only while the thread is not running.
    void setAccount(const QString &account);
    QString account() const { return m_account; }

    // Starts a run for the account set and returns its number. The thread
    // must not be running.
    int startRun();
    // True once the given run has read the whole folder without being
    // stopped; its map is then complete and no longer written.
    bool hasCompleted(int run) const;

    // Stops a run still reading (a quick reconnect: its result is never
    // taken) and starts one for the account; returns its number.
    int restart(const QString &account);
    // For the slot of completed(): true, once, when *run has completed; the
    // thread has then finished and *run is cleared.
    bool takeCompleted(int *run);

signals:
    void completed();

public slots:
    // Ends the current run at its next file; safe from any thread.
    void stop();

protected:
    void run() override;
    bool isStopped() const { return m_stop.load(); }

    // The cache folder, created when missing; empty when there is none.
    virtual QString folder(const QString &account) const = 0;
    // "*" and the suffix of the files, which has the only dot of the
    // pattern: a key is the file's name up to its last dot.
    virtual QString nameFilter() const = 0;
    virtual void clearLoaded() = 0;
    // The number of files about to be read, once listed.
    virtual void expect(int files) { Q_UNUSED(files) }
    // Reads one file; key is its name up to the last dot and is a safe key.
    // Large folders are read by several threads at once, so an
    // implementation keeps what it reads through a lock (see
    // ProfileMapLoadThread::store).
    virtual void readFile(const QString &path, const QString &key) = 0;
    virtual const char *loadedLine() const = 0;

private:
    void readKeys(
        const QString &dir, const QStringList &keys, const QString &suffix, int first, int step);

    QString m_account;
    std::atomic<bool> m_stop{true};
    std::atomic<int> m_run{0};
    std::atomic<int> m_completedRun{0};
};

// The load thread of a cache whose records are kept in a hash by key: tens of
// thousands of keys go into it at every load, and a map compared strings a
// dozen times for each, a tenth of the reading threads' time under the lock
// they share.
template<typename Record>
class ProfileMapLoadThread : public ProfileLoadThread
{
public:
    using ProfileLoadThread::ProfileLoadThread;

    // Valid once the run completed; the manager takes it over.
    QHash<QString, Record> takeLoaded()
    {
        QHash<QString, Record> loaded;
        loaded.swap(m_loaded);
        return loaded;
    }

    // Empties the cache that a new run is about to read again. Freeing tens
    // of thousands of records (and the pictures decoded meanwhile) would
    // hold the main thread for tens of milliseconds at every reconnection:
    // the next run hands them to the freeing worker. Only while the thread is
    // not running.
    void discard(QHash<QString, Record> &cache)
    {
        Q_ASSERT(!isRunning());
        m_discarded.swap(cache);
        cache.clear();
    }

protected:
    void clearLoaded() override
    {
        discardOffThread(m_discarded);
        discardOffThread(m_loaded);
    }
    void expect(int files) override { m_loaded.reserve(files); }
    // Called from readFile(), on any of the reading threads.
    void store(const QString &key, const Record &record)
    {
        QMutexLocker locker(&m_storeMutex);
        m_loaded.insert(key, record);
    }

private:
    QHash<QString, Record> m_loaded;
    QHash<QString, Record> m_discarded;
    QMutex m_storeMutex;
};

#endif // VELTO_DIRECTORY_PROFILELOADTHREAD_H
