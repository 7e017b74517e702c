#include "session/imageutils.h"

#include <QBuffer>
#include <QImageReader>

namespace {

bool tooLarge(const QSize &size)
{
    return qint64(size.width()) * size.height() > ImageUtils::maxPixels;
}

QSize fitted(const QSize &size)
{
    return size.scaled(ImageUtils::maxSide, ImageUtils::maxSide, Qt::KeepAspectRatio)
        .expandedTo(QSize(1, 1));
}

quint8 byteAt(const QByteArray &bytes, int at)
{
    return quint8(bytes.at(at));
}

int littleEndian16(const QByteArray &bytes, int at)
{
    return byteAt(bytes, at) | (byteAt(bytes, at + 1) << 8);
}

// The picture Qt's GIF decoder paints the first frame onto: the logical
// screen, which the header of the frame does not tell and which the decoder
// grows to hold the frame. Invalid when no frame is found.
QSize gifCanvas(const QByteArray &bytes)
{
    const int headerBytes = 13;
    if (bytes.size() < headerBytes)
        return QSize();
    const int screenWidth = littleEndian16(bytes, 6);
    const int screenHeight = littleEndian16(bytes, 8);
    const quint8 flags = byteAt(bytes, 10);
    int at = headerBytes;
    if (flags & 0x80)
        at += 3 * (2 << (flags & 0x07)); // the global colour table
    while (at < bytes.size()) {
        const quint8 introducer = byteAt(bytes, at);
        if (introducer == 0x2c) { // image descriptor
            if (at + 9 > bytes.size())
                return QSize();
            const int left = littleEndian16(bytes, at + 1);
            const int top = littleEndian16(bytes, at + 3);
            const int width = littleEndian16(bytes, at + 5);
            const int height = littleEndian16(bytes, at + 7);
            return QSize(qMax(screenWidth, left + width), qMax(screenHeight, top + height));
        }
        if (introducer != 0x21) // neither an extension: the trailer or junk
            return QSize();
        at += 2;
        // The extension's data blocks, up to the empty one.
        while (at < bytes.size()) {
            const int length = byteAt(bytes, at);
            at += 1 + length;
            if (length == 0)
                break;
        }
    }
    return QSize();
}

// The scans of a JPEG up to its end, counted up to one more than limit.
// Marker segments are skipped by their length, so that a thumbnail inside
// one does not count; within the coded data only FF followed by a marker
// that is neither a stuffed zero nor a restart starts a segment.
int jpegScans(const QByteArray &bytes, int limit)
{
    int scans = 0;
    int at = 2; // past the start-of-image marker
    while (at < bytes.size()) {
        at = bytes.indexOf(char(0xff), at);
        if (at < 0)
            break;
        while (at < bytes.size() && byteAt(bytes, at) == 0xff)
            ++at;
        if (at >= bytes.size())
            break;
        const quint8 marker = byteAt(bytes, at++);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (marker == 0xd9 || at + 2 > bytes.size()) // end of image
            break;
        if (marker == 0xda && ++scans > limit)
            break;
        at += (byteAt(bytes, at) << 8) | byteAt(bytes, at + 1);
    }
    return scans;
}

} // namespace

QByteArray ImageUtils::formatOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    if (bytes.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    return QByteArray();
}

QSize ImageUtils::checkedSize(
    const QByteArray &bytes, const char *format, QImageReader *reader, QString *refusal)
{
    const QByteArray found = formatOf(bytes);
    if (found.isEmpty()) {
        *refusal = QStringLiteral("refused a picture that is not PNG, JPEG, GIF or BMP");
        return QSize();
    }
    if (format) {
        QByteArray expected = QByteArray(format).toLower();
        if (expected == "jpg")
            expected = "jpeg";
        if (found != expected) {
            *refusal =
                QStringLiteral("refused a picture that is not %1").arg(QLatin1String(format));
            return QSize();
        }
    }
    // From here on the reader asks only the handler of that format.
    reader->setAutoDetectImageFormat(false);
    reader->setFormat(found);
    const QSize size = found == "gif" ? gifCanvas(bytes) : reader->size();
    if (!size.isValid() || size.isEmpty()) {
        *refusal = QStringLiteral("refused a picture that does not tell its size");
        return QSize();
    }
    if (tooLarge(size)) {
        *refusal = QStringLiteral("refused a picture of %1x%2 pixels")
                       .arg(size.width())
                       .arg(size.height());
        return QSize();
    }
    if (found == "jpeg" && jpegScans(bytes, maxJpegScans) > maxJpegScans) {
        *refusal = QStringLiteral("refused a JPEG of more than %1 scans").arg(maxJpegScans);
        return QSize();
    }
    return size;
}

QImage ImageUtils::decodeQuietly(
    const QByteArray &bytes, const char *format, Fit fit, QString *refusal)
{
    refusal->clear();
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = checkedSize(bytes, format, &reader, refusal);
    if (!size.isValid())
        return QImage();
    const bool shrink = fit == FitMaxSide && (size.width() > maxSide || size.height() > maxSide);
    if (shrink && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted(size));
    QImage image = reader.read();
    // The header may have lied: what was decoded counts.
    if (image.isNull() || tooLarge(image.size())) {
        *refusal = QStringLiteral("a picture does not decode");
        return QImage();
    }
    if (fit == FitMaxSide && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(fitted(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage ImageUtils::decode(const QByteArray &bytes, const char *caller, const char *format, Fit fit)
{
    QString refusal;
    const QImage image = decodeQuietly(bytes, format, fit, &refusal);
    if (!refusal.isEmpty())
        qWarning("%s: %s", caller, qUtf8Printable(refusal));
    return image;
}

bool ImageUtils::isAcceptable(const QByteArray &bytes, const char *caller)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QString refusal;
    if (checkedSize(bytes, nullptr, &reader, &refusal).isValid())
        return true;
    qWarning("%s: %s", caller, qUtf8Printable(refusal));
    return false;
}
