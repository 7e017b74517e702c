#ifndef VELTO_TESTS_SUPPORT_PICTUREBYTES_H
#define VELTO_TESTS_SUPPORT_PICTUREBYTES_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSize>
#include <QVector>

namespace testing {

inline QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The picture of one colour, encoded.
inline QByteArray pictureBytes(
    const QColor &color, const char *format = "PNG", int width = 96, int height = 96)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encoded(image, format);
}

// A PNG of side square in colours at random, the same for a seed: its bytes
// hardly compress, as a photo's do (512: about 790 KB).
inline QByteArray noisyPicture(int side, quint32 seed = 7)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return encoded(image, "PNG");
}

// The JPEG with its frame header (baseline or progressive) claiming width x
// height pixels.
inline QByteArray withClaimedSize(QByteArray bytes, int width, int height)
{
    // The frame header: marker FF C0 or FF C2, length, precision, height,
    // width.
    int frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        frame = bytes.indexOf("\xff\xc2");
    if (frame < 0)
        return QByteArray();
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    return bytes;
}

// A JPEG of a few hundred bytes whose header claims width x height pixels:
// the decoder fills what the data lacks with grey, so decoding it costs
// what the header says, as a decompression bomb does.
inline QByteArray claimingJpeg(int width, int height)
{
    return withClaimedSize(pictureBytes(Qt::gray, "JPEG", 16, 16), width, height);
}

namespace detail {

inline void appendLe16(QByteArray &bytes, int value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char((value >> 8) & 0xff));
}

inline void appendLe32(QByteArray &bytes, quint32 value)
{
    appendLe16(bytes, int(value & 0xffff));
    appendLe16(bytes, int(value >> 16));
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace detail

// An SVG picture of 100x100 pixels followed by padding spaces, packed as
// SVGZ (gzip): what it costs to unpack, the file does not tell.
inline QByteArray svgz(int paddingBytes)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                           "<rect width='100' height='100' fill='red'/></svg>"
        + QByteArray(paddingBytes, ' ');
    // qCompress gives a size, a zlib header, the deflate stream and a
    // checksum; gzip wants the bare stream.
    const QByteArray zlib = qCompress(svg, 9);
    QByteArray bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    bytes += zlib.mid(6, zlib.size() - 6 - 4);
    detail::appendLe32(bytes, detail::crc32(svg));
    detail::appendLe32(bytes, quint32(svg.size()));
    return bytes;
}

// An ICO file of one entry that claims width x height pixels and holds the
// given picture (a PNG) whatever its size.
inline QByteArray icoHolding(const QByteArray &inner, int claimedWidth = 16, int claimedHeight = 16)
{
    QByteArray bytes;
    detail::appendLe16(bytes, 0); // reserved
    detail::appendLe16(bytes, 1); // an icon
    detail::appendLe16(bytes, 1); // one entry
    bytes.append(char(claimedWidth & 0xff));
    bytes.append(char(claimedHeight & 0xff));
    bytes.append(char(0)); // colours
    bytes.append(char(0)); // reserved
    detail::appendLe16(bytes, 1); // planes
    detail::appendLe16(bytes, 32); // bits per pixel
    detail::appendLe32(bytes, quint32(inner.size()));
    detail::appendLe32(bytes, 6 + 16); // where the picture starts
    return bytes + inner;
}

// A GIF of a few dozen bytes: a logical screen of screenWidth x
// screenHeight holding one empty frame of frameWidth x frameHeight at the
// top left. The decoder paints the frame onto a picture of the whole screen.
inline QByteArray gifWithScreen(
    int screenWidth, int screenHeight, int frameWidth = 100, int frameHeight = 100)
{
    QByteArray bytes("GIF89a");
    detail::appendLe16(bytes, screenWidth);
    detail::appendLe16(bytes, screenHeight);
    bytes.append(char(0x80)); // a global colour table of two colours
    bytes.append(char(0)); // background colour
    bytes.append(char(0)); // aspect ratio
    bytes.append("\xff\x00\x00\x00\x00\xff", 6);
    bytes.append(char(0x2c)); // image descriptor
    detail::appendLe16(bytes, 0);
    detail::appendLe16(bytes, 0);
    detail::appendLe16(bytes, frameWidth);
    detail::appendLe16(bytes, frameHeight);
    bytes.append(char(0)); // no local colour table
    bytes.append(char(2)); // LZW minimum code size
    // One data block: a clear code (4) and the end code (5), three bits each.
    bytes.append("\x01\x2c\x00", 3);
    bytes.append(char(0x3b)); // trailer
    return bytes;
}

// A progressive JPEG whose last scan is repeated until it has the given
// number of scans; every repetition is another pass of the decoder over the
// whole picture.
inline QByteArray withRepeatedLastScan(const QByteArray &bytes, int scans)
{
    // Scans start with FF DA; the encoder's scans are few.
    QList<int> starts;
    for (int at = bytes.indexOf("\xff\xda"); at >= 0; at = bytes.indexOf("\xff\xda", at + 2))
        starts.append(at);
    const int end = bytes.lastIndexOf("\xff\xd9");
    if (starts.isEmpty() || end < starts.last())
        return QByteArray();
    const QByteArray lastScan = bytes.mid(starts.last(), end - starts.last());
    QByteArray repeated = bytes.left(end);
    for (int i = starts.size(); i < scans; ++i)
        repeated += lastScan;
    return repeated + "\xff\xd9";
}

// The picture as such a JPEG.
inline QByteArray jpegWithScans(int scans, const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return withRepeatedLastScan(bytes, scans);
}

// A gradient of width x height as such a JPEG.
inline QByteArray jpegWithScans(int scans, int width = 64, int height = 64)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    }
    return jpegWithScans(scans, image);
}

// A picture made to lie, and what the client makes of it: the size it keeps
// (scaled to fit 1024x1024) or, for one it refuses, the end of the warning.
struct HostilePicture
{
    const char *name;
    QByteArray bytes;
    QSize size;
    const char *refusal;
};

inline QVector<HostilePicture> hostilePictures()
{
    return {
        {"SVGZ that unpacks to a megabyte", svgz(1024 * 1024), QSize(), "not PNG, JPEG or GIF"},
        {"ICO whose entry claims 16x16 and holds 1200x1200",
            icoHolding(pictureBytes(Qt::red, "PNG", 1200, 1200)), QSize(), "not PNG, JPEG or GIF"},
        {"GIF of 100x100 on a screen of 8192x2100", gifWithScreen(8192, 2100), QSize(),
            "of 8192x2100 pixels"},
        {"GIF of 100x100 on a screen of 2048x2048", gifWithScreen(2048, 2048), QSize(1024, 1024),
            nullptr},
        {"JPEG of 1000 scans", jpegWithScans(1000), QSize(), "more than 64 scans"},
    };
}

} // namespace testing

#endif // VELTO_TESTS_SUPPORT_PICTUREBYTES_H
