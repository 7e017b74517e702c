#include "messaging/db.h"

#include "messaging/dbcheckpointthread.h"
#include "messaging/shakemessage.h"
#include "messaging/transfermessage.h"
#include "messaging/voicetipmessage.h"
#include "session/core.h"
#include "session/fileutils.h"
#include "session/passbudget.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QtDebug>
#include <algorithm>

namespace {
const QString kFileName = QStringLiteral("velto_1.dat");
constexpr int kGroupWriteDelayMs = 5;
// Rows one timer expiry writes at most, in one transaction: a burst (a busy
// room, a replay) reaches the disk with few flushes; the pass's budget keeps
// each expiry short beside the other work of its pass.
constexpr int kGroupRowsPerExpiry = 200;
// SQLite refuses statements with more host parameters than this (older
// builds), so long id lists are deleted in slices.
constexpr int kIdsPerDelete = 500;

const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS chatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "type INTEGER NOT NULL, stamp DATETIME NOT NULL, username VARCHAR(40) NOT NULL, "
    "dir INTEGER NOT NULL, content Varbinary[(n)] NOT NULL)",
    "CREATE TABLE IF NOT EXISTS goupChatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "type INTEGER NOT NULL, stamp DATETIME NOT NULL, groupjid VARCHAR(40) NOT NULL, "
    "user VARCHAR(40) NOT NULL, dir INTEGER NOT NULL, content Varbinary[(n)] NOT NULL)",
    "CREATE TABLE IF NOT EXISTS groupChatMessageLatestStamp (id INTEGER PRIMARY KEY "
    "AUTOINCREMENT, groupjid VARCHAR(40) NOT NULL, stamp BIGINT NOT NULL)",
    // Every read selects one conversation; without these a page of a long
    // history costs a scan of the whole table. The tables are unchanged.
    "CREATE INDEX IF NOT EXISTS chatMessage_username ON chatMessage (username)",
    "CREATE INDEX IF NOT EXISTS goupChatMessage_groupjid ON goupChatMessage (groupjid, stamp)",
    // What tells a group message the server stamped from every other, kept
    // beside the message table (which stays as it was), so that the copy a
    // later run receives with the history is found. A file from before has
    // no keys for its rows: those are simply not matched.
    "CREATE TABLE IF NOT EXISTS groupChatMessageKey (groupjid VARCHAR(40) NOT NULL, "
    "user VARCHAR(40) NOT NULL, serverstamp BIGINT NOT NULL, content BLOB NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS groupChatMessageKey_key ON groupChatMessageKey "
    "(groupjid, serverstamp, user, content)",
};

const QString kInsertChat = QStringLiteral(
    "INSERT INTO chatMessage (type, stamp, username, dir, content) VALUES (?, ?, ?, ?, ?)");
const QString kInsertGroupChat =
    QStringLiteral("INSERT INTO goupChatMessage (type, stamp, groupjid, user, dir, content) "
                   "VALUES (?, ?, ?, ?, ?, ?)");
const QString kInsertGroupChatKey =
    QStringLiteral("INSERT OR IGNORE INTO groupChatMessageKey (groupjid, user, serverstamp, "
                   "content) VALUES (?, ?, ?, ?)");

void showOpenError(const QString &title, const QString &text)
{
    qWarning("DB::create: %s", qPrintable(text));
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::NoButton);
        box.exec();
    }
}

DB::OpenErrorHandler &openErrorHandler()
{
    static DB::OpenErrorHandler handler = showOpenError;
    return handler;
}

// Live stores per connection name, so that the last one to go removes it.
QHash<QString, int> &liveStores()
{
    static QHash<QString, int> stores;
    return stores;
}

// A null string binds as SQL NULL, which the NOT NULL columns refuse.
QString bindable(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QDateTime rowStamp(const QVariant &value)
{
    const QString text = value.toString();
    QDateTime stamp = Message::fromStoreStampString(text);
    if (!stamp.isValid())
        stamp = QDateTime::fromString(text, Qt::ISODateWithMs);
    return stamp;
}

// Splits a group friend name, "group@host/sender", at its first "/".
QPair<QString, QString> splitGroupName(const QString &friendUserName)
{
    const int slash = friendUserName.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {friendUserName, QString()};
    return {friendUserName.left(slash), friendUserName.mid(slash + 1)};
}

// The content of a chat message as its key compares it: the parts in order,
// each its kind and its data, so that the same message is the same key
// whatever text form it came in (placeholders, attribute order, escapes). A
// digest keeps the key's index small however long the message.
QByteArray contentKey(const ChatMessage &message)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ChatMessage::_ChatMessagePart &part : message.parts()) {
        const QByteArray data = part.data.toUtf8();
        hash.addData(part.isImage ? "i" : "t", 1);
        hash.addData(QByteArray::number(data.size()) + ':');
        hash.addData(data);
    }
    return hash.result();
}

// A message the user sent as its copy in the group's history will read: the
// body that went out, read back as a received one. That body carries the
// text as one run, so adjacent text parts come back as one, an emoticon with
// text beside it as the emoticon alone, a line end as a line feed, and a
// comma in a picture's name splits the name. The key is made from the copy.
ChatMessage asReceived(const ChatMessage &message)
{
    QString body;
    QXmlStreamWriter writer(&body);
    message.toXml(&writer);
    QDomDocument document;
    ChatMessage copy(message.friendUserName(), message.stamp());
    if (!FileUtils::parseDocument(body, &document, "DB::insertSentGroupChatMsg",
            FileUtils::fileCaps, FileUtils::KeepWhitespace)
        || !copy.parse(document.documentElement()))
        return message;
    return copy;
}

void bindAll(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

// Write-ahead logging: a commit appends to the log instead of flushing the
// file twice, so each one-to-one message costs a fraction of the disk's time.
// With synchronous=NORMAL a crash of the program loses nothing; only an
// operating-system crash or power loss can undo the last commits. The file is
// still an ordinary SQLite file that any reader (and the sqlite3 tool) opens.
// The log and its index are made with the file's own permissions. The log
// is copied back into the file on a thread of its own (DbCheckpointThread);
// a burst that outran those copies leaves a long log file, cut back to
// kLogBytesKept when the log starts over.
constexpr int kLogBytesKept = 8 * 1024 * 1024;

void configure(const QSqlDatabase &database, const char *caller)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next())
        qWarning("%s: %s", caller, qPrintable(query.lastError().text()));
    else if (query.value(0).toString() != QLatin1String("wal"))
        qWarning(
            "%s: the file stays in journal mode %s", caller, qPrintable(query.value(0).toString()));
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !query.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kLogBytesKept)))
        qWarning("%s: %s", caller, qPrintable(query.lastError().text()));
}

// How many counts and page positions are remembered; a keyword search makes
// new ones per keyword, so all are dropped past these.
constexpr int kCachedCounts = 64;
constexpr int kPagePositions = 16;

enum class Walk { OneToOne, Keyword, Group };

// Builds the messages of a page from its rows, oldest first. Rows whose
// content does not read back do not count, so they do not make the page
// shorter: the walker asks for the rows that follow the page's window.
struct PageWalker
{
    PageWalker(Walk walk, const QString &friendUserName, const QString &keyword, int count)
        : walk(walk)
        , friendUserName(friendUserName)
        , keyword(keyword)
        , count(count)
    {}

    Walk walk;
    QString friendUserName;
    QString keyword;
    int count;
    int counted = 0;
    QList<Message *> result;

    bool done() const { return counted >= count; }
    void take(const QSqlRecord &row);
};

void PageWalker::take(const QSqlRecord &row)
{
    const int type = row.value(QStringLiteral("type")).toInt();
    if (walk == Walk::Keyword
        && (type == Message::TypeTransfer || type == Message::TypeShake
            || type == Message::TypeVoiceTip))
        return;

    const QDateTime stamp = rowStamp(row.value(QStringLiteral("stamp")));
    QString name = friendUserName;
    if (walk == Walk::Group)
        name += QLatin1Char('/') + row.value(QStringLiteral("user")).toString();

    Message *message = nullptr;
    if (type == Message::TypeChat)
        message = new ChatMessage(name, stamp);
    else if (type == Message::TypeTransfer)
        message = new TransferMessage(name);
    else if (type == Message::TypeShake)
        message = new ShakeMessage(name, stamp);
    else if (type == Message::TypeVoiceTip && walk == Walk::OneToOne)
        message = new VoiceTipMessage(name);
    if (!message) {
        ++counted;
        return;
    }

    const QString content = QString::fromUtf8(row.value(QStringLiteral("content")).toByteArray());
    if (!message->fromStream(content)) {
        qWarning("DB::%s: dropped row %lld, its content is not a message of type %d",
            walk == Walk::Group ? "getGroupMessage" : "getMessage",
            row.value(QStringLiteral("id")).toLongLong(), type);
        delete message;
        return;
    }
    ++counted;
    message->setDir(row.value(QStringLiteral("dir")).toInt());
    if (type != Message::TypeShake)
        message->setStamp(stamp);

    if (walk == Walk::Keyword && type == Message::TypeChat) {
        const auto &parts = static_cast<ChatMessage *>(message)->parts();
        const bool found = std::any_of(
            parts.begin(), parts.end(), [this](const ChatMessage::_ChatMessagePart &part) {
                return !part.isImage && part.data.contains(keyword, Qt::CaseSensitive);
            });
        if (!found) {
            delete message;
            return;
        }
    }
    result.append(message);
}

// Per page query and direction: the rows read from that end so far, and the
// id of the last of them.
using PagePositions = QHash<QString, QPair<int, qint64>>;

// A statement with its bound values, as one text.
QString queryKey(const QString &sql, const QVariantList &values)
{
    QString key = sql;
    for (const QVariant &value : values)
        key += QChar(0x1F) + value.toString();
    return key;
}

// One read of a page: the selection, its values and its order.
struct PageQuery
{
    QString select; // "SELECT ... FROM ... WHERE ..."
    QVariantList values;
    QString order; // oldest first
    QString reverseOrder;
    bool byId; // ordered by id alone
};

// Reads limit rows after the first offset rows in the page query's order,
// or in the reverse order (returned oldest first). Pages read one after
// another (walking back through a conversation) go on from the id at which
// the last read in that direction stopped instead of stepping over all the
// rows before it again; positions holds those stops until the file changes.
QList<QSqlRecord> fetchRows(const QSqlDatabase &database, const PageQuery &page, bool reversed,
    int limit, int offset, PagePositions *positions)
{
    const QString key =
        (reversed ? QLatin1Char('<') : QLatin1Char('>')) + queryKey(page.select, page.values);
    QString select = page.select;
    QVariantList values = page.values;
    int skip = offset;
    const auto stop = page.byId ? positions->constFind(key) : positions->constEnd();
    if (stop != positions->constEnd() && offset >= stop->first) {
        select += reversed ? QLatin1String(" AND id < ?") : QLatin1String(" AND id > ?");
        values.append(stop->second);
        skip = offset - stop->first;
    }

    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.prepare(select + QStringLiteral(" ORDER BY ")
        + (reversed ? page.reverseOrder : page.order) + QStringLiteral(" LIMIT ? OFFSET ?"));
    bindAll(query, values);
    query.addBindValue(limit);
    query.addBindValue(skip);
    QList<QSqlRecord> rows;
    if (!query.exec())
        return rows;
    while (query.next())
        rows.append(query.record());
    if (page.byId && !rows.isEmpty()) {
        if (positions->size() >= kPagePositions)
            positions->clear();
        positions->insert(
            key, {offset + rows.size(), rows.last().value(QStringLiteral("id")).toLongLong()});
    }
    if (reversed)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

// The page window: count rows from start among total matching rows, moved
// back to end at the last row when it would run past it; start -1 asks for
// the last rows, and total -1 means it was not counted because only the last
// rows are asked for. The rows are read from whichever end of the
// conversation is nearer, so a page of a long history costs no scan of it.
QList<Message *> readPage(const QSqlDatabase &database, const PageQuery &page, int total, int start,
    PageWalker walker, PagePositions *positions)
{
    int count = walker.count;
    if (count <= 0 || total == 0 || start < -1)
        return {};
    const bool atEnd = start == -1 || start + count >= total;
    QList<QSqlRecord> rows;
    int next = 0; // offset of the first row after the window, from the start
    if (atEnd) {
        rows = fetchRows(database, page, true, count, 0, positions);
    } else if (start > total / 2) {
        rows = fetchRows(database, page, true, count, total - start - count, positions);
        next = start + count;
    } else {
        rows = fetchRows(database, page, false, count, start, positions);
        next = start + count;
    }
    for (;;) {
        for (const QSqlRecord &row : qAsConst(rows)) {
            if (walker.done())
                break;
            walker.take(row);
        }
        if (walker.done() || atEnd || rows.isEmpty())
            break;
        rows = fetchRows(database, page, false, count, next, positions);
        next += rows.size();
    }
    return walker.result;
}

// The range and keyword condition of the one-to-one reads, with its values.
QString rangeCondition(const QString &userName, const QDateTime &from, const QDateTime &to,
    const QString &keyword, QVariantList *values)
{
    QString condition = QStringLiteral("username = ? AND stamp >= ? AND stamp < ?");
    *values = {bindable(userName), bindable(Message::storeStampString(from)),
        bindable(Message::storeStampString(to))};
    if (!keyword.isEmpty()) {
        // Debian's SQLite never matches LIKE against a blob: compare the text.
        condition += QLatin1String(" AND CAST(content AS TEXT) LIKE ?");
        values->append(QString(QLatin1Char('%') + keyword + QLatin1Char('%')));
    }
    return condition;
}

// The filter of the transfer-record reads, with its values.
QString transferCondition(int direction, const QString &userName, const QDateTime &from,
    const QDateTime &to, QVariantList *values)
{
    QString condition = QStringLiteral("type = ?");
    *values = {int(Message::TypeTransfer)};
    if (!userName.isEmpty()) {
        condition += QLatin1String(" AND username = ?");
        values->append(userName);
    }
    if (direction < 2) {
        condition += QLatin1String(" AND dir = ?");
        values->append(direction);
    }
    condition += QLatin1String(" AND stamp >= ? AND stamp < ?");
    values->append(bindable(Message::storeStampString(from)));
    values->append(bindable(Message::storeStampString(to)));
    return condition;
}
// Opens the store's file, made when missing, and makes what is missing of
// its schema; on whatever thread the opening runs.
bool openFile(QSqlDatabase &database, QString *error)
{
    // SQLite would create the file with the process umask; the history is the
    // user's alone, so an empty (and valid) database is made owner-only first.
    const QString path = database.databaseName();
    if (!QFileInfo::exists(path))
        FileUtils::writeAtomically(path, QByteArray(), FileUtils::OwnerOnly);
    if (!database.open()) {
        *error = database.lastError().text();
        return false;
    }
    configure(database, "DB::create");

    // Every missing table is made, so that a zero-byte or half-made file still
    // takes every kind of message; in one transaction, so with one disk flush.
    const bool inTransaction = database.transaction();
    for (const char *statement : kSchema) {
        QSqlQuery query(database);
        if (!query.exec(QLatin1String(statement)))
            qWarning("DB::create: %s", qPrintable(query.lastError().text()));
    }
    if (inTransaction && !database.commit())
        database.rollback();
    return true;
}
} // namespace

void DB::setOpenErrorHandler(const OpenErrorHandler &handler)
{
    openErrorHandler() = handler ? handler : OpenErrorHandler(showOpenError);
}

DB *DB::create(const QString &accountName)
{
    DB *store = start(accountName, false);
    if (store && !store->opened()) {
        delete store;
        return nullptr;
    }
    return store;
}

DB *DB::createInBackground(const QString &accountName)
{
    return start(accountName, true);
}

DB *DB::start(const QString &accountName, bool background)
{
    const QString folder = Core::settingsDir(accountName);
    if (folder.isEmpty()) {
        openErrorHandler()(
            tr("Database Error"), tr("No folder for the account %1").arg(accountName));
        return nullptr;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), accountName);
    database.setDatabaseName(folder + kFileName);
    return new DB(database, accountName, background);
}

DB::DB(const QSqlDatabase &database, const QString &connectionName, bool background)
    : database(database)
    , connectionName(connectionName)
    , groupTimer(new QTimer(this))
{
    groupTimer->setSingleShot(true);
    groupTimer->setInterval(kGroupWriteDelayMs);
    connect(groupTimer, &QTimer::timeout, this, &DB::doInsertGroupChatMsg);
    ++liveStores()[connectionName];

    // Opening the file parses its schema and fills SQLite's caches, a
    // hundred allocations or so. A new connection comes while other threads
    // free what the last one held (a whole company), and an allocator that
    // shares its heap between threads makes such allocations wait for those
    // frees: on the main thread that was most of the connection's slot.
    // The connection's driver stays this thread's: the worker only uses it
    // until the opening ends, and this thread waits for that end before any
    // use of its own.
    QThread *home = thread();
    opening = std::async(background ? std::launch::async : std::launch::deferred,
        [this, store = QSqlDatabase(database), home, background]() mutable {
            Opened opened;
            opened.failed = !openFile(store, &opened.error);
            if (!opened.failed) {
                opened.checkpoints = DbCheckpointThread::create(store);
                if (opened.checkpoints)
                    opened.checkpoints->moveToThread(home);
            }
            // The end is taken in at once, not at the first use, so that a
            // failure is told when it happens.
            if (background)
                QMetaObject::invokeMethod(
                    this, [this] { connection(); }, Qt::QueuedConnection);
            return opened;
        });
}

DB::~DB()
{
    // Queued group messages are part of the history: they are written before
    // the store goes away, not dropped.
    if (connection().isOpen())
        submitCacheGroupChat();
    checkpoints.reset();
    database = QSqlDatabase();
    if (--liveStores()[connectionName] == 0) {
        liveStores().remove(connectionName);
        QSqlDatabase::removeDatabase(connectionName);
    }
}

QSqlDatabase &DB::connection()
{
    if (opening.valid()) {
        Opened opened = opening.get();
        checkpoints = std::move(opened.checkpoints);
        if (opened.failed) {
            // The handler may run an event loop that uses the store: it finds
            // no connection.
            database = QSqlDatabase();
            openErrorHandler()(tr("Database Error"), opened.error);
        }
    }
    return database;
}

bool DB::opened()
{
    return connection().isValid();
}

bool DB::open()
{
    if (connection().isOpen())
        return true;
    forgetReadState();
    if (!database.open())
        return false;
    configure(database, "DB::open");
    checkpoints = DbCheckpointThread::create(database);
    return true;
}

bool DB::isOpen()
{
    return connection().isOpen();
}

void DB::close()
{
    if (!connection().isOpen())
        return;
    submitCacheGroupChat();
    // The store's connection is the last to close, and folds the log back
    // into the file: the file alone is the history.
    checkpoints.reset();
    database.close();
    forgetReadState();
}

int DB::countRows(const QString &sql, const QVariantList &values)
{
    // Another program (or the sqlite3 tool) may have written the file since;
    // SQLite tells by a new data version, and the store's own writes forget
    // the counts themselves.
    QSqlQuery version(connection());
    if (!version.exec(QStringLiteral("PRAGMA data_version")) || !version.next()) {
        forgetReadState();
    } else if (version.value(0).toLongLong() != readVersion) {
        forgetReadState();
        readVersion = version.value(0).toLongLong();
    }

    const QString key = queryKey(sql, values);
    const auto cached = counts.constFind(key);
    if (cached != counts.constEnd())
        return cached.value();

    QSqlQuery query(database);
    query.prepare(sql);
    bindAll(query, values);
    if (!query.exec() || !query.next())
        return 0;
    const int count = query.value(0).toInt();
    if (counts.size() >= kCachedCounts)
        counts.clear();
    counts.insert(key, count);
    return count;
}

void DB::forgetReadState()
{
    counts.clear();
    pagePositions.clear();
    readVersion = -1;
}

bool DB::insertOneToOne(const Message &message, const QString &content)
{
    if (content.isEmpty()) {
        qDebug() << "Insert chat message to DB skipped: nothing to store";
        return false;
    }
    if (!connection().isValid())
        return false;
    forgetReadState();
    QSqlQuery query(database);
    query.prepare(kInsertChat);
    query.addBindValue(int(message.type()));
    query.addBindValue(bindable(Message::storeStampString(message.stamp())));
    query.addBindValue(bindable(message.friendUserName()));
    query.addBindValue(int(message.dir()));
    query.addBindValue(content.toUtf8());
    if (!query.exec()) {
        qDebug() << "Insert chat message to DB error:" << query.lastError().text();
        return false;
    }
    return true;
}

void DB::insertChatMsg(const ChatMessage &message)
{
    if (!connection().isValid())
        return;
    if (message.friendUserName().contains(QLatin1Char('@'))) {
        enqueueGroupChat({message, false, 0, {}, {}});
        return;
    }
    QElapsedTimer timer;
    timer.start();
    insertOneToOne(message, message.toStream());
    qDebug("DB execute one item using %d ms", int(timer.elapsed()));
}

void DB::insertGroupChatMsg(const ChatMessage &message)
{
    enqueueGroupChat({message, false, 0, {}, {}});
}

bool DB::insertNewGroupChatMsg(const ChatMessage &message, qint64 serverStamp)
{
    if (!connection().isValid())
        return true;
    const auto names = splitGroupName(message.friendUserName());
    const QueuedGroupChat entry{message, true, serverStamp, contentKey(message), names.second};
    if (queuedKeys.contains(queueKey(entry)))
        return false;
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT 1 FROM groupChatMessageKey WHERE groupjid = ? AND "
                                 "serverstamp = ? AND user = ? AND content = ? LIMIT 1"));
    bindAll(query, {bindable(names.first), serverStamp, bindable(names.second), entry.content});
    // A look-up that fails keeps the message: a duplicate is better than a
    // lost message.
    if (!query.exec())
        qWarning("DB::insertNewGroupChatMsg: %s", qPrintable(query.lastError().text()));
    else if (query.next())
        return false;
    enqueueGroupChat(entry);
    return true;
}

void DB::insertSentGroupChatMsg(const ChatMessage &message, const QString &sender, qint64 wireStamp)
{
    enqueueGroupChat({message, true, wireStamp, contentKey(asReceived(message)), sender});
}

QByteArray DB::queueKey(const QueuedGroupChat &entry)
{
    return splitGroupName(entry.message.friendUserName()).first.toUtf8() + '\0'
        + entry.sender.toUtf8() + '\0' + QByteArray::number(entry.serverStamp) + '\0'
        + entry.content;
}

void DB::insertTransferMsg(const TransferMessage &message)
{
    insertOneToOne(message, message.toStream());
}

void DB::insertVoiceMsg(const VoiceTipMessage &message)
{
    insertOneToOne(message, message.toStream());
}

void DB::insertShakeMsg(const ShakeMessage &message)
{
    insertOneToOne(message, message.toStream());
}

void DB::enqueueGroupChat(const QueuedGroupChat &entry)
{
    if (!connection().isValid())
        return;
    if (entry.message.parts().isEmpty()) {
        qDebug() << "Insert group chat message to DB skipped: nothing to store";
        return;
    }
    groupQueue.append(entry);
    if (entry.keyed)
        queuedKeys.insert(queueKey(entry));
    if (!groupTimer->isActive())
        groupTimer->start();
}

bool DB::writeGroupRow(QSqlQuery *query, QSqlQuery *keyQuery, const QueuedGroupChat &entry)
{
    const ChatMessage &message = entry.message;
    const auto names = splitGroupName(message.friendUserName());
    query->addBindValue(int(message.type()));
    query->addBindValue(bindable(Message::storeStampString(message.stamp())));
    query->addBindValue(bindable(names.first));
    query->addBindValue(bindable(names.second));
    query->addBindValue(int(message.dir()));
    query->addBindValue(message.toStream().toUtf8());
    if (!query->exec()) {
        qDebug() << "Insert group chat message to DB error:" << query->lastError().text();
        return false;
    }
    // The row and its key go in together: a row without its key would be
    // stored again when its copy comes.
    if (entry.keyed && keyQuery) {
        bindAll(*keyQuery,
            {bindable(names.first), bindable(entry.sender), entry.serverStamp, entry.content});
        if (!keyQuery->exec()) {
            qDebug() << "Insert group chat message to DB error:" << keyQuery->lastError().text();
            return false;
        }
    }
    return true;
}

void DB::doInsertGroupChatMsg()
{
    if (groupQueue.isEmpty() || !connection().isValid())
        return;
    QElapsedTimer timer;
    timer.start();
    PassBudget budget(1);
    const bool written = writeGroupQueue(kGroupRowsPerExpiry, &budget);
    qDebug("DB insert group chat message using %d ms, still left %d items.", int(timer.elapsed()),
        groupQueue.size());
    // A store that cannot write does not spin: what failed waits for the next
    // message, the next read, or the flush on close and destruction.
    if (written && !groupQueue.isEmpty())
        groupTimer->start();
}

void DB::submitCacheGroupChat()
{
    if (groupQueue.isEmpty() || !connection().isValid())
        return;
    QElapsedTimer timer;
    timer.start();
    const int queued = groupQueue.size();
    writeGroupQueue(queued);
    qDebug("DB execute batch %d items using %d ms", queued, int(timer.elapsed()));
}

bool DB::writeGroupQueue(int limit, PassBudget *budget)
{
    // Its callers have taken in the end of the opening.
    QSqlQuery query(database);
    if (!query.prepare(kInsertGroupChat)) {
        qDebug() << "Insert group chat message to DB error:" << query.lastError().text();
        return false;
    }
    QSqlQuery keyQuery(database);
    const bool keys = keyQuery.prepare(kInsertGroupChatKey);
    if (!keys)
        qWarning("DB::writeGroupQueue: %s", qPrintable(keyQuery.lastError().text()));
    QSqlQuery *keyInsert = keys ? &keyQuery : nullptr;
    if (!database.transaction()) {
        qDebug() << "Insert group chat message to DB error:" << database.lastError().text();
        return false;
    }
    forgetReadState();
    // The batch ends at the limit, after the row that used the pass's budget,
    // or at the first row that fails.
    const int end = qMin(limit, int(groupQueue.size()));
    int batchSize = 0;
    bool failed = false;
    while (batchSize < end && !failed) {
        failed = !writeGroupRow(&query, keyInsert, groupQueue.at(batchSize));
        ++batchSize;
        if (budget && budget->used())
            break;
    }
    QList<QueuedGroupChat> unwritten;
    if (failed || !database.commit()) {
        if (!failed)
            qDebug() << "Insert group chat message to DB error:" << database.lastError().text();
        // A failed statement may have rolled the whole transaction back (a
        // full disk does, and so does a trigger): rows written after it would
        // have gone into the file on their own, outside the batch. The batch
        // stopped there and is undone; its rows now go one by one, each with
        // its key, and whatever fails stays queued.
        database.rollback();
        int i = 0;
        for (; i < end; ++i) {
            if (i >= batchSize && budget && budget->used())
                break;
            const QueuedGroupChat &entry = groupQueue.at(i);
            const bool alone = database.transaction();
            if (alone && writeGroupRow(&query, keyInsert, entry) && database.commit())
                continue;
            if (alone)
                database.rollback();
            unwritten.append(entry);
        }
        batchSize = i;
    }
    for (int i = 0; i < batchSize; ++i) {
        const QueuedGroupChat &entry = groupQueue.at(i);
        if (entry.keyed)
            queuedKeys.remove(queueKey(entry));
    }
    for (const QueuedGroupChat &entry : qAsConst(unwritten)) {
        if (entry.keyed)
            queuedKeys.insert(queueKey(entry));
    }
    groupQueue = unwritten + groupQueue.mid(batchSize);
    return unwritten.isEmpty();
}

void DB::clearGroupMessage()
{
    groupQueue.clear();
    queuedKeys.clear();
    forgetReadState();
    QSqlQuery query(connection());
    query.exec(QStringLiteral("DELETE FROM goupChatMessage"));
    query.exec(QStringLiteral("DELETE FROM groupChatMessageKey"));
}

int DB::msgCount(const QString &userName)
{
    return countRows(QStringLiteral("SELECT COUNT(*) FROM chatMessage WHERE username = ?"),
        {bindable(userName)});
}

int DB::msgCount(
    const QString &userName, const QDateTime &from, const QDateTime &to, const QString &keyword)
{
    QVariantList values;
    const QString condition = rangeCondition(userName, from, to, keyword, &values);
    return countRows(QStringLiteral("SELECT COUNT(*) FROM chatMessage WHERE ") + condition, values);
}

int DB::groupMsgCount(const QString &groupJid)
{
    submitCacheGroupChat();
    return countRows(QStringLiteral("SELECT COUNT(*) FROM goupChatMessage WHERE groupjid = ?"),
        {bindable(groupJid)});
}

int DB::transferMsgCount(
    int direction, const QString &userName, const QDateTime &from, const QDateTime &to)
{
    QVariantList values;
    const QString condition = transferCondition(direction, userName, from, to, &values);
    return countRows(QStringLiteral("SELECT COUNT(*) FROM chatMessage WHERE ") + condition, values);
}

QList<Message *> DB::getMessage(const QString &userName, int count, int start)
{
    const int total = start == -1 ? -1 : msgCount(userName);
    const PageQuery page{QStringLiteral("SELECT id, type, stamp, dir, content FROM chatMessage "
                                        "WHERE username = ?"),
        {bindable(userName)}, QStringLiteral("id"), QStringLiteral("id DESC"), true};
    return readPage(connection(), page, total, start,
        PageWalker(Walk::OneToOne, userName, QString(), count), &pagePositions);
}

QList<Message *> DB::getMessage(const QString &userName, const QDateTime &from, const QDateTime &to,
    const QString &keyword, int count, int start)
{
    const int total = start == -1 ? -1 : msgCount(userName, from, to, keyword);
    PageQuery page{QString(), {}, QStringLiteral("id"), QStringLiteral("id DESC"), true};
    page.select = QStringLiteral("SELECT id, type, stamp, dir, content FROM chatMessage WHERE ")
        + rangeCondition(userName, from, to, keyword, &page.values);
    return readPage(connection(), page, total, start,
        PageWalker(keyword.isEmpty() ? Walk::OneToOne : Walk::Keyword, userName, keyword, count),
        &pagePositions);
}

QList<Message *> DB::getGroupMessage(const QString &groupJid, int count, int start)
{
    submitCacheGroupChat();
    const int total = start == -1 ? -1 : groupMsgCount(groupJid);
    const PageQuery page{QStringLiteral("SELECT id, type, stamp, dir, user, content FROM "
                                        "goupChatMessage WHERE groupjid = ?"),
        {bindable(groupJid)}, QStringLiteral("stamp, id"), QStringLiteral("stamp DESC, id DESC"),
        false};
    return readPage(connection(), page, total, start,
        PageWalker(Walk::Group, groupJid, QString(), count), &pagePositions);
}

QMap<int, TransferMessage *> DB::getTransferMessage(
    int direction, const QString &userName, const QDateTime &from, const QDateTime &to)
{
    QMap<int, TransferMessage *> result;
    QVariantList values;
    const QString condition = transferCondition(direction, userName, from, to, &values);
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, type, username, stamp, dir, content FROM chatMessage "
                                 "WHERE ")
        + condition + QStringLiteral(" ORDER BY id"));
    bindAll(query, values);
    if (!query.exec())
        return result;
    while (query.next()) {
        auto *message = new TransferMessage(userName);
        if (!message->fromStream(QString::fromUtf8(query.value(5).toByteArray()))) {
            qWarning("DB::getTransferMessage: dropped row %lld, its content is not a transfer "
                     "record",
                query.value(0).toLongLong());
            delete message;
            continue;
        }
        message->setFriendUserName(query.value(2).toString());
        message->setStamp(rowStamp(query.value(3)));
        message->setDir(query.value(4).toInt());
        result.insert(query.value(0).toInt(), message);
    }
    return result;
}

// The newest row of the user's that holds the message (the same peer, kind
// and stamp, and for a chat the same parts) gets its store form marked not
// sent. A group message still queued is written first.
bool DB::markNotSent(const Message &message)
{
    if (!connection().isValid())
        return false;
    const QString friendName = message.friendUserName();
    const bool group = message.type() == Message::TypeChat && friendName.contains(QLatin1Char('@'));
    if (group)
        submitCacheGroupChat();
    QSqlQuery query(database);
    QVariantList values;
    if (group) {
        const auto names = splitGroupName(friendName);
        query.prepare(QStringLiteral(
            "SELECT id, content FROM goupChatMessage WHERE groupjid = ? AND user = ? AND "
            "dir = 0 AND type = ? AND stamp = ? ORDER BY id DESC LIMIT 64"));
        values = {bindable(names.first), bindable(names.second)};
    } else {
        query.prepare(
            QStringLiteral("SELECT id, content FROM chatMessage WHERE username = ? AND "
                           "dir = 0 AND type = ? AND stamp = ? ORDER BY id DESC LIMIT 64"));
        values = {bindable(friendName)};
    }
    values << int(message.type()) << bindable(Message::storeStampString(message.stamp()));
    bindAll(query, values);
    if (!query.exec()) {
        qWarning("DB::markNotSent: %s", qPrintable(query.lastError().text()));
        return false;
    }
    // The parts as the store gives them back, whatever form the row took.
    QByteArray wanted;
    if (message.type() == Message::TypeChat) {
        ChatMessage stored;
        stored.fromStream(message.toStream());
        wanted = contentKey(stored);
    }
    while (query.next()) {
        const QString content = QString::fromUtf8(query.value(1).toByteArray());
        std::unique_ptr<Message> row;
        if (message.type() == Message::TypeChat) {
            auto chat = std::make_unique<ChatMessage>();
            if (!chat->fromStream(content) || contentKey(*chat) != wanted)
                continue;
            row = std::move(chat);
        } else if (message.type() == Message::TypeShake) {
            row = std::make_unique<ShakeMessage>();
            if (!row->fromStream(content))
                continue;
        } else {
            return false;
        }
        if (row->isNotSent())
            continue;
        row->setNotSent(true);
        QSqlQuery update(database);
        update.prepare(group ? QStringLiteral("UPDATE goupChatMessage SET content = ? WHERE id = ?")
                             : QStringLiteral("UPDATE chatMessage SET content = ? WHERE id = ?"));
        bindAll(update, {row->toStream().toUtf8(), query.value(0)});
        if (!update.exec()) {
            qWarning("DB::markNotSent: %s", qPrintable(update.lastError().text()));
            return false;
        }
        forgetReadState();
        return true;
    }
    return false;
}

void DB::deleteMessages(const QList<int> &ids)
{
    if (ids.isEmpty() || !connection().isValid())
        return;
    forgetReadState();
    const bool inTransaction = ids.size() > kIdsPerDelete && database.transaction();
    for (int first = 0; first < ids.size(); first += kIdsPerDelete) {
        const QList<int> slice = ids.mid(first, kIdsPerDelete);
        QSqlQuery query(database);
        if (slice.size() == 1) {
            query.prepare(QStringLiteral("DELETE FROM chatMessage WHERE id = ?"));
        } else {
            QStringList marks;
            marks.reserve(slice.size());
            for (int i = 0; i < slice.size(); ++i)
                marks.append(QStringLiteral("?"));
            query.prepare(QStringLiteral("DELETE FROM chatMessage WHERE id IN (")
                + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
        }
        for (int id : slice)
            query.addBindValue(id);
        query.exec();
    }
    if (inTransaction && !database.commit())
        database.rollback();
}
