#include "directory/profilecachemanager.h"

#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/datapaths.h"
#include "session/fileutils.h"
#include "session/passbudget.h"
#include "session/xmppclient.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmppIq.h>

namespace {

// One request every 300 ms, so that a sign-in with thousands of uncached
// colleagues does not flood the server.
const int checkIntervalMs = 300;

} // namespace

ProfileCacheManager::ProfileCacheManager(xmpp::QXmppClient *client)
    : m_checkTimer(new QTimer(this))
{
    // One timer for every check, so that checks made in a row keep the pace
    // instead of starting further chains.
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(checkIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, &ProfileCacheManager::checkStep);
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_checkPartTimer = new QTimer(this);
    m_checkPartTimer->setSingleShot(true);
    m_checkPartTimer->setInterval(0);
    connect(m_checkPartTimer, &QTimer::timeout, this, &ProfileCacheManager::checkPart);
    if (client) {
        setParent(client);
        setClient(client);
        connect(client, &xmpp::QXmppClient::connected, this, &ProfileCacheManager::clientConnected);
        connect(client, &xmpp::QXmppClient::disconnected, this,
            &ProfileCacheManager::clientDisconnected);
    }
}

ProfileCacheManager::~ProfileCacheManager()
{
    if (m_loadThread) {
        m_loadThread->stop();
        m_loadThread->wait();
    }
    // What the server sent is kept, even when the program ends before the
    // save thread reached it.
    if (m_saveThread)
        m_saveThread->flush();
}

void ProfileCacheManager::setThreads(ProfileLoadThread *loadThread, ProfileSaveThread *saveThread)
{
    m_loadThread = loadThread;
    m_saveThread = saveThread;
    connect(m_loadThread, &ProfileLoadThread::completed, this, &ProfileCacheManager::loadCompleted);
}

QString ProfileCacheManager::cacheDir(const QString &account, const QString &name)
{
    if (account.isEmpty())
        return QString();
    QString dir = DataPaths::accountSubDir(account, name);
    if (dir.isEmpty())
        return QString();
    dir = QDir::fromNativeSeparators(dir);
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString ProfileCacheManager::cacheFile(
    const QString &account, const QString &folderName, const QString &key, const char *suffix)
{
    if (account.isEmpty() || key.isEmpty())
        return QString();
    if (!FileUtils::isSafeFileKey(key)) {
        qWarning("ProfileCacheManager::cacheFile: kept \"%s\" in memory only: it cannot name a "
                 "file",
            qUtf8Printable(key.left(FileUtils::maxFileKeyBytes)));
        return QString();
    }
    const QString dir = cacheDir(account, folderName);
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + key + QLatin1String(suffix);
}

QString ProfileCacheManager::ownUserName()
{
    return client() ? client()->configuration().user() : QString();
}

void ProfileCacheManager::setTimeStamp(quint64 stamp)
{
    auto *session = qobject_cast<XmppClient *>(client());
    if (session && session->core() && session->core()->settings())
        session->core()->settings()->setTimeStamp(stamp);
}

void ProfileCacheManager::load()
{
    // A run still reading is stopped before the cache goes to the thread.
    m_loadThread->stop();
    m_loadThread->wait();
    clearCache();
    aboutToLoad();
    m_loaded = false;
    m_loading = true;
    m_loadRun = m_loadThread->restart(ownUserName());
}

void ProfileCacheManager::loadCompleted()
{
    if (!m_loadThread->takeCompleted(&m_loadRun))
        return;
    if (!client() || !client()->isConnected())
        return;
    takeLoaded();
    m_loaded = true;
    m_loading = false;
    emitLoaded();
    const QStringList missed = m_missedWhileLoading;
    m_missedWhileLoading.clear();
    m_missedWhileLoadingSet.clear();
    for (const QString &key : missed) {
        if (!cacheContains(key))
            requestKeyNow(key);
    }
}

// A sign-in looks up thousands of contacts while their cached profiles are
// still being read: asking the server for each would fetch again what the
// disk is about to give. Offline, the next connection reads them first too.
void ProfileCacheManager::requestMissing(const QString &key)
{
    if (!m_loading && client() && client()->isConnected()) {
        requestKeyNow(key);
        return;
    }
    askAfterLoad(key);
}

void ProfileCacheManager::askAfterLoad(const QString &key)
{
    if (!m_missedWhileLoadingSet.contains(key)) {
        m_missedWhileLoadingSet.insert(key);
        m_missedWhileLoading.append(key);
    }
}

void ProfileCacheManager::flushSaves()
{
    m_saveThread->flush();
}

void ProfileCacheManager::writeBehindSaves(std::function<void()> write)
{
    m_saveThread->writeBehind(std::move(write));
}

void ProfileCacheManager::clientConnected()
{
    m_saveThread->setAccount(ownUserName());
    if (!m_checkQueue.isEmpty() && !m_checkTimer->isActive())
        m_checkTimer->start();
    if (m_checkNext < m_checkKeys.size())
        m_checkPartTimer->start();
}

// Requests that were never answered go back to the front of the check queue,
// so that the next connection asks for them again.
void ProfileCacheManager::clientDisconnected()
{
    m_loaded = false;
    m_loading = false;
    m_missedWhileLoading.clear();
    m_missedWhileLoadingSet.clear();
    m_loadThread->stop();
    // Written, not dropped, and without holding the main thread: the version
    // stamps written at disconnection queue up behind them.
    m_saveThread->closeAccount();
    m_checkTimer->stop();
    // The keys of a check not yet looked through wait for the next connection.
    m_checkPartTimer->stop();
    // The requests in flight are a few, the check queue can name the whole
    // company: the queue is looked through for them rather than made into a
    // set, which held the disconnection for tens of milliseconds.
    QSet<QString> unqueued(m_pendingByOrder.cbegin(), m_pendingByOrder.cend());
    for (auto it = m_checkQueue.cbegin(); it != m_checkQueue.cend() && !unqueued.isEmpty(); ++it)
        unqueued.remove(*it);
    QStringList again;
    for (const QString &key : qAsConst(m_pendingByOrder)) {
        if (unqueued.contains(key))
            again.append(key);
    }
    m_checkQueue = again + m_checkQueue;
    m_pending.clear();
    m_pendingByOrder.clear();
    m_requestKeys.clear();
    m_refused.clear();
}

void ProfileCacheManager::sendRequest(const QString &key, const QXmppIq &iq)
{
    if (m_pending.contains(key) || m_refused.contains(key) || !client())
        return;
    if (!client()->sendPacket(iq)) {
        // Not sent for want of a session: asked again once the next
        // connection has read the cache, unless the disk has it then.
        if (!client()->isConnected())
            askAfterLoad(key);
        return;
    }
    m_pending.insert(key, Pending{m_nextOrder, iq.id()});
    m_pendingByOrder.insert(m_nextOrder++, key);
    m_requestKeys.insert(iq.id(), key);
    addPendingRequest(iq.id());
}

QString ProfileCacheManager::requestKey(const QDomElement &reply) const
{
    return m_requestKeys.value(reply.attribute(QStringLiteral("id")));
}

void ProfileCacheManager::answered(const QString &key)
{
    m_refused.remove(key);
    const auto pending = m_pending.constFind(key);
    if (pending == m_pending.cend())
        return;
    m_pendingByOrder.remove(pending->order);
    const QString id = pending->id;
    m_pending.erase(pending);
    takePendingRequest(id);
    m_requestKeys.remove(id);
}

void ProfileCacheManager::refused(const QString &key)
{
    answered(key);
    if (!key.isEmpty())
        m_refused.insert(key);
}

void ProfileCacheManager::prepareSave()
{
    if (m_saveThread->account().isEmpty())
        m_saveThread->setAccount(ownUserName());
}

// The queue grows a part of the keys per pass of the event loop; the paced
// requests start as soon as it holds one, in the order of the keys.
void ProfileCacheManager::check(const QStringList &keys, bool ownFirst, const QStringList &keep)
{
    if (!client() || !client()->isConnected())
        return;
    m_checkQueue.clear();
    m_checkKeys = keys;
    m_checkNext = 0;
    m_checkKeep = keep;
    m_checkOwn.clear();
    if (ownFirst) {
        m_checkOwn = ownUserName();
        m_checkQueue.append(m_checkOwn);
    }
    m_checkPartTimer->stop();
    checkPart();
}

// A sign-in checks the whole company, tens of thousands of keys.
void ProfileCacheManager::checkPart()
{
    PassBudget budget;
    while (m_checkNext < m_checkKeys.size()) {
        const QString &key = m_checkKeys.at(m_checkNext++);
        if ((m_checkOwn.isEmpty() || key != m_checkOwn)
            && (!cacheContains(key) || m_checkKeep.contains(key)))
            m_checkQueue.append(key);
        if (budget.used())
            break;
    }
    if (m_checkNext < m_checkKeys.size()) {
        m_checkPartTimer->start();
    } else {
        m_checkKeys.clear();
        m_checkNext = 0;
    }
    if (!m_checkQueue.isEmpty() && !m_checkTimer->isActive())
        checkStep();
}

void ProfileCacheManager::checkStep()
{
    if (!client() || !client()->isConnected())
        return;
    while (!m_checkQueue.isEmpty()) {
        const QString key = m_checkQueue.takeFirst();
        if (m_pending.contains(key))
            continue;
        requestKeyNow(key);
        m_checkTimer->start();
        return;
    }
}

// Read with a stream reader: at sign-in tens of thousands of these small files
// are read, where a DOM per file would cost seconds.
bool ProfileCacheManager::readRecordFile(const QString &path, qint64 maxBytes, RecordFile *record)
{
    QByteArray bytes;
    if (path.isEmpty() || !FileUtils::readFile(path, &bytes, maxBytes))
        return false;
    if (!xmpp::StartTagBound::holds(bytes, "ProfileCacheManager::readRecordFile", path))
        return false;
    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement())
        return false;
    record->root = reader.name().toString();
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        record->attributes.insert(attribute.name().toString(), attribute.value().toString());
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (!record->texts.contains(name))
            record->texts.insert(name, text);
    }
    // The rest must be well-formed too.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

bool ProfileCacheManager::writeRecordFile(const QString &path, const QString &root,
    const Texts &attributes, const Texts &texts, const char *caller)
{
    if (path.isEmpty())
        return false;
    QDomDocument doc;
    QDomElement element = doc.createElement(root);
    for (const auto &attribute : attributes)
        element.setAttribute(attribute.first, FileUtils::xmlText(attribute.second, caller));
    doc.appendChild(element);
    for (const auto &text : texts)
        FileUtils::appendTextElement(doc, element, text.first, text.second, caller);
    return FileUtils::writeCacheFile(path, doc.toByteArray(2));
}
