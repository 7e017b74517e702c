// The longest main-thread event while rounds of group messages are written
// into a large store: each round is queued as a history page queues it and
// written by the store's timers, a transaction per expiry, with the log's
// checkpoints on the store's own thread. Beside it, in the same run and on
// the same disk, raw SQLite commits the same rows in transactions of the
// same size into a copy of the same file, with SQLite's automatic
// checkpoint inside its commits (what the store did before). Each row gives
// the event's or commit's wall time and the main thread's CPU time in it,
// beside the 50 ms target.
//
//   bench_storecommits [store MB] [rounds] [messages per round] [folder]
//
// Defaults: 250 MB, 12 rounds of 3000. The files go into a fresh folder under
// folder, by default beside the program, so on the build's disk: a memory
// file system would hide what the disk flushes cost.

#include "benchprobe.h"
#include "messaging/chatmessage.h"
#include "messaging/db.h"
#include "session/core.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {
const double kTargetMs = 50;
const char kGroup[] = "team@group.host";
// The store's batch: rows one timer expiry writes at most.
const int kRowsPerCommit = 200;

ChatMessage groupMessage(int i, const QDateTime &stamp)
{
    ChatMessage chat(QStringLiteral("%1/member%2").arg(kGroup).arg(i % 40), stamp);
    chat << ChatMessage::_ChatMessagePart{false,
        QStringLiteral("round message %1, a line or two of what people write in a group, "
                       "with some words to search and a little more text after them")
            .arg(i)};
    if (i % 10 == 0)
        chat << ChatMessage::_ChatMessagePart{true, QStringLiteral("picture%1.png").arg(i)};
    return chat;
}

sqlite3 *openRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

qint64 scalar(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Fills the store's group table with other groups' rows up to megabytes.
bool fill(const QString &path, int megabytes)
{
    sqlite3 *db = openRaw(path);
    if (!db)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO goupChatMessage (type, stamp, groupjid, user, dir, content) VALUES "
        "(1, ?, ?, 'someone', 1, ?)",
        -1, &insert, nullptr);
    const QDateTime start(QDate(2023, 1, 1), QTime(8, 0));
    const qint64 pageSize = scalar(db, "PRAGMA page_size");
    for (int i = 0; scalar(db, "PRAGMA page_count") * pageSize < megabytes * 1024LL * 1024; ++i) {
        for (int k = 0; k < 1000; ++k) {
            const int n = i * 1000 + k;
            ChatMessage chat(
                QStringLiteral("old%1@group.host/someone").arg(n % 300), start.addSecs(n));
            chat << ChatMessage::_ChatMessagePart{
                false, QStringLiteral("older message %1 ").arg(n) + QString(700, QLatin1Char('o'))};
            const QByteArray stamp = Message::storeStampString(chat.stamp()).toUtf8();
            const QByteArray group = QStringLiteral("old%1@group.host").arg(n % 300).toUtf8();
            const QByteArray content = chat.toStream().toUtf8();
            sqlite3_bind_text(insert, 1, stamp.constData(), stamp.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, group.constData(), group.size(), SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, content.constData(), content.size(), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr)
            == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Longest
{
    double wallMs = 0;
    double cpuMs = 0;
    void take(double wall, double cpu)
    {
        wallMs = qMax(wallMs, wall);
        cpuMs = qMax(cpuMs, cpu);
    }
};

// Raw SQLite: the same rows as the store writes them, kRowsPerCommit a
// transaction, with SQLite's automatic checkpoint (its default) or none.
Longest rawCommits(
    const QString &path, const QVector<QVector<ChatMessage>> &rounds, bool checkpoints)
{
    Longest longest;
    sqlite3 *db = openRaw(path);
    if (!db)
        return longest;
    sqlite3_exec(
        db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (!checkpoints)
        sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO goupChatMessage (type, stamp, groupjid, user, dir, content) VALUES "
        "(1, ?, ?, ?, 1, ?)",
        -1, &insert, nullptr);
    for (const QVector<ChatMessage> &round : rounds) {
        for (int first = 0; first < round.size(); first += kRowsPerCommit) {
            QElapsedTimer timer;
            timer.start();
            const double cpu = bench::threadCpuMs();
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = first; i < qMin(first + kRowsPerCommit, round.size()); ++i) {
                const ChatMessage &chat = round[i];
                const QString name = chat.friendUserName();
                const QByteArray stamp = Message::storeStampString(chat.stamp()).toUtf8();
                const QByteArray group = name.section(QLatin1Char('/'), 0, 0).toUtf8();
                const QByteArray user = name.section(QLatin1Char('/'), 1).toUtf8();
                const QByteArray content = chat.toStream().toUtf8();
                sqlite3_bind_text(insert, 1, stamp.constData(), stamp.size(), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, group.constData(), group.size(), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, user.constData(), user.size(), SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 4, content.constData(), content.size(), SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            longest.take(timer.nsecsElapsed() / 1e6, bench::threadCpuMs() - cpu);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return longest;
}

void row(const char *what, const Longest &longest)
{
    std::printf("%-58s %9.1f ms wall %9.1f ms CPU  (target < %.0f)\n", what, longest.wallMs,
        longest.cpuMs, kTargetMs);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    bench::TimedApplication<QCoreApplication> app(argc, argv, 1e9);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QStringList arguments = QCoreApplication::arguments();
    const int megabytes = arguments.size() > 1 ? arguments[1].toInt() : 250;
    const int roundCount = arguments.size() > 2 ? arguments[2].toInt() : 12;
    const int perRound = arguments.size() > 3 ? arguments[3].toInt() : 3000;
    const QString parent =
        arguments.size() > 4 ? arguments[4] : QCoreApplication::applicationDirPath();
    QTemporaryDir home(parent + QStringLiteral("/bench-storecommits-XXXXXX"));
    if (!home.isValid() || megabytes < 1 || roundCount < 1 || perRound < 1)
        return 1;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QStorageInfo storage(home.path());
    std::printf("store folder: %s\nfile system: %s on %s\n", qPrintable(home.path()),
        storage.fileSystemType().constData(), storage.device().constData());
    if (storage.fileSystemType() == "tmpfs" || storage.fileSystemType() == "ramfs")
        std::printf("warning: a memory file system; the disk figures need a folder on a disk\n");

    const QString account = QStringLiteral("bench");
    delete DB::create(account); // the file with its tables
    const QString file = Core::settingsDir(account) + QStringLiteral("velto_1.dat");
    if (!fill(file, megabytes))
        return 1;
    const QString rawFile = home.filePath(QStringLiteral("raw.db"));
    const QString bareFile = home.filePath(QStringLiteral("bare.db"));
    if (!QFile::copy(file, rawFile) || !QFile::copy(file, bareFile))
        return 1;
    std::printf("store: %.0f MB, %d rounds of %d group messages\n",
        QFileInfo(file).size() / 1048576.0, roundCount, perRound);
    std::printf("load before: %s\n\n", bench::loadAverage().constData());

    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    QVector<QVector<ChatMessage>> rounds(roundCount);
    for (int r = 0; r < roundCount; ++r) {
        for (int i = 0; i < perRound; ++i)
            rounds[r].append(groupMessage(r * perRound + i, start.addSecs(r * perRound + i)));
    }

    DB *db = DB::create(account);
    if (!db)
        return 1;
    sqlite3 *reader = openRaw(file);
    const qint64 firstId = scalar(reader, "SELECT MAX(id) FROM goupChatMessage");
    Longest store;
    Longest enqueue;
    qint64 largestLog = 0;
    const qint64 serverStamp = start.toMSecsSinceEpoch();
    for (int r = 0; r < roundCount; ++r) {
        // Queued as the walk of a history page queues them, a slice per event.
        for (int first = 0; first < perRound; first += kRowsPerCommit) {
            QElapsedTimer timer;
            timer.start();
            const double cpu = bench::threadCpuMs();
            for (int i = first; i < qMin(first + kRowsPerCommit, perRound); ++i)
                db->insertNewGroupChatMsg(rounds[r][i], serverStamp + r * perRound + i);
            enqueue.take(timer.nsecsElapsed() / 1e6, bench::threadCpuMs() - cpu);
        }
        app.reset();
        const qint64 lastId = firstId + qint64(r + 1) * perRound;
        bench::waitUntil([&] {
            largestLog = qMax(largestLog, QFileInfo(file + QStringLiteral("-wal")).size());
            return scalar(reader, "SELECT MAX(id) FROM goupChatMessage") >= lastId;
        });
        store.take(app.longest().wallMs, app.busiest().cpuMs);
    }
    sqlite3_close(reader);
    QElapsedTimer closing;
    closing.start();
    db->close();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    delete db;

    const Longest raw = rawCommits(rawFile, rounds, true);
    const Longest bare = rawCommits(bareFile, rounds, false);

    std::printf(
        "longest main-thread event or commit over %d rounds of %d:\n", roundCount, perRound);
    row("  store: a timer expiry writing queued rows", store);
    row("  store: queueing a slice of 200 (key look-ups)", enqueue);
    row("  raw SQLite: commit of 200 rows, checkpoints inside", raw);
    row("  raw SQLite: commit of 200 rows, no checkpoint", bare);
    std::printf("%-58s %9.1f MB\n", "  store: largest log file seen", largestLog / 1048576.0);
    std::printf("%-58s %9.1f ms wall\n", "  store: close (the last checkpoint)", closeMs);
    std::printf("\nload after: %s\n", bench::loadAverage().constData());
    return 0;
}
