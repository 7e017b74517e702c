// The pictures made to lie to a decoder, each decoded by the client's one
// gate for pictures in a process of its own: the time it takes, what the
// process's resident memory grew by at its peak, and the budget the decoder
// counted from the header, beside the limit the budget is held to and the
// 100 MB a picture may cost.
//
// Usage: bench_decoders

#include "../../tests/support/picturebytes.h"
#include "../benchprobe.h"
#include "hostilepictures.h"
#include "pictures/imageutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>

#include <cstdio>

namespace {

// One row of the table: the label printed first, the bytes written to a file for the child
// process, and the fit mode handed to the child as its integer value.
struct Picture
{
    // Three entries are found by this exact text in pictures() to receive their bytes, so a
    // changed label must be changed there too.
    const char *name;
    QByteArray bytes;
    ImageUtils::Fit fit;
};

QVector<Picture> pictures()
{
    const auto fitted = ImageUtils::FitMaxSide;
    // Entries built with an empty QByteArray are filled by the loop below from one shared
    // 4096-square image.
    QVector<Picture> all = {
        {"PNG, 50 text chunks before its data", testing::pngWithTextBombs(50, true), fitted},
        {"PNG, 50 text chunks after its data", testing::pngWithTextBombs(50, false), fitted},
        {"PNG, 120 text chunks before its data", testing::pngWithTextBombs(120, true), fitted},
        {"PNG, 120 text chunks after its data", testing::pngWithTextBombs(120, false), fitted},
        {"78-byte GIF, graphic control", testing::lyingExtensionGif(0xf9), fitted},
        {"78-byte GIF, application", testing::lyingExtensionGif(0xff), fitted},
        {"PNG 4096 square 16-bit, fitted", testing::sixteenBitPng(4096), fitted},
        {"PNG 4096 square 16-bit, full size", testing::sixteenBitPng(4096), ImageUtils::KeepSize},
        {"CMYK progressive 64 scans, claims 4096", testing::claimingCmykJpeg(4096, 64), fitted},
        {"CMYK progressive 64 scans, 2048 square", testing::cmykJpeg(2048, 64), fitted},
        {"JPEG 4096 square of 64 scans, fitted", QByteArray(), fitted},
        {"GIF 4096 square, restore disposal", testing::restoringGif(4096, 2), fitted},
        {"PNG claiming 20000 square", testing::claimingPng(20000, 20000), fitted},
        {"JPEG claiming 20000 square", testing::claimingJpeg(20000, 20000), fitted},
        {"GIF screen 8192x2100", testing::gifWithScreen(8192, 2100), fitted},
        {"SVGZ of a megabyte", testing::svgz(1024 * 1024), fitted},
        {"GIF of 2 MiB of clear codes", testing::clearCodesGif(2 * 1024 * 1024), fitted},
        {"GIF behind 3.4 million empty comments", testing::emptyCommentsGif(3400 * 1000), fitted},
        {"honest 12 MP progressive photo, fitted", testing::photo(4000, 3000, true), fitted},
        {"honest 24 MP baseline photo, fitted", testing::photo(6000, 4000, false), fitted},
        {"honest PNG 4096 square, fitted", QByteArray(), fitted},
        {"honest JPEG 4096 square, full size", QByteArray(), ImageUtils::KeepSize},
    };
    // Red is x/16 and green y/16, so both stay within 0..255 across 4096 pixels (4095/16 = 255);
    // blue is the low byte of x XOR y.
    QImage photo(4096, 4096, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb(x / 16, y / 16, (x ^ y) & 0xff);
    }
    // Only an entry whose label matches exactly gets bytes; any other keeps what the table gave
    // it.
    for (Picture &picture : all) {
        if (!qstrcmp(picture.name, "JPEG 4096 square of 64 scans, fitted"))
            picture.bytes = testing::jpegWithScans(64, photo);
        else if (!qstrcmp(picture.name, "honest PNG 4096 square, fitted"))
            picture.bytes = testing::encoded(photo, "PNG");
        else if (!qstrcmp(picture.name, "honest JPEG 4096 square, full size"))
            picture.bytes = testing::encoded(photo, "JPEG");
    }
    return all;
}

// Decodes the file as the gate does and prints the figures on one line.
int decodeOne(const QString &file, ImageUtils::Fit fit)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = in.readAll();
    // FitMaxSide bounds the budget by a maxSide square; any other fit passes an empty QSize.
    const QSize bound =
        fit == ImageUtils::FitMaxSide ? QSize(ImageUtils::maxSide, ImageUtils::maxSide) : QSize();
    // The baseline is read before budgetOf, so the growth covers both counting the budget and
    // decoding, while the timer covers the decode alone.
    const double before = bench::statusMb("VmRSS:");
    QString refusal;
    const qint64 budget = ImageUtils::budgetOf(bytes, bound, &refusal);
    QElapsedTimer timer;
    timer.start();
    const QImage image = ImageUtils::decode(bytes, "bench", nullptr, fit);
    const double ms = timer.nsecsElapsed() / 1e6;
    const double grown = bench::peakMemoryMb() - before;
    const QString result = image.isNull()
        ? QStringLiteral("refused")
        : QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
    // A negative budget prints as -1.0, otherwise bytes become MiB, e.g. 104857600 prints 100.0;
    // these five fields fill the header's last five columns.
    std::printf("%9.1f %8.1f %10.1f %-10s %s\n", ms, grown, budget < 0 ? -1.0 : budget / 1048576.0,
        qPrintable(result), qPrintable(refusal));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops every Qt message in parent and child alike, so the child's stdout holds only its
    // printf row.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    if (argc == 4 && !qstrcmp(argv[1], "--one"))
        return decodeOne(QString::fromLocal8Bit(argv[2]), ImageUtils::Fit(atoi(argv[3])));

    // The pictures are written here as files named 1, 2, 3 and so on, and the directory is removed
    // when main returns.
    QTemporaryDir dir;
    std::printf("load %s; budget limit %.0f MiB, target 100 MB a picture\n",
        bench::loadAverage().constData(), ImageUtils::maxDecodeBytes / 1048576.0);
    std::printf("%-42s %9s %9s %8s %10s %-10s %s\n", "picture", "bytes", "ms", "peak+MB",
        "budgetMiB", "result", "refusal");
    int n = 0;
    for (const Picture &picture : pictures()) {
        const QString file = dir.filePath(QString::number(++n));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(picture.bytes) != picture.bytes.size())
            return 1;
        out.close();
        // Each picture runs in its own process, so the peak measured belongs to that one picture
        // and is not raised by those decoded before it.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--one"), file, QString::number(int(picture.fit))});
        // A timeout of -1 waits for as long as the child takes.
        child.waitForFinished(-1);
        // The parent prints the name and size without a newline; the child's row supplies the
        // remaining columns and the line end.
        std::printf("%-42s %9d %s", picture.name, picture.bytes.size(),
            child.readAllStandardOutput().constData());
        // Each row appears as soon as its child has finished, not when the run ends.
        std::fflush(stdout);
    }
    return 0;
}
