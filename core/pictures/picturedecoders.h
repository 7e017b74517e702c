#ifndef VELTO_PICTURES_PICTUREDECODERS_H
#define VELTO_PICTURES_PICTUREDECODERS_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// The decoders behind ImageUtils, one per format the client reads. Each reads
// the header with the library's own reader, counts what decoding will
// allocate, refuses before allocating when that is above ImageUtils' limits,
// and hands the library those limits so that it cannot go beyond them while
// decoding.
namespace PictureDecoders {

enum Stage {
    CheckOnly, // read as far as the count needs, allocate nothing large
    Decode
};

struct Report
{
    // The picture's own size, whatever the decoder makes of it.
    QSize size;
    // The bytes the decoder allocates, the picture fitted to the bound
    // included.
    qint64 budget = 0;
    // Why it was refused; empty when it was not.
    QString refusal;
};

// The picture in bytes (of the function's format), scaled down to fit bound
// when bound is valid; a null image with report->refusal set when it is
// refused or does not decode, and always a null image at CheckOnly.
QImage png(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report);
QImage jpeg(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report);
// The first frame on the logical screen, grown to hold it.
QImage gif(const QByteArray &bytes, const QSize &bound, Stage stage, Report *report);

} // namespace PictureDecoders

#endif // VELTO_PICTURES_PICTUREDECODERS_H
