/*
 * Tests the per-account chat-history store (DB) against its SQLite file: schema, write-ahead
 * logging, opening old or damaged files, which table each kind of message goes to, the delayed
 * group write queue, duplicate keys for group messages, paging, keyword and date-range reads,
 * deletion and stamp parsing. init() builds a new account name and a store for it before every
 * test function and data row, and cleanup() deletes that store. Checks read the file through the
 * sqlite3 command-line tool (sql()) as well as through the store's own readers, so they cover both
 * what is stored and what a separate program sees. initTestCase installs a counting SQLite file
 * system that records which thread writes into main database files. Some tests start this same
 * program again in a child process (startOtherRun) to kill a writer or to vary the hash seed.
 */
#include "messaging/chatmessage.h"
#include "messaging/db.h"
#include "messaging/shakemessage.h"
#include "messaging/transfermessage.h"
#include "messaging/voicetipmessage.h"
#include "session/core.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <ctime>

using Parts = QVector<ChatMessage::_ChatMessagePart>;
// Lets Parts be a QTest data column, as groupMessageKey_data needs for the second message's parts.
Q_DECLARE_METATYPE(Parts)

namespace {
// Local midnight that every stamp in these tests is counted from in seconds; being local time, the
// text an offset produces depends on the zone the process runs in.
const QDateTime kDay = QDateTime(QDate(2024, 3, 10), QTime(0, 0), Qt::LocalTime);

// Formats a stamp the way the store writes it, hours and minutes after kDay; minutes past 59 roll
// over, so at(0, 75) gives the same text as at(1, 15), and at(0, 30) gives "2024-03-10 00:30:00".
QString at(int hours, int minutes = 0)
{
    return kDay.addSecs(hours * 3600 + minutes * 60).toString("yyyy-MM-dd hh:mm:ss");
}

// A chat message with a single text part and no image, stamped kDay unless another stamp is given.
ChatMessage chat(const QString &friendName, const QString &text, const QDateTime &stamp = kDay)
{
    ChatMessage message(friendName, stamp);
    message << ChatMessage::_ChatMessagePart{false, text};
    return message;
}

// Flattens a read-back message into one comparable string: anything but a chat message becomes
// "<type N>", and a chat message's parts are joined with image names in brackets, so text "say
// hello" plus image "h.png" gives "say hello[h.png]".
QString textOf(const Message *message)
{
    const auto *chatMessage = dynamic_cast<const ChatMessage *>(message);
    if (!chatMessage)
        return QStringLiteral("<type %1>").arg(message->type());
    QString out;
    for (const auto &part : chatMessage->parts())
        out += part.isImage ? "[" + part.data + "]" : part.data;
    return out;
}

// Reads the texts of a page and then deletes every message in it, so a page passed here must not
// be used afterwards; the list is taken by value so a reader's result can be passed straight in.
QStringList textsOf(QList<Message *> messages)
{
    QStringList out;
    for (Message *message : messages)
        out << textOf(message);
    qDeleteAll(messages);
    return out;
}

// A store-form chat text as another client would have written it.
QString storedChat(const QString &text, const QString &stamp = at(1))
{
    // The stamp goes in as an attribute and the text as the element's body exactly as given, so
    // callers pass texts without markup characters.
    return QStringLiteral("<message type=\"1\" stamp=\"%1\" auto_reply=\"false\" "
                          "style=\"Arial,#000000,10\">%2</message>")
        .arg(stamp, text);
}

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s'; used for
// every value these tests splice into sqlite3 statements.
QString sqlQuoted(const QString &text)
{
    return "'" + QString(text).replace("'", "''") + "'";
}

// The texts of rows first to last as the tests write them.
QStringList numbered(int first, int last)
{
    QStringList out;
    // numbered(20, 24) gives the five texts "20" to "24"; first greater than last gives an empty
    // list.
    for (int i = first; i <= last; ++i)
        out << QString::number(i);
    return out;
}

// Sets TZ for one test and puts the process's own back afterwards.
class ZoneSetting
{
public:
    // Remembers whether TZ was set, and its value, before replacing it, so the destructor can put
    // back exactly what was there.
    explicit ZoneSetting(const QByteArray &zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library's local-time conversions take up the new TZ at once instead of
        // keeping the zone read earlier.
        tzset();
    }
    ~ZoneSetting()
    {
        // A TZ that was unset is unset again rather than left set to an empty value, which is a
        // different setting.
        if (m_wasSet)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_wasSet;
    QByteArray m_old;
};

// Writes into database files (the file itself, not its log), by thread:
// once a file is in write-ahead mode only a checkpoint writes into it.
// SQLite's default file system with those writes counted, made the default
// of the whole test program.
namespace fileWrites {
// The default file system as found at install time; every open is passed on to it.
sqlite3_vfs *real = nullptr;
// The I/O method table of the first main database file opened; counting is a copy of it with only
// xWrite replaced, built once.
const sqlite3_io_methods *original = nullptr;
sqlite3_io_methods counting;
// Atomic because writes come both from the main thread and from whichever thread runs a
// checkpoint.
std::atomic<int> onMainThread{0};
std::atomic<int> elsewhere{0};

int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    // Counts by comparing the calling thread with the application's thread, then forwards the
    // write unchanged.
    ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onMainThread
                                                                          : elsewhere);
    return original->xWrite(file, data, amount, offset);
}

int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const int result = real->xOpen(real, name, file, flags, outFlags);
    // Only main database files are counted: the log, its index and journals open with other flags
    // and keep their own methods. pMethods is checked because an open can succeed without setting
    // it.
    if (result == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && file->pMethods) {
        // The method table is only known once a file is open, so the copy is made on the first
        // such open.
        if (!original) {
            original = file->pMethods;
            counting = *original;
            counting.xWrite = write;
        }
        // A file whose methods differ from the first one's keeps them, since the counting write
        // forwards to the first table only.
        if (file->pMethods == original)
            file->pMethods = &counting;
    }
    return result;
}

void install()
{
    // Static because SQLite keeps the pointer to a registered file system for as long as it stays
    // registered.
    static sqlite3_vfs vfs;
    real = sqlite3_vfs_find(nullptr);
    // Copying the default keeps all its methods and sizes; only the name and xOpen change.
    vfs = *real;
    vfs.zName = "counted";
    vfs.xOpen = open;
    // The 1 makes it the default, so connections that name no file system, the store's among them,
    // open through it; initTestCase calls this before the first store is created.
    sqlite3_vfs_register(&vfs, 1);
}

void reset()
{
    // Cleared before a test measures, since the writes of every earlier test were counted too.
    onMainThread = 0;
    elsewhere = 0;
}
} // namespace fileWrites

// Empty when the store reads the text as Qt's local-time parser does: same
// validity, wall-clock fields, instant and offset from UTC.
QString stampMismatch(const QString &text)
{
    // Qt's own local-time parse of the text, the reference the store's reader must match.
    const QDateTime before = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QDateTime now = Message::fromStoreStampString(text);
    // Two invalid results match on validity alone, their date and time then being invalid too;
    // valid ones must also be the same instant with the same UTC offset, which tells apart the two
    // readings of an hour that DST repeats.
    if (before.isValid() == now.isValid() && before.date() == now.date()
        && before.time() == now.time()
        && (!before.isValid() || (before == now && before.offsetFromUtc() == now.offsetFromUtc())))
        return QString();
    // The report gives the text, then each result's ISO form followed by its offset in seconds.
    return QStringLiteral("%1: %2 %3 / %4 %5")
        .arg(text, before.toString(Qt::ISODate), QString::number(before.offsetFromUtc()),
            now.toString(Qt::ISODate), QString::number(now.offsetFromUtc()));
}
} // namespace

// Each slot runs against a store that init() created for a fresh account name, with sql() giving
// the view of a separate program on the same file.
class tst_DB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The file is the user's history: exact schema, private to the user.
    void newFileSchema();
    // Write-ahead log: the sqlite3 tool and a plain connection still read and
    // write the file while the store has it open, and after.
    void writeAheadLog();
    // Old or damaged files keep their rows and gain what they lack.
    void existingFile_data();
    void existingFile();
    // An account name with a parent-folder step, and a folder where the file should be, each make
    // create() return null and report one error.
    void openFailure();
    // What the store writes, the sqlite3 tool reads and parses back.
    void writtenRowsReadBySqlite3();
    // What another writer left in the file reads back through the store.
    void seededRowsReadBack();
    // A group friend name is split into room and sender at its first slash, and joined again with
    // a slash on reading.
    void groupNameSplit_data();
    void groupNameSplit();
    // Which table each kind of message lands in, judged by the friend name.
    void routing();
    // Group messages leave the caller's path and still all arrive, in order.
    void queueWrittenByTimers();
    void closeAndDestroyWriteTheQueue();
    void closedStoreKeepsQueue();
    void failedWriteStaysQueued();
    // A batch that SQLite rolls back whole (a full disk, a trigger) is
    // written once: nothing lost, nothing doubled.
    void rolledBackBatch_data();
    void rolledBackBatch();
    void clearGroupMessage();
    void groupReadSeesQueue();
    // The log is copied back into the file on a thread of the store's own:
    // no commit of the store's waits for a checkpoint, and the log starts
    // over once copied.
    void checkpointsOffTheMainThread();
    // A process killed at any point, checkpoints under way, keeps every row
    // it had committed, and no row twice.
    void killedWriterKeepsCommits();
    // The writer that killedWriterKeepsCommits kills; skipped on its own.
    void writerToBeKilled();
    // A group message the server stamped is stored once: the same group,
    // sender, server stamp and content, queued or written. Anything that
    // tells two apart keeps both.
    void groupMessageKey_data();
    void groupMessageKey();
    // The key lasts: a second process, whose hash seed orders a DOM's
    // attributes otherwise, finds what the first stored, and both write the
    // same store text.
    void groupMessageKeyAcrossRuns();
    // The first process of groupMessageKeyAcrossRuns; skipped on its own.
    void groupMessageOfAnotherRun();
    // A file from before the keys opens as it was; its rows have no key and
    // are not matched.
    void groupRowsWithoutKey();
    void paging_data();
    void paging();
    // Counts are remembered between pages; every kind of write must make the
    // next page count again, or the window lands on the wrong rows.
    void pagingAfterWrites_data();
    void pagingAfterWrites();
    // Pages read one after another go on from where the last one stopped; a
    // write in between must not leave the next page at a stale row.
    void walkingBack_data();
    void walkingBack();
    // Rows dropped while reading do not leave a page shorter than asked when more rows follow.
    void damagedRowsDoNotShortenPage();
    void keyword_data();
    void keyword();
    void ranges_data();
    void ranges();
    void transferRecords();
    void deleteMessages_data();
    void deleteMessages();
    // Messages with nothing in them are not stored.
    void nothingToStore();
    // Stamps are read without the local-time machinery: the values must stay
    // those of Qt's parser in every zone, across gaps and overlaps of DST.
    void stampsReadAsBefore_data();
    void stampsReadAsBefore();

private:
    // Runs one statement, or several separated by semicolons, through the sqlite3 tool on this
    // account's file and returns what it prints.
    QString sql(const QString &statement);
    QString path() const { return Core::settingsDir(m_account) + QStringLiteral("velto_1.dat"); }
    // Inserts one row into the one-to-one table as another writer would, through sqlite3.
    void seed(int type, const QString &user, const QString &stamp, int dir, const QString &content);
    // Runs a test function of this program in a process of its own, for the
    // current account, named in the environment variable given.
    void startOtherRun(QProcess *process, const QString &function, const char *variable,
        const QString &hashSeed = QString());
    // In such a function: opens the store of the account named, or false
    // when the function runs on its own.
    bool openStoreOfOtherRun(const char *variable);

    // A new name in each init(), so each test and each data row works on a file of its own.
    QString m_account;
    // Owned here; deleted in cleanup() and in tests that need the file free.
    DB *m_db = nullptr;
    // Counts init() calls; the account names user1, user2 and so on are made from it.
    int m_run = 0;
    // Title and text of each error the store reported through its open-error handler since init().
    QStringList m_openErrors;
};

QString tst_DB::sql(const QString &statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path(), statement});
    // A failed or timed-out run is only warned about; the caller gets empty or partial output and
    // its next comparison fails.
    if (!process.waitForFinished(veltotest::waitTimeout()) || process.exitCode() != 0)
        qWarning("sqlite3 failed: %s", process.readAllStandardError().constData());
    // Output is sqlite3's default list form: one line per row, columns joined by '|', trimmed of
    // the final newline.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void tst_DB::seed(
    int type, const QString &user, const QString &stamp, int dir, const QString &content)
{
    // The first arg() fills %1, the two-string arg() fills the lowest remaining markers, %2 and
    // %3, with stamp and user, and dir and content follow; content is cast to BLOB as the store
    // stores it.
    sql(QStringLiteral("INSERT INTO chatMessage (type, stamp, username, dir, content) "
                       "VALUES (%1, %2, %3, %4, CAST(%5 AS BLOB))")
            .arg(type)
            .arg(sqlQuoted(stamp), sqlQuoted(user))
            .arg(dir)
            .arg(sqlQuoted(content)));
}

void tst_DB::startOtherRun(
    QProcess *process, const QString &function, const char *variable, const QString &hashSeed)
{
    // The child gets this process's environment plus the account name and, when given, a fixed
    // QT_HASH_SEED for its hashing.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!hashSeed.isEmpty())
        environment.insert(QStringLiteral("QT_HASH_SEED"), hashSeed);
    environment.insert(QString::fromLatin1(variable), m_account);
    process->setProcessEnvironment(environment);
    // With the function name as the only argument QtTest runs just that function, with
    // initTestCase, init and cleanup around it; the caller then waits for or kills the child.
    process->start(QCoreApplication::applicationFilePath(), {function});
}

bool tst_DB::openStoreOfOtherRun(const char *variable)
{
    // Unset or empty when the function runs as part of this program's ordinary full run.
    const QString account = qEnvironmentVariable(variable);
    if (account.isEmpty())
        return false;
    // init() already opened a store for the child's own account; it is replaced by one for the
    // parent's account, so both processes use one file.
    delete m_db;
    m_db = DB::create(account);
    return true;
}

void tst_DB::initTestCase()
{
    // Runs before init() creates the first store, so every store connection opens through the
    // counting file system.
    fileWrites::install();
}

void tst_DB::init()
{
    m_account = QStringLiteral("user%1").arg(++m_run);
    m_openErrors.clear();
    // Set before create(), so failures while opening are collected in m_openErrors.
    DB::setOpenErrorHandler(
        [this](const QString &title, const QString &text) { m_openErrors << title + ": " + text; });
    m_db = DB::create(m_account);
    QVERIFY(m_db);
}

void tst_DB::cleanup()
{
    // Deleting the store also writes out group rows still queued, as closeAndDestroyWriteTheQueue
    // checks.
    delete m_db;
    m_db = nullptr;
}

void tst_DB::newFileSchema()
{
    // Read and write for the owner only; Qt reports both the Owner and the User flags for the
    // current user's own file.
    QCOMPARE(QFileInfo(path()).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser);
    // table_info lines read cid|name|type|notnull|default|pk, so types and NOT NULL marks must be
    // exactly these; goupChatMessage is the table's real name.
    QCOMPARE(sql("PRAGMA table_info(chatMessage)"),
        QStringLiteral("0|id|INTEGER|0||1\n1|type|INTEGER|1||0\n2|stamp|DATETIME|1||0\n"
                       "3|username|VARCHAR(40)|1||0\n4|dir|INTEGER|1||0\n"
                       "5|content|Varbinary[(n)]|1||0"));
    QCOMPARE(sql("PRAGMA table_info(goupChatMessage)"),
        QStringLiteral("0|id|INTEGER|0||1\n1|type|INTEGER|1||0\n2|stamp|DATETIME|1||0\n"
                       "3|groupjid|VARCHAR(40)|1||0\n4|user|VARCHAR(40)|1||0\n"
                       "5|dir|INTEGER|1||0\n6|content|Varbinary[(n)]|1||0"));
    QCOMPARE(sql("PRAGMA table_info(groupChatMessageLatestStamp)"),
        QStringLiteral("0|id|INTEGER|0||1\n1|groupjid|VARCHAR(40)|1||0\n2|stamp|BIGINT|1||0"));
    QCOMPARE(sql("PRAGMA table_info(groupChatMessageKey)"),
        QStringLiteral("0|groupjid|VARCHAR(40)|1||0\n1|user|VARCHAR(40)|1||0\n"
                       "2|serverstamp|BIGINT|1||0\n3|content|BLOB|1||0"));
    // index_info lines read seqno|cid|name: the key index orders room, server stamp, sender,
    // content, unlike the table's column order.
    QCOMPARE(sql("PRAGMA index_info(groupChatMessageKey_key)"),
        QStringLiteral("0|0|groupjid\n1|2|serverstamp\n2|1|user\n3|3|content"));
    // A new file has no rows in any of these tables.
    QCOMPARE(sql("SELECT (SELECT COUNT(*) FROM chatMessage) + (SELECT COUNT(*) FROM "
                 "goupChatMessage) + (SELECT COUNT(*) FROM groupChatMessageLatestStamp)"),
        QStringLiteral("0"));
    QVERIFY(m_openErrors.isEmpty());
}

void tst_DB::writeAheadLog()
{
    QCOMPARE(sql("PRAGMA journal_mode"), QStringLiteral("wal"));
    {
        // The store's own connection is registered under the account name.
        QSqlQuery query(QSqlDatabase::database(m_account));
        QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1); // NORMAL
    }
    for (int i = 0; i < 3; ++i)
        m_db->insertChatMsg(chat("bob", QString::number(i)));
    QCOMPARE(m_db->msgCount("bob"), 3);

    // The rows are in the log, not yet in the file itself, and a reader finds them.
    QVERIFY(QFileInfo(path() + "-wal").size() > 0);
    QCOMPARE(sql("SELECT COUNT(*) FROM chatMessage WHERE username = 'bob'"), QStringLiteral("3"));
    // The log and its index hold the history too: the user's alone, like the file.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser;
    QCOMPARE(QFileInfo(path() + "-wal").permissions(), ownerOnly);
    QCOMPARE(QFileInfo(path() + "-shm").permissions(), ownerOnly);

    // A program that opens the file the old way, without any pragma, reads and writes.
    {
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "plain");
        plain.setDatabaseName(path());
        QVERIFY(plain.open());
        QSqlQuery query(plain);
        QVERIFY(query.exec("SELECT COUNT(*) FROM chatMessage"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 3);
        QVERIFY(query.exec("INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES "
                           "(1, '2024-03-10 05:00:00', 'bob', 0, CAST("
            + sqlQuoted(storedChat("plain")) + " AS BLOB))"));
        // finish() and close() come first, so removeDatabase below finds no query still using the
        // connection.
        query.finish();
        plain.close();
    }
    QSqlDatabase::removeDatabase("plain");
    QCOMPARE(m_db->msgCount("bob"), 4);
    // The row written by the other connection reads back after the store's own three, oldest
    // first.
    QCOMPARE(textsOf(m_db->getMessage("bob", 20, 0)), (QStringList{"0", "1", "2", "plain"}));

    // The last connection to go folds the log back: the file alone is the history.
    delete m_db;
    m_db = nullptr;
    QVERIFY(!QFileInfo::exists(path() + "-wal"));
    QCOMPARE(sql("SELECT COUNT(*) FROM chatMessage"), QStringLiteral("4"));
    QCOMPARE(sql("PRAGMA integrity_check"), QStringLiteral("ok"));
}

void tst_DB::existingFile_data()
{
    // setup runs through sqlite3 on a zero-byte file before the store opens it; rows is how many
    // of bob's rows it leaves.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("rows");
    QTest::newRow("zero bytes") << QString() << 0;
    QTest::newRow("only the one-to-one table, with a row")
        << "CREATE TABLE chatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER NOT NULL, "
           "stamp DATETIME NOT NULL, username VARCHAR(40) NOT NULL, dir INTEGER NOT NULL, "
           "content Varbinary[(n)] NOT NULL); INSERT INTO chatMessage (type, stamp, username, "
           "dir, content) VALUES (1, '2024-03-10 01:00:00', 'bob', 1, CAST('"
            + storedChat("kept") + "' AS BLOB));"
        << 1;
    QTest::newRow("only the group tables")
        << "CREATE TABLE goupChatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER NOT "
           "NULL, stamp DATETIME NOT NULL, groupjid VARCHAR(40) NOT NULL, user VARCHAR(40) NOT "
           "NULL, dir INTEGER NOT NULL, content Varbinary[(n)] NOT NULL);"
        << 0;
}

void tst_DB::existingFile()
{
    QFETCH(QString, setup);
    QFETCH(int, rows);
    // The store is deleted first so it does not hold the file while it is replaced.
    delete m_db;
    m_db = nullptr;
    QFile::remove(path());
    QFile empty(path());
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // With no setup the file stays at zero bytes, which SQLite opens as an empty database.
    if (!setup.isEmpty())
        sql(setup);

    m_db = DB::create(m_account);
    QVERIFY(m_db);
    // Whatever the file held, all four tables exist after opening.
    QCOMPARE(sql("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                 "'sqlite_%' ORDER BY name"),
        QStringLiteral("chatMessage\ngoupChatMessage\ngroupChatMessageKey\n"
                       "groupChatMessageLatestStamp"));
    QCOMPARE(m_db->msgCount("bob"), rows);
    m_db->insertChatMsg(chat("bob", "new"));
    QCOMPARE(m_db->msgCount("bob"), rows + 1);
    // The kept row reads back before the new one.
    if (rows)
        QCOMPARE(textsOf(m_db->getMessage("bob", 20, 0)), (QStringList{"kept", "new"}));
}

void tst_DB::openFailure()
{
    // The store refuses this account name and reports once, under the title "Database Error".
    DB *invalid = DB::create(QStringLiteral("../escape"));
    QVERIFY(!invalid);
    QCOMPARE(m_openErrors.size(), 1);
    QVERIFY(m_openErrors.first().startsWith(QLatin1String("Database Error: ")));

    // A folder where the file should be: the driver cannot open it.
    const QString blocked = QStringLiteral("blocked");
    // mkpath makes the file's path a folder, so the name is accepted but the open fails.
    QDir().mkpath(Core::settingsDir(blocked) + QStringLiteral("velto_1.dat"));
    QVERIFY(!DB::create(blocked));
    QCOMPARE(m_openErrors.size(), 2);
}

void tst_DB::writtenRowsReadBySqlite3()
{
    // One of each kind, an hour apart from one to four hours after kDay, so id order and stamp
    // order agree.
    ChatMessage message("bob", kDay.addSecs(3600));
    message << ChatMessage::_ChatMessagePart{false, "hi 'there' & <you>"}
            << ChatMessage::_ChatMessagePart{true, "a.png"};
    message.setDir(Message::DirRecieve);
    m_db->insertChatMsg(message);
    m_db->insertShakeMsg(ShakeMessage("bob", kDay.addSecs(7200)));
    TransferMessage record("bob", "f.txt", "1KB", "Send file successful");
    record.setStamp(kDay.addSecs(3 * 3600));
    m_db->insertTransferMsg(record);
    VoiceTipMessage voice("bob", "v.amr", "2KB", VoiceTipMessage::TipOfflineFileSent, "clip");
    voice.setStamp(kDay.addSecs(4 * 3600));
    m_db->insertVoiceMsg(voice);

    // Type codes as stored: chat 1, shake 3, transfer 2, voice notice 10. Only the received chat
    // has dir 1, and every content is a blob.
    QCOMPARE(sql("SELECT type, stamp, username, dir, typeof(content) FROM chatMessage ORDER BY id"),
        QStringLiteral("1|%1|bob|1|blob\n3|%2|bob|0|blob\n2|%3|bob|0|blob\n10|%4|bob|0|blob")
            .arg(at(1), at(2), at(3), at(4)));

    const QStringList contents =
        sql("SELECT hex(content) FROM chatMessage ORDER BY id").split('\n');
    QCOMPARE(contents.size(), 4);
    ChatMessage chatBack;
    // Each row's text parses back as its own kind.
    QVERIFY(chatBack.fromStream(QString::fromUtf8(QByteArray::fromHex(contents[0].toLatin1()))));
    QCOMPARE(textOf(&chatBack), QStringLiteral("hi 'there' & <you>[a.png]"));
    ShakeMessage shakeBack;
    QVERIFY(shakeBack.fromStream(QString::fromUtf8(QByteArray::fromHex(contents[1].toLatin1()))));
    QCOMPARE(shakeBack.stamp(), kDay.addSecs(7200));
    TransferMessage recordBack;
    QVERIFY(recordBack.fromStream(QString::fromUtf8(QByteArray::fromHex(contents[2].toLatin1()))));
    QCOMPARE(recordBack.fileName(), QStringLiteral("f.txt"));
    VoiceTipMessage voiceBack;
    QVERIFY(voiceBack.fromStream(QString::fromUtf8(QByteArray::fromHex(contents[3].toLatin1()))));
    QCOMPARE(voiceBack.fileName(), QStringLiteral("v.amr"));

    // And through the store, each kind rebuilt with the row's direction and stamp.
    const QList<Message *> page = m_db->getMessage("bob", 10, 0);
    QCOMPARE(page.size(), 4);
    QCOMPARE(textOf(page[0]), QStringLiteral("hi 'there' & <you>[a.png]"));
    QCOMPARE(page[0]->dir(), Message::DirRecieve);
    QCOMPARE(page[0]->stamp(), kDay.addSecs(3600));
    QCOMPARE(page[1]->type(), Message::TypeShake);
    QCOMPARE(page[2]->type(), Message::TypeTransfer);
    // The state text given at creation does not make the record read back as a successful
    // transfer.
    QVERIFY(!static_cast<TransferMessage *>(page[2])->isSuccessfulTransfer());
    // No duration was given, so it reads back as 0.
    QCOMPARE(static_cast<VoiceTipMessage *>(page[3])->duration(), 0);
    QCOMPARE(page[3]->stamp(), kDay.addSecs(4 * 3600));
    qDeleteAll(page);
}

void tst_DB::seededRowsReadBack()
{
    // Rows get ids 1 to 7 in this order: row 3 is a kind the reader does not build, row 4's markup
    // is cut short, row 5 has its stamp in ISO form, and the last belongs to another user.
    seed(1, "carol", at(1), 1, storedChat("你好"));
    seed(3, "carol", at(2), 0, "<message type=\"3\" stamp=\"" + at(2, 30) + "\"/>");
    seed(7, "carol", at(3), 0, "<message type=\"7\">x.png</message>");
    seed(1, "carol", at(4), 0, "<message type=\"1\"><unclosed></message>");
    seed(1, "carol", "2024-03-10T05:00:00.000", 0, storedChat("older stamp form"));
    seed(10, "carol", at(6), 1,
        "<message type=\"10\" tip_type=\"7\" stamp=\"" + at(6) + "\" sid=\"s\">v</message>");
    seed(1, "dave", at(1), 0, storedChat("not carol's"));

    // The read must warn about the damaged row, naming it by id.
    QTest::ignoreMessage(QtWarningMsg,
        "DB::getMessage: dropped row 4, its content is not a "
        "message of type 1");
    const QList<Message *> page = m_db->getMessage("carol", 20, 0);
    // The unknown kind counts but is not built; the damaged row is dropped.
    QCOMPARE(page.size(), 4);
    QCOMPARE(textOf(page[0]), QStringLiteral("你好"));
    QCOMPARE(page[0]->dir(), Message::DirRecieve);
    QCOMPARE(page[0]->friendUserName(), QStringLiteral("carol"));
    QCOMPARE(page[1]->type(), Message::TypeShake);
    QCOMPARE(page[1]->stamp(), kDay.addSecs(2 * 3600 + 1800)); // a shake keeps its own stamp
    QCOMPARE(textOf(page[2]), QStringLiteral("older stamp form"));
    // The ISO-form stamp reads back as five hours after kDay.
    QCOMPARE(page[2]->stamp(), kDay.addSecs(5 * 3600));
    QCOMPARE(static_cast<VoiceTipMessage *>(page[3])->sid(), QStringLiteral("s"));
    qDeleteAll(page);
}

void tst_DB::groupNameSplit_data()
{
    QTest::addColumn<QString>("friendName");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("readBack");

    // The second column is the row as sqlite3 prints groupjid|user, the third the friend name read
    // back.
    QTest::newRow("group and sender") << "g1@group.host/alice"
                                      << "g1@group.host|alice"
                                      << "g1@group.host/alice";
    QTest::newRow("no sender") << "g1@group.host"
                               << "g1@group.host|"
                               << "g1@group.host/";
    QTest::newRow("split at the first slash") << "g1@group.host/a/b"
                                              << "g1@group.host|a/b"
                                              << "g1@group.host/a/b";
}

void tst_DB::groupNameSplit()
{
    QFETCH(QString, friendName);
    QFETCH(QString, row);
    QFETCH(QString, readBack);
    m_db->insertChatMsg(chat(friendName, "x"));
    // Closing writes the queued row, so sqlite3 can see it; the store is then opened again to
    // read.
    m_db->close();
    QCOMPARE(sql("SELECT groupjid, user FROM goupChatMessage"), row);
    QVERIFY(m_db->open());
    // Start -1 reads the last page.
    const QList<Message *> page = m_db->getGroupMessage("g1@group.host", 5, -1);
    QCOMPARE(page.size(), 1);
    QCOMPARE(page[0]->friendUserName(), readBack);
    qDeleteAll(page);
}

void tst_DB::routing()
{
    // A chat to bob@elsewhere goes to the group table, while a shake, a transfer record and a
    // voice notice to the room-style name all go to the one-to-one table.
    m_db->insertChatMsg(chat("bob@elsewhere", "to the queue"));
    m_db->insertShakeMsg(ShakeMessage("room@conf/x"));
    m_db->insertTransferMsg(TransferMessage("room@conf/x", "f"));
    m_db->insertVoiceMsg(VoiceTipMessage("room@conf/x", "v.amr"));
    // Closing writes the queued group row before sqlite3 looks.
    m_db->close();
    QCOMPARE(sql("SELECT type, username FROM chatMessage ORDER BY id"),
        QStringLiteral("3|room@conf/x\n2|room@conf/x\n10|room@conf/x"));
    QCOMPARE(sql("SELECT groupjid FROM goupChatMessage"), QStringLiteral("bob@elsewhere"));
}

void tst_DB::queueWrittenByTimers()
{
    const QString group = QStringLiteral("g@group.host");
    m_db->insertChatMsg(chat(group + "/a", "one"));
    m_db->insertGroupChatMsg(chat(group + "/b", "two"));
    m_db->insertChatMsg(chat(group + "/c", "three"));
    // Just after the calls nothing is in the file: group rows are written later, off the caller's
    // path.
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("0"));
    // QTRY_COMPARE polls, handling events, until the timers have written all three, from both
    // insert calls, in call order.
    QTRY_COMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("3"));
    QCOMPARE(sql("SELECT user FROM goupChatMessage ORDER BY id"), QStringLiteral("a\nb\nc"));
    QTest::qWait(30); // surplus expiries find the queue empty
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("3"));
}

void tst_DB::closeAndDestroyWriteTheQueue()
{
    // close() must write all 50 queued rows before returning, and deleting the store must write
    // the 7 queued after reopening: 50 + 7 = 57.
    for (int i = 0; i < 50; ++i)
        m_db->insertChatMsg(chat("g@group.host/u", QString::number(i)));
    m_db->close();
    QVERIFY(!m_db->isOpen());
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("50"));

    QVERIFY(m_db->open());
    for (int i = 0; i < 7; ++i)
        m_db->insertChatMsg(chat("g@group.host/u", QString::number(i)));
    delete m_db;
    m_db = nullptr;
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("57"));
}

void tst_DB::closedStoreKeepsQueue()
{
    m_db->close();
    // Queued even though the store is closed.
    m_db->insertChatMsg(chat("g@group.host/u", "while closed"));
    m_db->close(); // not open: nothing written, nothing dropped
    QVERIFY(m_db->open());
    // After reopening the row is counted.
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
}

void tst_DB::failedWriteStaysQueued()
{
    // With the table gone, every write of the queue fails.
    sql("DROP TABLE goupChatMessage");
    m_db->insertChatMsg(chat("g@group.host/u", "must survive"));
    m_db->insertChatMsg(chat("g@group.host/u", "me too"));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 0);
    // Gives the timers time to try and fail.
    QTest::qWait(30);

    delete m_db;
    // Destroying the store while the table is still missing loses those two rows: the table the
    // new store creates is empty.
    m_db = DB::create(m_account); // puts the table back
    QVERIFY(m_db);
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 0);

    // Within one store the queue survives the failure and goes out later.
    sql("DROP TABLE goupChatMessage");
    m_db->insertChatMsg(chat("g@group.host/u", "must survive"));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 0);
    // Putting the table back with sqlite3 lets the queued row go out on a later attempt, and the
    // count sees it.
    sql("CREATE TABLE goupChatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER NOT "
        "NULL, stamp DATETIME NOT NULL, groupjid VARCHAR(40) NOT NULL, user VARCHAR(40) NOT "
        "NULL, dir INTEGER NOT NULL, content Varbinary[(n)] NOT NULL)");
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
    QCOMPARE(textsOf(m_db->getGroupMessage("g@group.host", 5, 0)), QStringList{"must survive"});
}

void tst_DB::rolledBackBatch_data()
{
    QTest::addColumn<QString>("block"); // the statement that makes writes fail
    QTest::addColumn<QString>("unblock");
    QTest::addColumn<int>("firstWritten"); // rows in the file while blocked
    // A TEMP trigger belongs to the connection that creates it, so it blocks only the store's
    // inserts; RAISE(ROLLBACK) undoes the whole transaction the insert was part of.
    const QString trigger = QStringLiteral(
        "CREATE TEMP TRIGGER failing BEFORE INSERT ON %1 WHEN NEW.user = 'mallory' BEGIN "
        "SELECT RAISE(ROLLBACK, 'rolled back'); END");
    // With a trigger only the row from the sender the trigger names fails, so 29 of 30 rows get in
    // while blocked.
    QTest::newRow("a row's insert rolls the batch back")
        << trigger.arg("goupChatMessage") << "DROP TRIGGER failing" << 29;
    QTest::newRow("a key's insert rolls the batch back")
        << trigger.arg("groupChatMessageKey") << "DROP TRIGGER failing" << 29;
    // The file's pages as they are, and a few more; the rows need far more.
    QTest::newRow("the file is full") << "PRAGMA max_page_count = %1"
                                      << "PRAGMA max_page_count = 1000000" << -1;
}

void tst_DB::rolledBackBatch()
{
    QFETCH(QString, block);
    QFETCH(QString, unblock);
    QFETCH(int, firstWritten);
    const QString group = QStringLiteral("g@group.host");
    QSqlQuery store(QSqlDatabase::database(m_account));
    QVERIFY(store.exec("PRAGMA page_count") && store.next());
    if (block.contains("%1"))
        block = block.arg(store.value(0).toInt() + 4);
    QVERIFY2(store.exec(block), qPrintable(store.lastError().text()));

    // Keyed and unkeyed rows, long enough to fill pages; row 10 fails while
    // blocked.
    const QString filler(1500, QLatin1Char('x'));
    for (int i = 0; i < 30; ++i) {
        const QString sender = i == 10 ? QStringLiteral("mallory") : QStringLiteral("carol");
        const ChatMessage message = chat(group + "/" + sender, QString::number(i) + filler);
        // Even rows carry a server stamp and so a key, 15 in all; odd rows have none. Row 10 is
        // even, so in the key-trigger case its key insert is the one that fails.
        if (i % 2 == 0)
            QVERIFY(m_db->insertNewGroupChatMsg(message, Q_INT64_C(1710028800000) + i));
        else
            m_db->insertGroupChatMsg(message);
    }
    // What the store counts while blocked must equal the rows actually in the file.
    const int written = m_db->groupMsgCount(group);
    // A negative firstWritten, the full-file case, only asks that some rows did not fit.
    if (firstWritten >= 0)
        QCOMPARE(written, firstWritten);
    else
        QVERIFY(written < 30);
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QString::number(written));

    QVERIFY2(store.exec(unblock), qPrintable(store.lastError().text()));
    // Once unblocked every row arrives exactly once: 30 rows, 30 distinct contents, 15 keys.
    QCOMPARE(m_db->groupMsgCount(group), 30);
    QCOMPARE(sql("SELECT COUNT(DISTINCT content) FROM goupChatMessage"), QStringLiteral("30"));
    QCOMPARE(sql("SELECT COUNT(*) FROM groupChatMessageKey"), QStringLiteral("15"));
    // Every keyed row is found again.
    for (int i = 0; i < 30; i += 2) {
        const QString sender = i == 10 ? QStringLiteral("mallory") : QStringLiteral("carol");
        // Each keyed message given again is recognised and refused, row 10 included, although its
        // first try was rolled back.
        QVERIFY(!m_db->insertNewGroupChatMsg(
            chat(group + "/" + sender, QString::number(i) + filler), Q_INT64_C(1710028800000) + i));
    }
    QCOMPARE(m_db->groupMsgCount(group), 30);
}

void tst_DB::clearGroupMessage()
{
    m_db->insertChatMsg(chat("g@group.host/u", "written"));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
    m_db->insertChatMsg(chat("g@group.host/u", "queued"));
    // Clearing drops both the written row and the one still queued.
    m_db->clearGroupMessage();
    // Any timer that fires now finds nothing left to write.
    QTest::qWait(30);
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 0);
    QCOMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("0"));
}

namespace {
// A chat message of the given parts, stamped kDay.
ChatMessage groupChat(const QString &friendName, const Parts &parts)
{
    ChatMessage message(friendName, kDay);
    for (const auto &part : parts)
        message << part;
    return message;
}
} // namespace

void tst_DB::checkpointsOffTheMainThread()
{
    fileWrites::reset();
    // Rows of a kilobyte: each one-to-one commit adds pages to the log, far
    // past the point where a checkpoint is due, and so do the group batches.
    const QString filler(1000, QLatin1Char('y'));
    for (int i = 0; i < 3000; ++i)
        m_db->insertChatMsg(chat("bob", QString::number(i) + filler));
    for (int i = 0; i < 1000; ++i)
        m_db->insertGroupChatMsg(chat("g@group.host/u", QString::number(i) + filler));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1000);
    QCOMPARE(m_db->msgCount("bob"), 3000);
    // No write into the main file came from the main thread: only checkpoints write there, and
    // they run on the store's own thread.
    QCOMPARE(fileWrites::onMainThread.load(), 0);
    // Checkpoints did happen: a thread other than the main one wrote into the file.
    QTRY_VERIFY(fileWrites::elsewhere > 0);
    // The file itself holds more than 3000 rows of 1000 bytes, so the log was copied in.
    QTRY_VERIFY(QFileInfo(path()).size() > 3000 * 1000);
    // Once all is copied, the next commit starts the log over, its file cut
    // back to the store's limit.
    QTRY_VERIFY((m_db->insertChatMsg(chat("bob", "more")),
        QFileInfo(path() + "-wal").size() <= 8 * 1024 * 1024));
    QCOMPARE(fileWrites::onMainThread.load(), 0);

    // The store's close still leaves the file alone as the history.
    delete m_db;
    m_db = nullptr;
    QVERIFY(!QFileInfo::exists(path() + "-wal"));
    // All 3000 long rows are in the file; the group rows live in the other table and "more" is
    // short.
    QCOMPARE(sql("SELECT COUNT(*) FROM chatMessage WHERE length(content) > 1000"),
        QStringLiteral("3000"));
    QCOMPARE(sql("PRAGMA integrity_check"), QStringLiteral("ok"));
}

void tst_DB::killedWriterKeepsCommits()
{
    // The child opens this account's file; the parent keeps no store open meanwhile.
    delete m_db;
    m_db = nullptr;
    QProcess writer;
    startOtherRun(&writer, QStringLiteral("writerToBeKilled"), "VELTO_DB_KILLED_RUN");
    // Killed while it writes, after a few checkpoints' worth of rows.
    QByteArray output;
    int committed = -1;
    // Each poll appends the child's new output and counts the "committed " lines, one per row the
    // child saw committed; polling stops at 4000 or after four times the usual wait.
    QTRY_VERIFY_WITH_TIMEOUT((output += writer.readAllStandardOutput(),
                                 committed = output.count("committed "), committed >= 4000),
        veltotest::waitTimeout() * 4);
    // kill() ends the child at once, wherever it is in a write or a checkpoint.
    writer.kill();
    QVERIFY(writer.waitForFinished(veltotest::waitTimeout()));
    // Lines still waiting in the pipe are counted too.
    output += writer.readAllStandardOutput();
    committed = output.count("committed ");

    // Opening the file again must recover it from whatever state the kill left.
    m_db = DB::create(m_account);
    QVERIFY(m_db);
    const int rows = m_db->msgCount("bob");
    // The row being written when the kill came may be in too.
    QVERIFY2(rows == committed || rows == committed + 1,
        qPrintable(QStringLiteral("%1 rows, %2 committed").arg(rows).arg(committed)));
    // No content twice: no row was committed twice.
    QCOMPARE(sql("SELECT COUNT(DISTINCT content) FROM chatMessage"), QString::number(rows));
    // Reads the eight digits after the first '>', which closes the opening tag: the zero-padded
    // row number. Distinct numbers from 0 whose largest is rows - 1 are exactly 0 to rows - 1, so
    // no committed row is missing.
    QCOMPARE(sql("SELECT MAX(CAST(substr(CAST(content AS TEXT), instr(CAST(content AS TEXT), "
                 "'>') + 1, 8) AS INTEGER)) FROM chatMessage"),
        QString::number(rows - 1));
    QCOMPARE(sql("PRAGMA integrity_check"), QStringLiteral("ok"));
}

void tst_DB::writerToBeKilled()
{
    if (!openStoreOfOtherRun("VELTO_DB_KILLED_RUN"))
        QSKIP("the writer of killedWriterKeepsCommits, in a process of its own");
    QVERIFY(m_db);
    const QString filler(1000, QLatin1Char('z'));
    // Runs until killed; the bound only ends the loop in theory.
    for (int i = 0; i < 1000000; ++i) {
        // Zero-padded to eight digits so the parent's SQL can read the number back.
        m_db->insertChatMsg(chat("bob", QString::number(i).rightJustified(8, '0') + filler));
        // Printed only after the insert returned and flushed at once, so the parent's count is
        // never ahead of what was committed.
        std::printf("committed %d\n", i);
        std::fflush(stdout);
    }
}

void tst_DB::groupMessageKey_data()
{
    QTest::addColumn<QString>("secondSender");
    QTest::addColumn<qint64>("secondLater"); // server milliseconds after the first
    QTest::addColumn<Parts>("secondParts");
    QTest::addColumn<bool>("writtenBetween");
    QTest::addColumn<bool>("secondStored");
    // The first message's parts; each row changes one thing against it. writtenBetween waits for
    // the first to reach the file before the second comes, and secondStored is what
    // insertNewGroupChatMsg must return for the second.
    const Parts parts{{false, "ok "}, {true, "a.png"}, {false, "!"}};
    // clang-format off
    QTest::newRow("the same, queued") << "carol" << qint64(0) << parts << false << false;
    QTest::newRow("the same, written") << "carol" << qint64(0) << parts << true << false;
    // Any difference in server stamp, later or earlier, keeps both.
    QTest::newRow("600 ms later") << "carol" << qint64(600) << parts << false << true;
    QTest::newRow("50 ms later, written") << "carol" << qint64(50) << parts << true << true;
    QTest::newRow("1 ms earlier") << "carol" << qint64(-1) << parts << false << true;
    QTest::newRow("another sender") << "dave" << qint64(0) << parts << true << true;
    QTest::newRow("another text") << "carol" << qint64(0)
        << Parts{{false, "ok."}, {true, "a.png"}, {false, "!"}} << true << true;
    // The same strings, but the first part as an image: the kind of each part counts too.
    QTest::newRow("the text as an image name") << "carol" << qint64(0)
        << Parts{{true, "ok "}, {true, "a.png"}, {false, "!"}} << false << true;
    // clang-format on
}

void tst_DB::groupMessageKey()
{
    QFETCH(QString, secondSender);
    QFETCH(qint64, secondLater);
    QFETCH(Parts, secondParts);
    QFETCH(bool, writtenBetween);
    QFETCH(bool, secondStored);
    const QString group = QStringLiteral("g@group.host");
    const qint64 serverStamp = Q_INT64_C(1710028800990);
    const ChatMessage first =
        groupChat(group + "/carol", {{false, "ok "}, {true, "a.png"}, {false, "!"}});
    // Written anew, the image's placeholder is another: the texts differ.
    QVERIFY(first.toStream() != first.toStream());
    // A fresh file has no key yet, so the first is stored.
    QVERIFY(m_db->insertNewGroupChatMsg(first, serverStamp));
    if (writtenBetween)
        QTRY_COMPARE(sql("SELECT COUNT(*) FROM groupChatMessageKey"), QStringLiteral("1"));
    ChatMessage second = groupChat(group + "/" + secondSender, secondParts);
    // The stored stamp does not take part: it moves with the clock offset.
    second.setStamp(kDay.addSecs(7));
    // Whether the second was stored; the counts of rows and of keys must follow it.
    QCOMPARE(m_db->insertNewGroupChatMsg(second, serverStamp + secondLater), secondStored);
    QCOMPARE(m_db->groupMsgCount(group), secondStored ? 2 : 1);
    QCOMPARE(sql("SELECT COUNT(*) FROM groupChatMessageKey"), secondStored ? "2" : "1");

    // Emptied, the store no longer has the message.
    m_db->clearGroupMessage();
    QCOMPARE(sql("SELECT COUNT(*) FROM groupChatMessageKey"), QStringLiteral("0"));
    // With the key gone, the same message is new again.
    QVERIFY(m_db->insertNewGroupChatMsg(first, serverStamp));
    QCOMPARE(m_db->groupMsgCount(group), 1);
}

void tst_DB::groupMessageKeyAcrossRuns()
{
    // Two runs with other hash seeds: 0 and 1 order a DOM's four attributes
    // of this message differently.
    auto run = [this](const QString &seed, const QString &function) {
        QProcess process;
        startOtherRun(&process, function, "VELTO_DB_OTHER_RUN", seed);
        // A child that fails leaves an empty result, which the checks below reject.
        if (!process.waitForFinished(veltotest::waitTimeout()) || process.exitCode() != 0) {
            qWarning("%s", process.readAll().constData());
            return QString();
        }
        // The store form is cut out of the child's stderr between "store form: " and "|end", so
        // QtTest's own output around it is left out.
        return QString::fromUtf8(process.readAllStandardError())
            .section(QStringLiteral("store form: "), 1)
            .section(QStringLiteral("|end"), 0, 0);
    };
    // Both children use the parent's account file, which the parent leaves closed meanwhile.
    delete m_db;
    m_db = nullptr;
    const QString firstRun = run("0", QStringLiteral("groupMessageOfAnotherRun"));
    QVERIFY(!firstRun.isEmpty());
    const QString secondRun = run("1", QStringLiteral("groupMessageOfAnotherRun"));
    // The child run with seed 1 finds the first child's row and writes the same store text.
    QCOMPARE(secondRun, firstRun);

    m_db = DB::create(m_account);
    QVERIFY(m_db);
    const ChatMessage message = groupChat("g@group.host/carol", {{false, "ok"}});
    // sqlite3's output is trimmed, so the stored text is compared without its final newline.
    QCOMPARE(sql("SELECT CAST(content AS TEXT) FROM goupChatMessage"), firstRun.trimmed());
    QCOMPARE(message.toStream(), firstRun);
    // The attributes come in a fixed order, type, stamp, auto_reply, style, whatever the hash
    // seed.
    QCOMPARE(message.toStream(),
        "<message type=\"1\" stamp=\"" + at(0)
            + "\" auto_reply=\"false\" style=\"Arial,#000000,10\">ok</message>\n");
    // The parent's own insert is refused too, leaving one row.
    QVERIFY(!m_db->insertNewGroupChatMsg(message, Q_INT64_C(1710028800990)));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
}

void tst_DB::groupMessageOfAnotherRun()
{
    if (!openStoreOfOtherRun("VELTO_DB_OTHER_RUN"))
        QSKIP("the first run of groupMessageKeyAcrossRuns, in a process of its own");
    QVERIFY(m_db);
    const ChatMessage message = groupChat("g@group.host/carol", {{false, "ok"}});
    // The second run finds the first's message.
    const bool stored = m_db->insertNewGroupChatMsg(message, Q_INT64_C(1710028800990));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
    Q_UNUSED(stored)
    std::fprintf(stderr, "store form: %s|end\n", qUtf8Printable(message.toStream()));
}

void tst_DB::groupRowsWithoutKey()
{
    // Closed so sqlite3 can change the schema.
    delete m_db;
    m_db = nullptr;
    // The group table as a file from before has it, with the row the message
    // made then.
    const ChatMessage message = groupChat("g@group.host/carol", {{false, "ok"}});
    // Without the key table the file looks like one from before keys, holding one row of this
    // message.
    sql("DROP TABLE groupChatMessageKey");
    sql("INSERT INTO goupChatMessage (type, stamp, groupjid, user, dir, content) VALUES (1, "
        + sqlQuoted(at(0)) + ", 'g@group.host', 'carol', 1, CAST(" + sqlQuoted(message.toStream())
        + " AS BLOB))");
    const QString before = sql("SELECT * FROM goupChatMessage");

    m_db = DB::create(m_account);
    QVERIFY(m_db);
    // Opening adds the key table and leaves existing rows exactly as they were.
    QCOMPARE(sql("SELECT * FROM goupChatMessage"), before);
    // The old row has no key, so the same message is stored again; the second try meets the new
    // row's key and is refused.
    QVERIFY(m_db->insertNewGroupChatMsg(message, Q_INT64_C(1710028800990)));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 2);
    QVERIFY(!m_db->insertNewGroupChatMsg(message, Q_INT64_C(1710028800990)));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 2);
}

void tst_DB::groupReadSeesQueue()
{
    const QString group = QStringLiteral("room@conf.host");
    // Equal stamps keep the order in which they were written.
    m_db->insertChatMsg(chat(group + "/b", "second", kDay.addSecs(60)));
    m_db->insertChatMsg(chat(group + "/a", "first", kDay));
    m_db->insertChatMsg(chat(group + "/c", "third", kDay.addSecs(60)));
    // Another room's row stays out of this room's page.
    m_db->insertChatMsg(chat("other@conf.host/x", "elsewhere", kDay));
    // Possibly still queued, the rows come back sorted by stamp: first at kDay, then second and
    // third, both a minute later, in the order written.
    QCOMPARE(
        textsOf(m_db->getGroupMessage(group, 20, -1)), (QStringList{"first", "second", "third"}));

    // Rows another writer left: ordered by stamp, a damaged one dropped, a
    // sender-less row named after the room, shakes and transfer records built
    // like chat, a voice notice counted but not built.
    sql("INSERT INTO goupChatMessage (type, stamp, groupjid, user, dir, content) VALUES "
        "(1, '"
        + at(0, 30) + "', 'room@conf.host', '', 1, CAST(" + sqlQuoted(storedChat("seeded"))
        + " AS BLOB)), (1, '" + at(0, 31) + "', 'room@conf.host', 'z', 0, CAST('<oops' AS BLOB)), "
        + "(3, '" + at(0, 32)
        + "', 'room@conf.host', 'z', 0, CAST('<message type=\"3\"/>' AS BLOB)), " + "(10, '"
        + at(0, 33) + "', 'room@conf.host', 'z', 0, CAST('<message type=\"10\" "
        + "tip_type=\"7\" sid=\"s\"/>' AS BLOB)), " + "(2, '" + at(0, 34)
        + "', 'room@conf.host', 'y', 1, CAST('<message type=\"2\" "
        + "name=\"f.txt\" size=\"1KB\" state=\"done\" result=\"1\"/>' AS BLOB))");
    // The voice notice at 00:33 is counted but not built, and the damaged '<oops' row is dropped
    // with a warning naming its id.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped row 6,"));
    // Start 0 reads from the oldest row.
    const QList<Message *> page = m_db->getGroupMessage(group, 20, 0);
    // Six: first, second and third, then seeded at 00:30, the shake at 00:32 and the transfer
    // record at 00:34.
    QCOMPARE(page.size(), 6);
    // An empty sender reads back as the room followed by a slash; dir 1 reads as received.
    QCOMPARE(page[3]->friendUserName(), QStringLiteral("room@conf.host/"));
    QCOMPARE(page[3]->dir(), Message::DirRecieve);
    QCOMPARE(page[4]->type(), Message::TypeShake);
    QCOMPARE(page[4]->friendUserName(), QStringLiteral("room@conf.host/z"));
    const auto *record = dynamic_cast<const TransferMessage *>(page[5]);
    QVERIFY(record);
    QCOMPARE(record->fileName(), QStringLiteral("f.txt"));
    QCOMPARE(record->friendUserName(), QStringLiteral("room@conf.host/y"));
    QCOMPARE(record->dir(), Message::DirRecieve);
    // The record takes the row's stamp.
    QCOMPARE(record->stamp().toString("yyyy-MM-dd hh:mm:ss"), at(0, 34));
    // textsOf deletes the page, so this comes last.
    QCOMPARE(
        textsOf(page), (QStringList{"first", "second", "third", "seeded", "<type 3>", "<type 2>"}));
}

void tst_DB::paging_data()
{
    // start -1 asks for the last page; first and last give the expected texts, -1 meaning none.
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::newRow("from the end") << 50 << 20 << -1 << 30 << 49;
    QTest::newRow("from the start") << 50 << 20 << 0 << 0 << 19;
    QTest::newRow("in the middle") << 50 << 20 << 10 << 10 << 29;
    // A start with fewer than count rows after it moves back so a full page comes: start 40 of 50
    // gives rows 30 to 49.
    QTest::newRow("past the end moves back") << 50 << 20 << 40 << 30 << 49;
    QTest::newRow("fewer rows than a page, end") << 5 << 20 << -1 << 0 << 4;
    QTest::newRow("fewer rows than a page, start") << 5 << 20 << 0 << 0 << 4;
    QTest::newRow("fewer rows than a page, beyond") << 5 << 20 << 9 << 0 << 4;
    QTest::newRow("no rows") << 0 << 20 << -1 << -1 << -1;
    // A negative count, or a negative start other than -1, gives an empty page.
    QTest::newRow("nonsense count") << 5 << -3 << 0 << -1 << -1;
    QTest::newRow("nonsense start") << 5 << 2 << -7 << -1 << -1;
}

void tst_DB::paging()
{
    QFETCH(int, total);
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(int, first);
    QFETCH(int, last);

    QStringList expected;
    // The i >= 0 test makes first -1 mean an empty expectation.
    for (int i = first; i >= 0 && i <= last; ++i)
        expected << QString::number(i);
    // One transaction of seeded rows: a commit per row would cost a disk flush each.
    QStringList rows;
    for (int i = 0; i < total; ++i) {
        // Row i of bob is text i stamped i minutes after kDay, all seeded in one statement; the
        // group gets the same texts and stamps through the store.
        rows << QStringLiteral("(1, '%1', 'bob', 0, CAST(%2 AS BLOB))")
                    .arg(at(0, i), sqlQuoted(storedChat(QString::number(i), at(0, i))));
        m_db->insertChatMsg(chat("g@group.host/u", QString::number(i), kDay.addSecs(60 * i)));
    }
    if (total)
        sql("INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES "
            + rows.join(','));
    // A row of another user, written last, must not move bob's window.
    m_db->insertChatMsg(chat("someone", "else"));
    QCOMPARE(textsOf(m_db->getMessage("bob", count, start)), expected);
    // A range covering the whole day with no keyword must page the same way.
    QCOMPARE(
        textsOf(m_db->getMessage("bob", kDay, kDay.addDays(1), QString(), count, start)), expected);
    // The group's rows, queued or written, page the same way.
    QCOMPARE(textsOf(m_db->getGroupMessage("g@group.host", count, start)), expected);
}

void tst_DB::pagingAfterWrites_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<QStringList>("groupPage");

    // Each row names the write made between two reads, then bob's and the group's page of 5 from
    // start 20 after it. Rows 0 to 29 are in both tables, with ids 1 to 30.
    QTest::newRow("the store adds rows") << "insert" << numbered(20, 24) << numbered(20, 24);
    // deleteMessages of ids 1 to 10 removes bob's rows 0 to 9 only; with 20 rows left, start 20 is
    // past the end and moves back to the last five, 25 to 29, while the group keeps 20 to 24.
    QTest::newRow("the store deletes rows") << "delete" << numbered(25, 29) << numbered(20, 24);
    QTest::newRow("another program adds rows")
        << "other insert" << numbered(20, 24) << numbered(20, 24);
    // sqlite3 deletes ids up to 10 in both tables, so both pages move back to 25 to 29.
    QTest::newRow("another program deletes rows")
        << "other delete" << numbered(25, 29) << numbered(25, 29);
    QTest::newRow("group rows written by the timer")
        << "group" << numbered(20, 24) << numbered(20, 24);
    // Clearing empties the group, so its page is empty; bob's page stays.
    QTest::newRow("group rows cleared") << "clear" << numbered(20, 24) << QStringList();
    // Rows another program added while the store was closed must be counted after opening.
    QTest::newRow("rows added while closed") << "reopen" << numbered(20, 24) << numbered(20, 24);
}

void tst_DB::pagingAfterWrites()
{
    QFETCH(QString, write);
    QFETCH(QStringList, page);
    QFETCH(QStringList, groupPage);
    const QString group = QStringLiteral("g@group.host");

    // Rows first..last of bob and of the group, written by another program.
    const auto addRows = [this, group](int first, int last) {
        QStringList direct;
        QStringList grouped;
        for (int i = first; i <= last; ++i) {
            // Row i is stamped i minutes after kDay.
            const QString stamp = at(i / 60, i % 60);
            const QString content = sqlQuoted(storedChat(QString::number(i), stamp));
            direct << QStringLiteral("(1, '%1', 'bob', 0, CAST(%2 AS BLOB))").arg(stamp, content);
            grouped << QStringLiteral("(1, '%1', '%2', 'u', 0, CAST(%3 AS BLOB))")
                           .arg(stamp, group, content);
        }
        // One transaction, so both tables get their rows with no commit in between.
        sql("BEGIN; INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES "
            + direct.join(',') + "; INSERT INTO goupChatMessage (type, stamp, groupjid, user, "
            + "dir, content) VALUES " + grouped.join(',') + "; COMMIT;");
    };
    addRows(0, 29);
    // Read from the later half: with a stale count of 30 rows the window
    // would be taken from the wrong end.
    QCOMPARE(textsOf(m_db->getMessage("bob", 5, 20)), numbered(20, 24));
    QCOMPARE(textsOf(m_db->getGroupMessage(group, 5, 20)), numbered(20, 24));

    if (write == "insert") {
        for (int i = 30; i < 40; ++i) {
            m_db->insertChatMsg(chat("bob", QString::number(i), kDay.addSecs(60 * i)));
            m_db->insertChatMsg(chat(group + "/u", QString::number(i), kDay.addSecs(60 * i)));
        }
    } else if (write == "delete") {
        QList<int> ids;
        for (int id = 1; id <= 10; ++id)
            ids << id;
        // These are ids of the one-to-one table; group rows are never deleted by id.
        m_db->deleteMessages(ids);
    } else if (write == "other insert") {
        addRows(30, 39);
    } else if (write == "other delete") {
        sql("DELETE FROM chatMessage WHERE id <= 10; DELETE FROM goupChatMessage WHERE id <= 10");
    } else if (write == "group") {
        for (int i = 30; i < 40; ++i) {
            m_db->insertGroupChatMsg(chat(group + "/u", QString::number(i), kDay.addSecs(60 * i)));
            m_db->insertChatMsg(chat("bob", QString::number(i), kDay.addSecs(60 * i)));
        }
        // Waits for the timers to write the group rows before reading.
        QTRY_COMPARE(sql("SELECT COUNT(*) FROM goupChatMessage"), QStringLiteral("40"));
    } else if (write == "clear") {
        m_db->clearGroupMessage();
    } else if (write == "reopen") {
        // Added by sqlite3 while the store is closed.
        m_db->close();
        addRows(30, 39);
        QVERIFY(m_db->open());
    }

    QCOMPARE(textsOf(m_db->getMessage("bob", 5, 20)), page);
    QCOMPARE(textsOf(m_db->getGroupMessage(group, 5, 20)), groupPage);
}

void tst_DB::walkingBack_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("nothing") << QString();
    QTest::newRow("the store adds rows") << "insert";
    QTest::newRow("another program adds rows") << "other insert";
}

void tst_DB::walkingBack()
{
    QFETCH(QString, write);
    // All rows share one stamp, so their order is that of their ids.
    const auto addRows = [this](int first, int last) {
        QStringList rows;
        for (int i = first; i <= last; ++i)
            rows << QStringLiteral("(1, '%1', 'bob', 0, CAST(%2 AS BLOB))")
                        .arg(at(1), sqlQuoted(storedChat(QString::number(i), at(1))));
        sql("INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES "
            + rows.join(','));
    };
    addRows(0, 99);
    // One page read both plainly and with a whole-day range; when they differ the result holds
    // both, so the failure shows them.
    const auto page = [this](int start) {
        const QStringList plain = textsOf(m_db->getMessage("bob", 7, start));
        const QStringList ranged =
            textsOf(m_db->getMessage("bob", kDay, kDay.addDays(1), QString(), 7, start));
        return plain == ranged ? plain : QStringList{"differ"} + plain + ranged;
    };

    // Walks back from the end in pages of 7: 93, 86, 79 and 72 before the write; the loop leaves
    // start at 65.
    int start = 100;
    while ((start -= 7) >= 72)
        QCOMPARE(page(start), numbered(start, start + 6));
    // The new rows, at the same stamp, come after row 99.
    if (write == "insert") {
        for (int i = 100; i < 104; ++i)
            m_db->insertChatMsg(chat("bob", QString::number(i), kDay.addSecs(3600)));
    } else if (write == "other insert") {
        addRows(100, 103);
    }
    // Pages from 65 down to 2 must still be counted from the oldest row, not moved by the rows
    // added at the end.
    for (; start >= 0; start -= 7)
        QCOMPARE(page(start), numbered(start, start + 6));
    // The last page: 93 to 99, or 97 to 103 when four rows were added.
    QCOMPARE(page(-1), write.isEmpty() ? numbered(93, 99) : numbered(97, 103));
}

void tst_DB::damagedRowsDoNotShortenPage()
{
    for (int i = 0; i < 6; ++i) {
        // Each odd i also adds a row typed as chat whose content is a shake, which the reader
        // drops: positions 2, 5 and 8 of the 9 rows.
        seed(1, "bob", at(1), 0, storedChat(QString::number(i)));
        if (i % 2)
            seed(1, "bob", at(1), 0, "<message type=\"3\" stamp=\"x\"/>"); // another kind
    }
    // The count includes the rows the reader drops.
    QCOMPARE(m_db->msgCount("bob"), 9);
    // Positions 0 to 2 hold one dropped row, so the read goes on to position 3: 0, 1, 2.
    QCOMPARE(textsOf(m_db->getMessage("bob", 3, 0)), (QStringList{"0", "1", "2"}));
    // Positions 2 to 5 hold two dropped rows; the read goes on to positions 6 and 7, giving 2 to
    // 5.
    QCOMPARE(textsOf(m_db->getMessage("bob", 4, 2)), (QStringList{"2", "3", "4", "5"}));
    // Read from the nearer end, the walk still goes on past the window.
    QCOMPARE(textsOf(m_db->getMessage("bob", 2, 5)), (QStringList{"4", "5"}));
    // From the end the page is positions 6 to 8, one of them dropped, and only 4 and 5 come back.
    QCOMPARE(textsOf(m_db->getMessage("bob", 3, -1)), (QStringList{"4", "5"}));
}

void tst_DB::keyword_data()
{
    // count is what msgCount finds with the keyword, read the texts getMessage returns for it.
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("read");

    QTest::newRow("in the text") << "hello" << 2 << QStringList{"hello world", "say hello[h.png]"};
    QTest::newRow("LIKE ignores ASCII case, the read does not") << "HELLO" << 2 << QStringList();
    // The count matches the whole stored text, image names, style and markup included; the read
    // returns none of the rows matched only there.
    QTest::newRow("only in an image name") << "h.png" << 1 << QStringList();
    QTest::newRow("only in the style") << "Arial" << 3 << QStringList();
    QTest::newRow("in a shake's stored text") << "type=\"3\"" << 1 << QStringList();
    QTest::newRow("a quote") << "it's" << 1 << QStringList{"it's fine"};
    // The count treats % and _ as LIKE wildcards; the read matches them literally and finds
    // nothing.
    QTest::newRow("percent is a wildcard") << "it%fine" << 1 << QStringList{};
    QTest::newRow("underscore is a wildcard") << "it_s" << 1 << QStringList{};
    QTest::newRow("CJK") << "中文" << 1 << QStringList{"一些中文"};
    // Taken as a value: nothing matches, and bob's four rows are still there afterwards.
    QTest::newRow("SQL in the keyword") << "'; DROP TABLE chatMessage; --" << 0 << QStringList();
}

void tst_DB::keyword()
{
    QFETCH(QString, keyword);
    QFETCH(int, count);
    QFETCH(QStringList, read);

    m_db->insertChatMsg(chat("bob", "hello world", kDay.addSecs(10)));
    ChatMessage withImage("bob", kDay.addSecs(20));
    withImage << ChatMessage::_ChatMessagePart{false, "say hello"}
              << ChatMessage::_ChatMessagePart{true, "h.png"};
    m_db->insertChatMsg(withImage);
    m_db->insertChatMsg(chat("bob", "it's fine", kDay.addSecs(30)));
    m_db->insertShakeMsg(ShakeMessage("bob", kDay.addSecs(40)));
    m_db->insertChatMsg(chat("other", "一些中文 it's hello", kDay.addSecs(50)));
    m_db->insertChatMsg(chat("bob2", "一些中文", kDay.addSecs(60)));

    // The CJK row is the only one under bob2; every other case searches bob's rows.
    const QString user = keyword == QStringLiteral("中文") ? QStringLiteral("bob2") : "bob";
    const QDateTime to = kDay.addDays(1);
    QCOMPARE(m_db->msgCount(user, kDay, to, keyword), count);
    QCOMPARE(textsOf(m_db->getMessage(user, kDay, to, keyword, 20, 0)), read);
    // bob has three chats and a shake; the other users' rows are not counted.
    QCOMPARE(m_db->msgCount("bob"), 4);
}

void tst_DB::ranges_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<int>("count");

    // Rows are at -1, 0, 3600, 3601, 86399 and 86400 seconds after kDay; for a day of 86400
    // seconds, the whole day holds 0, 3600, 3601 and 86399, the end left out.
    QTest::newRow("the whole day") << kDay << kDay.addDays(1) << 4;
    QTest::newRow("the day before") << kDay.addDays(-1) << kDay << 1;
    // Ending at 86399 leaves that row out: only 3600 and 3601 remain.
    QTest::newRow("within the day, half-open")
        << kDay.addSecs(3600) << kDay.addSecs(23 * 3600 + 59 * 60 + 59) << 2;
    QTest::newRow("from the last second") << kDay.addSecs(86399) << kDay.addDays(2) << 2;
    // All rows but the one at 86400.
    QTest::newRow("invalid from: everything before to") << QDateTime() << kDay.addDays(1) << 5;
    QTest::newRow("invalid to: nothing") << kDay << QDateTime() << 0;
}

void tst_DB::ranges()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(int, count);

    const QList<int> offsets{-1, 0, 3600, 3601, 86399, 86400};
    for (int offset : offsets)
        m_db->insertChatMsg(chat("bob", QString::number(offset), kDay.addSecs(offset)));
    // Count and page agree for each range.
    QCOMPARE(m_db->msgCount("bob", from, to, QString()), count);
    QCOMPARE(m_db->getMessage("bob", from, to, QString(), 20, 0).size(), count);
    qDeleteAll(m_db->getMessage("bob", from, to, QString(), 20, 0));
}

void tst_DB::transferRecords()
{
    // Writes a transfer record with the given direction and hour after kDay; ids follow the calls:
    // a 1, b 2, c 3, next day 4, the chat 5, the seeded record 6.
    const auto record = [this](const QString &user, int dir, int hour, const QString &file) {
        TransferMessage message(user, file, "1KB", "done");
        message.setDir(dir);
        message.setStamp(kDay.addSecs(hour * 3600));
        m_db->insertTransferMsg(message);
    };
    record("bob", 0, 1, "a");
    record("bob", 1, 2, "b");
    record("carol", 1, 3, "c");
    record("bob", 0, 30, "next day");
    m_db->insertChatMsg(chat("bob", "not a transfer", kDay.addSecs(3600)));
    seed(2, "bob", at(4), 0, "<message type=\"2\"/>"); // no file name left: still a record

    const QDateTime to = kDay.addDays(1);
    // The first argument picks the direction, 2 counting both: 4 records in the day, b and c
    // received, bob's a and the seeded record sent.
    QCOMPARE(m_db->transferMsgCount(2, QString(), kDay, to), 4);
    QCOMPARE(m_db->transferMsgCount(1, QString(), kDay, to), 2);
    QCOMPARE(m_db->transferMsgCount(0, "bob", kDay, to), 2);
    QCOMPARE(m_db->transferMsgCount(2, "carol", kDay, to), 1);

    const QMap<int, TransferMessage *> all = m_db->getTransferMessage(2, QString(), kDay, to);
    // Keyed by row id; the next day's row 4 and the chat row 5 are not among them.
    QCOMPARE(all.keys(), (QList<int>{1, 2, 3, 6}));
    QCOMPARE(all.value(3)->friendUserName(), QStringLiteral("carol"));
    QCOMPARE(all.value(3)->fileName(), QStringLiteral("c"));
    QCOMPARE(all.value(2)->dir(), Message::DirRecieve);
    QCOMPARE(all.value(2)->stamp(), kDay.addSecs(7200));
    qDeleteAll(all);
    QVERIFY(m_db->getTransferMessage(1, "nobody", kDay, to).isEmpty());
}

void tst_DB::deleteMessages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("left");

    // rows are seeded for bob with ids 1 to rows; left is how many remain.
    QTest::newRow("none") << 3 << QList<int>{} << 3;
    QTest::newRow("one") << 3 << QList<int>{2} << 2;
    // An unknown id is ignored: of 1, 3 and 99 only two rows go, leaving id 2.
    QTest::newRow("several, one unknown") << 3 << QList<int>{1, 3, 99} << 1;
    QList<int> many;
    for (int id = 1; id <= 3000; id += 2)
        many << id;
    // 1500 ids in one call.
    QTest::newRow("many") << 3000 << many << 1500;
}

void tst_DB::deleteMessages()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, ids);
    QFETCH(int, left);

    // A recursive CTE writes all the rows in one sqlite3 statement.
    sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "%1) INSERT INTO chatMessage (type, stamp, username, dir, content) SELECT "
                       "1, '2024-03-10 01:00:00', 'bob', 0, CAST(%2 AS BLOB) FROM n")
            .arg(rows)
            .arg(sqlQuoted(storedChat("x"))));
    // The group row may share an id with a deleted row and must still stay.
    m_db->insertChatMsg(chat("g@group.host/u", "group rows are never deleted by id"));
    m_db->deleteMessages(ids);
    QCOMPARE(m_db->msgCount("bob"), left);
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 1);
    // Only the small cases with several ids leave exactly id 2.
    if (ids.size() > 1 && ids.size() < 10)
        QCOMPARE(sql("SELECT id FROM chatMessage"), QStringLiteral("2"));
}

void tst_DB::nothingToStore()
{
    // A chat with no parts stores nothing, one-to-one or group.
    m_db->insertChatMsg(ChatMessage("bob"));
    m_db->insertChatMsg(ChatMessage("g@group.host/u"));
    // A record with only a name stores nothing either.
    m_db->insertTransferMsg(TransferMessage("bob"));
    // An empty name with an invalid stamp still makes a row, its stamp and username empty: "1||".
    m_db->insertChatMsg(chat("", "an empty friend name is still a row", QDateTime()));
    QCOMPARE(m_db->groupMsgCount("g@group.host"), 0);
    QCOMPARE(sql("SELECT type, stamp, username FROM chatMessage"), QStringLiteral("1||"));
}

void tst_DB::stampsReadAsBefore_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("New York") << QByteArray("America/New_York");
    QTest::newRow("Sao Paulo, DST at midnight") << QByteArray("America/Sao_Paulo");
    QTest::newRow("Lord Howe, half-hour DST") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("Chatham, +12:45") << QByteArray("Pacific/Chatham");
    QTest::newRow("Kolkata, no DST") << QByteArray("Asia/Kolkata");
    QTest::newRow("Apia, a skipped day") << QByteArray("Pacific/Apia");
    QTest::newRow("Casablanca, DST paused and negative") << QByteArray("Africa/Casablanca");
}

void tst_DB::stampsReadAsBefore()
{
    QFETCH(QByteArray, zone);
    // Fails at once if the system has no rules for the zone.
    const QTimeZone rules(zone);
    QVERIFY2(rules.isValid(), zone.constData());
    // TZ is this zone for the rest of the function and is put back when it returns.
    ZoneSetting setting(zone);

    // Texts the quick reader must leave to the parser, and the years it leaves.
    QStringList texts{"", "2024-03-10T05:00:00.000", "2024-3-10 05:00:00", "2024-02-30 10:00:00",
        "2024-03-10 24:00:00", "2024-03-10 05:00:00 ", " 2024-03-10 05:00:0",
        QString::fromUtf8("２０２４-03-10 05:00:00"), "0000-01-01 00:00:00", "1969-12-31 23:59:59",
        "1970-01-01 00:00:00", "1970-01-02 12:00:00", "2036-12-31 23:59:59", "2037-07-01 12:00:00",
        "2038-01-19 03:14:08", "2040-07-01 12:00:00", "9999-12-31 23:59:59"};

    // Wall-clock times (seconds counted as if UTC) as the store writes them.
    const auto text = [](qint64 wallClock) {
        // Seconds read as UTC give the wall-clock digits with no zone applied.
        return QDateTime::fromSecsSinceEpoch(wallClock, Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    // Around every change of the offset: both wall-clock times of the
    // instant, every quarter of an hour for two hours each way, and the
    // seconds at either edge.
    const QDateTime first(QDate(1971, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(2045, 1, 1), QTime(0, 0), Qt::UTC);
    // Each offset change from 1971 to 2045; before is the offset one second earlier.
    for (const QTimeZone::OffsetData &change : rules.transitions(first, last)) {
        const qint64 instant = change.atUtc.toSecsSinceEpoch();
        const int before = rules.offsetFromUtc(change.atUtc.addSecs(-1));
        // The instant's wall-clock time under the old and under the new offset: for a change from
        // +1 h to +2 h at instant T these are T + 1 h and T + 2 h, the two ends of the skipped
        // hour.
        for (qint64 wallClock : {instant + before, instant + change.offsetFromUtc}) {
            // 17 texts 15 minutes apart, from 2 hours before to 2 hours after.
            for (int step = -8; step <= 8; ++step)
                texts << text(wallClock + step * 900);
            texts << text(wallClock - 1) << text(wallClock + 1);
        }
    }
    // A fixed seed gives the same 500 texts on every run.
    QRandomGenerator random(20240310);
    const qint64 from = QDateTime(QDate(1965, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 to = QDateTime(QDate(2050, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    // Spread over 1965 to 2050, cut to whole seconds.
    for (int i = 0; i < 500; ++i)
        texts << text(from + qint64(random.bounded(double(to - from))));

    // The quick reader, not the parser it falls back to, is what is compared.
    QVERIFY(Message::fromStoreStampString("2024-01-15 12:00:00").timeSpec() != Qt::LocalTime);

    QStringList mismatches;
    for (const QString &stamp : qAsConst(texts)) {
        const QString mismatch = stampMismatch(stamp);
        if (!mismatch.isEmpty())
            mismatches << mismatch;
    }
    // Shows at most the first ten mismatches in the failure message.
    QCOMPARE(mismatches.mid(0, 10), QStringList());
    // texts holds the fixed texts as well as the 500 random ones, so the loop compared more than
    // the random ones alone.
    QVERIFY(texts.size() > 500);
}

// A QCoreApplication without GUI; fileWrites::write asks it for the main thread.
QTEST_GUILESS_MAIN(tst_DB)
#include "tst_db.moc"
