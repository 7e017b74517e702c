// Message store figures, each beside the limit it is measured against in the
// same run and on the same disk:
// - one-to-one messages written (each committed on its own) through the store,
//   beside raw SQLite inserting the same rows with one prepared statement in
//   the same journal mode; and the same two in the rollback journal that
//   SQLite uses by default (synchronous=FULL), the store's former mode;
// - group messages through the queue;
// - pages of 20 of a long conversation walking back from the end, beside the
//   bare page query (the same SELECT, stepped through with raw SQLite);
// - keyword counts.
//
//   bench_messagestore [messages] [folder]
//
// messages defaults to 100000 (the rollback-journal runs write at most 3000,
// since each of their commits waits for two disk flushes). The files go into a
// fresh folder under folder, by default beside the program, so on the build's
// disk: a memory file system such as /dev/shm would hide what the flushes cost.

#include "benchprobe.h"
#include "messaging/chatmessage.h"
#include "messaging/db.h"
#include "session/core.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {
const char *const kSchema =
    "CREATE TABLE chatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER NOT NULL, "
    "stamp DATETIME NOT NULL, username VARCHAR(40) NOT NULL, dir INTEGER NOT NULL, "
    "content Varbinary[(n)] NOT NULL); "
    "CREATE INDEX chatMessage_username ON chatMessage (username)";

ChatMessage message(const QString &friendName, int i, const QDateTime &stamp)
{
    ChatMessage chat(friendName, stamp);
    chat << ChatMessage::_ChatMessagePart{
        false, QStringLiteral("message %1 of the benchmark, with some words to search").arg(i)};
    if (i % 10 == 0)
        chat << ChatMessage::_ChatMessagePart{true, QStringLiteral("picture%1.png").arg(i)};
    return chat;
}

void print(const char *what, double value, const char *unit)
{
    std::printf("%-58s %12.3f %s\n", what, value, unit);
    std::fflush(stdout);
}

// Page reads are short and CPU-bound: on a machine shared with other work
// the wall-clock figure swings with the load, the thread's CPU time less.
using bench::threadCpuMs;

void printPage(const char *what, double wallMs, double cpu)
{
    std::printf("%-58s %12.3f ms/page (CPU %.3f)\n", what, wallMs, cpu);
    std::fflush(stdout);
}

void ratio(const char *what, double value)
{
    std::printf("%-58s %12.2f x\n", what, value);
    std::fflush(stdout);
}

double perSecond(int count, const QElapsedTimer &timer)
{
    return count * 1e9 / qMax<qint64>(1, timer.nsecsElapsed());
}

// One row as the store writes it: type, stamp text, user, dir, content bytes.
struct Row
{
    QByteArray stamp;
    QByteArray content;
};

// The limit of a one-to-one insert: raw SQLite, one statement prepared once,
// each row committed on its own in the given journal mode.
double rawInserts(const QString &path, const char *journal, const QVector<Row> &rows, int count)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return 0;
    sqlite3_exec(db, journal, nullptr, nullptr, nullptr);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES (?, ?, ?, ?, ?)", -1,
        &insert, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        const Row &row = rows[i];
        sqlite3_bind_int(insert, 1, 1);
        sqlite3_bind_text(insert, 2, row.stamp.constData(), row.stamp.size(), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "peer", 4, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, 0);
        sqlite3_bind_blob(insert, 5, row.content.constData(), row.content.size(), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    const double rate = perSecond(count, timer);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rate;
}

// The bare page query of a page walking back, with every column of its rows
// read and nothing built from them: the page's SELECT with an OFFSET that
// steps over the rows after it (what the store ran for every page before), or
// going on from the id at which the page before stopped (what it runs now).
double barePages(const QString &path, int total, int pages, bool fromLastId, double *cpu)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK)
        return 0;
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    qint64 bytes = 0;
    qint64 lastId = 0;
    for (int k = 1; k <= pages; ++k) {
        sqlite3_stmt *select = nullptr;
        if (fromLastId && k > 1) {
            sqlite3_prepare_v2(db,
                "SELECT id, type, stamp, dir, content FROM chatMessage WHERE username = ? "
                "AND id < ? ORDER BY id DESC LIMIT ? OFFSET ?",
                -1, &select, nullptr);
            sqlite3_bind_text(select, 1, "peer", 4, SQLITE_STATIC);
            sqlite3_bind_int64(select, 2, lastId);
            sqlite3_bind_int(select, 3, 20);
            sqlite3_bind_int(select, 4, 0);
        } else {
            sqlite3_prepare_v2(db,
                "SELECT id, type, stamp, dir, content FROM chatMessage WHERE username = ? "
                "ORDER BY id DESC LIMIT ? OFFSET ?",
                -1, &select, nullptr);
            sqlite3_bind_text(select, 1, "peer", 4, SQLITE_STATIC);
            sqlite3_bind_int(select, 2, 20);
            sqlite3_bind_int(select, 3, 20 * (k - 1));
        }
        while (sqlite3_step(select) == SQLITE_ROW) {
            lastId = sqlite3_column_int64(select, 0);
            bytes += sqlite3_column_int64(select, 0) + sqlite3_column_int(select, 1)
                + sqlite3_column_bytes(select, 2) + sqlite3_column_int(select, 3)
                + sqlite3_column_bytes(select, 4);
            (void)sqlite3_column_blob(select, 4);
        }
        sqlite3_finalize(select);
    }
    const double mean = timer.nsecsElapsed() / 1e6 / pages;
    *cpu = (threadCpuMs() - cpuStart) / pages;
    sqlite3_close(db);
    if (bytes == 0 || total < 20 * pages)
        std::fprintf(stderr, "bare page query read nothing\n");
    return mean;
}

// Switches the store's connection back to SQLite's default journal, as the
// store opened its file before.
void useRollbackJournal(const QString &account)
{
    QSqlQuery query(QSqlDatabase::database(account));
    query.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    query.exec(QStringLiteral("PRAGMA synchronous=FULL"));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::quietDebugOutput();
    const QStringList arguments = QCoreApplication::arguments();
    const int total = arguments.size() > 1 ? arguments[1].toInt() : 100000;
    const QString parent =
        arguments.size() > 2 ? arguments[2] : QCoreApplication::applicationDirPath();
    QTemporaryDir home(parent + QStringLiteral("/bench-messagestore-XXXXXX"));
    if (!home.isValid() || total < 1000)
        return 1;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QStorageInfo storage(home.path());
    std::printf("load average before: %s\n", bench::loadAverage().constData());
    std::printf("store folder: %s\nfile system: %s on %s\nmessages: %d\n\n",
        qPrintable(home.path()), storage.fileSystemType().constData(), storage.device().constData(),
        total);
    if (storage.fileSystemType() == "tmpfs" || storage.fileSystemType() == "ramfs")
        std::printf("warning: a memory file system; the disk figures need a folder on a disk\n");

    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    const QString peer = QStringLiteral("peer");
    // Built beforehand, so that the figures are the store's own.
    QVector<ChatMessage> direct;
    QVector<ChatMessage> group;
    QVector<Row> rows;
    direct.reserve(total);
    group.reserve(total);
    rows.reserve(total);
    for (int i = 0; i < total; ++i) {
        direct.append(message(peer, i, start.addSecs(i)));
        group.append(message(QStringLiteral("team@group.host/peer"), i, start.addSecs(i)));
        rows.append({Message::storeStampString(direct.last().stamp()).toUtf8(),
            direct.last().toStream().toUtf8()});
    }

    // One-to-one inserts, each committed on its own.
    DB *db = DB::create(QStringLiteral("bench"));
    if (!db)
        return 1;
    QElapsedTimer timer;
    timer.start();
    for (const ChatMessage &chat : qAsConst(direct))
        db->insertChatMsg(chat);
    const double walStore = perSecond(total, timer);
    const double walRaw = rawInserts(home.filePath(QStringLiteral("raw-wal.db")),
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", rows, total);

    const int rollbackCount = qMin(total, 3000);
    double rollbackStore = 0;
    {
        DB *old = DB::create(QStringLiteral("rollback"));
        if (!old)
            return 1;
        useRollbackJournal(QStringLiteral("rollback"));
        timer.restart();
        for (int i = 0; i < rollbackCount; ++i)
            old->insertChatMsg(direct[i]);
        rollbackStore = perSecond(rollbackCount, timer);
        old->close();
        delete old;
    }
    const double rollbackRaw = rawInserts(home.filePath(QStringLiteral("raw-rollback.db")),
        "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", rows, rollbackCount);

    std::printf("one-to-one messages written, each committed on its own:\n");
    print("  store, WAL and synchronous=NORMAL", walStore, "msg/s");
    print("  raw SQLite prepared insert, WAL and synchronous=NORMAL", walRaw, "msg/s");
    print("  store, rollback journal (synchronous=FULL)", rollbackStore, "msg/s");
    print("  raw SQLite prepared insert, rollback journal", rollbackRaw, "msg/s");
    ratio("  store WAL / store rollback journal (target >= 10)", walStore / rollbackStore);
    ratio("  store WAL / raw SQLite WAL", walStore / walRaw);
    std::printf("\n");

    timer.restart();
    for (const ChatMessage &chat : qAsConst(group))
        db->insertChatMsg(chat);
    const qint64 enqueued = timer.nsecsElapsed();
    const int groupRows = db->groupMsgCount(QStringLiteral("team@group.host"));
    const qint64 flushed = timer.nsecsElapsed();
    if (groupRows != total)
        std::fprintf(stderr, "group rows: %d\n", groupRows);
    print("group messages queued", total * 1e9 / qMax<qint64>(1, enqueued), "msg/s");
    print("group messages queued and written", total * 1e9 / qMax<qint64>(1, flushed), "msg/s");
    timer.restart();
    QCoreApplication::processEvents();
    while (QCoreApplication::hasPendingEvents() || timer.elapsed() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("\n");

    timer.restart();
    QList<Message *> page = db->getMessage(peer, 20, -1);
    print("first page of 20 from the end", timer.nsecsElapsed() / 1e6, "ms");
    qDeleteAll(page);

    timer.restart();
    double cpuStart = threadCpuMs();
    for (int k = 0; k < 200; ++k)
        qDeleteAll(db->getMessage(peer, 20, -1));
    printPage("last page of 20, read again (mean)", timer.nsecsElapsed() / 1e6 / 200,
        (threadCpuMs() - cpuStart) / 200);

    const int pages = qMin(500, total / 20);
    timer.restart();
    cpuStart = threadCpuMs();
    for (int k = 1; k <= pages; ++k) {
        page = db->getMessage(peer, 20, total - 20 * k);
        if (page.size() != 20)
            std::fprintf(stderr, "page %d has %d rows\n", k, page.size());
        qDeleteAll(page);
    }
    const double walk = timer.nsecsElapsed() / 1e6 / pages;
    const double walkCpu = (threadCpuMs() - cpuStart) / pages;
    const QString file = Core::settingsDir(QStringLiteral("bench")) + QStringLiteral("velto_1.dat");
    double bareOffsetCpu = 0;
    double bareFromIdCpu = 0;
    const double bareOffset = barePages(file, total, pages, false, &bareOffsetCpu);
    const double bareFromId = barePages(file, total, pages, true, &bareFromIdCpu);
    printPage("pages of 20 walking back from the end (mean, target < 1)", walk, walkCpu);
    printPage("  bare page query from the last id, raw SQLite (mean)", bareFromId, bareFromIdCpu);
    printPage("  bare page query with OFFSET, raw SQLite (mean)", bareOffset, bareOffsetCpu);
    ratio("  store page / bare page query from the last id (CPU)", walkCpu / bareFromIdCpu);

    timer.restart();
    page = db->getMessage(peer, 20, 0);
    print("page of 20 at the start", timer.nsecsElapsed() / 1e6, "ms");
    qDeleteAll(page);

    timer.restart();
    const int found = db->msgCount(peer, start, start.addYears(1), QStringLiteral("message 4242"));
    print("keyword count over the conversation", timer.nsecsElapsed() / 1e6, "ms");
    if (found < 1)
        std::fprintf(stderr, "keyword count found %d\n", found);

    timer.restart();
    const int all = db->msgCount(peer, start, start.addYears(1), QStringLiteral("words"));
    print("keyword count matching every row", timer.nsecsElapsed() / 1e6, "ms");
    if (all != total)
        std::fprintf(stderr, "keyword count found %d of %d\n", all, total);

    db->close();
    delete db;
    std::printf("load average after: %s\n", bench::loadAverage().constData());
    return 0;
}
