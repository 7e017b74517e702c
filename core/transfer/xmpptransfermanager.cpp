#include "transfer/xmpptransfermanager.h"

#include "media/httpmediahelper.h"
#include "transfer/xmppsocksserver.h"
#include "transfer/xmppstreaminitiationiq.h"
#include "transfer/xmpptransferjob_p.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <QXmppIbbIq.h>
#include <QXmppSocks.h>
#include <QXmppUtils.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace xmpp {

namespace {

// The in-band block size this side opens with, and the largest it accepts.
constexpr int ibbMaxBlockSize = 4096;
// How long a SOCKS5 connection to one stream host may take to be ready.
constexpr int socksConnectTimeoutMs = 3000;
// A peer's offer may list any number of stream hosts; each failing one costs
// up to the connect time-out, so only the first ones are tried.
constexpr int maxStreamHostsTried = 8;
constexpr int sidLength = 32;
// Files are hashed in pieces of this size before they are offered, on a
// worker: large enough that the calls cost little beside the digest.
constexpr int hashChunkSize = 256 * 1024;
// The proxy answers its address query and the activation at once; one that
// has not answered by then never will, and the job must not wait for ever.
constexpr int proxyReplyTimeoutMs = 30000;
// The target tries the offered stream hosts one after another, each for a
// few seconds, before it answers the offer.
constexpr int streamHostAnswerTimeoutMs = 90000;
// Digests of offered files: one at a time is as fast as the disk allows.
constexpr int digestThreads = 1;
// Offers wait for the user, who takes a few at a time; each held one costs a
// job and its record, and every answer from the server is looked up among
// the jobs. One peer may not take every place.
constexpr int maxWaitingOffers = 64;
constexpr int maxWaitingOffersPerPeer = 8;
// A user who has not answered an offer by then is away: the offer is
// declined, so that the peers holding the places cannot keep them for good.
// The peer may offer the file again.
constexpr int offerTimeoutMs = 10 * 60 * 1000;

std::atomic<bool> s_digestsEnding{false};

// The digests' own thread: a digest of gigabytes takes seconds, and neither
// waits behind the work of Qt's global pool nor holds it up (a receiver's
// hashing there is waited for on the main thread). A digest still running
// stops as the application object goes, and is waited for then.
QThreadPool &digestPool()
{
    static QThreadPool threads;
    static const bool once = [] {
        threads.setMaxThreadCount(digestThreads);
        qAddPostRoutine([] {
            s_digestsEnding = true;
            threads.waitForDone();
        });
        return true;
    }();
    Q_UNUSED(once)
    return threads;
}

// An in-band block's sequence number, a decimal number of 0 to 65535, and its
// payload, base64 exactly as the bytes it stands for are written: Qt's
// decoder also takes a length of one more than a multiple of four (dropping
// the last character), a payload without its padding, and bits set past the
// last byte, each a text that no sender writes for the bytes stored. False
// when either is malformed.
bool readIbbData(const QDomElement &data, QXmppIbbDataIq *iq)
{
    const QString seq = data.attribute(QStringLiteral("seq"));
    if (seq.isEmpty() || seq.size() > 5)
        return false;
    for (const QChar c : seq) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const uint sequence = seq.toUInt();
    if (sequence > 65535)
        return false;
    const QByteArray text = data.text().toLatin1();
    const auto payload =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (payload.decodingStatus != QByteArray::Base64DecodingStatus::Ok
        || payload.decoded.toBase64() != text)
        return false;
    iq->setSequence(quint16(sequence));
    iq->setPayload(payload.decoded);
    return true;
}

QString randomSid()
{
    static const char chars[] = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString sid;
    sid.reserve(sidLength);
    for (int i = 0; i < sidLength; ++i)
        sid += QLatin1Char(chars[QRandomGenerator::system()->bounded(int(sizeof(chars) - 1))]);
    return sid;
}

QXmppElement element(const QString &name, const char *ns = nullptr)
{
    QXmppElement result;
    result.setTagName(name);
    if (ns)
        result.setAttribute(QStringLiteral("xmlns"), QString::fromLatin1(ns));
    return result;
}

// The stream method chosen in a feature-negotiation item: the first value of
// every "stream-method" field of its first form, the last one winning.
QStringList streamMethods(const QDomElement &feature, bool offer)
{
    QStringList methods;
    const QDomElement form = feature.firstChildElement(QStringLiteral("x"));
    for (QDomElement field = form.firstChildElement(QStringLiteral("field")); !field.isNull();
         field = field.nextSiblingElement(QStringLiteral("field"))) {
        if (field.attribute(QStringLiteral("var")) != QLatin1String("stream-method"))
            continue;
        if (!offer) {
            methods << field.firstChildElement(QStringLiteral("value")).text();
            continue;
        }
        if (field.attribute(QStringLiteral("type")) != QLatin1String("list-single"))
            continue;
        for (QDomElement option = field.firstChildElement(QStringLiteral("option"));
             !option.isNull(); option = option.nextSiblingElement(QStringLiteral("option")))
            methods << option.firstChildElement(QStringLiteral("value")).text();
    }
    return methods;
}

} // namespace

// The local SOCKS5 server listens only while an outgoing job waits for its
// target, and only on the addresses offered to it (updateListening).
QXmppTransferManager::QXmppTransferManager()
    : m_ibbBlockSize(ibbMaxBlockSize)
    , m_socksServer(new QXmppSocksServer(this))
    , m_localAddresses(&QXmppTransferManager::interfaceAddresses)
    , m_proxyReplyTimeoutMs(proxyReplyTimeoutMs)
    , m_streamHostAnswerTimeoutMs(streamHostAnswerTimeoutMs)
    , m_idleTimeoutMs(defaultIdleTimeoutMs)
    , m_offerTimeoutMs(offerTimeoutMs)
{
    connect(m_socksServer, &QXmppSocksServer::newConnection, this,
        &QXmppTransferManager::_q_socksServerConnected);
}

QXmppTransferManager::~QXmppTransferManager() = default;

void QXmppTransferManager::setLocalAddressSource(const LocalAddressSource &source)
{
    m_localAddresses = source ? source : LocalAddressSource(&interfaceAddresses);
}

void QXmppTransferManager::setReplyTimeouts(int proxyReplyMs, int streamHostAnswerMs)
{
    m_proxyReplyTimeoutMs = proxyReplyMs;
    m_streamHostAnswerTimeoutMs = streamHostAnswerMs;
}

// The job sent a request of a protocol step that nobody has to decide on:
// its answer comes in time, or the job ends.
void QXmppTransferManager::awaitReply(QXmppTransferJob *job, const QString &id, int timeoutMs)
{
    QXmppTransferJobPrivate *d = job->d.get();
    d->requestId = id;
    if (!d->replyTimer) {
        d->replyTimer = new QTimer(job);
        d->replyTimer->setSingleShot(true);
        connect(d->replyTimer, &QTimer::timeout, job, [this, job] {
            warning(QStringLiteral("No answer in time for the transfer with %1").arg(job->d->jid));
            job->endJob(QXmppTransferJob::ProtocolError);
        });
    }
    d->replyTimer->start(timeoutMs);
    job->stillAlive();
}

void QXmppTransferManager::replyArrived(QXmppTransferJob *job)
{
    if (job->d->replyTimer)
        job->d->replyTimer->stop();
    job->stillAlive();
}

void QXmppTransferManager::setIdleTimeout(int idleMs)
{
    m_idleTimeoutMs = idleMs;
}

void QXmppTransferManager::setOfferTimeout(int offerMs)
{
    m_offerTimeoutMs = offerMs;
}

// A peer that went offline sends and takes nothing more: its jobs end,
// whatever state they are in, and their partial files go.
void QXmppTransferManager::presenceReceived(const QXmppPresence &presence)
{
    if (presence.type() != QXmppPresence::Unavailable)
        return;
    const QString from = presence.from();
    const bool everyResource = QXmppUtils::jidToResource(from).isEmpty();
    QList<QPointer<QXmppTransferJob>> gone;
    for (QXmppTransferJob *job : qAsConst(m_jobs)) {
        if (job->d->state != QXmppTransferJob::FinishedState
            && (job->d->jid == from
                || (everyResource && QXmppUtils::jidToBareJid(job->d->jid) == from)))
            gone << job;
    }
    for (const QPointer<QXmppTransferJob> &job : qAsConst(gone)) {
        if (!job)
            continue;
        warning(QStringLiteral("%1 went offline: the transfer ends").arg(job->d->jid));
        job->endJob(QXmppTransferJob::AbortError);
    }
}

QList<QHostAddress> QXmppTransferManager::interfaceAddresses()
{
    QList<QHostAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsRunning)
            || (interface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            qDebug() << "QXmppTransferManager::interfaceAddresses:" << entry.ip();
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.netmask().isNull())
                continue;
            addresses << entry.ip();
        }
    }
    return addresses;
}

QString QXmppTransferManager::streamAddressHash(
    const QString &sid, const QString &initiatorJid, const QString &targetJid)
{
    return QString::fromLatin1(QCryptographicHash::hash(
        (sid + initiatorJid + targetJid).toLatin1(), QCryptographicHash::Sha1)
                                   .toHex());
}

QStringList QXmppTransferManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_ibb), QString::fromLatin1(ns_bytestreams),
        QString::fromLatin1(ns_stream_initiation),
        QString::fromLatin1(ns_stream_initiation_file_transfer)};
}

void QXmppTransferManager::setClient(QXmppClient *client)
{
    QXmppClientExtension::setClient(client);
    connect(client, &QXmppClient::iqReceived, this, &QXmppTransferManager::_q_iqReceived);
    connect(client, &QXmppClient::presenceReceived, this, &QXmppTransferManager::presenceReceived);
}

bool QXmppTransferManager::send(const QXmppStanza &stanza)
{
    QXmppClient *owner = client();
    return owner && owner->sendPacket(stanza);
}

QString QXmppTransferManager::ownJid()
{
    QXmppClient *owner = client();
    return owner ? owner->configuration().jid() : QString();
}

void QXmppTransferManager::sendErrorReply(
    const QString &to, const QString &id, int type, int condition)
{
    QXmppIq reply(QXmppIq::Error);
    reply.setTo(to);
    reply.setId(id);
    QXmppStanza::Error error{
        QXmppStanza::Error::Type(type), QXmppStanza::Error::Condition(condition)};
    // The legacy codes that the older peers read.
    switch (condition) {
    case QXmppStanza::Error::BadRequest:
        error.setCode(400);
        break;
    case QXmppStanza::Error::Forbidden:
        error.setCode(403);
        break;
    case QXmppStanza::Error::ItemNotFound:
        error.setCode(404);
        break;
    case QXmppStanza::Error::NotAcceptable:
        error.setCode(406);
        break;
    default:
        break;
    }
    reply.setError(error);
    send(reply);
}

QXmppTransferJob *QXmppTransferManager::getJobByRequestId(
    QXmppTransferJob::Direction direction, const QString &jid, const QString &id) const
{
    return findJob(
        direction, jid, [&id](const QXmppTransferJobPrivate *d) { return d->requestId == id; });
}

QXmppTransferJob *QXmppTransferManager::getJobBySid(
    QXmppTransferJob::Direction direction, const QString &jid, const QString &sid) const
{
    return findJob(
        direction, jid, [&sid](const QXmppTransferJobPrivate *d) { return d->sid == sid; });
}

QXmppTransferJob *QXmppTransferManager::findJob(QXmppTransferJob::Direction direction,
    const QString &jid, const std::function<bool(const QXmppTransferJobPrivate *)> &matches) const
{
    for (QXmppTransferJob *job : m_jobs) {
        if (job->d->direction == direction && job->d->jid == jid && matches(job->d.get()))
            return job;
    }
    return nullptr;
}

// --- Offering files --------------------------------------------------------

bool QXmppTransferManager::openLocalFile(
    const QString &jid, const QString &filePath, QXmppTransferFileInfo *info, QIODevice **device)
{
    *device = nullptr;
    if (jid.isEmpty()) {
        warning(QStringLiteral("Refusing to send file to an empty jid"));
        return false;
    }
    const QFileInfo local(filePath);
    info->setDate(local.lastModified());
    info->setName(local.fileName());
    info->setSize(local.size());

    // Only a regular file is read: opening a named pipe waits, on the main
    // thread, until someone writes to it, and a device has no end.
    if (!local.isFile()) {
        warning(QStringLiteral("Could not read from %1").arg(filePath));
        return true;
    }
    auto *file = new QFile(filePath, this);
    if (!file->open(QIODevice::ReadOnly)) {
        warning(QStringLiteral("Could not read from %1").arg(filePath));
        delete file;
        return true;
    }
    *device = file;
    return true;
}

// The MD5 of a whole file takes seconds for gigabytes: it is taken on a
// thread of Qt's pool, from the file the job opened (read at offsets of its
// own, so the job's position stays at the start), and then runs on the
// main thread, unless the job ended or went meanwhile. A pipe cannot be read
// twice: it goes without a digest, and the receiver checks the size alone.
void QXmppTransferManager::digestThen(QXmppTransferJob *job, const std::function<void()> &then)
{
    auto *file = qobject_cast<QFile *>(job->d->device.data());
    const int descriptor =
        file && !file->isSequential() ? ::fcntl(file->handle(), F_DUPFD_CLOEXEC, 0) : -1;
    if (descriptor < 0) {
        then();
        return;
    }
    auto digest = std::make_shared<OfferDigest>();
    digest->job = job;
    job->d->digest = digest;
    // The bytes offered, and only they are sent: a file grown since its size
    // was taken is sent that far; one that shrank cannot be sent whole.
    const qint64 size = job->d->fileInfo.size();
    digestPool().start([digest, descriptor, size, then] {
        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray buffer(hashChunkSize, Qt::Uninitialized);
        qint64 offset = 0;
        bool whole = false;
        while (!digest->cancelled && !s_digestsEnding) {
            if (offset == size) {
                whole = true;
                break;
            }
            const ssize_t read = ::pread(descriptor, buffer.data(),
                size_t(qMin<qint64>(buffer.size(), size - offset)), offset);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break;
            hash.addData(buffer.constData(), int(read));
            offset += read;
        }
        ::close(descriptor);
        // A file that could not be read through, or ended early, goes without
        // a digest; its transfer then fails as it reads.
        const QByteArray result = whole ? hash.result() : QByteArray();
        QMutexLocker locker(&digest->mutex);
        if (!digest->job)
            return;
        // Held until the call is posted: the job cannot go meanwhile, and a
        // call for a job gone before it runs is dropped with it.
        QXmppTransferJob *job = digest->job;
        QMetaObject::invokeMethod(
            job,
            [job, digest, result, then] {
                if (job->d->digest != digest)
                    return;
                job->d->digest.reset();
                job->d->fileInfo.setHash(result);
                then();
            },
            Qt::QueuedConnection);
    });
}

QXmppTransferJob *QXmppTransferManager::sendFile(
    const QString &jid, const QString &filePath, const QString &sid)
{
    QXmppTransferFileInfo info;
    QIODevice *device = nullptr;
    if (!openLocalFile(jid, filePath, &info, &device))
        return nullptr;
    QXmppTransferJob *job = newOutgoingJob(jid, device, info, sid);
    job->setLocalFileUrl(QUrl(filePath, QUrl::TolerantMode));
    digestThen(job, [this, job] { sendOffer(job); });
    return job;
}

QXmppTransferJob *QXmppTransferManager::newJob(
    const QString &jid, QXmppTransferJob::Direction direction)
{
    auto *job = new QXmppTransferJob(jid, direction, this);
    job->d->idleTimeoutMs = m_idleTimeoutMs;
    return job;
}

// From here on the manager sends and takes stanzas for the job, until it
// ends or is deleted (_q_jobFinished, _q_jobDestroyed).
void QXmppTransferManager::registerJob(QXmppTransferJob *job)
{
    m_jobs.append(job);
    connect(job, &QObject::destroyed, this, &QXmppTransferManager::_q_jobDestroyed);
    connect(job, &QXmppTransferJob::finished, this, &QXmppTransferManager::_q_jobFinished);
}

QXmppTransferJob *QXmppTransferManager::newOutgoingJob(const QString &jid, QIODevice *device,
    const QXmppTransferFileInfo &fileInfo, const QString &sid)
{
    QXmppTransferJob *job = newJob(jid, QXmppTransferJob::OutgoingDirection);
    job->d->sid = sid.isEmpty() ? randomSid() : sid;
    job->d->fileInfo = fileInfo;
    job->d->device = device;
    if (device)
        device->setParent(job);
    return job;
}

QXmppTransferJob *QXmppTransferManager::sendFile(const QString &jid, QIODevice *device,
    const QXmppTransferFileInfo &fileInfo, const QString &sid)
{
    if (jid.isEmpty()) {
        warning(QStringLiteral("Refusing to send file to an empty jid"));
        return nullptr;
    }
    QXmppTransferJob *job = newOutgoingJob(jid, device, fileInfo, sid);
    sendOffer(job);
    return job;
}

void QXmppTransferManager::sendOffer(QXmppTransferJob *job)
{
    QIODevice *device = job->d->device;
    const QXmppTransferFileInfo &fileInfo = job->d->fileInfo;
    const QString &jid = job->d->jid;
    if (!device || !device->isReadable()) {
        job->finishJob(QXmppTransferJob::FileAccessError);
        return;
    }
    // No method to offer: no byte could ever move.
    if (!m_supportedMethods) {
        job->endJob(QXmppTransferJob::ProtocolError);
        return;
    }

    QXmppElement file = element(QStringLiteral("file"), ns_stream_initiation_file_transfer);
    if (fileInfo.date().isValid())
        file.setAttribute(QStringLiteral("date"), QXmppUtils::datetimeToString(fileInfo.date()));
    if (!fileInfo.hash().isEmpty())
        file.setAttribute(QStringLiteral("hash"), QString::fromLatin1(fileInfo.hash().toHex()));
    if (!fileInfo.name().isEmpty())
        file.setAttribute(QStringLiteral("name"), fileInfo.name());
    file.setAttribute(QStringLiteral("size"), QString::number(fileInfo.size()));

    QXmppElement field = element(QStringLiteral("field"));
    field.setAttribute(QStringLiteral("var"), QStringLiteral("stream-method"));
    field.setAttribute(QStringLiteral("type"), QStringLiteral("list-single"));
    auto addOption = [&field](const char *ns) {
        QXmppElement value = element(QStringLiteral("value"));
        value.setValue(QString::fromLatin1(ns));
        QXmppElement option = element(QStringLiteral("option"));
        option.appendChild(value);
        field.appendChild(option);
    };
    if (m_supportedMethods & QXmppTransferJob::InBandMethod)
        addOption(ns_ibb);
    if (m_supportedMethods & QXmppTransferJob::SocksMethod)
        addOption(ns_bytestreams);
    QXmppElement form = element(QStringLiteral("x"), ns_data);
    form.setAttribute(QStringLiteral("type"), QStringLiteral("form"));
    form.appendChild(field);
    QXmppElement feature = element(QStringLiteral("feature"), ns_feature_negotiation);
    feature.appendChild(form);

    QXmppStreamInitiationIq offer;
    offer.setType(QXmppIq::Set);
    offer.setTo(jid);
    offer.setSiId(job->d->sid);
    offer.setProfile(QString::fromLatin1(ns_stream_initiation_file_transfer));
    offer.setSiItems({file, feature});

    registerJob(job);
    connect(job, QOverload<QXmppTransferJob::Error>::of(&QXmppTransferJob::error), this,
        &QXmppTransferManager::_q_jobError);
    send(offer);
    job->d->requestId = offer.id();
    emit jobStarted(job);
}

QXmppTransferJob *QXmppTransferManager::createJob(
    const QString &jid, const QString &filePath, const QString &sid)
{
    QXmppTransferFileInfo info;
    QIODevice *device = nullptr;
    if (!openLocalFile(jid, filePath, &info, &device))
        return nullptr;
    QXmppTransferJob *job = newOutgoingJob(jid, device, info, sid);
    job->setLocalFileUrl(QUrl(filePath, QUrl::TolerantMode));
    // Its digest comes with it a moment later.
    digestThen(job, [] {});
    return job;
}

// --- Stream initiation -----------------------------------------------------

bool QXmppTransferManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    if (QXmppIbbCloseIq::isIbbCloseIq(element)) {
        QXmppIbbCloseIq iq;
        iq.parse(element);
        ibbCloseIqReceived(iq);
        return true;
    }
    if (QXmppIbbDataIq::isIbbDataIq(element)) {
        QXmppIbbDataIq iq;
        iq.parse(element);
        // The library reads any sequence text as some number and skips what
        // is not base64: the block is read again, strictly.
        const bool wellFormed = readIbbData(element.firstChildElement(QStringLiteral("data")), &iq);
        ibbDataIqReceived(iq, wellFormed);
        return true;
    }
    if (QXmppIbbOpenIq::isIbbOpenIq(element)) {
        QXmppIbbOpenIq iq;
        iq.parse(element);
        ibbOpenIqReceived(iq);
        return true;
    }
    if (QXmppByteStreamIq::isByteStreamIq(element)) {
        QXmppByteStreamIq iq;
        iq.parse(element);
        byteStreamIqReceived(iq);
        return true;
    }
    if (QXmppStreamInitiationIq::isStreamInitiationIq(element)) {
        QXmppStreamInitiationIq iq;
        iq.parse(element);
        if (iq.type() == QXmppIq::Result)
            streamInitiationResultReceived(iq);
        else if (iq.type() == QXmppIq::Set)
            streamInitiationSetReceived(iq);
        return true;
    }
    return false;
}

void QXmppTransferManager::streamInitiationSetReceived(const QXmppStreamInitiationIq &iq)
{
    if (iq.profile() != QLatin1String(ns_stream_initiation_file_transfer)) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::BadRequest);
        return;
    }
    if (!isSignalConnected(QMetaMethod::fromSignal(&QXmppTransferManager::fileReceived))) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::Forbidden);
        return;
    }

    int waiting = 0;
    int waitingFromPeer = 0;
    const QString peer = QXmppUtils::jidToBareJid(iq.from());
    for (const QXmppTransferJob *job : qAsConst(m_jobs)) {
        if (job->d->direction != QXmppTransferJob::IncomingDirection
            || job->d->state != QXmppTransferJob::OfferState)
            continue;
        ++waiting;
        waitingFromPeer += QXmppUtils::jidToBareJid(job->d->jid) == peer;
    }
    if (waiting >= maxWaitingOffers || waitingFromPeer >= maxWaitingOffersPerPeer) {
        if (!m_offersRefused) {
            warning(QStringLiteral("Refusing offers from %1 while %2 offers wait for an answer "
                                   "(%3 from that peer)")
                        .arg(peer)
                        .arg(waiting)
                        .arg(waitingFromPeer));
            m_offersRefused = true;
        }
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Wait, QXmppStanza::Error::ResourceConstraint);
        return;
    }
    m_offersRefused = false;

    QXmppTransferJob *job = newJob(iq.from(), QXmppTransferJob::IncomingDirection);
    job->d->offerId = iq.id();
    job->d->sid = iq.siId();

    QXmppTransferJob::Methods offered;
    bool sized = false;
    const QXmppElementList items = iq.siItems();
    for (const QXmppElement &item : items) {
        const QDomElement dom = item.sourceDomElement();
        if (dom.tagName() == QLatin1String("feature")
            && dom.namespaceURI() == QLatin1String(ns_feature_negotiation)) {
            const QStringList methods = streamMethods(dom, true);
            for (const QString &method : methods) {
                if (method == QLatin1String(ns_ibb))
                    offered |= QXmppTransferJob::InBandMethod;
                else if (method == QLatin1String(ns_bytestreams))
                    offered |= QXmppTransferJob::SocksMethod;
            }
        } else if (dom.tagName() == QLatin1String("file")
            && dom.namespaceURI() == QLatin1String(ns_stream_initiation_file_transfer)) {
            QXmppTransferFileInfo info;
            info.setDate(QXmppUtils::datetimeFromString(dom.attribute(QStringLiteral("date"))));
            info.setHash(QByteArray::fromHex(dom.attribute(QStringLiteral("hash")).toLatin1()));
            info.setName(dom.attribute(QStringLiteral("name")));
            const qint64 size = dom.attribute(QStringLiteral("size")).toLongLong(&sized);
            sized = sized && size >= 0;
            info.setSize(sized ? size : 0);
            job->d->fileInfo = info;
        }
    }

    // The received file may never grow past the announced size, so an offer
    // that announces none cannot be taken.
    if (!sized) {
        warning(QStringLiteral("Refusing an offer without a file size from %1").arg(iq.from()));
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::BadRequest);
        delete job;
        return;
    }
    // Whoever saves the file names it after the offer: a name with folders
    // could place it anywhere, so only its leaf is handed on. It is composed
    // (NFC), so that a name sent decomposed names the file that is there
    // under the same name, not a second one that looks the same.
    const QString offeredName = job->d->fileInfo.name();
    if (!offeredName.isEmpty()) {
        const QString leaf =
            HttpMediaHelper::leafName(offeredName.normalized(QString::NormalizationForm_C),
                "QXmppTransferManager::streamInitiationSetReceived");
        if (leaf.isEmpty()) {
            sendErrorReply(
                iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::BadRequest);
            delete job;
            return;
        }
        job->d->fileInfo.setName(leaf);
    }

    const QXmppTransferJob::Methods shared = offered & m_supportedMethods;
    if (shared & QXmppTransferJob::SocksMethod) {
        job->d->method = QXmppTransferJob::SocksMethod;
    } else if (shared & QXmppTransferJob::InBandMethod) {
        job->d->method = QXmppTransferJob::InBandMethod;
    } else {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::BadRequest);
        delete job;
        return;
    }

    registerJob(job);
    connect(job, &QXmppTransferJob::stateChanged, this, &QXmppTransferManager::_q_jobStateChanged);
    // Ended as the user's decline would (_q_jobStateChanged answers the peer).
    // The timer is the job's, so that it goes with the job: one left running
    // for every offer ended meanwhile would hold memory for minutes.
    const int waitMs = m_offerTimeoutMs;
    auto *expiry = new QTimer(job);
    expiry->setSingleShot(true);
    connect(expiry, &QTimer::timeout, job, [this, job, waitMs] {
        if (job->d->state != QXmppTransferJob::OfferState)
            return;
        warning(QStringLiteral("The offer of %1 from %2 waited %3 s for an answer: declined")
                    .arg(job->d->fileInfo.name(), job->d->jid)
                    .arg(waitMs / 1000));
        job->abort();
    });
    expiry->start(waitMs);
    emit fileReceived(job);
}

void QXmppTransferManager::_q_jobStateChanged(QXmppTransferJob::State state)
{
    auto *job = qobject_cast<QXmppTransferJob *>(sender());
    if (!job || !m_jobs.contains(job) || job->d->direction != QXmppTransferJob::IncomingDirection)
        return;
    // Only the first change after the offer decides the answer.
    disconnect(
        job, &QXmppTransferJob::stateChanged, this, &QXmppTransferManager::_q_jobStateChanged);

    if (state != QXmppTransferJob::StartState || !job->d->device || !job->d->device->isWritable()) {
        sendErrorReply(job->d->jid, job->d->offerId, QXmppStanza::Error::Cancel,
            QXmppStanza::Error::Forbidden);
        job->finishJob(QXmppTransferJob::AbortError);
        return;
    }

    connect(job, QOverload<QXmppTransferJob::Error>::of(&QXmppTransferJob::error), this,
        &QXmppTransferManager::_q_jobError);

    QXmppElement value = element(QStringLiteral("value"));
    value.setValue(QString::fromLatin1(
        job->d->method == QXmppTransferJob::InBandMethod ? ns_ibb : ns_bytestreams));
    QXmppElement field = element(QStringLiteral("field"));
    field.setAttribute(QStringLiteral("var"), QStringLiteral("stream-method"));
    field.appendChild(value);
    QXmppElement form = element(QStringLiteral("x"), ns_data);
    form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    form.appendChild(field);
    QXmppElement feature = element(QStringLiteral("feature"), ns_feature_negotiation);
    feature.appendChild(form);

    QXmppStreamInitiationIq answer;
    answer.setType(QXmppIq::Result);
    answer.setTo(job->d->jid);
    answer.setId(job->d->offerId);
    answer.setProfile(QString::fromLatin1(ns_stream_initiation_file_transfer));
    answer.setSiItems({feature});
    send(answer);
    emit jobStarted(job);
}

void QXmppTransferManager::streamInitiationResultReceived(const QXmppStreamInitiationIq &iq)
{
    QXmppTransferJob *job =
        getJobByRequestId(QXmppTransferJob::OutgoingDirection, iq.from(), iq.id());
    if (!job || job->d->state != QXmppTransferJob::OfferState)
        return;

    const QXmppElementList items = iq.siItems();
    for (const QXmppElement &item : items) {
        const QDomElement dom = item.sourceDomElement();
        if (dom.tagName() != QLatin1String("feature")
            || dom.namespaceURI() != QLatin1String(ns_feature_negotiation))
            continue;
        const QStringList methods = streamMethods(dom, false);
        for (const QString &method : methods) {
            if (method == QLatin1String(ns_ibb)
                && (m_supportedMethods & QXmppTransferJob::InBandMethod))
                job->d->method = QXmppTransferJob::InBandMethod;
            else if (method == QLatin1String(ns_bytestreams)
                && (m_supportedMethods & QXmppTransferJob::SocksMethod))
                job->d->method = QXmppTransferJob::SocksMethod;
        }
    }

    job->changeState(QXmppTransferJob::StartState);
    if (job->d->method == QXmppTransferJob::InBandMethod) {
        ibbOpen(job);
    } else if (job->d->method == QXmppTransferJob::SocksMethod) {
        socksStart(job);
    } else {
        warning(QStringLiteral("QXmppTransferManager received an unsupported method"));
        // The peer chose: nothing else will come.
        job->endJob(QXmppTransferJob::ProtocolError);
    }
}

void QXmppTransferManager::_q_iqReceived(const QXmppIq &iq)
{
    for (QXmppTransferJob *job : qAsConst(m_jobs)) {
        if (!job->d->socksProxy.jid().isEmpty() && job->d->socksProxy.jid() == iq.from()
            && job->d->requestId == iq.id()) {
            // An aborted job stays ended, whatever the proxy says later.
            if (job->d->state != QXmppTransferJob::StartState)
                return;
            if (iq.type() == QXmppIq::Result || iq.type() == QXmppIq::Error)
                replyArrived(job);
            if (!job->d->proxyActivation) {
                // The proxy would not say where it is: it is offered by JID alone.
                if (iq.type() == QXmppIq::Error)
                    socksServerSendOffer(job);
            } else if (iq.type() == QXmppIq::Result) {
                socksStartSending(job);
            } else if (iq.type() == QXmppIq::Error) {
                warning(QStringLiteral("Could not activate SOCKS5 proxy bytestream"));
                job->finishJob(QXmppTransferJob::ProtocolError);
            }
            return;
        }
        if (job->d->jid != iq.from() || job->d->requestId != iq.id())
            continue;
        if (job->d->direction == QXmppTransferJob::OutgoingDirection
            && job->d->method == QXmppTransferJob::InBandMethod) {
            ibbResponseReceived(job, iq);
            return;
        }
        if (job->d->direction == QXmppTransferJob::IncomingDirection
            && job->d->method == QXmppTransferJob::SocksMethod) {
            if (job->d->state == QXmppTransferJob::StartState && iq.type() == QXmppIq::Error)
                job->finishJob(QXmppTransferJob::ProtocolError);
            return;
        }
        if (job->d->direction == QXmppTransferJob::OutgoingDirection) {
            if (iq.type() == QXmppIq::Error)
                job->finishJob(QXmppTransferJob::AbortError);
            return;
        }
    }
}

void QXmppTransferManager::_q_jobDestroyed(QObject *object)
{
    bool listed = false;
    for (int i = m_jobs.size() - 1; i >= 0; --i) {
        if (static_cast<QObject *>(m_jobs.at(i)) == object) {
            m_jobs.removeAt(i);
            listed = true;
        }
    }
    if (listed)
        updateListening();
}

void QXmppTransferManager::_q_jobError(QXmppTransferJob::Error error)
{
    auto *job = qobject_cast<QXmppTransferJob *>(sender());
    if (!job || !m_jobs.contains(job))
        return;
    if (job->d->direction == QXmppTransferJob::OutgoingDirection
        && job->d->method == QXmppTransferJob::InBandMethod
        && error == QXmppTransferJob::AbortError)
        ibbClose(job);
}

// A job that has ended leaves the list at once: answers from the server and
// connections to the listener look only at jobs under way, and jobFinished is
// told once. The job itself stays, for whoever holds it to read, until the
// application deletes it or the manager goes.
void QXmppTransferManager::_q_jobFinished()
{
    auto *job = qobject_cast<QXmppTransferJob *>(sender());
    if (!job || !m_jobs.removeOne(job))
        return;
    updateListening();
    emit jobFinished(job);
}

// --- In-band bytestreams ---------------------------------------------------

void QXmppTransferManager::ibbOpen(QXmppTransferJob *job)
{
    job->d->blockSize = m_ibbBlockSize;
    QXmppIbbOpenIq open;
    open.setType(QXmppIq::Set);
    open.setTo(job->d->jid);
    open.setSid(job->d->sid);
    open.setBlockSize(job->d->blockSize);
    send(open);
    job->d->requestId = open.id();
}

void QXmppTransferManager::ibbClose(QXmppTransferJob *job)
{
    if (job->d->ibbClosed)
        return;
    job->d->ibbClosed = true;
    QXmppIbbCloseIq close;
    close.setType(QXmppIq::Set);
    close.setTo(job->d->jid);
    close.setSid(job->d->sid);
    send(close);
    job->d->requestId = close.id();
}

void QXmppTransferManager::ibbResponseReceived(QXmppTransferJob *job, const QXmppIq &iq)
{
    QXmppTransferJobPrivate *d = job->d.get();
    if (d->method != QXmppTransferJob::InBandMethod || d->state == QXmppTransferJob::FinishedState
        || !d->device || !d->device->isOpen() || d->ibbClosed)
        return;

    if (iq.type() == QXmppIq::Error) {
        // The peer refused the open or a block: the stream is over, whatever
        // arrives for it later.
        ibbClose(job);
        job->finishJob(QXmppTransferJob::ProtocolError);
        return;
    }
    if (iq.type() != QXmppIq::Result)
        return;

    qint64 wanted = d->blockSize;
    if (d->fileInfo.size() != 0)
        wanted = qMin(wanted, qMax<qint64>(d->fileInfo.size() - d->done, 0));
    QByteArray block(int(wanted), Qt::Uninitialized);
    const qint64 read = wanted > 0 ? d->device->read(block.data(), wanted) : 0;
    job->changeState(QXmppTransferJob::TransferState);
    if (read < 0) {
        ibbClose(job);
        job->finishJob(QXmppTransferJob::FileAccessError);
        return;
    }
    if (read == 0) {
        ibbClose(job);
        job->finishJob(QXmppTransferJob::NoError);
        return;
    }
    block.truncate(int(read));
    QXmppIbbDataIq data;
    data.setType(QXmppIq::Set);
    data.setTo(d->jid);
    data.setSid(d->sid);
    data.setSequence(quint16(d->ibbSequence));
    d->ibbSequence = (d->ibbSequence + 1) % 65536;
    data.setPayload(block);
    send(data);
    d->requestId = data.id();
    d->done += read;
    job->reportProgress();
}

void QXmppTransferManager::ibbOpenIqReceived(const QXmppIbbOpenIq &iq)
{
    QXmppTransferJob *job = getJobBySid(QXmppTransferJob::IncomingDirection, iq.from(), iq.sid());
    if (!job || job->d->method != QXmppTransferJob::InBandMethod
        || job->d->state == QXmppTransferJob::OfferState
        || job->d->state == QXmppTransferJob::FinishedState) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
        return;
    }
    if (iq.blockSize() > m_ibbBlockSize || iq.blockSize() <= 0) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Modify, QXmppStanza::Error::ResourceConstraint);
        return;
    }
    job->d->blockSize = int(iq.blockSize());
    job->changeState(QXmppTransferJob::TransferState);
    QXmppIq reply(QXmppIq::Result);
    reply.setTo(iq.from());
    reply.setId(iq.id());
    send(reply);
}

void QXmppTransferManager::ibbDataIqReceived(const QXmppIbbDataIq &iq, bool wellFormed)
{
    QXmppTransferJob *job = getJobBySid(QXmppTransferJob::IncomingDirection, iq.from(), iq.sid());
    if (!job || job->d->method != QXmppTransferJob::InBandMethod
        || job->d->state != QXmppTransferJob::TransferState) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
        return;
    }
    // A block that cannot be the next part of the file ends the stream and
    // the file: one nobody can read, one repeated or skipped (the peer
    // resends or loses parts of the file), one larger than agreed.
    const char *fault = nullptr;
    QXmppStanza::Error::Type type = QXmppStanza::Error::Cancel;
    QXmppStanza::Error::Condition condition = QXmppStanza::Error::BadRequest;
    if (!wellFormed) {
        fault = "malformed";
    } else if (iq.sequence() != quint16(job->d->ibbSequence)) {
        fault = "out-of-sequence";
        condition = QXmppStanza::Error::UnexpectedRequest;
    } else if (iq.payload().size() > job->d->blockSize) {
        fault = "oversized";
        type = QXmppStanza::Error::Modify;
    }
    if (fault) {
        qWarning("QXmppTransferManager::ibbDataIqReceived: %s in-band block from %s", fault,
            qPrintable(iq.from()));
        sendErrorReply(iq.from(), iq.id(), type, condition);
        ibbClose(job);
        job->d->receiveFailed = true;
        job->verifyReceivedData();
        return;
    }
    if (!job->storeReceivedData(iq.payload())) {
        // More than the offer announced, or the device refused it: the file
        // cannot be whole, and the sender need not go on.
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::NotAcceptable);
        job->verifyReceivedData();
        return;
    }
    job->d->ibbSequence = (job->d->ibbSequence + 1) % 65536;
    QXmppIq reply(QXmppIq::Result);
    reply.setTo(iq.from());
    reply.setId(iq.id());
    send(reply);
}

void QXmppTransferManager::ibbCloseIqReceived(const QXmppIbbCloseIq &iq)
{
    QXmppTransferJob *job = getJobBySid(QXmppTransferJob::IncomingDirection, iq.from(), iq.sid());
    // A stream never accepted, or one that already ended, has nothing to close.
    if (!job || job->d->method != QXmppTransferJob::InBandMethod
        || job->d->state == QXmppTransferJob::OfferState
        || job->d->state == QXmppTransferJob::FinishedState) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
        return;
    }
    QXmppIq reply(QXmppIq::Result);
    reply.setTo(iq.from());
    reply.setId(iq.id());
    send(reply);
    job->verifyReceivedData();
}

// --- SOCKS5 bytestreams ----------------------------------------------------

QString QXmppTransferManager::connectAddress(const QXmppByteStreamIq::StreamHost &host) const
{
    if (host.host() == QLatin1String("127.0.0.1") && !m_proxy.isEmpty() && host.jid() == m_proxy
        && !m_proxyPublicAddress.isEmpty())
        return m_proxyPublicAddress;
    return host.host();
}

void QXmppTransferManager::socksStart(QXmppTransferJob *job)
{
    if (m_proxy.isEmpty()) {
        socksServerSendOffer(job);
        return;
    }
    job->d->socksProxy.setJid(m_proxy);
    QXmppByteStreamIq query;
    query.setType(QXmppIq::Get);
    query.setTo(m_proxy);
    query.setSid(job->d->sid);
    send(query);
    awaitReply(job, query.id(), m_proxyReplyTimeoutMs);
}

void QXmppTransferManager::socksServerSendOffer(QXmppTransferJob *job)
{
    const QString ownJid = this->ownJid();
    QList<QXmppByteStreamIq::StreamHost> hosts;
    if (!m_proxyOnly) {
        const QList<QHostAddress> addresses = m_localAddresses();
        job->d->offeredAddresses = addresses;
        updateListening();
        job->d->offeredAddresses.clear();
        for (const QHostAddress &address : addresses) {
            const quint16 port = m_socksServer->serverPort(address);
            if (!port)
                continue;
            job->d->offeredAddresses << address;
            QXmppByteStreamIq::StreamHost host;
            host.setHost(address.toString());
            host.setPort(port);
            host.setJid(ownJid);
            hosts << host;
        }
        if (!addresses.isEmpty() && job->d->offeredAddresses.isEmpty())
            warning(QStringLiteral("QXmppSocksServer is not listening"));
        updateListening();
    }
    if (!job->d->socksProxy.jid().isEmpty())
        hosts << job->d->socksProxy;
    if (hosts.isEmpty()) {
        warning(QStringLiteral("Could not determine local stream hosts"));
        job->finishJob(QXmppTransferJob::ProtocolError);
        return;
    }
    QXmppByteStreamIq offer;
    offer.setType(QXmppIq::Set);
    offer.setTo(job->d->jid);
    offer.setSid(job->d->sid);
    offer.setStreamHosts(hosts);
    send(offer);
    awaitReply(job, offer.id(), m_streamHostAnswerTimeoutMs);
}

// Stands between the world and the outgoing job's socket from the moment the
// job holds it: what the peer sends is never kept, and a connection lost
// before the transfer starts is dropped (the peer's answer then finds none).
void QXmppTransferManager::watchSendingSocket(QXmppTransferJob *job)
{
    QTcpSocket *socket = job->d->socksSocket;
    socket->setReadBufferSize(socksReadBufferSize);
    connect(socket, &QIODevice::readyRead, job, [job] { job->peerDataReceived(); });
    connect(socket, &QAbstractSocket::disconnected, job, &QXmppTransferJob::_q_disconnected);
}

// Listens on the addresses offered by the outgoing jobs still waiting for
// their targets, and nowhere when none waits.
void QXmppTransferManager::updateListening()
{
    QList<QHostAddress> wanted;
    for (const QXmppTransferJob *job : qAsConst(m_jobs)) {
        if (job->d->direction != QXmppTransferJob::OutgoingDirection
            || job->d->state != QXmppTransferJob::StartState)
            continue;
        for (const QHostAddress &address : qAsConst(job->d->offeredAddresses)) {
            if (!wanted.contains(address))
                wanted << address;
        }
    }
    if (wanted.isEmpty())
        m_socksServer->close();
    else
        m_socksServer->listen(wanted);
}

void QXmppTransferManager::socksStartSending(QXmppTransferJob *job)
{
    if (!job->d->socksSocket || job->d->socksSocket->state() != QAbstractSocket::ConnectedState) {
        warning(QStringLiteral("The SOCKS5 connection to %1 closed before the transfer started")
                    .arg(job->d->jid));
        job->releaseSocket(false);
        job->finishJob(QXmppTransferJob::ProtocolError);
        return;
    }
    job->changeState(QXmppTransferJob::TransferState);
    connect(job->d->socksSocket.data(), &QTcpSocket::bytesWritten, job,
        &QXmppTransferJob::_q_sendData, Qt::UniqueConnection);
    if (job->d->device) {
        connect(job->d->device.data(), &QIODevice::readyRead, job, &QXmppTransferJob::_q_sendData,
            Qt::UniqueConnection);
    }
    job->_q_sendData();
}

void QXmppTransferManager::byteStreamIqReceived(const QXmppByteStreamIq &iq)
{
    if (iq.type() == QXmppIq::Result && !iq.streamHosts().isEmpty()) {
        for (QXmppTransferJob *job : qAsConst(m_jobs)) {
            if (!job->d->socksProxy.jid().isEmpty() && job->d->socksProxy.jid() == iq.from()
                && job->d->requestId == iq.id() && !job->d->proxyActivation
                && job->d->state == QXmppTransferJob::StartState) {
                replyArrived(job);
                job->d->socksProxy = iq.streamHosts().constFirst();
                socksServerSendOffer(job);
                return;
            }
        }
    }
    if (iq.type() == QXmppIq::Error) {
        // An error that repeats the request is an error all the same. The
        // proxy's to its address query says it will not tell where it is:
        // without its address nobody can reach it.
        for (QXmppTransferJob *job : qAsConst(m_jobs)) {
            if (!job->d->socksProxy.jid().isEmpty() && job->d->socksProxy.jid() == iq.from()
                && job->d->requestId == iq.id() && !job->d->proxyActivation) {
                if (job->d->state != QXmppTransferJob::StartState)
                    return;
                replyArrived(job);
                warning(
                    QStringLiteral("SOCKS5 proxy %1 refused to give its address").arg(iq.from()));
                job->endJob(QXmppTransferJob::ProtocolError);
                return;
            }
        }
        _q_iqReceived(iq);
        return;
    }
    if (iq.type() == QXmppIq::Result)
        byteStreamResultReceived(iq);
    else if (iq.type() == QXmppIq::Set)
        byteStreamSetReceived(iq);
}

void QXmppTransferManager::byteStreamSetReceived(const QXmppByteStreamIq &iq)
{
    QXmppTransferJob *job = getJobBySid(QXmppTransferJob::IncomingDirection, iq.from(), iq.sid());
    // One list of stream hosts per job, whether it is still tried or failed:
    // the peer does not get to send this side to hosts of its choosing again
    // and again.
    if (!job || job->d->method != QXmppTransferJob::SocksMethod
        || job->d->state != QXmppTransferJob::StartState || job->d->streamHostsTaken) {
        sendErrorReply(
            iq.from(), iq.id(), QXmppStanza::Error::Auth, QXmppStanza::Error::NotAcceptable);
        return;
    }
    job->d->streamHostsTaken = true;
    job->d->pendingIqId = iq.id();
    job->d->pendingHosts = iq.streamHosts().mid(0, maxStreamHostsTried);
    job->stillAlive();
    tryNextStreamHost(job);
}

// The connection is set up without blocking: the attempt is a socket owned by
// the job, so that a job deleted meanwhile takes its attempt with it, and a job
// that ended meanwhile no longer counts the attempt as its own. On success the
// socket becomes the job's SOCKS socket.
void QXmppTransferManager::socksConnect(QXmppTransferJob *job, const QString &address, quint16 port,
    const QString &hostName, const std::function<void()> &ready,
    const std::function<void()> &failed)
{
    auto *socket = new QXmppSocksClient(address, port, job);
    socket->setReadBufferSize(socksReadBufferSize);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    job->d->pendingSocket = socket;
    const QPointer<QXmppTransferJob> guard(job);
    const QPointer<QXmppTransferManager> self(this);
    auto current = [guard, self, socket] {
        return guard && self && guard->d->pendingSocket == socket;
    };
    auto fail = [current, guard, socket, failed] {
        if (!current())
            return;
        qDebug() << "QXmppTransferManager::socksConnect:" << socket->error();
        guard->d->pendingSocket = nullptr;
        socket->deleteLater();
        failed();
    };
    connect(timer, &QTimer::timeout, socket, fail);
    connect(socket, &QAbstractSocket::errorOccurred, socket, fail);
    connect(socket, &QAbstractSocket::disconnected, socket, fail);
    connect(socket, &QXmppSocksClient::ready, socket, [current, guard, socket, timer, ready] {
        if (!current())
            return;
        timer->stop();
        guard->d->pendingSocket = nullptr;
        guard->d->socksSocket = socket;
        ready();
    });
    timer->start(socksConnectTimeoutMs);
    socket->connectToHost(hostName, 0);
}

void QXmppTransferManager::tryNextStreamHost(QXmppTransferJob *job)
{
    QXmppTransferJobPrivate *d = job->d.get();
    if (d->pendingHosts.isEmpty()) {
        sendErrorReply(
            d->jid, d->pendingIqId, QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
        d->pendingIqId.clear();
        // One list per job: no stream can come any more.
        job->endJob(QXmppTransferJob::ProtocolError);
        return;
    }
    const QXmppByteStreamIq::StreamHost host = d->pendingHosts.takeFirst();
    const QString address = connectAddress(host);
    const QString where = QStringLiteral("%1 (%2:%3)").arg(host.jid(), address).arg(host.port());
    info(QStringLiteral("Connecting to streamhost: %1").arg(where));

    auto ready = [this, job, host] {
        QXmppTransferJobPrivate *d = job->d.get();
        d->pendingHosts.clear();
        connect(
            d->socksSocket.data(), &QIODevice::readyRead, job, &QXmppTransferJob::_q_receiveData);
        connect(d->socksSocket.data(), &QAbstractSocket::disconnected, job,
            &QXmppTransferJob::_q_disconnected);
        // Answered before the state changes: whoever watches the job may end
        // it then, and the list must not be refused after it was used.
        QXmppByteStreamIq answer;
        answer.setType(QXmppIq::Result);
        answer.setTo(d->jid);
        answer.setId(d->pendingIqId);
        answer.setSid(d->sid);
        answer.setStreamHostUsed(host.jid());
        d->pendingIqId.clear();
        send(answer);
        const QPointer<QXmppTransferJob> guard(job);
        job->changeState(QXmppTransferJob::TransferState);
        // What came with the connection, or the end of an empty file.
        if (guard)
            job->_q_receiveData();
    };
    auto failed = [this, job, where] {
        warning(QStringLiteral("Failed to connect to streamhost: %1").arg(where));
        tryNextStreamHost(job);
    };
    socksConnect(
        job, address, host.port(), streamAddressHash(d->sid, d->jid, ownJid()), ready, failed);
}

void QXmppTransferManager::byteStreamResultReceived(const QXmppByteStreamIq &iq)
{
    QXmppTransferJob *job =
        getJobByRequestId(QXmppTransferJob::OutgoingDirection, iq.from(), iq.id());
    if (!job || job->d->method != QXmppTransferJob::SocksMethod
        || job->d->state != QXmppTransferJob::StartState)
        return;
    QXmppTransferJobPrivate *d = job->d.get();
    replyArrived(job);
    // The target has chosen: the local server need not wait for it any more.
    if (!d->offeredAddresses.isEmpty()) {
        d->offeredAddresses.clear();
        updateListening();
    }

    if (!d->socksProxy.jid().isEmpty() && iq.streamHostUsed() == d->socksProxy.jid()) {
        if (d->pendingSocket || d->proxyActivation)
            return;
        // A connection the target made to this side too goes unused.
        job->releaseSocket(false);
        const QXmppByteStreamIq::StreamHost proxy = d->socksProxy;
        const QString address = connectAddress(proxy);
        const QString where =
            QStringLiteral("%1 (%2:%3)").arg(proxy.jid(), address).arg(proxy.port());
        info(QStringLiteral("Connecting to proxy: %1").arg(where));

        auto ready = [this, job] {
            QXmppTransferJobPrivate *d = job->d.get();
            watchSendingSocket(job);
            QXmppByteStreamIq activate;
            activate.setType(QXmppIq::Set);
            activate.setFrom(ownJid());
            activate.setTo(d->socksProxy.jid());
            activate.setSid(d->sid);
            activate.setActivate(d->jid);
            send(activate);
            awaitReply(job, activate.id(), m_proxyReplyTimeoutMs);
            d->proxyActivation = true;
        };
        auto failed = [this, job, where] {
            warning(QStringLiteral("Failed to connect to proxy: %1").arg(where));
            job->finishJob(QXmppTransferJob::ProtocolError);
        };
        socksConnect(
            job, address, proxy.port(), streamAddressHash(d->sid, ownJid(), d->jid), ready, failed);
        return;
    }

    if (!d->socksSocket) {
        warning(QStringLiteral("Client says they connected to our SOCKS server, but they did not"));
        job->finishJob(QXmppTransferJob::ProtocolError);
        return;
    }
    socksStartSending(job);
}

void QXmppTransferManager::_q_socksServerConnected(
    QTcpSocket *socket, const QString &hostName, quint16 port)
{
    const QString ownJid = this->ownJid();
    // Only a sender still waiting for its target takes a connection: a
    // receiver's stream comes through the hosts its peer offered.
    for (QXmppTransferJob *job : qAsConst(m_jobs)) {
        if (job->d->direction != QXmppTransferJob::OutgoingDirection
            || job->d->state != QXmppTransferJob::StartState || job->d->offeredAddresses.isEmpty())
            continue;
        if (port != 0 || hostName != streamAddressHash(job->d->sid, ownJid, job->d->jid))
            continue;
        // The stream already has its connection: a second one by the same
        // name is someone else's. The server refuses and frees what is left
        // to it.
        if (job->d->socksSocket) {
            warning(QStringLiteral("QXmppSocksServer got a second connection for a stream"));
            return;
        }
        socket->setParent(job);
        job->d->socksSocket = socket;
        watchSendingSocket(job);
        return;
    }
    warning(QStringLiteral("QXmppSocksServer got a connection for a unknown stream"));
}

} // namespace xmpp
