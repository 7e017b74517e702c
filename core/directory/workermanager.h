#ifndef VELTO_DIRECTORY_WORKERMANAGER_H
#define VELTO_DIRECTORY_WORKERMANAGER_H

#include "core_global.h"
#include "directory/profilecachemanager.h"
#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"
#include "directory/workeriq.h"

#include <QHash>
#include <QList>
#include <QMap>

class CORE_EXPORT WorkerLoadThread : public ProfileMapLoadThread<QByteArray>
{
    Q_OBJECT

public:
    using ProfileMapLoadThread::ProfileMapLoadThread;

protected:
    QString folder(const QString &account) const override;
    QString nameFilter() const override;
    void readFile(const QString &path, const QString &key) override;
    const char *loadedLine() const override;
};

// Records are written in the order they came, each save of a record again.
class CORE_EXPORT WorkerSaveThread : public ProfileSaveThread
{
    Q_OBJECT

public:
    using ProfileSaveThread::ProfileSaveThread;

    void enqueue(const WorkerRecord &worker);

protected:
    std::unique_ptr<Batch> newBatch() const override;
};

// Staff records by worker id, fetched with the company's "vcard-worker" IQ,
// kept in memory and as one XML file per worker in the account's "Workers"
// folder; also the administrator and CEO flags of the user's own worker ids,
// taken only from the server's replies.
class CORE_EXPORT WorkerManager : public ProfileCacheManager
{
    Q_OBJECT

public:
    explicit WorkerManager(xmpp::QXmppClient *client);
    ~WorkerManager() override;

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestWorker(const QString &workerId);
    // The cached record, or an empty one; never asks the server.
    WorkerIq worker(const QString &workerId) const;
    bool isAdmin(const QString &workerId) const;
    bool isCeo(const QString &workerId) const;
    void setMyWorkerId(const QStringList &workerIds);
    QStringList myWorkerId() const { return m_myWorkerIds; }
    void clear();
    void saveWorker(const WorkerIq &worker);
    void checkWorkers(const QStringList &workerIds);

    static QString workerDir(const QString &account);
    static QString workerFilename(const QString &account, const QString &workerId);

signals:
    void workersLoaded();
    void workerVCardReceived(QString workerId);
    void myWorkerVCardReceived(QString workerId);

public slots:
    void workerCheckTimeout();

protected:
    bool cacheContains(const QString &key) const override;
    void clearCache() override;
    void takeLoaded() override;
    void emitLoaded() override;
    void requestKeyNow(const QString &key) override;
    void aboutToLoad() override;

private:
    WorkerLoadThread *m_loadThread;
    WorkerSaveThread *m_saveThread;
    // Packed (WorkerRecord::pack()): a sign-in holds the whole company's.
    QHash<QString, QByteArray> m_cache;
    QStringList m_myWorkerIds;
    QMap<QString, bool> m_adminFlags;
    QMap<QString, bool> m_ceoFlags;
};

#endif // VELTO_DIRECTORY_WORKERMANAGER_H
