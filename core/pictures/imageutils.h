#ifndef VELTO_PICTURES_IMAGEUTILS_H
#define VELTO_PICTURES_IMAGEUTILS_H

#include "core_global.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// The one way into a picture that came from outside (the server, a peer, a
// cache or settings file, the manager's local socket). Only the formats the
// client itself uses are read, told from the bytes before any decoder sees
// them: a reader picked by content would unpack an SVGZ or trust an ICO
// directory just to tell the size. Each format has a decoder that takes the
// limits below before it allocates: what it will allocate is counted from
// the header and a picture above the budget is refused undecoded, so that a
// few hundred bytes cost neither seconds nor gigabytes; the decoding itself
// belongs on a worker thread (ImageDecoder) wherever the picture arrives
// from the network.
class CORE_EXPORT ImageUtils
{
public:
    // What a decoding makes is at most this, 64 MiB: no avatar, icon or logo
    // comes near it.
    static const qint64 maxPixels = 4096 * 4096;
    // A JPEG is reduced while it is decoded (to a half, a quarter or an
    // eighth) to the size it is shown at, so a photo larger than maxPixels
    // is shown; above this a picture is refused whatever it is shown at.
    // Phones and cameras write 12 to 50 megapixels, and a photo within the
    // chat's byte cap stays below 60.
    static const qint64 maxSourcePixels = 8192 * 8192;
    // What one decoding may allocate, the picture, the decoder's own buffers
    // (a progressive JPEG's coefficients, a GIF's screen) and the copy
    // scaled to fit included: a picture at maxPixels and what its decoder
    // needs beside it, while a process decoding several stays well within
    // a desktop's memory.
    static constexpr qint64 maxDecodeBytes = 80 * 1024 * 1024;
    // What all decodings in flight may allocate together, whatever the
    // number of threads decoding: one at the limit, or several smaller
    // ones. A decoding on a worker waits for its part; one on the main
    // thread, which must not wait, is refused when its part is not free.
    static constexpr qint64 maxDecodingBytes = maxDecodeBytes;
    // Pictures are shown at a few dozen pixels, at most in a profile window:
    // a larger one is scaled down to fit this square, which JPEG does while
    // decoding.
    static const int maxSide = 1024;
    // Every scan of a progressive JPEG is another pass over the whole
    // picture; encoders write about ten (libjpeg's script has ten for colour).
    static const int maxJpegScans = 64;

    // giflib empties its table of 4096 codes at each clear code of a
    // frame's data, which paints nothing: a frame may have one for every
    // gifPixelsPerClear of its pixels (at most some 32 steps a pixel),
    // beside gifFreeClears. Encoders clear when the table is full, every
    // few thousand codes; those that write uncompressed GIFs every 254
    // pixels.
    static const int gifPixelsPerClear = 128;
    static const int gifFreeClears = 16;

    enum Fit {
        FitMaxSide, // scaled down to fit maxSide x maxSide: avatars, icons, logos
        KeepSize // as large as it is (at most maxPixels): a chat picture to copy or save
    };

    // The format of a picture the client reads ("png", "jpeg" or "gif"),
    // told from its first bytes; empty for anything else.
    static QByteArray formatOf(const QByteArray &bytes);

    // The picture the bytes hold; a null image, with a warning naming the
    // caller, when they are not of a format the client reads (nor of format,
    // when given), do not decode, claim more than maxPixels, would take more
    // than maxDecodeBytes or do not tell their size. Empty bytes give a null
    // image without a warning.
    static QImage decode(const QByteArray &bytes, const char *caller, const char *format = nullptr,
        Fit fit = FitMaxSide);
    // The same, scaled down to fit bound (kept as large as it is when bound
    // is invalid): a JPEG is reduced while it is decoded, which costs less.
    static QImage decode(
        const QByteArray &bytes, const char *caller, const char *format, const QSize &bound);

    // Whether decode() with that fit would take the bytes, judged from their
    // headers without decoding them. A picture kept as bytes (a chat
    // picture sent, fetched, copied, saved or opened) is judged as it will
    // be shown, fitted.
    static bool isAcceptable(const QByteArray &bytes, const char *caller, Fit fit = FitMaxSide);

    // The bytes decoding them to fit bound would allocate, counted from
    // their headers; -1, with the reason in refusal when given, when
    // decode() would refuse them.
    static qint64 budgetOf(
        const QByteArray &bytes, const QSize &bound = QSize(), QString *refusal = nullptr);

private:
    friend class ImageDecoder;

    static QSize boundOf(Fit fit) { return fit == FitMaxSide ? QSize(maxSide, maxSide) : QSize(); }

    // decode() without the warning: why the picture was refused goes to
    // refusal (left empty for empty bytes), for a caller on another thread.
    static QImage decodeQuietly(
        const QByteArray &bytes, const char *format, Fit fit, QString *refusal);
    static QImage decodeQuietly(
        const QByteArray &bytes, const char *format, const QSize &bound, QString *refusal);
};

#endif // VELTO_PICTURES_IMAGEUTILS_H
