#ifndef VELTO_MESSAGING_DBCHECKPOINTTHREAD_H
#define VELTO_MESSAGING_DBCHECKPOINTTHREAD_H

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

class QSqlDatabase;
struct sqlite3;

// Copies the store's write-ahead log back into its file (SQLite's
// checkpoint) on a thread and a connection of its own. SQLite would run the
// checkpoint inside the commit that fills the log, on the main thread, and
// wait there for its disk flushes; here the store's connection only tells,
// after each commit, how long the log has grown. A checkpoint leaves every
// commit where it was, in the log or in the file, so a killed program keeps
// what it kept before.
class DbCheckpointThread : public QThread
{
public:
    // Log pages after which a checkpoint is due: SQLite's own default.
    static constexpr int pagesPerCheckpoint = 1000;

    // Takes over the checkpoints of the store's open connection and starts
    // the thread; null (the connection keeping SQLite's own checkpoints) when
    // the file is not in write-ahead mode or cannot be opened again.
    static std::unique_ptr<DbCheckpointThread> create(const QSqlDatabase &database);
    // Gives the checkpoints back to the store's connection, which must still
    // be open, and ends the thread; a checkpoint under way is cut short (what
    // it copied stays copied).
    ~DbCheckpointThread() override;

protected:
    void run() override;

private:
    DbCheckpointThread(sqlite3 *store, sqlite3 *own);
    static int logGrew(void *thread, sqlite3 *, const char *, int pages);

    sqlite3 *const m_store;
    sqlite3 *const m_own;
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_due = false;
    bool m_stopping = false;
};

#endif // VELTO_MESSAGING_DBCHECKPOINTTHREAD_H
