#ifndef VELTO_PICTURES_IMAGEDECODER_H
#define VELTO_PICTURES_IMAGEDECODER_H

#include "core_global.h"
#include "pictures/imageutils.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>

// Decodes pictures from outside through ImageUtils on worker threads and
// hands each back by a queued signal: even an honest 4096-square PNG takes a
// quarter of a second, which the main thread cannot spare. A few workers
// share the work, so that one slow picture does not hold the others; a
// picture waiting for a key is replaced by a newer one for the same key
// without being decoded; and what waits is bounded by count and bytes, since
// a server or peer can send pictures faster than they decode: beyond the
// queue, the newest picture of each key waits for room, up to a bound of
// keys and bytes; past the bytes only its key waits, and the caller is asked
// for the picture again once the queue has room. A picture refused once is
// refused again at once, by its digest.
class CORE_EXPORT ImageDecoder : public QObject
{
    Q_OBJECT

public:
    // Workers of one decoder at a time; all decoders share a pool of
    // workerThreads.
    static const int maxWorkers = 3;
    static const int workerThreads = 4;
    // Pictures waiting, and their bytes.
    static const int maxWaiting = 64;
    static const qint64 maxWaitingBytes = 32 * 1024 * 1024;
    // Beyond those, pictures wait for room, the newest of each key (a burst
    // of a company's avatars, the cached ones of a list painted at once);
    // past their bytes only the key waits (roomFor() follows); past the keys
    // a picture is refused with a warning, reported as not judged.
    static const int maxDeferred = 4096;
    static const qint64 maxDeferredBytes = 64 * 1024 * 1024;
    // Refused pictures remembered, the oldest forgotten first.
    static const int maxRefused = 4096;
    // Avatars and room icons are shown at the size of the built-in avatar:
    // they are kept no larger.
    static const int shownSide = 64;

    // caller names the decoder's user in the warnings about refused pictures.
    explicit ImageDecoder(const char *caller, QObject *parent = nullptr);
    // Returns at once: a picture being decoded is dropped when done.
    ~ImageDecoder() override;

    // Decodes the bytes as ImageUtils::decode() does, format and fit alike,
    // scaled down to fit shown when that is valid; decoded() follows with the
    // key, also when they are refused. A newer picture for a key replaces an
    // older one not yet reported.
    void decode(const QString &key, const QByteArray &bytes, const char *format = nullptr,
        ImageUtils::Fit fit = ImageUtils::FitMaxSide, const QSize &shown = QSize());
    // The same for the picture of a file, read on the worker up to maxBytes.
    void decodeFile(const QString &key, const QString &path, qint64 maxBytes,
        const char *format = nullptr, ImageUtils::Fit fit = ImageUtils::FitMaxSide,
        const QSize &shown = QSize());
    // A picture of the key that the caller had no room to take in (its own
    // bound before the decoder's): it waits as a key whose picture found no
    // room, and roomFor() follows, at once when nothing is being decoded.
    void decodeLater(const QString &key, qint64 bytes);
    // The keys waiting for room are forgotten and never asked for, those
    // whose roomFor() is on its way too: the pictures they stand for are no
    // longer wanted (the session they came in has ended).
    void forgetWaitingKeys();
    // False also while only the key waits for room: a newer picture for it
    // is welcome meanwhile.
    bool isDecoding(const QString &key) const { return m_latest.contains(key); }

    // The SHA-1 of the bytes in lower-case hexadecimal, as a presence names
    // a photo.
    static QByteArray digestOf(const QByteArray &bytes);
    bool wasRefused(const QByteArray &digest) const;

    // Runs work on the decoders' pool, for a caller that writes a picture
    // rather than shows it.
    static void run(const std::function<void()> &work);
    // Judges the bytes on the decoders' pool as ImageUtils::isAcceptable()
    // does, for a caller that keeps them rather than shows them, and hands
    // the verdict to done on the main thread, unless context has gone
    // meanwhile: the judging walks the whole file (a GIF's records, a PNG's
    // chunks, a JPEG's scans), which the main thread cannot spare.
    static void judge(const QByteArray &bytes, const char *caller, QObject *context,
        const std::function<void(bool accepted)> &done);

signals:
    // A null image when the picture was refused (with a warning the first
    // time); digest is digestOf() the bytes. A null image with an empty
    // digest: nothing was judged (a file that cannot be read, or no room
    // left to wait), so the picture may be asked for again.
    void decoded(const QString &key, const QImage &image, const QByteArray &digest);
    // The queue has room again for a picture of the key that found none: the
    // caller hands it over again (fetched again, read again). Comes once the
    // queue has emptied, for as many keys as it holds pictures.
    void roomFor(const QString &key);

private:
    struct Job;
    struct Shared;

    void enqueue(Job job);
    void finish(const QString &key, quint64 serial, const QImage &image, const QByteArray &digest);
    void refuse(const QString &key, quint64 serial);
    void recall(const QStringList &keys, quint64 round);
    static void work(const std::shared_ptr<Shared> &shared);

    // Shared with the workers, which outlive the decoder by the picture in
    // hand.
    std::shared_ptr<Shared> m_shared;
    // The newest picture of each key not yet reported.
    QHash<QString, quint64> m_latest;
    quint64 m_nextSerial = 0;
};

#endif // VELTO_PICTURES_IMAGEDECODER_H
