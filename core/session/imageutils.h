#ifndef VELTO_SESSION_IMAGEUTILS_H
#define VELTO_SESSION_IMAGEUTILS_H

#include "core_global.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

class QImageReader;

// The one way into a picture that came from outside (the server, a peer, a
// cache or settings file, the manager's local socket). A few hundred bytes
// can claim a picture of gigapixels; its size is read from the header before
// anything is decoded, so such a picture costs neither seconds on the main
// thread nor gigabytes.
class CORE_EXPORT ImageUtils
{
public:
    // Above this a picture is refused: 64 MiB decoded, and no avatar, icon
    // or logo comes near it.
    static const qint64 maxPixels = 4096 * 4096;
    // Pictures are shown at a few dozen pixels, at most in a profile window:
    // a larger one is decoded scaled down to fit this square, which JPEG
    // does while decoding.
    static const int maxSide = 1024;

    // The picture the bytes hold, format taken from them unless given; a
    // null image, with a warning naming the caller, when they do not decode
    // or claim more than maxPixels (also when they do not tell their size).
    static QImage decode(const QByteArray &bytes, const char *caller, const char *format = nullptr);

    // Whether decode() would take the bytes, read from the header only.
    static bool isAcceptable(const QByteArray &bytes, const char *caller);

private:
    // The size the reader's header claims; an invalid size, with a warning,
    // when it tells none or claims more than maxPixels.
    static QSize checkedSize(QImageReader &reader, const char *caller);
};

#endif // VELTO_SESSION_IMAGEUTILS_H
