/*
 * Checks every outside picture by its leading signature before any decoder runs. run() tells the
 * format, checks it against the expected one and hands the bytes to the PictureDecoders function
 * for that format, either to decode them or only to check the headers. The decode overloads turn a
 * Fit into a bound and add a warning naming the caller. budgetOf() reports what a decoding would
 * allocate, and isAcceptable() judges from that budget without decoding.
 */
#include "pictures/imageutils.h"

#include "pictures/picturedecoders.h"

namespace {

// The decoder of the bytes' format, a null image with the refusal in the
// report when the format is not one the client reads or not the expected
// one.
QImage run(const QByteArray &bytes, const char *format, const QSize &bound,
    PictureDecoders::Stage stage, PictureDecoders::Report *report)
{
    const QByteArray found = ImageUtils::formatOf(bytes);
    if (found.isEmpty()) {
        report->refusal = QStringLiteral("refused a picture that is not PNG, JPEG or GIF");
        return QImage();
    }
    if (format) {
        // The expected format is compared lower-cased, with jpg taken as jpeg: a format of "JPG"
        // accepts bytes that formatOf() calls "jpeg".
        QByteArray expected = QByteArray(format).toLower();
        if (expected == "jpg")
            expected = "jpeg";
        if (found != expected) {
            report->refusal =
                QStringLiteral("refused a picture that is not %1").arg(QLatin1String(format));
            return QImage();
        }
    }
    if (found == "png")
        return PictureDecoders::png(bytes, bound, stage, report);
    if (found == "jpeg")
        return PictureDecoders::jpeg(bytes, bound, stage, report);
    // formatOf() gives only three names, so what remains here is a GIF.
    return PictureDecoders::gif(bytes, bound, stage, report);
}

} // namespace

QByteArray ImageUtils::formatOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    return QByteArray();
}

QImage ImageUtils::decodeQuietly(
    const QByteArray &bytes, const char *format, const QSize &bound, QString *refusal)
{
    // Cleared first, so empty bytes leave no refusal and a caller can tell them apart from refused
    // ones.
    refusal->clear();
    if (bytes.isEmpty())
        return QImage();
    PictureDecoders::Report report;
    const QImage image = run(bytes, format, bound, PictureDecoders::Decode, &report);
    *refusal = report.refusal;
    return image;
}

QImage ImageUtils::decodeQuietly(
    const QByteArray &bytes, const char *format, Fit fit, QString *refusal)
{
    return decodeQuietly(bytes, format, boundOf(fit), refusal);
}

QImage ImageUtils::decode(
    const QByteArray &bytes, const char *caller, const char *format, const QSize &bound)
{
    QString refusal;
    const QImage image = decodeQuietly(bytes, format, bound, &refusal);
    if (!refusal.isEmpty())
        qWarning("%s: %s", caller, qUtf8Printable(refusal));
    return image;
}

QImage ImageUtils::decode(const QByteArray &bytes, const char *caller, const char *format, Fit fit)
{
    return decode(bytes, caller, format, boundOf(fit));
}

qint64 ImageUtils::budgetOf(const QByteArray &bytes, const QSize &bound, QString *refusal)
{
    PictureDecoders::Report report;
    // Empty bytes are refused here by name, since run() would report them as a format it does not
    // read.
    if (bytes.isEmpty())
        report.refusal = QStringLiteral("refused an empty picture");
    else
        run(bytes, nullptr, bound, PictureDecoders::CheckOnly, &report);
    if (refusal)
        *refusal = report.refusal;
    // Any refusal gives -1, whatever budget the decoder counted before refusing.
    return report.refusal.isEmpty() ? report.budget : -1;
}

bool ImageUtils::isAcceptable(const QByteArray &bytes, const char *caller, Fit fit)
{
    // Empty bytes are refused without a warning, unlike in budgetOf(), which gives a reason.
    if (bytes.isEmpty())
        return false;
    QString refusal;
    if (budgetOf(bytes, boundOf(fit), &refusal) >= 0)
        return true;
    qWarning("%s: %s", caller, qUtf8Printable(refusal));
    return false;
}
