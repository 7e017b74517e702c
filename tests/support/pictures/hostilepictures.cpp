/*
 * Builds malformed or oversized picture bytes for tests: PNGs with huge compressed text chunks or
 * false sizes, JPEGs with repeated scans or claimed sizes, GIFs with misleading extensions, floods
 * of clear codes or empty comments, and the first bytes of unread formats. The helpers in the
 * anonymous namespace write the raw pieces: big-endian integers, PNG chunks closed by a CRC, zlib
 * streams made in 64 KB pieces, JPEGs through libjpeg into memory, and GIFs through giflib into a
 * QByteArray. The public builders either assemble bytes directly or take a small valid picture and
 * splice chunks into it or replace chunks in it, finding each chunk by its type name.
 */
#include "hostilepictures.h"

#include "../picturebytes.h"

#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gif_lib.h>
#include <jpeglib.h>
#include <zlib.h>

namespace testing {

namespace {

// Writes the most significant byte first, as PNG lengths and sizes need: 13 appends 00 00 00 0d.
void appendBe32(QByteArray &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

// Frames data as a PNG chunk of length, type, data and checksum, where the length counts the data
// alone; empty data gives a 12-byte chunk such as IEND.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    appendBe32(chunk, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    chunk += typed;
    // The checksum covers type and data but not the length, which is why typed is built first.
    appendBe32(chunk, detail::crc32(typed));
    return chunk;
}

// A zlib stream of count bytes of one value at the strongest compression,
// written without ever holding them.
QByteArray deflated(char value, qint64 count)
{
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream stream = {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    // The same 64 KB of the value is fed again and again, so memory stays flat however large the
    // qint64 count is; zlib is only ever given piece bytes.
    QByteArray input(64 * 1024, value);
    QByteArray output;
    char out[64 * 1024];
    int flush = Z_NO_FLUSH;
    do {
        const qint64 piece = qMin<qint64>(count, input.size());
        count -= piece;
        // Z_FINISH goes with the last piece only; a count of 0 finishes on the first pass and
        // yields an empty but complete stream.
        flush = count ? Z_NO_FLUSH : Z_FINISH;
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(piece);
        // A full out means deflate may still hold output, above all after Z_FINISH, so it is
        // called again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            output.append(out, int(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    // Releases zlib's internal state; the output already lives in output.
    deflateEnd(&stream);
    return output;
}

// The start of the first chunk of the type.
int chunkAt(const QByteArray &png, const char *type)
{
    // Steps back over the four length bytes before the type name; the first occurrence of the name
    // anywhere in the bytes is taken as the chunk.
    return png.indexOf(type) - 4;
}

// What libjpeg writes for height rows of width pixels of components
// samples each in space; with fullColour the colour of every pixel is kept,
// not of one in four.
QByteArray encodedJpeg(int width, int height, int components, J_COLOR_SPACE space, bool progressive,
    bool fullColour, const std::function<JSAMPROW(int y)> &row)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates out and sets size by jpeg_finish_compress; the buffer is copied into bytes
    // and only then released with free.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    // Must come after in_color_space, from which jpeg_set_defaults picks the output colour space;
    // the quality and sampling changes below then override the defaults.
    jpeg_set_defaults(&info);
    if (fullColour) {
        jpeg_set_quality(&info, 92, TRUE);
        // libjpeg gives the first component a sampling factor of 2 by default; setting it to 1
        // matches the other components, so each pixel keeps its own colour.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        // The callback returns one row of width times components samples, written one at a time.
        JSAMPROW line = row(y);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char *>(out), int(size));
    // The compressor is destroyed only after the copy, since out belongs to the destination until
    // then.
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

QByteArray encodedCmykJpeg(int side)
{
    // Red as Adobe's writers store it, inverted: full cyan and black values
    // are no ink.
    QByteArray row;
    // Every row is the same buffer, so the callback below ignores y.
    for (int x = 0; x < side; ++x)
        row.append("\xff\x00\x00\xff", 4);
    return encodedJpeg(side, side, 4, JCS_CMYK, true, false,
        [&row](int) { return reinterpret_cast<JSAMPROW>(row.data()); });
}

QByteArray encodedFullColourJpeg(const QImage &image, bool progressive)
{
    // RGB888 gives three bytes per pixel in R, G, B order with no padding per pixel, which is what
    // three components in JCS_RGB read.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return encodedJpeg(rgb.width(), rgb.height(), 3, JCS_RGB, progressive, true,
        [&rgb](int y) { return const_cast<JSAMPROW>(rgb.constScanLine(y)); });
}

// giflib's output callback: appends to the QByteArray passed as EGifOpen's user data and reports
// every byte as written.
int writeGif(GifFileType *file, const GifByteType *data, int length)
{
    static_cast<QByteArray *>(file->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// A GIF whose frames cover the screen, or lie at at on it; colour index 0
// is red, 1 blue, 2 transparent by each frame's graphic control block.
QByteArray encodedGif(int width, int height, int frames, bool interlaced, int disposal,
    const std::function<int(int frame, int x, int y)> &colour, QRect at = QRect())
{
    const int screenWidth = width;
    const int screenHeight = height;
    if (at.isEmpty())
        at = QRect(0, 0, width, height);
    // The screen keeps the given size while width and height become the frame's, taken from at.
    width = at.width();
    height = at.height();
    QByteArray bytes;
    int error = 0;
    GifFileType *file = EGifOpen(&bytes, writeGif, &error);
    // Marks the file as GIF89, the version that carries graphic control extensions.
    EGifSetGifVersion(file, true);
    GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}};
    // Four entries make a 2-bit table, so indexes 0 to 3 are valid; the screen descriptor below
    // gets colour resolution 2 and background index 0.
    ColorMapObject *map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(file, screenWidth, screenHeight, 2, 0, map);
    QVector<GifPixelType> line(width);
    for (int frame = 0; frame < frames; ++frame) {
        // Disposal, no user input, a delay of 10 hundredths of a second and index 2 as the
        // transparent colour, repeated before every frame.
        GraphicsControlBlock control = {disposal, false, 10, 2};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, block);
        EGifPutImageDesc(file, at.x(), at.y(), width, height, interlaced, nullptr);
        QVector<int> rows;
        // giflib writes lines in the order given, so interlaced rows must be supplied pass by
        // pass: for height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        const int starts[] = {0, 4, 2, 1};
        const int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
            for (int y = interlaced ? starts[pass] : 0; y < height;
                 y += interlaced ? steps[pass] : 1)
                rows << y;
        }
        // colour is asked for the picture row y, so the content is the same whether the frame is
        // interlaced or not.
        for (const int y : qAsConst(rows)) {
            for (int x = 0; x < width; ++x)
                line[x] = GifPixelType(colour(frame, x, y));
            EGifPutLine(file, line.data(), width);
        }
    }
    GifFreeMapObject(map);
    // Closing writes the GIF trailer through writeGif and frees file.
    EGifCloseFile(file, &error);
    return bytes;
}

} // namespace

QByteArray pngWithTextBombs(int chunks, bool beforeData)
{
    // Static, so the 8,000,000-byte stream is compressed once per program and shared by every
    // call.
    static const QByteArray text = deflated(' ', 8000000);
    // zTXt data: keyword, its terminating null and compression method 0, then the stream.
    const QByteArray compressedText = QByteArray("Comment\0\0", 9) + text;
    // iTXt data: keyword, null, compression flag 1, method 0, then an empty language tag and an
    // empty translated keyword, each ended by a null.
    const QByteArray internationalText = QByteArray("Comment\0\1\0\0\0", 12) + text;
    QByteArray bombs;
    for (int i = 0; i < chunks; ++i)
        bombs += i % 2 ? pngChunk("iTXt", internationalText) : pngChunk("zTXt", compressedText);
    QByteArray png = pictureBytes(Qt::red, "PNG", 16, 16);
    return png.insert(chunkAt(png, beforeData ? "IDAT" : "IEND"), bombs);
}

QByteArray sixteenBitPng(int side)
{
    QByteArray header;
    appendBe32(header, quint32(side));
    appendBe32(header, quint32(side));
    header.append("\x10\x06\x00\x00\x00", 5); // 16 bits, RGBA, no interlace
    // Each row is a filter byte plus side pixels of eight bytes, so side 4096 deflates 4096 ×
    // 32769 = 134,221,824 zero bytes.
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
        + pngChunk("IDAT", deflated(0, qint64(side) * (1 + qint64(side) * 8)))
        + pngChunk("IEND", QByteArray());
}

QByteArray claimingPng(int width, int height)
{
    QByteArray png = pictureBytes(Qt::red, "PNG", 16, 16);
    // IHDR's 13 data bytes start 8 past the chunk (length and type); their first 8 are width and
    // height.
    const int header = chunkAt(png, "IHDR");
    QByteArray data = png.mid(header + 8, 13);
    QByteArray size;
    appendBe32(size, quint32(width));
    appendBe32(size, quint32(height));
    data.replace(0, 8, size);
    // Replaces the old chunk, 12 bytes of framing plus 13 of data, with one whose checksum fits
    // the new size.
    return png.replace(header, 12 + 13, pngChunk("IHDR", data));
}

QByteArray cmykJpeg(int side, int scans)
{
    return withRepeatedLastScan(encodedCmykJpeg(side), scans);
}

QByteArray claimingCmykJpeg(int side, int scans)
{
    // The pixels are those of a 16-square picture; only the stated size changes to side.
    return withClaimedSize(cmykJpeg(16, scans), side, side);
}

QByteArray lyingExtensionGif(int extensionCode)
{
    QByteArray bytes("GIF89a");
    detail::appendLe16(bytes, 1);
    detail::appendLe16(bytes, 1);
    bytes.append("\x80\x00\x00", 3); // a global colour table of two colours
    bytes.append("\xff\x00\x00\x00\x00\xff", 6);
    bytes.append(char(0x21));
    bytes.append(char(extensionCode));
    bytes.append(char(0)); // the block that ends the extension, or its length
    // The 1x1 frame a reader sees that stops there: its descriptor's first
    // byte, 0x2c, is a block of 44 bytes to the other reader.
    bytes.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    bytes.append("\x02\x02\x44\x01\x00", 5); // clear, colour 0, end
    bytes.append(char(0x3b));
    // Pads to 67 bytes: the 0x2c at offset 22 and the 44 bytes it counts, so the zero appended
    // next is where the other reader looks for its next block.
    bytes.append(QByteArray(22 + 1 + 44 - bytes.size(), '\0'));
    bytes.append(char(0)); // the end of the extension to the other reader
    // This descriptor is followed only by its flags byte; the bytes end with no image data.
    bytes.append("\x2c\x00\x00\x00\x00", 5);
    detail::appendLe16(bytes, 16000);
    detail::appendLe16(bytes, 16000);
    bytes.append(char(0));
    return bytes;
}

QByteArray restoringGif(int screen, int frames)
{
    // Frames alternate between index 0 and index 1 across the whole screen.
    return encodedGif(screen, screen, frames, false, DISPOSE_PREVIOUS,
        [](int frame, int, int) { return frame % 2; });
}

QByteArray honestGif(int width, int height, bool interlaced, int frames)
{
    return encodedGif(
        width, height, frames, interlaced, DISPOSAL_UNSPECIFIED, [height](int, int x, int y) {
            // Column 0 is the transparent index 2; with height 5, height / 2 is 2, so rows 0 and 1
            // are red and rows 2 to 4 blue.
            return x == 0 ? 2 : y < height / 2 ? 0 : 1;
        });
}

QByteArray frameOnScreenGif(int screen, const QRect &frame)
{
    return encodedGif(
        screen, screen, 1, false, DISPOSAL_UNSPECIFIED, [](int, int, int) { return 0; }, frame);
}

QByteArray clearCodesGif(int bytes)
{
    QByteArray gif = gifWithScreen(64, 64, 64, 64);
    // Everything before the first match of this sequence is kept, and the new image data follows
    // it.
    const int data = gif.indexOf(QByteArray("\x02\x01\x2c\x00\x3b", 5));
    gif.truncate(data);
    gif.append(char(8)); // LZW minimum code size: codes of 9 bits
    // Clear codes (256) of 9 bits, eight to nine bytes, then the end code.
    QByteArray codes;
    quint32 held = 0;
    int heldBits = 0;
    // Bytes left after the head and 8 spare ones, in bits, over 9 bits a code, less one in 255 for
    // block length bytes: a 40-byte head and bytes 1000 give 846, then 842 codes.
    const int count = qMax(1, (bytes - gif.size() - 8) * 8 / 9 * 254 / 255);
    for (int i = 0; i <= count; ++i) {
        // Codes are packed least significant bit first; held never keeps more than 7 bits between
        // codes, so nine more fit.
        held |= quint32(i < count ? 256 : 257) << heldBits;
        heldBits += 9;
        while (heldBits >= 8) {
            codes.append(char(held & 0xff));
            held >>= 8;
            heldBits -= 8;
        }
    }
    // The last partial byte is padded with zero bits.
    if (heldBits > 0)
        codes.append(char(held & 0xff));
    // Sub-blocks of at most 255 bytes, each after its length; a zero-length block ends the data
    // and 0x3b the file.
    for (int at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    gif.append(char(0));
    gif.append(char(0x3b));
    return gif;
}

QByteArray emptyCommentsGif(int count)
{
    const QByteArray frame = gifWithScreen(1, 1, 1, 1);
    const int header = 6 + 7 + 6; // signature, screen, two colours
    QByteArray comments;
    comments.reserve(count * 3);
    for (int i = 0; i < count; ++i)
        comments.append("\x21\xfe\x00", 3);
    // The comments go after the global colour table and before everything that follows it.
    return frame.left(header) + comments + frame.mid(header);
}

QByteArray photo(int width, int height, bool progressive, bool fullColour)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height));
    }
    if (fullColour)
        return encodedFullColourJpeg(image, progressive);
    return progressive ? jpegWithScans(1, image) : encoded(image, "JPEG");
}

QByteArray tiffHeader()
{
    return QByteArray("II*\0\x08\0\0\0\0\0", 10);
}

QByteArray webpHeader()
{
    return QByteArray("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\xff\xc3\xff\x0f\0\0\0\0\0\0\0\0", 33);
}

QByteArray tgaHeader()
{
    QByteArray bytes("\0\0\x02\0\0\0\0\0\0\0\0\0", 12);
    detail::appendLe16(bytes, 16000);
    detail::appendLe16(bytes, 16000);
    // Only 64 bytes of 0xff follow the header, whatever the values written before them.
    return bytes + QByteArray("\x20\x28", 2) + QByteArray(64, '\xff');
}

} // namespace testing
