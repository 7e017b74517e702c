#ifndef VELTO_DIRECTORY_STAMPSMANAGER_H
#define VELTO_DIRECTORY_STAMPSMANAGER_H

#include "core_global.h"
#include "directory/profileloadthread.h"
#include "directory/stampsiq.h"
#include "xmpp/xmppclientextension.h"

#include <QSet>

#include <utility>

class ProfileCacheManager;
class QThread;
class QTimer;
class StampsParseThread;
class XmppClient;

// Reads the account's three stamp files off the main thread.
class CORE_EXPORT StampsLoadThread : public ProfileLoadThread
{
    Q_OBJECT

public:
    using ProfileLoadThread::ProfileLoadThread;

    // Valid once the run completed; the manager takes them over, so that
    // the last copy of a company's stamps is never this thread's, freed on
    // the main thread with it.
    StampsIq::Stamps takeVCards() { return std::exchange(m_vcards, {}); }
    StampsIq::Stamps takeAvatars() { return std::exchange(m_avatars, {}); }
    StampsIq::Stamps takeWorkers() { return std::exchange(m_workers, {}); }

    static StampsIq::Stamps loadVCardStamps(const QString &path);
    static StampsIq::Stamps loadAvatarStamps(const QString &path);
    static StampsIq::Stamps loadWorkerStamps(const QString &path);

protected:
    QString folder(const QString &account) const override;
    QString nameFilter() const override;
    void clearLoaded() override;
    void readFile(const QString &path, const QString &key) override;
    const char *loadedLine() const override;

private:
    StampsIq::Stamps m_vcards;
    StampsIq::Stamps m_avatars;
    StampsIq::Stamps m_workers;
};

// The version stamps of the cached vCards, avatars and staff records: once per
// sign-in the server's stamps are compared with those of the copies held,
// and what changed is fetched again, one request per kind per second.
class CORE_EXPORT StampsManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    explicit StampsManager(xmpp::QXmppClient *client);
    ~StampsManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestStamps(
        const QStringList &vcards, const QStringList &avatars, const QStringList &workers);
    bool isLoaded() const { return m_loaded; }
    // The stamps of the copies held.
    StampsIq::Stamps savedVCardStamps() const { return m_vcards.saved; }
    StampsIq::Stamps savedAvatarStamps() const { return m_avatars.saved; }
    StampsIq::Stamps savedWorkerStamps() const { return m_workers.saved; }

    void compareVCardStamps(const StampsIq::Stamps &received);
    void compareAvatarStamps(const StampsIq::Stamps &received);
    void compareWorkerStamps(const StampsIq::Stamps &received);
    void saveVCardStamps();
    void saveAvatarStamps();
    void saveWorkerStamps();

    static QString stampsDir(const QString &account);

    // A file is written after this many confirmations of its kind and more.
    static const int confirmationsPerWrite = 10;

signals:
    void stampsLoaded();
    // The request of requestStamps() has been handed to the client.
    void stampsRequested();

public slots:
    void load();
    void save();
    void loadCompleted();
    void clientDisconnected();
    void onVCardReceived(QString username);
    void onAvatarReceived(QString username);
    void onWorkerVCardReceived(QString workerId);
    void doCheckVCards();
    void doCheckAvatars();
    void doCheckWorkers();

protected:
    bool handleRawIq(const xmpp::RawIq &iq) override;

private:
    // One kind of entry: its maps, counter, pacing timer and file.
    struct Kind
    {
        Kind(const char *fileName, const char *root, const char *child)
            : fileName(fileName)
            , root(root)
            , child(child)
        {}

        const char *fileName;
        const char *root;
        const char *child;
        QTimer *timer = nullptr;
        // The stamps of the copies held; of entries to request again; of
        // entries requested and not yet confirmed.
        StampsIq::Stamps saved;
        StampsIq::Stamps changed;
        StampsIq::Stamps requested;
        // Confirmations since the file was last written.
        int counter = 0;
        // Keys confirmed while a reply was being compared with an earlier
        // state of saved.
        QSet<QString> confirmedWhileReading;
    };

    XmppClient *session();
    void handleReply(const StampsIq &iq);
    void takeCompared();
    void adoptChanged(Kind &kind, StampsIq::Stamps changed);
    void compare(Kind &kind, const StampsIq::Stamps &received, bool skipOwn);
    void doCheck(Kind &kind);
    void confirm(Kind &kind, const QString &key);
    void writeKind(Kind &kind);
    // The records a kind's stamps describe: its file is written behind them.
    ProfileCacheManager *records(Kind &kind);
    void request(Kind &kind, const QString &key);

    Kind m_vcards{"vcards.xml", "vcards", "vcard"};
    Kind m_avatars{"avatars.xml", "avatars", "avatar"};
    Kind m_workers{"workers.xml", "workers", "worker"};
    StampsLoadThread *m_loadThread;
    int m_loadRun = 0;
    // Threads making requests, and the number of the latest request.
    QList<QThread *> m_requestThreads;
    quint64 m_requestRun = 0;
    // Replies are read and compared on this thread. A result is taken only
    // while saved is still the state it was compared with, give or take the
    // confirmations since (no later request sent, no reload, no
    // disconnection).
    StampsParseThread *m_parseThread;
    quint64 m_replyRun = 0;
    // The id of the request sent last, until its answer comes.
    QString m_requestId;
    int m_repliesReading = 0;
    bool m_loaded = false;
};

#endif // VELTO_DIRECTORY_STAMPSMANAGER_H
