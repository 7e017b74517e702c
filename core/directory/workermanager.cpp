/*
 * Keeps staff records by worker id. A background thread reads each cached file in the Workers
 * folder into packed bytes, server replies replace entries and are queued for the save thread to
 * write back as files, and reads unpack entries on demand. Requests go out through the base class,
 * which tracks which ids are pending, and handleStanza closes each one as answered or refused. The
 * admin and CEO flags are recorded only for ids given to setMyWorkerId, and only from a server
 * reply, never from a cache file.
 */
#include "directory/workermanager.h"

#include "directory/vcardelement.h"
#include "session/discard.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

namespace {

const char workersFolder[] = "Workers";
const char workerSuffix[] = ".xml";

} // namespace

QString WorkerLoadThread::folder(const QString &account) const
{
    return WorkerManager::workerDir(account);
}

QString WorkerLoadThread::nameFilter() const
{
    return QStringLiteral("*") + QLatin1String(workerSuffix);
}

void WorkerLoadThread::readFile(const QString &path, const QString &key)
{
    // Kept from file to file: a file then costs no allocation but its bytes
    // and its record.
    thread_local ProfileCacheManager::RecordFile file;
    QString workerId;
    QByteArray packed;
    // A file that fails to load is skipped and stores nothing.
    if (WorkerRecord::loadPacked(path, key, &file, &workerId, &packed))
        store(workerId, packed);
}

const char *WorkerLoadThread::loadedLine() const
{
    return "worker loaded";
}

namespace {

class WorkerQueue : public ProfileSaveThread::Batch
{
public:
    bool isEmpty() const override { return records.isEmpty(); }
    ProfileSaveThread::Write takeNext(const QString &account) override
    {
        // Records are taken from the front, so writes follow the order in which enqueue added
        // them. The lambda holds its own copies of the record and the account.
        const WorkerRecord worker = records.takeFirst();
        return [worker, account] {
            const QString path = WorkerManager::workerFilename(account, worker.workerId);
            // When no file name can be made for this account and id, no file is written.
            if (!path.isEmpty())
                worker.save(path);
        };
    }

    QList<WorkerRecord> records;
};

} // namespace

void WorkerSaveThread::enqueue(const WorkerRecord &worker)
{
    {
        QMutexLocker locker(queueMutex());
        static_cast<WorkerQueue *>(openBatch())->records.append(worker);
    }
    // Runs only after the queue lock has been released.
    kick();
}

std::unique_ptr<ProfileSaveThread::Batch> WorkerSaveThread::newBatch() const
{
    return std::unique_ptr<Batch>(new WorkerQueue);
}

WorkerManager::WorkerManager(xmpp::QXmppClient *client)
    : ProfileCacheManager(client)
    , m_loadThread(new WorkerLoadThread(this))
    , m_saveThread(new WorkerSaveThread(this))
{
    setThreads(m_loadThread, m_saveThread);
}

// A session's end does not wait while tens of thousands of records are
// freed; the load thread, stopped only after this, never touches the cache.
WorkerManager::~WorkerManager()
{
    discardOffThread(m_cache);
}

QStringList WorkerManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard_worker)};
}

void WorkerManager::requestWorker(const QString &workerId)
{
    // Empty ids are ignored, and an id that is already pending is not sent again, so repeated
    // calls while waiting send a single request.
    if (workerId.isEmpty() || isPending(workerId))
        return;
    WorkerIq iq;
    iq.setWorkerId(workerId);
    sendRequest(workerId, iq);
}

void WorkerManager::requestKeyNow(const QString &key)
{
    requestWorker(key);
}

WorkerIq WorkerManager::worker(const QString &workerId) const
{
    const auto it = m_cache.constFind(workerId);
    // The packed bytes lack the id, so the hash key supplies it; an id that is not cached gives an
    // empty record.
    return WorkerIq(it == m_cache.cend() ? WorkerRecord() : WorkerRecord::unpack(it.key(), *it));
}

bool WorkerManager::isAdmin(const QString &workerId) const
{
    // False for any id that no reply has marked, including ids that are not among the user's own.
    return m_adminFlags.value(workerId, false);
}

bool WorkerManager::isCeo(const QString &workerId) const
{
    return m_ceoFlags.value(workerId, false);
}

void WorkerManager::setMyWorkerId(const QStringList &workerIds)
{
    m_myWorkerIds = workerIds;
}

void WorkerManager::clear()
{
    m_cache.clear();
    m_myWorkerIds.clear();
}

void WorkerManager::saveWorker(const WorkerIq &worker)
{
    prepareSave();
    m_saveThread->enqueue(worker.record());
}

void WorkerManager::checkWorkers(const QStringList &workerIds)
{
    check(workerIds, false, m_myWorkerIds);
}

void WorkerManager::workerCheckTimeout()
{
    checkStep();
}

bool WorkerManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasPayload = WorkerIq::isWorker(element);
    // The key of the request this stanza answers, used when the stanza itself names no worker.
    const QString requestedKey = requestKey(element);
    if (!claimIq(element, hasPayload))
        return false;

    if (element.attribute(QStringLiteral("type")) == QLatin1String("error")) {
        // Not data: the record, its file and the flags stay as they were.
        const QString payloadId = vcardElement(element)
                                      .firstChildElement(QStringLiteral("worker"))
                                      .attribute(QStringLiteral("workerid"));
        // An error that echoes a worker card with an id is charged to that id; otherwise it is
        // charged to the request key.
        refused(hasPayload && !payloadId.isEmpty() ? payloadId : requestedKey);
        return true;
    }

    WorkerIq iq;
    iq.parse(element);
    const QString workerId = iq.workerId();
    if (workerId.isEmpty()) {
        // Nothing to file it under; the request it answers is over all the same.
        answered(requestedKey);
        return true;
    }
    // The cache takes the packed record and the save thread gets a copy for the file before the
    // request is marked answered.
    m_cache.insert(workerId, iq.record().pack());
    saveWorker(iq);
    answered(workerId);
    // Flags are taken only for the user's own ids, so isAdmin and isCeo reflect server replies
    // alone.
    if (m_myWorkerIds.contains(workerId)) {
        m_adminFlags.insert(workerId, iq.isAdmin());
        m_ceoFlags.insert(workerId, iq.isCeo());
        emit myWorkerVCardReceived(workerId);
    }
    emit workerVCardReceived(workerId);
    return true;
}

bool WorkerManager::cacheContains(const QString &key) const
{
    return m_cache.contains(key);
}

void WorkerManager::clearCache()
{
    // The cache is handed to the load thread to dispose of rather than being cleared here.
    m_loadThread->discard(m_cache);
}

void WorkerManager::aboutToLoad()
{
    // Own ids are forgotten before a load, so setMyWorkerId must be called again before any flags
    // are recorded.
    m_myWorkerIds.clear();
}

void WorkerManager::takeLoaded()
{
    mergeUnder(m_cache, m_loadThread->takeLoaded());
}

void WorkerManager::emitLoaded()
{
    emit workersLoaded();
}

QString WorkerManager::workerDir(const QString &account)
{
    return cacheDir(account, QLatin1String(workersFolder));
}

QString WorkerManager::workerFilename(const QString &account, const QString &workerId)
{
    return cacheFile(account, QLatin1String(workersFolder), workerId, workerSuffix);
}
