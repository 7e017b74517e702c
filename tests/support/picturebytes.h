#ifndef VELTO_TESTS_SUPPORT_PICTUREBYTES_H
#define VELTO_TESTS_SUPPORT_PICTUREBYTES_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace testing {

// The picture of one colour, encoded.
inline QByteArray pictureBytes(
    const QColor &color, const char *format = "PNG", int width = 96, int height = 96)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG of a few hundred bytes whose header claims width x height pixels:
// the decoder fills what the data lacks with grey, so decoding it costs
// what the header says, as a decompression bomb does.
inline QByteArray claimingJpeg(int width, int height)
{
    QByteArray bytes = pictureBytes(Qt::gray, "JPEG", 16, 16);
    // The frame header: marker FF C0, length, precision, height, width.
    const int frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        return QByteArray();
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    return bytes;
}

} // namespace testing

#endif // VELTO_TESTS_SUPPORT_PICTUREBYTES_H
