#ifndef VELTO_DIRECTORY_PROFILECACHEMANAGER_H
#define VELTO_DIRECTORY_PROFILECACHEMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <QVector>

#include <functional>

class ProfileLoadThread;
class ProfileSaveThread;
class QTimer;
class QXmppIq;

namespace xmpp {
class QXmppClient;
}

// What the avatar, vCard and staff-record managers share: records fetched one
// at a time from the server, mirrored to one file per record in a cache
// folder of the signed-in account, read back by a load thread at every
// connection and written by a save thread; requests remembered until they are
// answered, and a paced check that fetches what the cache lacks.
//
// Each manager adds its record type, its cache map, its IQs and its signals;
// the hooks below are all this class needs of it.
class CORE_EXPORT ProfileCacheManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    ~ProfileCacheManager() override;

    bool isLoaded() const { return m_loaded; }
    // Keys whose request was sent and not yet answered, in the order they
    // were asked for.
    QStringList pendingRequests() const { return m_pendingByOrder.values(); }
    bool isPending(const QString &key) const { return m_pending.contains(key); }
    // The keys of the last check are still being looked up in the cache, a
    // part per pass of the event loop.
    bool isChecking() const { return m_checkNext < m_checkKeys.size(); }
    // Writes every record still queued; returns once they are on disk.
    void flushSaves();
    // Runs write on the save thread once every record queued before is on
    // disk, without waiting for it: what describes the records (their
    // version stamps) never reaches the disk before them.
    void writeBehindSaves(std::function<void()> write);

    // The folder of one cache of an account: created when missing, no trailing
    // separator; empty for an empty account or one that cannot be a folder.
    static QString cacheDir(const QString &account, const QString &name);
    // The file of one record: empty when the folder is, or (with a warning)
    // when the key cannot be a file name, so that nothing a peer sends writes
    // outside the folder.
    static QString cacheFile(
        const QString &account, const QString &folderName, const QString &key, const char *suffix);

    // A cache file of one record: a root element, its attributes, and one
    // text per child element (the first child of each name counts), as
    // UTF-8. The load threads read tens of thousands at a sign-in: each keeps
    // one RecordFile from file to file, so that a file costs no allocation
    // but its bytes. Files as writeRecordFile() writes them are read by a
    // strict scan of that form, anything else by QXmlStreamReader: what is
    // accepted and what it yields are the reader's either way.
    class CORE_EXPORT RecordFile
    {
    public:
        struct Text
        {
            const char *data = nullptr;
            int size = 0;
            bool found = false;
        };

        bool rootIs(const char *name) const;
        Text attribute(const char *name) const;
        Text text(const char *name) const;

        // The text as the XML reader gives it.
        static QString toString(const Text &text);
        // As QString::toInt(), QString::operator==() and
        // QDate::fromString(text, "yyyy-MM-dd") on the text.
        static int toInt(const Text &text);
        static bool equals(const Text &text, const QString &string);
        static QDate toDate(const Text &text);

    private:
        friend class ProfileCacheManager;

        enum Kind { Root, Attribute, Child };
        struct Field
        {
            Kind kind;
            int nameAt;
            int nameSize;
            int valueAt;
            int valueSize;
        };

        void clear();
        bool scan();
        bool parse(const QString &path);
        Text find(Kind kind, const char *name) const;
        void addField(Kind kind, const QString &name, const QString &value);

        QByteArray m_bytes;
        // The names and the texts, entities replaced.
        QVarLengthArray<char, 1024> m_pieces;
        QVarLengthArray<Field, 16> m_fields;
    };
    using Texts = QVector<QPair<QString, QString>>;
    // False when the file is missing, above maxBytes or not well-formed.
    static bool readRecordFile(const QString &path, qint64 maxBytes, RecordFile *record);
    // Writes the root with its attributes and one child per text, in order,
    // UTF-8 without declaration, indented by 2; replaced only once complete.
    static bool writeRecordFile(const QString &path, const QString &root, const Texts &attributes,
        const Texts &texts, const char *caller);

    // Puts the loaded records under the cache: a key already there keeps its
    // record, which came from the server after load(). The cache holds only
    // what arrived during the load, the loaded map tens of thousands of
    // records: the few go into the many, which become the cache, so that the
    // main thread never walks the whole load.
    template<typename Map>
    static void mergeUnder(Map &cache, Map loaded)
    {
        for (auto it = cache.cbegin(); it != cache.cend(); ++it)
            loaded.insert(it.key(), it.value());
        cache.swap(loaded);
    }

public slots:
    // Empties the cache and reads the account's folder again; the loaded
    // signal follows once it is read while connected.
    void load();
    void loadCompleted();
    void clientConnected();
    void clientDisconnected();

protected:
    explicit ProfileCacheManager(xmpp::QXmppClient *client);

    // Called from the subclass's constructor once its threads exist.
    void setThreads(ProfileLoadThread *loadThread, ProfileSaveThread *saveThread);
    ProfileSaveThread *saveThread() const { return m_saveThread; }

    QString ownUserName();
    // Passes a reply's version stamp to the session's settings.
    void setTimeStamp(quint64 stamp);

    // Sends a request for the key unless one is pending; the key counts as
    // pending only once the IQ was written.
    void sendRequest(const QString &key, const QXmppIq &iq);
    // The key a reply answers when it carries no payload: the key of the
    // request with the reply's id.
    QString requestKey(const QDomElement &reply) const;
    QString requestKey(const QString &replyId) const { return m_requestKeys.value(replyId); }
    // The reply for the key has been handled: it is no longer pending.
    void answered(const QString &key);
    // The server refused the key (an error reply): it is not asked for again
    // until the next connection, however often it is looked up.
    void refused(const QString &key);
    // Before the subclass's enqueue: the save thread needs an account.
    void prepareSave();

    // For a lookup that missed the cache: the key is asked for now, or,
    // while the cache is still being read from disk or the stream is down,
    // once the (next) read is done and only when the key is still missing.
    void requestMissing(const QString &key);

    // The paced check. ownFirst puts the own user name at the front even when
    // it is cached; keep lists keys that stay queued even when cached.
    void check(const QStringList &keys, bool ownFirst, const QStringList &keep = QStringList());
    void checkStep();
    void checkPart();

    virtual bool cacheContains(const QString &key) const = 0;
    // Called while the load thread is stopped: the cache may go to it.
    virtual void clearCache() = 0;
    // Moves the load thread's map under the cache: a key that the server
    // sent since load() keeps the server's record.
    virtual void takeLoaded() = 0;
    virtual void emitLoaded() = 0;
    virtual void requestKeyNow(const QString &key) = 0;
    // Anything else load() empties.
    virtual void aboutToLoad() {}

private:
    void askAfterLoad(const QString &key);

    ProfileLoadThread *m_loadThread = nullptr;
    ProfileSaveThread *m_saveThread = nullptr;
    bool m_loaded = false;
    bool m_loading = false;
    int m_loadRun = 0;
    // Keys looked up while the cache was being read, in that order.
    QStringList m_missedWhileLoading;
    QSet<QString> m_missedWhileLoadingSet;
    // A sign-in can have thousands of requests out at once: each key's place
    // in the order of asking and its request's IQ id, and the keys in that
    // order, so that no step walks them all.
    struct Pending
    {
        quint64 order;
        QString id;
    };
    QHash<QString, Pending> m_pending;
    QMap<quint64, QString> m_pendingByOrder;
    quint64 m_nextOrder = 0;
    // The key of each request still unanswered, by IQ id.
    QHash<QString, QString> m_requestKeys;
    // In memory only: the next connection may find them.
    QSet<QString> m_refused;
    QStringList m_checkQueue;
    // The requests a disconnection left unanswered, at the queue's front:
    // how many of them are still there, and their keys, whose later places
    // in the queue are passed over.
    int m_retriedAtFront = 0;
    QSet<QString> m_retried;
    QTimer *m_checkTimer;
    // The keys of the last check still to be looked up in the cache, from
    // m_checkNext on; the own user name already at the queue's front (or
    // empty), and the keys queued even when cached.
    QStringList m_checkKeys;
    int m_checkNext = 0;
    QString m_checkOwn;
    QStringList m_checkKeep;
    QTimer *m_checkPartTimer;
};

#endif // VELTO_DIRECTORY_PROFILECACHEMANAGER_H
