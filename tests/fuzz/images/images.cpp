// Pictures from outside: whatever the bytes claim, a decoded picture holds
// at most maxPixels (and fits maxSide when asked to), its decoding was
// counted within maxDecodeBytes from the header before it began, and only
// bytes of a format the client reads, which the quick check takes for the
// same fit, decode at all.

#include "fuzzsupport.h"
#include "pictures/imageutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    for (const ImageUtils::Fit fit : {ImageUtils::FitMaxSide, ImageUtils::KeepSize}) {
        const QImage image = ImageUtils::decode(bytes, "fuzz", nullptr, fit);
        if (image.isNull())
            continue;
        veltofuzz::check(qint64(image.width()) * image.height() <= ImageUtils::maxPixels,
            "a picture beyond maxPixels decoded");
        veltofuzz::check(fit == ImageUtils::KeepSize
                || (image.width() <= ImageUtils::maxSide && image.height() <= ImageUtils::maxSide),
            "a picture larger than maxSide decoded to fit it");
        veltofuzz::check(
            !ImageUtils::formatOf(bytes).isEmpty() && ImageUtils::isAcceptable(bytes, "fuzz", fit),
            "a picture decoded that the quick check refuses");
        const QSize bound = fit == ImageUtils::FitMaxSide
            ? QSize(ImageUtils::maxSide, ImageUtils::maxSide)
            : QSize();
        const qint64 budget = ImageUtils::budgetOf(bytes, bound);
        veltofuzz::check(
            budget >= qint64(image.sizeInBytes()) && budget <= ImageUtils::maxDecodeBytes,
            "a picture decoded beyond the budget counted for it");
    }
    return 0;
}
