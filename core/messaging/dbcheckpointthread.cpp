#include "messaging/dbcheckpointthread.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <QtDebug>

#include <sqlite3.h>

namespace {
// Whether the connection reads the file in write-ahead mode; reading it also
// opens the log, so that the first checkpoint finds it.
bool readsLog(sqlite3 *connection)
{
    sqlite3_stmt *statement = nullptr;
    bool wal = false;
    if (sqlite3_exec(connection, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr)
            == SQLITE_OK
        && sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &statement, nullptr)
            == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        wal = mode && qstrcmp(mode, "wal") == 0;
    }
    sqlite3_finalize(statement);
    return wal;
}
} // namespace

std::unique_ptr<DbCheckpointThread> DbCheckpointThread::create(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    sqlite3 *store = *static_cast<sqlite3 *const *>(handle.constData());
    const char *path = store ? sqlite3_db_filename(store, "main") : nullptr;
    if (!path || !*path)
        return nullptr;
    sqlite3 *own = nullptr;
    if (sqlite3_open_v2(path, &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || !readsLog(own)) {
        qWarning("DbCheckpointThread::create: the store checkpoints its own log: %s",
            own ? sqlite3_errmsg(own) : "out of memory");
        sqlite3_close(own);
        return nullptr;
    }
    std::unique_ptr<DbCheckpointThread> thread(new DbCheckpointThread(store, own));
    // Takes the place of SQLite's automatic checkpoint on the store's
    // connection.
    sqlite3_wal_hook(store, &DbCheckpointThread::logGrew, thread.get());
    thread->start();
    return thread;
}

DbCheckpointThread::DbCheckpointThread(sqlite3 *store, sqlite3 *own)
    : m_store(store)
    , m_own(own)
{}

DbCheckpointThread::~DbCheckpointThread()
{
    sqlite3_wal_autocheckpoint(m_store, pagesPerCheckpoint);
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        m_wake.wakeOne();
    }
    sqlite3_interrupt(m_own);
    wait();
    // Not the file's last connection (the store's is open): the log stays.
    sqlite3_close(m_own);
}

int DbCheckpointThread::logGrew(void *thread, sqlite3 *, const char *, int pages)
{
    if (pages >= pagesPerCheckpoint) {
        auto *self = static_cast<DbCheckpointThread *>(thread);
        QMutexLocker locker(&self->m_mutex);
        self->m_due = true;
        self->m_wake.wakeOne();
    }
    return SQLITE_OK;
}

void DbCheckpointThread::run()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (!m_due && !m_stopping)
            m_wake.wait(&m_mutex);
        if (m_stopping)
            return;
        m_due = false;
        locker.unlock();
        // Passive: copies what no reader still needs and never holds up the
        // store's writes; what it cannot copy yet, a later one does.
        int logPages = 0;
        int copied = 0;
        const int result = sqlite3_wal_checkpoint_v2(
            m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
        if (result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_INTERRUPT)
            qWarning("DbCheckpointThread::run: %s", sqlite3_errmsg(m_own));
        locker.relock();
    }
}
