#include "directory/stampsmanager.h"

#include "directory/avatarmanager.h"
#include "directory/profilecachemanager.h"
#include "directory/stampsparsethread.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "session/xmppclient.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppoutgoingclient.h"

#include <QDir>
#include <QDomElement>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>
#include <utility>
#include <vector>

namespace {

const char stampsFolder[] = "Stamps";
// One re-fetch per kind per second, so that a sign-in after a long absence
// does not flood the server.
const int checkIntervalMs = 1000;
// Three small files; anything much larger is not ours.
const qint64 maxStampFileBytes = 64 * 1024 * 1024;

StampsIq::Stamps readStampFile(const QString &path, const char *child)
{
    StampsIq::Stamps stamps;
    QByteArray bytes;
    if (!FileUtils::readFile(path, &bytes, maxStampFileBytes)
        || !xmpp::StartTagBound::holds(bytes, "readStampFile", path))
        return stamps;
    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement())
        return stamps;
    StampsIq::readEntries(reader, QLatin1String(child), &stamps);
    // A file cut short adds nothing, as a DOM that does not parse would.
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? StampsIq::Stamps() : stamps;
}

} // namespace

QString StampsLoadThread::folder(const QString &account) const
{
    return StampsManager::stampsDir(account);
}

QString StampsLoadThread::nameFilter() const
{
    return QStringLiteral("*.xml");
}

void StampsLoadThread::clearLoaded()
{
    m_vcards.clear();
    m_avatars.clear();
    m_workers.clear();
}

void StampsLoadThread::readFile(const QString &path, const QString &)
{
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String("vcards.xml"))
        m_vcards = loadVCardStamps(path);
    else if (name == QLatin1String("avatars.xml"))
        m_avatars = loadAvatarStamps(path);
    else if (name == QLatin1String("workers.xml"))
        m_workers = loadWorkerStamps(path);
}

const char *StampsLoadThread::loadedLine() const
{
    return "stamps loaded";
}

StampsIq::Stamps StampsLoadThread::loadVCardStamps(const QString &path)
{
    return readStampFile(path, "vcard");
}

StampsIq::Stamps StampsLoadThread::loadAvatarStamps(const QString &path)
{
    return readStampFile(path, "avatar");
}

StampsIq::Stamps StampsLoadThread::loadWorkerStamps(const QString &path)
{
    return readStampFile(path, "worker");
}

StampsManager::StampsManager(xmpp::QXmppClient *client)
    : m_loadThread(new StampsLoadThread(this))
    , m_parseThread(new StampsParseThread(this))
{
    connect(m_loadThread, &ProfileLoadThread::completed, this, &StampsManager::loadCompleted);
    connect(m_parseThread, &xmpp::RawIqParseThreadBase::parsed, this, &StampsManager::takeCompared);
    for (Kind *kind : {&m_vcards, &m_avatars, &m_workers}) {
        kind->timer = new QTimer(this);
        kind->timer->setSingleShot(true);
        kind->timer->setInterval(checkIntervalMs);
    }
    connect(m_vcards.timer, &QTimer::timeout, this, &StampsManager::doCheckVCards);
    connect(m_avatars.timer, &QTimer::timeout, this, &StampsManager::doCheckAvatars);
    connect(m_workers.timer, &QTimer::timeout, this, &StampsManager::doCheckWorkers);
    if (client) {
        setParent(client);
        setClient(client);
        connect(client, &xmpp::QXmppClient::disconnected, this, &StampsManager::clientDisconnected);
    }
}

StampsManager::~StampsManager()
{
    m_loadThread->stop();
    m_loadThread->wait();
    for (QThread *thread : qAsConst(m_requestThreads)) {
        thread->wait();
        delete thread;
    }
}

QStringList StampsManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_stamps)};
}

QStringList StampsManager::rawIqNamespaces() const
{
    return {QLatin1String(xmpp::ns_stamps)};
}

XmppClient *StampsManager::session()
{
    return qobject_cast<XmppClient *>(client());
}

QString StampsManager::stampsDir(const QString &account)
{
    return ProfileCacheManager::cacheDir(account, QLatin1String(stampsFolder));
}

// A sign-in asks about the whole company: sorting and writing 90,000 keys
// three times costs hundreds of milliseconds, and writing the stanza out on
// the main thread copies its megabytes into fresh memory once more than the
// socket's own copy, so the thread makes the stanza's final bytes and the
// main thread only hands them to the stream. The IQ is made here: its id is
// drawn from a counter the threads do not share. A request made for an
// earlier connection, or before a later request, is not sent.
void StampsManager::requestStamps(
    const QStringList &vcards, const QStringList &avatars, const QStringList &workers)
{
    const quint64 run = ++m_requestRun;
    struct Request
    {
        StampsIq iq;
        QStringList vcards;
        QStringList avatars;
        QStringList workers;
        QByteArray bytes;
    };
    auto request = std::make_shared<Request>();
    request->vcards = vcards;
    request->avatars = avatars;
    request->workers = workers;
    QThread *thread = QThread::create([request] {
        request->iq.setIds(request->vcards, request->avatars, request->workers);
        QXmlStreamWriter writer(&request->bytes);
        request->iq.toXml(&writer);
        // The maps and lists go here rather than on the main thread.
        request->iq.setIds({}, {}, {});
        request->vcards.clear();
        request->avatars.clear();
        request->workers.clear();
    });
    m_requestThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread, request, run] {
        m_requestThreads.removeOne(thread);
        thread->deleteLater();
        if (run != m_requestRun)
            return;
        // The client's own rule for sending: nothing before the session.
        if (client() && client()->isConnected()) {
            client()->stream()->sendData(request->bytes);
            ++m_replyRun;
            m_requestId = request->iq.id();
        }
        request->bytes.clear();
        emit stampsRequested();
    });
    thread->start();
}

void StampsManager::load()
{
    ++m_replyRun;
    m_loaded = false;
    m_vcards.saved.clear();
    m_avatars.saved.clear();
    m_workers.saved.clear();
    m_loadRun = m_loadThread->restart(client() ? client()->configuration().user() : QString());
}

void StampsManager::loadCompleted()
{
    if (!m_loadThread->takeCompleted(&m_loadRun))
        return;
    if (!client() || !client()->isConnected())
        return;
    ++m_replyRun;
    m_vcards.saved = m_loadThread->takeVCards();
    m_avatars.saved = m_loadThread->takeAvatars();
    m_workers.saved = m_loadThread->takeWorkers();
    m_loaded = true;
    emit stampsLoaded();

    // Through this manager's own client, once however many loads there are.
    if (XmppClient *owner = session()) {
        connect(owner->vcardManager(), &VCardManager::vCardReceived, this,
            &StampsManager::onVCardReceived, Qt::UniqueConnection);
        connect(owner->avatarManager(), &AvatarManager::avatarReceived, this,
            &StampsManager::onAvatarReceived, Qt::UniqueConnection);
        connect(owner->workerManager(), &WorkerManager::workerVCardReceived, this,
            &StampsManager::onWorkerVCardReceived, Qt::UniqueConnection);
    }
}

// A company's reply lists every colleague three times: it is read and
// compared on the parse thread, against the stamps held now; what is
// confirmed meanwhile is reconciled when the result comes (takeCompared()).
bool StampsManager::handleRawIq(const xmpp::RawIq &iq)
{
    // One reply per request is read: a server (or anyone it relays) that
    // sends more would otherwise pile up megabytes in the parse queue.
    const bool answersRequest = !m_requestId.isEmpty() && iq.id == m_requestId
        && (iq.type == QLatin1String("result") || iq.type == QLatin1String("error"));
    if (!answersRequest) {
        qWarning("StampsManager::handleRawIq: dropped a stamps IQ that answers no request of ours");
        return true;
    }
    m_requestId.clear();
    if (iq.type == QLatin1String("error"))
        return false;
    m_parseThread->setHeld({m_vcards.saved, m_avatars.saved, m_workers.saved},
        client() ? client()->configuration().user() : QString());
    m_parseThread->enqueue(iq.xml, m_replyRun);
    ++m_repliesReading;
    m_parseThread->startParsing();
    return true;
}

void StampsManager::takeCompared()
{
    while (m_parseThread->hasParsed()) {
        quint64 run = 0;
        bool ok = false;
        StampsIq::Lists changed = m_parseThread->takeParsed(&run, &ok);
        const bool current = ok && run == m_replyRun;
        if (current) {
            adoptChanged(m_vcards, std::move(changed.vcards));
            adoptChanged(m_avatars, std::move(changed.avatars));
            adoptChanged(m_workers, std::move(changed.workers));
        } else {
            // Up to 90,000 entries of each kind.
            discardOffThread(changed);
        }
        if (--m_repliesReading <= 0) {
            m_repliesReading = 0;
            m_parseThread->releaseHeld();
            for (Kind *kind : {&m_vcards, &m_avatars, &m_workers})
                kind->confirmedWhileReading.clear();
        }
        if (!current)
            continue;
        // A chain still running takes the new entries at its next tick.
        for (Kind *kind : {&m_vcards, &m_avatars, &m_workers}) {
            if (!kind->timer->isActive())
                doCheck(*kind);
        }
    }
}

// A key confirmed since the comparison is not fetched again for the stamp
// it now holds.
void StampsManager::adoptChanged(Kind &kind, StampsIq::Stamps changed)
{
    discardOffThread(kind.changed);
    kind.changed = std::move(changed);
    for (const QString &key : qAsConst(kind.confirmedWhileReading)) {
        const auto it = kind.changed.find(key);
        const auto saved = kind.saved.constFind(key);
        if (it != kind.changed.end() && saved != kind.saved.cend() && *saved == *it)
            kind.changed.erase(it);
    }
}

bool StampsManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq") || !StampsIq::isStampsIq(element))
        return false;
    if (element.attribute(QStringLiteral("type")) == QLatin1String("error"))
        return false;
    if (!isFromOwnServer(element))
        return false;
    StampsIq iq;
    iq.parse(element);
    handleReply(iq);
    return true;
}

void StampsManager::handleReply(const StampsIq &iq)
{
    compareVCardStamps(iq.vcards());
    compareAvatarStamps(iq.avatars());
    compareWorkerStamps(iq.workers());
    // A chain still running takes the new entries at its next tick.
    for (Kind *kind : {&m_vcards, &m_avatars, &m_workers}) {
        if (!kind->timer->isActive())
            doCheck(*kind);
    }
}

void StampsManager::compare(Kind &kind, const StampsIq::Stamps &received, bool skipOwn)
{
    const QString own = client() ? client()->configuration().user() : QString();
    kind.changed =
        StampsParseThread::changedEntries(received, kind.saved, skipOwn ? &own : nullptr);
}

void StampsManager::compareVCardStamps(const StampsIq::Stamps &received)
{
    compare(m_vcards, received, true);
}

void StampsManager::compareAvatarStamps(const StampsIq::Stamps &received)
{
    compare(m_avatars, received, true);
}

void StampsManager::compareWorkerStamps(const StampsIq::Stamps &received)
{
    compare(m_workers, received, false);
}

void StampsManager::request(Kind &kind, const QString &key)
{
    XmppClient *owner = session();
    if (!owner)
        return;
    if (&kind == &m_vcards)
        owner->vcardManager()->requestVCard(key);
    else if (&kind == &m_avatars)
        owner->avatarManager()->requestAvatar(key);
    else
        owner->workerManager()->requestWorker(key);
}

void StampsManager::doCheck(Kind &kind)
{
    if (kind.changed.isEmpty() || !client() || !client()->isConnected())
        return;
    const auto first = kind.changed.begin();
    const QString key = first.key();
    kind.requested.insert(key, first.value());
    kind.changed.erase(first);
    request(kind, key);
    if (!kind.changed.isEmpty())
        kind.timer->start();
}

void StampsManager::doCheckVCards()
{
    doCheck(m_vcards);
}

void StampsManager::doCheckAvatars()
{
    doCheck(m_avatars);
}

void StampsManager::doCheckWorkers()
{
    doCheck(m_workers);
}

void StampsManager::confirm(Kind &kind, const QString &key)
{
    const auto it = kind.requested.find(key);
    if (it == kind.requested.end())
        return;
    kind.saved.insert(key, it.value());
    kind.requested.erase(it);
    if (m_repliesReading > 0)
        kind.confirmedWhileReading.insert(key);
    if (++kind.counter > confirmationsPerWrite)
        writeKind(kind);
}

void StampsManager::onVCardReceived(QString username)
{
    confirm(m_vcards, username);
}

void StampsManager::onAvatarReceived(QString username)
{
    confirm(m_avatars, username);
}

void StampsManager::onWorkerVCardReceived(QString workerId)
{
    confirm(m_workers, workerId);
}

ProfileCacheManager *StampsManager::records(Kind &kind)
{
    XmppClient *owner = session();
    if (!owner)
        return nullptr;
    if (&kind == &m_vcards)
        return owner->vcardManager();
    if (&kind == &m_avatars)
        return owner->avatarManager();
    return owner->workerManager();
}

// A stamp on disk says its record is there too: the file is written on the
// records' save thread, behind every record queued before it, so a crash in
// between leaves a stamp older than its record (fetched again), never newer.
// Written with a stream writer into memory (the same text a DOM gives, without
// building one for tens of thousands of entries), then replacing the file
// only once complete.
void StampsManager::writeKind(Kind &kind)
{
    if (kind.saved.isEmpty())
        return;
    kind.counter = 0;
    const QString dir = stampsDir(client() ? client()->configuration().user() : QString());
    if (dir.isEmpty())
        return;
    const QString path = dir + QDir::separator() + QLatin1String(kind.fileName);
    const StampsIq::Stamps saved = kind.saved;
    const char *root = kind.root;
    const char *child = kind.child;
    const auto write = [path, saved, root, child] {
        QByteArray bytes;
        QXmlStreamWriter writer(&bytes);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(2);
        writer.writeStartElement(QLatin1String(root));
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            // A key XML cannot carry would make the whole file unreadable.
            if (!FileUtils::isXmlText(it.key()))
                continue;
            writer.writeEmptyElement(QLatin1String(child));
            writer.writeAttribute(QStringLiteral("id"), it.key());
            writer.writeAttribute(QStringLiteral("stamp"), QString::number(it.value()));
        }
        writer.writeEndElement();
        bytes.append('\n');
        FileUtils::writeAtomically(path, bytes);
    };
    if (ProfileCacheManager *cache = records(kind))
        cache->writeBehindSaves(write);
    else
        write();
}

void StampsManager::saveVCardStamps()
{
    writeKind(m_vcards);
}

void StampsManager::saveAvatarStamps()
{
    writeKind(m_avatars);
}

void StampsManager::saveWorkerStamps()
{
    writeKind(m_workers);
}

void StampsManager::save()
{
    for (Kind *kind : {&m_vcards, &m_avatars, &m_workers}) {
        if (kind->counter > 0)
            writeKind(*kind);
    }
}

// The files are queued behind the records they describe (writeKind()), so
// the disconnection does not wait for either.
void StampsManager::clientDisconnected()
{
    ++m_requestRun;
    ++m_replyRun;
    m_requestId.clear();
    save();
    m_parseThread->stopParsing();
    m_repliesReading = 0;
    m_parseThread->releaseHeld();
    // A company's worth of entries each, let go of in one task: a task each
    // could start a thread each on the main thread.
    std::vector<StampsIq::Stamps> held;
    for (Kind *kind : {&m_vcards, &m_avatars, &m_workers}) {
        kind->timer->stop();
        for (StampsIq::Stamps *stamps : {&kind->saved, &kind->changed}) {
            if (!stamps->isEmpty())
                held.push_back(std::exchange(*stamps, StampsIq::Stamps()));
        }
        kind->requested.clear();
        kind->confirmedWhileReading.clear();
    }
    discardOffThread(held);
}
