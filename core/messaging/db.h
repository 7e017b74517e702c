#ifndef VELTO_MESSAGING_DB_H
#define VELTO_MESSAGING_DB_H

#include "core_global.h"
#include "messaging/chatmessage.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>

#include <functional>
#include <future>
#include <memory>

class DbCheckpointThread;
class Message;
class ShakeMessage;
class TransferMessage;
class VoiceTipMessage;

// The message history of one account: one SQLite file in the account's
// folder. One-to-one messages are written at once; group and room messages
// are queued and written off the caller's path 5 ms later, or all at once in
// one transaction when the store is closed, destroyed, or a group count or
// read needs them.
class CORE_EXPORT DB : public QObject
{
    Q_OBJECT

public:
    // Shown when the file cannot be opened. The default shows a warning box in
    // a widget application and only logs elsewhere; tests install their own.
    using OpenErrorHandler = std::function<void(const QString &title, const QString &text)>;
    static void setOpenErrorHandler(const OpenErrorHandler &handler);

    static DB *create(const QString &accountName);
    // As create(), with the file opened and its schema made on a thread of
    // its own: the store comes back at once, and its first use waits for an
    // opening still under way. When the file cannot be opened, the handler
    // is told on this thread and the store keeps nothing (opened() is false).
    static DB *createInBackground(const QString &accountName);
    ~DB() override;

    // Waits for an opening under way; false when the file could not be
    // opened.
    bool opened();

    bool open();
    bool isOpen();
    void close();

    void insertChatMsg(const ChatMessage &message);
    void insertGroupChatMsg(const ChatMessage &message);
    void insertTransferMsg(const TransferMessage &message);
    void insertVoiceMsg(const VoiceTipMessage &message);
    void insertShakeMsg(const ShakeMessage &message);
    void clearGroupMessage();

    // Queues a group or room chat message that the server stamped, unless the
    // store already holds it, queued or written: the same group, sender,
    // server stamp and content. The server stamp is the one the wire carries,
    // in milliseconds, before the clock offset (Message::wireStamp); the
    // content is compared as parts, whatever text form it came in. The key
    // is kept beside the message, so a later run finds it too; rows written
    // without one are never matched. False when the message was there.
    bool insertNewGroupChatMsg(const ChatMessage &message, qint64 serverStamp);
    // Queues a group or room chat message the user sent, keyed as its copy
    // in a later history page will be: the sender's name in the group and
    // the stamp its body went out with. A server that stamps the copy anew
    // gives another key, and the copy is stored too.
    void insertSentGroupChatMsg(
        const ChatMessage &message, const QString &sender, qint64 wireStamp);

    int msgCount(const QString &userName);
    int msgCount(const QString &userName, const QDateTime &from, const QDateTime &to,
        const QString &keyword);
    int groupMsgCount(const QString &groupJid);
    int transferMsgCount(
        int direction, const QString &userName, const QDateTime &from, const QDateTime &to);

    // Pages of stored messages; the caller owns the returned objects.
    QList<Message *> getMessage(const QString &userName, int count, int start);
    QList<Message *> getMessage(const QString &userName, const QDateTime &from, const QDateTime &to,
        const QString &keyword, int count, int start);
    QList<Message *> getGroupMessage(const QString &groupJid, int count, int start);
    QMap<int, TransferMessage *> getTransferMessage(
        int direction, const QString &userName, const QDateTime &from, const QDateTime &to);

    void deleteMessages(const QList<int> &ids);

    // The user's message (a chat, one-to-one or to a group, or a shake) did
    // not reach the server: its newest stored row says so from now on
    // (Message::isNotSent()). False when no such row was found.
    bool markNotSent(const Message &message);

private slots:
    void doInsertGroupChatMsg();

private:
    // What the opening of the file left: the error when it failed, else the
    // checkpoints of the opened connection.
    struct Opened
    {
        bool failed = false;
        QString error;
        std::unique_ptr<DbCheckpointThread> checkpoints;
    };

    DB(const QSqlDatabase &database, const QString &connectionName, bool background);
    static DB *start(const QString &accountName, bool background);
    // The connection, once an opening under way has ended.
    QSqlDatabase &connection();

    // A queued group message, with its key when the server stamped it or the
    // user sent it.
    struct QueuedGroupChat
    {
        ChatMessage message;
        bool keyed = false;
        qint64 serverStamp = 0;
        QByteArray content;
        // The sender within the group, as the key names it.
        QString sender;
    };

    bool insertOneToOne(const Message &message, const QString &content);
    void enqueueGroupChat(const QueuedGroupChat &entry);
    void submitCacheGroupChat();
    // Writes up to limit of the oldest queued messages in one transaction,
    // fewer once the budget (when given) is used; what could not be written
    // stays queued, in order. True when all were.
    bool writeGroupQueue(int limit, class PassBudget *budget = nullptr);
    bool writeGroupRow(
        class QSqlQuery *query, class QSqlQuery *keyQuery, const QueuedGroupChat &entry);
    static QByteArray queueKey(const QueuedGroupChat &entry);
    // A COUNT(*) query with its bound values; 0 when it fails. Counts are
    // remembered until the file changes, so that paging through a long
    // history does not count it again for every page.
    int countRows(const QString &sql, const QVariantList &values);
    // The file changed (or may have): remembered counts and page positions
    // no longer hold.
    void forgetReadState();

    QSqlDatabase database;
    QString connectionName;
    // The opening of the file, until its end is taken in by connection().
    std::future<Opened> opening;
    QList<QueuedGroupChat> groupQueue;
    // The keys of the queued messages that have one, so that a look-up does
    // not walk the queue.
    QSet<QByteArray> queuedKeys;
    class QTimer *groupTimer;
    QHash<QString, int> counts;
    // Where the last pages read stopped, per query and direction (db.cpp).
    QHash<QString, QPair<int, qint64>> pagePositions;
    qint64 readVersion = -1; // SQLite's data_version when those were taken
    // Checkpoints the write-ahead log off the main thread while the
    // connection is open.
    std::unique_ptr<DbCheckpointThread> checkpoints;
};

#endif // VELTO_MESSAGING_DB_H
