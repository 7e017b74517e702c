#ifndef VELTO_SESSION_IMAGEDECODER_H
#define VELTO_SESSION_IMAGEDECODER_H

#include "core_global.h"
#include "session/imageutils.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

// Decodes pictures from outside through ImageUtils on a thread of its own and
// hands each back by a queued signal: even an honest 4096-square PNG takes a
// quarter of a second, which the main thread cannot spare, and one thread
// keeps a flood of pictures to one core. A picture refused once is refused
// again at once, by its digest, for the decoder's life.
class CORE_EXPORT ImageDecoder : public QObject
{
    Q_OBJECT

public:
    // caller names the decoder's user in the warnings about refused pictures.
    explicit ImageDecoder(const char *caller, QObject *parent = nullptr);
    // Waits for the picture being decoded; those still queued are dropped.
    ~ImageDecoder() override;

    // Decodes the bytes as ImageUtils::decode() does, format and fit alike;
    // decoded() follows with the key, also when they are refused. A newer
    // picture for a key replaces an older one not yet reported.
    void decode(const QString &key, const QByteArray &bytes, const char *format = nullptr,
        ImageUtils::Fit fit = ImageUtils::FitMaxSide);
    bool isDecoding(const QString &key) const { return m_latest.contains(key); }

    // The SHA-1 of the bytes in lower-case hexadecimal, as a presence names
    // a photo.
    static QByteArray digestOf(const QByteArray &bytes);
    bool wasRefused(const QByteArray &digest) const { return m_refused.contains(digest); }

signals:
    // A null image when the picture was refused (with a warning the first
    // time); digest is digestOf() the bytes.
    void decoded(const QString &key, const QImage &image, const QByteArray &digest);

private:
    void finish(const QString &key, quint64 serial, const QByteArray &digest, const QImage &image,
        const QString &refusal);

    const char *m_caller;
    QThreadPool m_pool;
    // The newest picture of each key not yet reported.
    QHash<QString, quint64> m_latest;
    quint64 m_nextSerial = 0;
    QSet<QByteArray> m_refused;
};

#endif // VELTO_SESSION_IMAGEDECODER_H
