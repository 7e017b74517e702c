#include "session/imageutils.h"

#include <QBuffer>
#include <QImageReader>

namespace {

bool tooLarge(const QSize &size)
{
    return qint64(size.width()) * size.height() > ImageUtils::maxPixels;
}

} // namespace

QSize ImageUtils::checkedSize(QImageReader &reader, const char *caller)
{
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        qWarning("%s: refused a picture that does not tell its size", caller);
        return QSize();
    }
    if (tooLarge(size)) {
        qWarning("%s: refused a picture of %dx%d pixels", caller, size.width(), size.height());
        return QSize();
    }
    return size;
}

QImage ImageUtils::decode(const QByteArray &bytes, const char *caller, const char *format)
{
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = checkedSize(reader, caller);
    if (!size.isValid())
        return QImage();
    if (size.width() > maxSide || size.height() > maxSide)
        reader.setScaledSize(
            size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    // The header may have lied: what was decoded counts.
    if (image.isNull() || tooLarge(image.size())) {
        qWarning("%s: a picture does not decode", caller);
        return QImage();
    }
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
    return checkedSize(reader, caller).isValid();
}
