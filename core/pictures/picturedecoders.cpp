#include "pictures/picturedecoders.h"

#include "pictures/imageutils.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>

namespace PictureDecoders {

namespace {

quint8 byteAt(const QByteArray &bytes, int at)
{
    return quint8(bytes.at(at));
}

qint64 pictureBytes(const QSize &size)
{
    return qint64(size.width()) * size.height() * 4;
}

// The size the caller shows: the picture scaled down to fit bound, never
// up; an invalid bound keeps the size.
QSize shownSize(const QSize &size, const QSize &bound)
{
    if (!bound.isValid() || (size.width() <= bound.width() && size.height() <= bound.height()))
        return size;
    return size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void refuseUndecodable(Report *report)
{
    report->refusal = QStringLiteral("a picture does not decode");
}

// Whether a picture of size, which the decoder makes into one of decoded size
// with decoderBytes of its own beside it, is within the limits; the budget
// goes to the report either way.
bool admit(const QSize &size, const QSize &decoded, qint64 decoderBytes, const QSize &bound,
    Report *report)
{
    report->size = size;
    if (!size.isValid() || size.isEmpty()) {
        report->refusal = QStringLiteral("refused a picture that does not tell its size");
        return false;
    }
    // The bound is on what is decoded: a JPEG is reduced while it is
    // decoded, the others are decoded whole.
    if (qint64(size.width()) * size.height() > ImageUtils::maxSourcePixels
        || qint64(decoded.width()) * decoded.height() > ImageUtils::maxPixels) {
        report->refusal = QStringLiteral("refused a picture of %1x%2 pixels")
                              .arg(size.width())
                              .arg(size.height());
        return false;
    }
    const QSize shown = shownSize(size, bound);
    report->budget =
        decoderBytes + pictureBytes(decoded) + (shown != decoded ? pictureBytes(shown) : 0);
    if (report->budget > ImageUtils::maxDecodeBytes) {
        report->refusal =
            QStringLiteral("refused a picture whose decoding takes %1 bytes").arg(report->budget);
        return false;
    }
    return true;
}

// What the decodings in flight may allocate, all of them together: one
// picture at the limit, or several smaller ones, whatever the number of
// threads decoding. A decoding takes its part before it allocates and gives
// it back when it is done; the others wait in turn.
struct Budget
{
    QMutex mutex;
    QWaitCondition changed;
    qint64 used = 0;
    quint64 nextTurn = 0;
    quint64 serving = 0;
};

Budget &budget()
{
    static Budget shared;
    return shared;
}

// A decoding's part of the budget, for as long as it lives.
class Grant
{
public:
    Grant() = default;
    Grant(const Grant &) = delete;
    Grant &operator=(const Grant &) = delete;
    ~Grant() { giveBack(); }

    // Takes bytes of the budget, waiting for them on a worker; on the
    // application's main thread, which must not wait, only when they are
    // free at once. False when they were not.
    bool take(qint64 bytes, Report *report)
    {
        Budget &shared = budget();
        QMutexLocker locker(&shared.mutex);
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            if (shared.used + bytes > ImageUtils::maxDecodingBytes) {
                report->refusal =
                    QStringLiteral("refused a picture while %1 bytes of pictures are being decoded")
                        .arg(shared.used);
                return false;
            }
        } else {
            const quint64 turn = shared.nextTurn++;
            while (turn != shared.serving || shared.used + bytes > ImageUtils::maxDecodingBytes)
                shared.changed.wait(&shared.mutex);
            ++shared.serving;
            // The next in turn may fit beside this one.
            shared.changed.wakeAll();
        }
        shared.used += bytes;
        m_bytes = bytes;
        return true;
    }

    void giveBack()
    {
        if (!m_bytes)
            return;
        Budget &shared = budget();
        QMutexLocker locker(&shared.mutex);
        shared.used -= m_bytes;
        m_bytes = 0;
        shared.changed.wakeAll();
    }

private:
    qint64 m_bytes = 0;
};

// The decoded picture at the size the caller shows. Qt scales only some
// formats where they stand and would convert the others into a copy of the
// whole picture first: translucent pixels become premultiplied ARGB in place.
QImage shown(QImage image, const QSize &size)
{
    if (image.size() == size)
        return image;
    if (image.format() == QImage::Format_RGBA8888) {
        for (int y = 0; y < image.height(); ++y) {
            uchar *pixel = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x, pixel += 4) {
                *reinterpret_cast<QRgb *>(pixel) =
                    qPremultiply(qRgba(pixel[0], pixel[1], pixel[2], pixel[3]));
            }
        }
        image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// PNG

// libspng takes no pointer for its allocator, and a decode runs on one
// thread from start to end: what the running decode has allocated and may
// allocate are the thread's.
struct SpngMemory
{
    qint64 used = 0;
    qint64 limit = 0;
};
thread_local SpngMemory spngMemory;

// Every block carries its size in front, so that a free returns it.
const size_t spngHeader = alignof(std::max_align_t);

void *spngAllocate(void *old, size_t size)
{
    const qint64 oldSize = old ? qint64(*static_cast<size_t *>(old)) : 0;
    if (size > size_t(spngMemory.limit)
        || spngMemory.used - oldSize + qint64(size) > spngMemory.limit)
        return nullptr;
    void *block = std::realloc(old, size + spngHeader);
    if (!block)
        return nullptr;
    spngMemory.used += qint64(size) - oldSize;
    *static_cast<size_t *>(block) = size;
    return static_cast<char *>(block) + spngHeader;
}

void *spngBase(void *pointer)
{
    return pointer ? static_cast<char *>(pointer) - spngHeader : nullptr;
}

void *spngMalloc(size_t size)
{
    return spngAllocate(nullptr, size);
}

void *spngRealloc(void *pointer, size_t size)
{
    return spngAllocate(spngBase(pointer), size);
}

void *spngCalloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    void *block = spngMalloc(count * size);
    if (block)
        std::memset(block, 0, count * size);
    return block;
}

void spngFree(void *pointer)
{
    void *base = spngBase(pointer);
    if (!base)
        return;
    spngMemory.used -= qint64(*static_cast<size_t *>(base));
    std::free(base);
}

struct SpngContextFree
{
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};

// The bytes of a PNG with only the chunks the picture needs: the critical
// ones, transparency and gamma. Text, profiles and the rest never reach the
// decoder, whatever they would unpack to. A chunk that runs past the end is
// left in for the decoder to refuse.
QByteArray essentialChunks(const QByteArray &bytes)
{
    const int signature = 8;
    const int framing = 12; // length, type and checksum
    QByteArray kept = bytes.left(signature);
    int at = signature;
    while (at + framing <= bytes.size()) {
        const quint32 length = quint32(byteAt(bytes, at)) << 24 | byteAt(bytes, at + 1) << 16
            | byteAt(bytes, at + 2) << 8 | byteAt(bytes, at + 3);
        if (length > quint32(bytes.size() - at - framing))
            break;
        const char *type = bytes.constData() + at + 4;
        const bool critical = !(type[0] & 0x20);
        if (critical || !std::memcmp(type, "tRNS", 4) || !std::memcmp(type, "gAMA", 4))
            kept.append(bytes.constData() + at, framing + int(length));
        at += framing + int(length);
    }
    return kept + bytes.mid(at);
}

// What libspng allocates beside the picture: its context, the inflater with
// its window (together some 45 KB) and a few rows at the widest sample size
// (two for filtering, more for interlacing).
qint64 spngBytes(const spng_ihdr &header)
{
    const qint64 widestRow = qint64(header.width) * 8 + 1;
    return 6 * widestRow + 128 * 1024;
}

} // namespace

QImage png(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report)
{
    const QByteArray kept = essentialChunks(bytes);
    spng_alloc allocator = {spngMalloc, spngRealloc, spngCalloc, spngFree};
    // Until the header is read the decoder needs little more than its
    // context.
    spngMemory = {0, spngBytes(spng_ihdr())};
    const std::unique_ptr<spng_ctx, SpngContextFree> context(spng_ctx_new2(&allocator, 0));
    spng_ihdr header;
    if (!context || spng_set_png_buffer(context.get(), kept.constData(), size_t(kept.size()))
        || spng_set_image_limits(context.get(), ImageUtils::maxPixels, ImageUtils::maxPixels)
        // Beside the image data only the palette, transparency and gamma
        // are left, none above a kilobyte.
        || spng_set_chunk_limits(context.get(), 4096, 4096)
        || spng_get_ihdr(context.get(), &header)) {
        refuseUndecodable(report);
        return QImage();
    }
    const QSize size(int(header.width), int(header.height));
    Grant grant;
    if (!admit(size, size, kept.size() + spngBytes(header), bound, report) || stage == CheckOnly
        || !grant.take(report->budget, report))
        return QImage();
    spngMemory.limit = spngBytes(header);
    spng_trns transparency;
    const bool alpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
        || header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
        || !spng_get_trns(context.get(), &transparency);
    QImage image(size, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    size_t length = 0;
    if (image.isNull() || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length)
        || length != size_t(image.sizeInBytes())
        || spng_decode_image(
            context.get(), image.bits(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        refuseUndecodable(report);
        return QImage();
    }
    return shown(std::move(image), shownSize(size, bound));
}

// JPEG

namespace {

// One decompression and what its callbacks report; it lives outside the
// function that jumps back into, so that nothing of it is lost by the jump.
struct JpegRun
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    bool tooManyScans = false;
    Grant grant;
};

void jpegFailed(j_common_ptr info)
{
    std::longjmp(static_cast<JpegRun *>(info->client_data)->failed, 1);
}

void jpegQuiet(j_common_ptr)
{}

// Every scan of a progressive JPEG is another pass over all its
// coefficients: the decoder stops at the first one beyond the limit.
void jpegProgress(j_common_ptr info)
{
    auto *run = static_cast<JpegRun *>(info->client_data);
    if (run->info.input_scan_number > ImageUtils::maxJpegScans) {
        run->tooManyScans = true;
        std::longjmp(run->failed, 1);
    }
}

// The scans of a JPEG up to its end, counted up to one more than limit, as
// libjpeg's marker reader finds them: marker segments are skipped by their
// length, so that a thumbnail inside one does not count; within the coded
// data only FF followed by a marker that is neither a stuffed zero nor a
// restart starts a segment.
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

qint64 roundedUp(qint64 value, qint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// What libjpeg allocates beside the picture, from the header: for a
// picture of several scans the coefficients of the whole picture, 64 of two
// bytes per block of each component; beside them each component's rows of
// samples (a few rows of blocks for context and upsampling), the tables and
// a row of the picture in its own colours.
qint64 jpegBytes(jpeg_decompress_struct *info)
{
    qint64 coefficients = 0;
    qint64 rows = 0;
    for (int i = 0; i < info->num_components; ++i) {
        const jpeg_component_info &component = info->comp_info[i];
        coefficients += roundedUp(component.width_in_blocks, component.h_samp_factor)
            * roundedUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2
            * qint64(sizeof(JCOEF));
        rows += roundedUp(component.width_in_blocks, component.h_samp_factor) * DCTSIZE
            * component.v_samp_factor * DCTSIZE * 4;
    }
    rows += qint64(info->output_width) * info->max_v_samp_factor * 4 * 2;
    const qint64 tables = 512 * 1024;
    return (jpeg_has_multiple_scans(info) ? coefficients : 0) + rows + tables;
}

// The largest reduction libjpeg offers that keeps the picture at least as
// large as it is shown.
int jpegReduction(const QSize &size, const QSize &shown)
{
    for (int denominator = 8; denominator > 1; denominator /= 2) {
        if ((size.width() + denominator - 1) / denominator >= shown.width()
            && (size.height() + denominator - 1) / denominator >= shown.height())
            return denominator;
    }
    return 1;
}

bool jpegCmyk(const jpeg_decompress_struct &info)
{
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// CMYK as Adobe's writers store it, inverted: the way Qt's reader takes every
// CMYK JPEG.
void cmykToRgb(const JSAMPLE *cmyk, QRgb *rgb, int width)
{
    for (int x = 0; x < width; ++x, cmyk += 4) {
        const int k = cmyk[3];
        rgb[x] = qRgb(cmyk[0] * k / 255, cmyk[1] * k / 255, cmyk[2] * k / 255);
    }
}

// Reads the header and, at Decode, the picture into image; false when libjpeg
// failed. The only function that libjpeg jumps back into.
bool runJpeg(JpegRun *run, const QByteArray &bytes, const QSize &bound, Stage stage, Report *report,
    QImage *image, QByteArray *cmykRow)
{
    if (setjmp(run->failed))
        return false;
    jpeg_create_decompress(&run->info);
    run->info.progress = &run->progress;
    jpeg_mem_src(
        &run->info, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    jpeg_read_header(&run->info, TRUE);
    const QSize size(int(run->info.image_width), int(run->info.image_height));
    const QSize target = shownSize(size, bound);
    const bool cmyk = jpegCmyk(run->info);
    run->info.out_color_space = cmyk ? JCS_CMYK
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
                                     : JCS_EXT_BGRX;
#else
                                     : JCS_EXT_XRGB;
#endif
    run->info.scale_num = 1;
    run->info.scale_denom = size.isEmpty() ? 1 : jpegReduction(size, target);
    // A photo over the budget at the size it is shown (a progressive one
    // with its colour at every pixel: the decoder holds all its
    // coefficients) is reduced further and shown a little softer, rather
    // than not at all.
    QSize decoded;
    qint64 libraryBytes = 0;
    for (;;) {
        jpeg_calc_output_dimensions(&run->info);
        decoded = QSize(int(run->info.output_width), int(run->info.output_height));
        libraryBytes = jpegBytes(&run->info);
        if (admit(size, decoded, libraryBytes, bound, report))
            break;
        if (!bound.isValid() || run->info.scale_denom >= 8)
            return true;
        report->refusal.clear();
        run->info.scale_denom *= 2;
    }
    // Counted on the bytes before any is decoded: the decoder's own count
    // stops it only after every scan up to the limit has cost a pass over
    // the whole picture. A picture of one scan is decoded from that scan
    // alone; the decoder reads no further.
    if (jpeg_has_multiple_scans(&run->info)
        && jpegScans(bytes, ImageUtils::maxJpegScans) > ImageUtils::maxJpegScans) {
        run->tooManyScans = true;
        return false;
    }
    if (stage == CheckOnly || !run->grant.take(report->budget, report))
        return true;
    run->info.mem->max_memory_to_use = long(libraryBytes);
    *image = QImage(decoded, QImage::Format_RGB32);
    if (image->isNull()) {
        refuseUndecodable(report);
        return true;
    }
    if (cmyk)
        cmykRow->resize(decoded.width() * 4);
    jpeg_start_decompress(&run->info);
    uchar *pixels = image->bits();
    while (run->info.output_scanline < run->info.output_height) {
        const int y = int(run->info.output_scanline);
        uchar *line = pixels + y * image->bytesPerLine();
        JSAMPROW row = cmyk ? reinterpret_cast<JSAMPROW>(cmykRow->data()) : line;
        if (jpeg_read_scanlines(&run->info, &row, 1) != 1) {
            refuseUndecodable(report);
            return true;
        }
        if (cmyk)
            cmykToRgb(row, reinterpret_cast<QRgb *>(line), decoded.width());
    }
    return true;
}

} // namespace

QImage jpeg(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report)
{
    auto run = std::make_unique<JpegRun>();
    run->info.err = jpeg_std_error(&run->errors);
    run->errors.error_exit = jpegFailed;
    run->errors.output_message = jpegQuiet;
    run->progress.progress_monitor = jpegProgress;
    run->info.client_data = run.get();
    QImage image;
    QByteArray cmykRow;
    const bool read = runJpeg(run.get(), bytes, bound, stage, report, &image, &cmykRow);
    jpeg_destroy_decompress(&run->info);
    if (run->tooManyScans)
        report->refusal =
            QStringLiteral("refused a JPEG of more than %1 scans").arg(ImageUtils::maxJpegScans);
    else if (!read)
        refuseUndecodable(report);
    if (!report->refusal.isEmpty() || stage == CheckOnly)
        return QImage();
    return shown(std::move(image), shownSize(report->size, bound));
}

// GIF

namespace {

struct GifInput
{
    const QByteArray *bytes;
    int at;
};

int readGif(GifFileType *file, GifByteType *out, int length)
{
    auto *input = static_cast<GifInput *>(file->UserData);
    const int count = qBound(0, length, input->bytes->size() - input->at);
    std::memcpy(out, input->bytes->constData() + input->at, size_t(count));
    input->at += count;
    return count;
}

struct GifFileClose
{
    void operator()(GifFileType *file) const
    {
        int error = 0;
        DGifCloseFile(file, &error);
    }
};

// giflib's reader: its context with the LZW tables, the colour tables and
// the record of the one frame read.
const qint64 giflibBytes = 64 * 1024;

// The sub-block lengths every GIF89a writer gives these two extensions. A
// reader that takes an empty first sub-block as the block's length rather
// than as its end reads on where giflib stops.
int expectedFirstBlock(int code)
{
    switch (code) {
    case GRAPHICS_EXT_FUNC_CODE:
        return 4;
    case APPLICATION_EXT_FUNC_CODE:
        return 11;
    default:
        return -1;
    }
}

// Reads the records up to the first frame's descriptor; the transparent
// colour of the frame goes to transparent. False, with the refusal set, when
// there is no frame or the records do not read.
bool readToFirstFrame(GifFileType *file, int *transparent, Report *report)
{
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(file, &type) == GIF_ERROR)
            break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(file) != GIF_ERROR)
                return true;
            break;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            report->refusal = QStringLiteral("refused a picture that does not tell its size");
            return false;
        }
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(file, &code, &block) == GIF_ERROR)
            break;
        const int expected = expectedFirstBlock(code);
        if (expected >= 0 && (!block || block[0] != expected)) {
            report->refusal =
                QStringLiteral("refused a GIF whose extension block lies about its size");
            return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(expected, block + 1, &control) == GIF_OK)
                *transparent = control.TransparentColor;
        }
        while (block) {
            if (DGifGetExtensionNext(file, &block) == GIF_ERROR) {
                refuseUndecodable(report);
                return false;
            }
        }
    }
    refuseUndecodable(report);
    return false;
}

// The clear codes giflib meets in a frame's LZW data before the frame is
// painted: each empties its table of 4096 codes, work that paints nothing.
// The data is read as giflib reads it (at position at, past the byte of the
// minimum code size): the codes widen as the table fills and narrow at each
// clear code, and the frame ends at its last pixel, at the end code or where
// the data does.
qint64 gifClearCodes(const QByteArray &bytes, int at, qint64 pixels)
{
    const int tableSize = 4096;
    const int widest = 12;
    if (at < 1 || at > bytes.size())
        return 0;
    const int minimum = byteAt(bytes, at - 1);
    if (minimum < 1 || minimum > 8)
        return 0;
    const int clear = 1 << minimum;
    const int end = clear + 1;
    int running = end + 1;
    int width = minimum + 1;
    int widerAt = 1 << width;
    quint32 held = 0;
    int heldBits = 0;
    int blockLeft = 0;
    int previous = -1;
    qint64 painted = 0;
    qint64 clears = 0;
    // The length of each code's string, which tells how far the frame is
    // painted.
    std::vector<int> lengths(tableSize + 2, 1);
    while (painted < pixels) {
        while (heldBits < width) {
            if (blockLeft == 0) {
                if (at >= bytes.size() || (blockLeft = byteAt(bytes, at++)) == 0)
                    return clears;
            }
            if (at >= bytes.size())
                return clears;
            held |= quint32(byteAt(bytes, at++)) << heldBits;
            heldBits += 8;
            --blockLeft;
        }
        const int code = int(held & ((1u << width) - 1));
        held >>= width;
        heldBits -= width;
        if (running < tableSize + 1 && ++running > widerAt && width < widest) {
            widerAt <<= 1;
            ++width;
        }
        if (code == clear) {
            ++clears;
            running = end + 1;
            width = minimum + 1;
            widerAt = 1 << width;
            previous = -1;
            continue;
        }
        if (code == end)
            return clears;
        // The entry this code adds, from the previous code's string.
        const int added = running - 2;
        int length = 1;
        if (code > end && code < added)
            length = lengths[size_t(code)];
        else if (code == added && previous >= 0)
            length = lengths[size_t(previous)] + 1;
        if (previous >= 0 && added < tableSize)
            lengths[size_t(added)] = lengths[size_t(previous)] + 1;
        painted += length;
        previous = code;
    }
    return clears;
}

// The frame painted alone, scaled as the screen is from canvas to target
// and put where it lies on the screen so shown; the rest is transparent.
QImage placed(QImage frame, const QRect &at, const QSize &canvas, const QSize &target)
{
    const double x = double(target.width()) / canvas.width();
    const double y = double(target.height()) / canvas.height();
    const QRect to = QRect(qRound(at.x() * x), qRound(at.y() * y), qMax(1, qRound(at.width() * x)),
        qMax(1, qRound(at.height() * y)))
                         .intersected(QRect(QPoint(), target));
    QImage screen(target, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::transparent);
    if (to.isEmpty())
        return screen;
    const QImage scaled =
        shown(std::move(frame), to.size()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < to.height(); ++row) {
        std::memcpy(reinterpret_cast<QRgb *>(screen.scanLine(to.y() + row)) + to.x(),
            scaled.constScanLine(row), size_t(to.width()) * sizeof(QRgb));
    }
    return screen;
}

// The rows of a frame in the order it stores them.
QVector<int> frameRows(int height, bool interlaced)
{
    QVector<int> rows;
    rows.reserve(height);
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows << y;
        return rows;
    }
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass])
            rows << y;
    }
    return rows;
}

} // namespace

QImage gif(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report)
{
    GifInput input = {&bytes, 0};
    int error = 0;
    const std::unique_ptr<GifFileType, GifFileClose> file(DGifOpen(&input, readGif, &error));
    int transparent = NO_TRANSPARENT_COLOR;
    if (!file) {
        refuseUndecodable(report);
        return QImage();
    }
    if (!readToFirstFrame(file.get(), &transparent, report))
        return QImage();
    const GifImageDesc &frame = file->Image;
    // The decoder paints the frame onto the logical screen, grown to hold it.
    const QSize canvas(qMax(file->SWidth, frame.Left + frame.Width),
        qMax(file->SHeight, frame.Top + frame.Height));
    const qint64 rowBytes = frame.Width + frame.Height * qint64(sizeof(int));
    if (!admit(canvas, canvas, giflibBytes + rowBytes, bound, report))
        return QImage();
    const qint64 framePixels = qint64(frame.Width) * frame.Height;
    if (gifClearCodes(bytes, input.at, framePixels)
        > framePixels / ImageUtils::gifPixelsPerClear + ImageUtils::gifFreeClears) {
        report->refusal = QStringLiteral("refused a GIF of more clear codes than its pixels need");
        return QImage();
    }
    // A frame smaller than its screen, shown scaled down, is painted alone
    // and scaled into its place on the screen as shown: its cost follows
    // the frame, not the screen around it (a 1x1 frame on a screen of 4096
    // square took 64 MB and 0.4 s of a worker, from 43 bytes).
    const QRect at(frame.Left, frame.Top, frame.Width, frame.Height);
    const QSize target = shownSize(canvas, bound);
    const bool alone = target != canvas && at.size() != canvas && !at.isEmpty();
    if (alone)
        report->budget =
            giflibBytes + rowBytes + pictureBytes(at.size()) + 2 * pictureBytes(target);
    Grant grant;
    if (stage == CheckOnly || !grant.take(report->budget, report))
        return QImage();
    const ColorMapObject *colours = frame.ColorMap ? frame.ColorMap : file->SColorMap;
    QImage image(alone ? at.size() : canvas, QImage::Format_ARGB32_Premultiplied);
    if (!colours || image.isNull()) {
        refuseUndecodable(report);
        return QImage();
    }
    image.fill(Qt::transparent);
    const QPoint origin = alone ? QPoint() : at.topLeft();
    QVector<GifPixelType> line(frame.Width);
    for (const int y : frameRows(frame.Height, frame.Interlace)) {
        // Data that ends early leaves the rest of the frame transparent, as
        // a viewer shows a picture still arriving.
        if (DGifGetLine(file.get(), line.data(), frame.Width) == GIF_ERROR)
            break;
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(origin.y() + y)) + origin.x();
        for (int x = 0; x < frame.Width; ++x) {
            const int index = line.at(x);
            if (index == transparent || index >= colours->ColorCount)
                continue;
            const GifColorType &colour = colours->Colors[index];
            pixels[x] = qRgb(colour.Red, colour.Green, colour.Blue);
        }
    }
    if (alone)
        return placed(std::move(image), at, canvas, target);
    return shown(std::move(image), target);
}

} // namespace PictureDecoders
