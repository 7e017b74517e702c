#include "pictures/imagedecoder.h"

#include "session/fileutils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QThreadPool>

#include <atomic>

namespace {

// Set once the application object goes: the workers take no further picture.
std::atomic<bool> s_ending{false};

// The decoders' own threads, so that pictures never wait behind the
// library's other work on the global pool, nor it behind them. A worker
// scaling a picture uses Qt's global pool, which goes with the process's
// statics, possibly before this one: what runs here ends while the
// application object goes, before the global pool is waited for.
QThreadPool &pool()
{
    static QThreadPool threads;
    static const bool once = [] {
        threads.setMaxThreadCount(ImageDecoder::workerThreads);
        qAddPostRoutine([] {
            s_ending = true;
            threads.waitForDone();
        });
        return true;
    }();
    Q_UNUSED(once)
    return threads;
}

} // namespace

struct ImageDecoder::Job
{
    QString key;
    quint64 serial = 0;
    QByteArray bytes;
    QString path;
    qint64 maxBytes = 0;
    QByteArray format;
    ImageUtils::Fit fit = ImageUtils::FitMaxSide;
    QSize shown;
};

struct ImageDecoder::Shared
{
    QMutex mutex;
    // Everything below is guarded by the mutex. The owner is null once the
    // decoder is gone.
    ImageDecoder *owner = nullptr;
    const char *caller = nullptr;
    QHash<QString, Job> waiting;
    // The keys of waiting in the order they came.
    QQueue<QString> order;
    qint64 waitingBytes = 0;
    int workers = 0;
    // Pictures that came while the queue was full, the newest of each key,
    // in the order they came: they wait for room rather than being lost.
    QHash<QString, Job> deferred;
    QQueue<QString> deferredOrder;
    qint64 deferredBytes = 0;
    // Keys whose picture came past the bytes that may wait for room, with
    // the picture's size, in the order they came: only the key is kept, and
    // the caller hands the picture over again once the queue has emptied.
    // They count against the keys that may wait.
    QHash<QString, qint64> wanting;
    QQueue<QString> wantingOrder;
    // Counts forgetWaitingKeys(): keys handed out before it are not asked for.
    quint64 wantingRound = 0;
    QSet<QByteArray> refused;
    QQueue<QByteArray> refusedOrder;

    bool fits(const Job &job) const
    {
        return waiting.isEmpty()
            || (waiting.size() < maxWaiting && waitingBytes + job.bytes.size() <= maxWaitingBytes);
    }

    bool keysFull() const { return deferred.size() + wanting.size() >= maxDeferred; }

    void want(const QString &key, qint64 bytes)
    {
        wanting.insert(key, bytes);
        wantingOrder.enqueue(key);
    }

    // The queue has emptied: as many keys as it holds pictures are asked for
    // again. Their pictures come again later (a server's answer takes a
    // while), so the next keys wait for the queue to empty once more.
    void recall()
    {
        QStringList keys;
        qint64 bytes = 0;
        while (!wantingOrder.isEmpty() && keys.size() < maxWaiting) {
            const qint64 next = wanting.value(wantingOrder.head());
            if (!keys.isEmpty() && bytes + next > maxWaitingBytes)
                break;
            bytes += next;
            keys << wantingOrder.head();
            wanting.remove(wantingOrder.dequeue());
        }
        if (keys.isEmpty())
            return;
        ImageDecoder *decoder = owner;
        const quint64 round = wantingRound;
        QMetaObject::invokeMethod(
            decoder, [decoder, keys, round] { decoder->recall(keys, round); },
            Qt::QueuedConnection);
    }

    void wait(Job job)
    {
        order.enqueue(job.key);
        waitingBytes += job.bytes.size();
        waiting.insert(job.key, std::move(job));
    }

    void drop(const QString &key)
    {
        const auto waitingJob = waiting.find(key);
        if (waitingJob != waiting.end()) {
            waitingBytes -= waitingJob->bytes.size();
            waiting.erase(waitingJob);
            order.removeOne(key);
        }
        const auto deferredJob = deferred.find(key);
        if (deferredJob != deferred.end()) {
            deferredBytes -= deferredJob->bytes.size();
            deferred.erase(deferredJob);
            deferredOrder.removeOne(key);
        }
        if (wanting.remove(key))
            wantingOrder.removeOne(key);
    }

    void remember(const QByteArray &digest)
    {
        if (refused.contains(digest))
            return;
        if (refusedOrder.size() >= maxRefused)
            refused.remove(refusedOrder.dequeue());
        refused.insert(digest);
        refusedOrder.enqueue(digest);
    }
};

ImageDecoder::ImageDecoder(const char *caller, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    m_shared->caller = caller;
}

ImageDecoder::~ImageDecoder()
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->waiting.clear();
    m_shared->order.clear();
    m_shared->waitingBytes = 0;
    m_shared->deferred.clear();
    m_shared->deferredOrder.clear();
    m_shared->deferredBytes = 0;
    m_shared->wanting.clear();
    m_shared->wantingOrder.clear();
}

QByteArray ImageDecoder::digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

bool ImageDecoder::wasRefused(const QByteArray &digest) const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->refused.contains(digest);
}

void ImageDecoder::run(const std::function<void()> &work)
{
    // No thread is started once the application object has gone.
    if (s_ending) {
        work();
        return;
    }
    pool().start(work);
}

void ImageDecoder::judge(const QByteArray &bytes, const char *caller, QObject *context,
    const std::function<void(bool accepted)> &done)
{
    const QPointer<QObject> receiver(context);
    run([bytes, caller, receiver, done] {
        const bool accepted = ImageUtils::isAcceptable(bytes, caller);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [receiver, done, accepted] {
                    if (receiver)
                        done(accepted);
                },
                Qt::QueuedConnection);
        }
    });
}

void ImageDecoder::decode(const QString &key, const QByteArray &bytes, const char *format,
    ImageUtils::Fit fit, const QSize &shown)
{
    Job job;
    job.key = key;
    job.bytes = bytes;
    job.format = format;
    job.fit = fit;
    job.shown = shown;
    enqueue(std::move(job));
}

void ImageDecoder::decodeFile(const QString &key, const QString &path, qint64 maxBytes,
    const char *format, ImageUtils::Fit fit, const QSize &shown)
{
    Job job;
    job.key = key;
    job.path = path;
    job.maxBytes = maxBytes;
    job.format = format;
    job.fit = fit;
    job.shown = shown;
    enqueue(std::move(job));
}

void ImageDecoder::decodeLater(const QString &key, qint64 bytes)
{
    const quint64 serial = ++m_nextSerial;
    m_latest.insert(key, serial);
    QMutexLocker locker(&m_shared->mutex);
    // An older picture of the key is not decoded: a newer one comes.
    m_shared->drop(key);
    if (m_shared->keysFull()) {
        locker.unlock();
        refuse(key, serial);
        return;
    }
    m_shared->want(key, bytes);
    m_latest.remove(key);
    // Nothing is being decoded, so nothing would empty the queue again.
    if (m_shared->workers == 0)
        m_shared->recall();
}

void ImageDecoder::refuse(const QString &key, quint64 serial)
{
    qWarning("%s: refused a picture, %d pictures wait for room to be decoded", m_shared->caller,
        maxDeferred);
    QMetaObject::invokeMethod(
        this, [=] { finish(key, serial, QImage(), QByteArray()); }, Qt::QueuedConnection);
}

void ImageDecoder::enqueue(Job job)
{
    const QString key = job.key;
    const quint64 serial = ++m_nextSerial;
    job.serial = serial;
    m_latest.insert(key, serial);
    QMutexLocker locker(&m_shared->mutex);
    Shared &shared = *m_shared;
    // The picture waiting or deferred for the key, if any, is never decoded.
    shared.drop(key);
    if (!shared.fits(job)) {
        if (shared.keysFull()) {
            locker.unlock();
            refuse(key, serial);
            return;
        }
        if (shared.deferredBytes + job.bytes.size() > maxDeferredBytes) {
            shared.want(key, job.bytes.size());
            m_latest.remove(key);
            return;
        }
        shared.deferredBytes += job.bytes.size();
        shared.deferredOrder.enqueue(key);
        shared.deferred.insert(key, std::move(job));
        return;
    }
    shared.wait(std::move(job));
    if (shared.workers >= maxWorkers || s_ending)
        return;
    ++shared.workers;
    const std::shared_ptr<Shared> handle = m_shared;
    pool().start([handle] { work(handle); });
}

void ImageDecoder::work(const std::shared_ptr<Shared> &handle)
{
    Shared &shared = *handle;
    const char *caller = nullptr;
    {
        QMutexLocker locker(&shared.mutex);
        caller = shared.caller;
    }
    forever
    {
        Job job;
        {
            QMutexLocker locker(&shared.mutex);
            if (!shared.owner || shared.order.isEmpty() || s_ending) {
                if (--shared.workers == 0 && shared.owner && !s_ending)
                    shared.recall();
                return;
            }
            job = shared.waiting.take(shared.order.dequeue());
            shared.waitingBytes -= job.bytes.size();
            // Deferred pictures take the room in the order they came.
            while (!shared.deferredOrder.isEmpty()
                && shared.fits(shared.deferred.value(shared.deferredOrder.head()))) {
                Job next = shared.deferred.take(shared.deferredOrder.dequeue());
                shared.deferredBytes -= next.bytes.size();
                shared.wait(std::move(next));
            }
        }
        QByteArray bytes = std::move(job.bytes);
        if (!job.path.isEmpty() && !FileUtils::readFile(job.path, &bytes, job.maxBytes))
            bytes.clear();
        const QByteArray digest = bytes.isEmpty() ? QByteArray() : digestOf(bytes);
        bool known = false;
        {
            QMutexLocker locker(&shared.mutex);
            known = shared.refused.contains(digest);
        }
        QImage image;
        if (!known && !bytes.isEmpty()) {
            // Scaled while decoding where the format allows, which costs less.
            const QSize bound = job.shown.isValid() ? job.shown
                : job.fit == ImageUtils::FitMaxSide
                ? QSize(ImageUtils::maxSide, ImageUtils::maxSide)
                : QSize();
            image = ImageUtils::decode(
                bytes, caller, job.format.isEmpty() ? nullptr : job.format.constData(), bound);
        }
        bytes.clear();
        QMutexLocker locker(&shared.mutex);
        if (image.isNull() && !digest.isEmpty())
            shared.remember(digest);
        ImageDecoder *owner = shared.owner;
        if (!owner) {
            --shared.workers;
            return;
        }
        // Posted under the lock: the decoder cannot go meanwhile, and the
        // call goes with it when it goes before the call is run.
        const QString key = job.key;
        const quint64 serial = job.serial;
        QMetaObject::invokeMethod(
            owner, [=] { owner->finish(key, serial, image, digest); }, Qt::QueuedConnection);
        // One picture a turn: what else waits for the pool (another
        // decoder's pictures, a chat picture being judged) goes in between,
        // not behind every picture this decoder is sent.
        if (!shared.order.isEmpty() && !s_ending) {
            pool().start([handle] { work(handle); });
            return;
        }
    }
}

void ImageDecoder::forgetWaitingKeys()
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->wanting.clear();
    m_shared->wantingOrder.clear();
    ++m_shared->wantingRound;
}

void ImageDecoder::recall(const QStringList &keys, quint64 round)
{
    {
        QMutexLocker locker(&m_shared->mutex);
        // Forgotten since they were handed out.
        if (round != m_shared->wantingRound)
            return;
    }
    for (const QString &key : keys) {
        // A newer picture of the key came meanwhile.
        if (!m_latest.contains(key))
            emit roomFor(key);
    }
}

void ImageDecoder::finish(
    const QString &key, quint64 serial, const QImage &image, const QByteArray &digest)
{
    if (m_latest.value(key) != serial)
        return;
    m_latest.remove(key);
    emit decoded(key, image, digest);
}
