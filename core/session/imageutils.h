#ifndef VELTO_SESSION_IMAGEUTILS_H
#define VELTO_SESSION_IMAGEUTILS_H

#include "core_global.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

// The one way into a picture that came from outside (the server, a peer, a
// cache or settings file, the manager's local socket). Only the formats the
// client itself uses are read, told from the bytes before any image reader
// sees them: a reader picked by content would unpack an SVGZ or trust an ICO
// directory just to tell the size. The size checked is the one the decoder
// will really allocate, so that a few hundred bytes cost neither seconds nor
// gigabytes; the decoding itself belongs on a worker thread (ImageDecoder)
// wherever the picture arrives from the network.
class CORE_EXPORT ImageUtils
{
public:
    // Above this a picture is refused: 64 MiB decoded, and no avatar, icon
    // or logo comes near it.
    static const qint64 maxPixels = 4096 * 4096;
    // Pictures are shown at a few dozen pixels, at most in a profile window:
    // a larger one is scaled down to fit this square, which JPEG does while
    // decoding.
    static const int maxSide = 1024;
    // Every scan of a progressive JPEG is another pass over the whole
    // picture; encoders write about ten (libjpeg's script has ten for colour).
    static const int maxJpegScans = 64;

    enum Fit {
        FitMaxSide, // scaled down to fit maxSide x maxSide: avatars, icons, logos
        KeepSize // as large as it is (at most maxPixels): a chat picture to copy or save
    };

    // The format of a picture the client reads ("png", "jpeg", "gif" or
    // "bmp"), told from its first bytes; empty for anything else.
    static QByteArray formatOf(const QByteArray &bytes);

    // The picture the bytes hold; a null image, with a warning naming the
    // caller, when they are not of a format the client reads (nor of format,
    // when given), do not decode, claim more than maxPixels or do not tell
    // their size. Empty bytes give a null image without a warning.
    static QImage decode(const QByteArray &bytes, const char *caller, const char *format = nullptr,
        Fit fit = FitMaxSide);

    // Whether decode() would take the bytes, judged without decoding them.
    static bool isAcceptable(const QByteArray &bytes, const char *caller);

private:
    friend class ImageDecoder;

    // decode() without the warning: why the picture was refused goes to
    // refusal (left empty for empty bytes), for a caller on another thread.
    static QImage decodeQuietly(
        const QByteArray &bytes, const char *format, Fit fit, QString *refusal);
    // The size the decoder will allocate for the bytes, with the reader
    // (over them) set to their format; an invalid size, with refusal set,
    // when decode() would refuse them.
    static QSize checkedSize(
        const QByteArray &bytes, const char *format, QImageReader *reader, QString *refusal);
};

#endif // VELTO_SESSION_IMAGEUTILS_H
