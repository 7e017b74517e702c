/*
 * Decodes each picture with ImageUtils::decodeQuietly on a private pool and reports back by a
 * queued call to finish() on the decoder's own thread. decode() gives every request a rising
 * serial, kept per key in m_latest. finish() drops any result whose serial is no longer the newest
 * for its key, so only the last request for a key emits decoded(). A null result adds its digest
 * to m_refused, which decode() checks first, answering through the same queued path without
 * decoding.
 */
#include "session/imagedecoder.h"

#include <QCryptographicHash>

ImageDecoder::ImageDecoder(const char *caller, QObject *parent)
    : QObject(parent)
    , m_caller(caller)
{
    // One thread, so pictures are decoded one at a time, in the order asked.
    m_pool.setMaxThreadCount(1);
}

ImageDecoder::~ImageDecoder()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QByteArray ImageDecoder::digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

void ImageDecoder::decode(
    const QString &key, const QByteArray &bytes, const char *format, ImageUtils::Fit fit)
{
    const quint64 serial = ++m_nextSerial;
    m_latest.insert(key, serial);
    const QByteArray digest = digestOf(bytes);
    if (m_refused.contains(digest)) {
        QMetaObject::invokeMethod(
            this, [=] { finish(key, serial, digest, QImage(), QString()); }, Qt::QueuedConnection);
        return;
    }
    const QByteArray formatName(format);
    m_pool.start([=] {
        QString refusal;
        const QImage image = ImageUtils::decodeQuietly(
            bytes, formatName.isEmpty() ? nullptr : formatName.constData(), fit, &refusal);
        // The destructor waits for this job, so the decoder is still there;
        // the call is dropped with it when it goes before the call is run.
        QMetaObject::invokeMethod(
            this, [=] { finish(key, serial, digest, image, refusal); }, Qt::QueuedConnection);
    });
}

void ImageDecoder::finish(const QString &key, quint64 serial, const QByteArray &digest,
    const QImage &image, const QString &refusal)
{
    if (m_latest.value(key) != serial)
        return;
    m_latest.remove(key);
    if (image.isNull())
        m_refused.insert(digest);
    if (!refusal.isEmpty())
        qWarning("%s: %s", m_caller, qUtf8Printable(refusal));
    emit decoded(key, image, digest);
}
