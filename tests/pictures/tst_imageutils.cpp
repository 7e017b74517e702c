#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "hostilepictures.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"

#include <QSignalSpy>
#include <QtTest>

// The one reader of pictures from outside and its worker-thread decoder,
// against pictures made to lie about their format, their size or their cost.
class tst_ImageUtils : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void hostilePictures_data();
    void hostilePictures();
    void honestPictures_data();
    void honestPictures();
    void photos_data();
    void photos();
    void frameOnLargeScreen();
    void scaledToFit_data();
    void scaledToFit();
    void expectedFormat();
    void jpegScansAreCountedBySegment();
    void decoderHandsBackBySignal();
    void decoderReportsTheNewestPerKey();
    void decoderRefusesAgainWithoutDecoding();
};

void tst_ImageUtils::formats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("format");

    QTest::newRow("PNG") << testing::pictureBytes(Qt::red, "PNG", 8, 8) << QByteArray("png");
    QTest::newRow("JPEG") << testing::pictureBytes(Qt::red, "JPEG", 8, 8) << QByteArray("jpeg");
    QTest::newRow("GIF") << testing::gifWithScreen(8, 8, 8, 8) << QByteArray("gif");
    QTest::newRow("BMP") << testing::pictureBytes(Qt::red, "BMP", 8, 8) << QByteArray();
    QTest::newRow("TIFF") << testing::tiffHeader() << QByteArray();
    QTest::newRow("WebP") << testing::webpHeader() << QByteArray();
    QTest::newRow("TGA") << testing::tgaHeader() << QByteArray();
    QTest::newRow("SVGZ") << testing::svgz(16) << QByteArray();
    QTest::newRow("ICO") << testing::icoHolding(testing::pictureBytes(Qt::red, "PNG", 8, 8))
                         << QByteArray();
    QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='8'/>")
                         << QByteArray();
    QTest::newRow("XPM") << testing::pictureBytes(Qt::red, "XPM", 8, 8) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Only the formats the client uses, told from the first bytes.
void tst_ImageUtils::formats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, format);

    QCOMPARE(ImageUtils::formatOf(bytes), format);
    if (format.isEmpty() && !bytes.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^tst: refused a picture that is not PNG, JPEG or GIF$"));
        QVERIFY(ImageUtils::decode(bytes, "tst").isNull());
    } else {
        QCOMPARE(ImageUtils::decode(bytes, "tst").isNull(), format.isEmpty());
    }
}

void tst_ImageUtils::hostilePictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("fit");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<qint64>("maxBudget");

    const int fitted = ImageUtils::FitMaxSide;
    const qint64 any = ImageUtils::maxDecodeBytes;
    for (const testing::HostilePicture &picture : testing::hostilePictures())
        QTest::newRow(picture.name)
            << picture.bytes << fitted << picture.size << picture.refusal << any;
    // Text is never unpacked: the budget is the small picture's.
    const qint64 small = 1024 * 1024;
    for (const int chunks : {50, 120}) {
        for (const bool before : {true, false}) {
            QTest::addRow(
                "PNG with %d text chunks %s its data", chunks, before ? "before" : "after")
                << testing::pngWithTextBombs(chunks, before) << fitted << QSize(16, 16) << QString()
                << small;
        }
    }
    const QString liar = "extension block lies about its size";
    QTest::newRow("78-byte GIF, empty graphic control block")
        << testing::lyingExtensionGif(0xf9) << fitted << QSize() << liar << any;
    QTest::newRow("78-byte GIF, empty application block")
        << testing::lyingExtensionGif(0xff) << fitted << QSize() << liar << any;
    // The 16-bit samples become 8-bit ones row by row.
    const qint64 picture = 4096 * 4096 * 4;
    const qint64 shown = 1024 * 1024 * 4;
    QTest::newRow("PNG 4096 square, 16-bit")
        << testing::sixteenBitPng(4096) << fitted << QSize(1024, 1024) << QString()
        << picture + shown + small;
    const QString overBudget = "whose decoding takes";
    // Four components of coefficients, 8 bytes a pixel, above the budget
    // before any is allocated.
    QTest::newRow("progressive CMYK JPEG of 64 scans claiming 4096 square")
        << testing::claimingCmykJpeg(4096, 64) << fitted << QSize() << overBudget << any;
    QTest::newRow("progressive CMYK JPEG of 64 scans, 1024 square") << testing::cmykJpeg(
        1024, 64) << fitted << QSize(1024, 1024) << QString() << 1024 * 1024 * 8 + shown + small;
    QTest::newRow("progressive CMYK JPEG of 65 scans")
        << testing::cmykJpeg(64, 65) << fitted << QSize() << "more than 64 scans" << any;
    QTest::newRow("JPEG of 65 scans")
        << testing::jpegWithScans(65) << fitted << QSize() << "more than 64 scans" << any;
    // The decoder reads a picture of one scan no further than that scan.
    QTest::newRow("baseline JPEG followed by 99 scans")
        << testing::withRepeatedLastScan(testing::pictureBytes(Qt::red, "JPEG", 16, 16), 100)
        << fitted << QSize(16, 16) << QString() << small;
    // A progressive picture keeps its coefficients and its pixels at once:
    // at its full size that is above the budget, reduced while decoding it
    // is not.
    const QByteArray progressive = testing::withClaimedSize(testing::jpegWithScans(10), 4096, 4096);
    QTest::newRow("progressive JPEG claiming 4096 square, kept at its size")
        << progressive << int(ImageUtils::KeepSize) << QSize() << overBudget << any;
    QTest::newRow("progressive JPEG claiming 4096 square, fitted")
        << progressive << fitted << QSize(1024, 1024) << QString()
        << 4096 * 4096 * 3 + shown + small;
    // Only the first frame is decoded: what a later one would restore
    // costs nothing.
    QTest::newRow("GIF 4096 square, restore disposal") << testing::restoringGif(4096,
        2) << fitted << QSize(1024, 1024) << QString() << picture + shown + small;
    QTest::newRow("GIF frame of 5000 square on a 1x1 screen") << testing::gifWithScreen(1, 1, 5000,
        5000) << fitted << QSize() << "of 5000x5000 pixels" << any;
    QTest::newRow("PNG claiming 20000 square") << testing::claimingPng(20000, 20000) << fitted
                                               << QSize() << "of 20000x20000 pixels" << any;
    QTest::newRow("JPEG claiming 20000 square") << testing::claimingJpeg(20000, 20000) << fitted
                                                << QSize() << "of 20000x20000 pixels" << any;
    // Every clear code empties giflib's table: 2 MiB of them cost two
    // seconds and paint nothing.
    QTest::newRow("GIF of 2 MiB of clear codes")
        << testing::clearCodesGif(2 * 1024 * 1024) << fitted << QSize()
        << "more clear codes than its pixels need" << any;
    QTest::newRow("GIF of a few clear codes")
        << testing::clearCodesGif(40) << fitted << QSize(64, 64) << QString() << small;
}

// Refused before anything is decoded (and judged the same without
// decoding), or decoded within the budget the decoder counted from the
// header.
void tst_ImageUtils::hostilePictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, fit);
    QFETCH(QSize, size);
    QFETCH(QString, refusal);
    QFETCH(qint64, maxBudget);

    const ImageUtils::Fit how = ImageUtils::Fit(fit);
    const QSize bound =
        how == ImageUtils::FitMaxSide ? QSize(ImageUtils::maxSide, ImageUtils::maxSide) : QSize();
    QString reason;
    const qint64 budget = ImageUtils::budgetOf(bytes, bound, &reason);
    if (size.isValid()) {
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        QVERIFY2(budget > 0 && budget <= qMin(maxBudget, ImageUtils::maxDecodeBytes),
            qPrintable(QString::number(budget)));
    } else {
        QCOMPARE(budget, qint64(-1));
        QVERIFY2(reason.contains(refusal), qPrintable(reason));
        const QRegularExpression warning("^tst: " + QRegularExpression::escape(reason) + "$");
        QTest::ignoreMessage(QtWarningMsg, warning);
        QTest::ignoreMessage(QtWarningMsg, warning);
    }
    QCOMPARE(ImageUtils::isAcceptable(bytes, "tst", how), size.isValid());
    QCOMPARE(
        ImageUtils::decode(bytes, "tst", nullptr, how).size(), size.isValid() ? size : QSize(0, 0));
}

void tst_ImageUtils::honestPictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");

    QImage translucent(40, 30, QImage::Format_ARGB32);
    translucent.fill(QColor(0, 0, 255, 128));
    QImage indexed(40, 30, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(0, 255, 0)});
    indexed.fill(1);
    indexed.setPixel(5, 5, 0);
    QImage grey16(40, 30, QImage::Format_Grayscale16);
    grey16.fill(QColor(128, 128, 128));
    QImage grey8(40, 30, QImage::Format_Grayscale8);
    grey8.fill(QColor(200, 200, 200));
    QTest::newRow("PNG") << testing::pictureBytes(Qt::red, "PNG", 40, 30) << QSize(40, 30)
                         << QPoint(3, 3) << QColor(Qt::red);
    QTest::newRow("PNG with alpha") << testing::encoded(translucent, "PNG") << QSize(40, 30)
                                    << QPoint(3, 3) << QColor(0, 0, 255, 128);
    QTest::newRow("PNG of a palette with transparency")
        << testing::encoded(indexed, "PNG") << QSize(40, 30) << QPoint(5, 5) << QColor(0, 0, 0, 0);
    QTest::newRow("PNG of 16-bit grey") << testing::encoded(grey16, "PNG") << QSize(40, 30)
                                        << QPoint(3, 3) << QColor(128, 128, 128);
    QTest::newRow("JPEG") << testing::pictureBytes(Qt::red, "JPEG", 40, 30) << QSize(40, 30)
                          << QPoint(3, 3) << QColor(Qt::red);
    QTest::newRow("JPEG of grey") << testing::encoded(grey8, "JPEG") << QSize(40, 30)
                                  << QPoint(3, 3) << QColor(200, 200, 200);
    QTest::newRow("progressive JPEG of 64 scans") << testing::jpegWithScans(64, 40,
        30) << QSize(40, 30) << QPoint(0, 29) << QColor(0, 246, 128);
    QTest::newRow("CMYK JPEG") << testing::cmykJpeg(40, 1) << QSize(40, 40) << QPoint(3, 3)
                               << QColor(Qt::red);
    QTest::newRow("GIF, interlaced, its first column transparent")
        << testing::honestGif(40, 30, true) << QSize(40, 30) << QPoint(0, 3) << QColor(0, 0, 0, 0);
    QTest::newRow("GIF, interlaced, lower half")
        << testing::honestGif(40, 30, true) << QSize(40, 30) << QPoint(3, 20) << QColor(Qt::blue);
    QTest::newRow("GIF, animated: the first frame")
        << testing::honestGif(40, 30, false, 3) << QSize(40, 30) << QPoint(3, 3) << QColor(Qt::red);
}

// What the client's own pictures look like comes back as it went in.
void tst_ImageUtils::honestPictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    const QImage image = ImageUtils::decode(bytes, "tst", nullptr, ImageUtils::KeepSize);
    QCOMPARE(image.size(), size);
    const QColor found = image.pixelColor(at);
    // JPEG is lossy by a few levels.
    for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue, &QColor::alpha}) {
        QVERIFY2(qAbs((found.*channel)() - (colour.*channel)()) <= 12,
            qPrintable(found.name(QColor::HexArgb)));
    }
}

void tst_ImageUtils::photos_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("fitted");

    QTest::newRow("12 MP, progressive") << testing::photo(4000, 3000, true) << QSize(1024, 768);
    QTest::newRow("24 MP, baseline") << testing::photo(6000, 4000, false) << QSize(1024, 682);
    // Its coefficients alone take 72 MB: shown from a quarter of its size.
    QTest::newRow("12 MP, progressive, colour at every pixel")
        << testing::photo(4000, 3000, true, true) << QSize(1024, 768);
}

// A photo as phones and cameras make them, larger than anything decoded
// whole, is reduced while it is decoded to the size it is shown at, within
// the budget; kept as it came, it is judged as it will be shown.
void tst_ImageUtils::photos()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, fitted);

    QVERIFY(ImageUtils::isAcceptable(bytes, "tst"));
    const qint64 budget =
        ImageUtils::budgetOf(bytes, QSize(ImageUtils::maxSide, ImageUtils::maxSide));
    QVERIFY2(
        budget > 0 && budget <= ImageUtils::maxDecodeBytes, qPrintable(QString::number(budget)));
    const QImage image = ImageUtils::decode(bytes, "tst");
    QCOMPARE(image.size(), fitted);
    QCOMPARE(ImageUtils::decode(bytes, "tst", nullptr, QSize(64, 64)).width(), 64);
    const QColor corner = image.pixelColor(fitted.width() - 4, fitted.height() - 4);
    QVERIFY2(corner.red() > 230 && corner.green() > 230, qPrintable(corner.name()));
}

// A frame on a screen many times its size is painted alone and scaled
// into its place: what it takes follows the frame, not the screen.
void tst_ImageUtils::frameOnLargeScreen()
{
    const QByteArray bytes = testing::frameOnScreenGif(4096, QRect(2048, 1024, 512, 512));
    const QSize shown(64, 64);
    const qint64 budget = ImageUtils::budgetOf(bytes, shown);
    QVERIFY2(budget > 0 && budget < 4 * 1024 * 1024, qPrintable(QString::number(budget)));
    const QImage image = ImageUtils::decode(bytes, "tst", nullptr, shown);
    QCOMPARE(image.size(), shown);
    // The frame covers 32..40 across and 16..24 down, as shown.
    for (const QPoint &inside : {QPoint(33, 17), QPoint(36, 20), QPoint(38, 22)})
        QCOMPARE(image.pixelColor(inside), QColor(Qt::red));
    for (const QPoint &outside : {QPoint(4, 4), QPoint(30, 20), QPoint(36, 26), QPoint(60, 60)})
        QCOMPARE(image.pixelColor(outside).alpha(), 0);
    // Kept at its size, the screen is decoded whole.
    const QImage whole = ImageUtils::decode(bytes, "tst", nullptr, ImageUtils::KeepSize);
    QCOMPARE(whole.size(), QSize(4096, 4096));
    QCOMPARE(whole.pixelColor(2048 + 256, 1024 + 256), QColor(Qt::red));
}

void tst_ImageUtils::scaledToFit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("fitted");
    QTest::addColumn<QSize>("full");

    QTest::newRow("JPEG 2048x1024") << testing::pictureBytes(Qt::red, "JPEG", 2048, 1024)
                                    << QSize(1024, 512) << QSize(2048, 1024);
    QTest::newRow("PNG 600x1500") << testing::pictureBytes(Qt::red, "PNG", 600, 1500)
                                  << QSize(409, 1024) << QSize(600, 1500);
    QTest::newRow("GIF 1100x20, interlaced")
        << testing::honestGif(1100, 20, true) << QSize(1024, 18) << QSize(1100, 20);
    QTest::newRow("GIF screen 1500x1000")
        << testing::gifWithScreen(1500, 1000) << QSize(1024, 682) << QSize(1500, 1000);
    QTest::newRow("small PNG kept")
        << testing::pictureBytes(Qt::red, "PNG", 96, 64) << QSize(96, 64) << QSize(96, 64);
}

// Avatars, icons and logos fit 1024x1024; a chat picture keeps its size.
void tst_ImageUtils::scaledToFit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, fitted);
    QFETCH(QSize, full);

    QCOMPARE(ImageUtils::decode(bytes, "tst").size(), fitted);
    QCOMPARE(ImageUtils::decode(bytes, "tst", nullptr, ImageUtils::KeepSize).size(), full);
}

// A cache of JPEG files takes nothing else, whatever the bytes are.
void tst_ImageUtils::expectedFormat()
{
    const QByteArray png = testing::pictureBytes(Qt::red, "PNG", 8, 8);
    QTest::ignoreMessage(QtWarningMsg, "tst: refused a picture that is not JPEG");
    QVERIFY(ImageUtils::decode(png, "tst", "JPEG").isNull());
    QCOMPARE(ImageUtils::decode(png, "tst", "png").size(), QSize(8, 8));
    const QByteArray jpeg = testing::pictureBytes(Qt::red, "JPEG", 8, 8);
    QCOMPARE(ImageUtils::decode(jpeg, "tst", "jpg").size(), QSize(8, 8));
}

// The scans of a JPEG are its segments, not the bytes FF DA wherever they
// stand: a thumbnail in a marker segment has scans of its own that the
// decoder never reads.
void tst_ImageUtils::jpegScansAreCountedBySegment()
{
    const QByteArray thumbnail = testing::jpegWithScans(ImageUtils::maxJpegScans, 8, 8);
    QByteArray segment = "\xff\xe1";
    segment.append(char((thumbnail.size() + 2) >> 8));
    segment.append(char((thumbnail.size() + 2) & 0xff));
    segment += thumbnail;
    QByteArray jpeg = testing::jpegWithScans(ImageUtils::maxJpegScans, 16, 16);
    jpeg.insert(2, segment);
    QCOMPARE(ImageUtils::decode(jpeg, "tst").size(), QSize(16, 16));

    QTest::ignoreMessage(QtWarningMsg, "tst: refused a JPEG of more than 64 scans");
    QVERIFY(!ImageUtils::isAcceptable(
        testing::jpegWithScans(ImageUtils::maxJpegScans + 1, 16, 16), "tst"));
}

// The picture comes back later, by a queued signal: decode() returns before
// anything is decoded.
void tst_ImageUtils::decoderHandsBackBySignal()
{
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    const QByteArray png = testing::pictureBytes(Qt::blue, "PNG", 2000, 1000);
    decoder.decode("k", png);
    QVERIFY(decoder.isDecoding("k"));
    QCOMPARE(decoded.count(), 0);
    QTRY_COMPARE(decoded.count(), 1);
    QVERIFY(!decoder.isDecoding("k"));
    QCOMPARE(decoded.first().at(0).toString(), QString("k"));
    const QImage image = decoded.first().at(1).value<QImage>();
    QCOMPARE(image.size(), QSize(1024, 512));
    QCOMPARE(image.pixelColor(10, 10), QColor(Qt::blue));
    QCOMPARE(decoded.first().at(2).toByteArray(), ImageDecoder::digestOf(png));
    QCOMPARE(ImageDecoder::digestOf("abc"), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

// Two pictures for one key: only the newer one is reported.
void tst_ImageUtils::decoderReportsTheNewestPerKey()
{
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    decoder.decode("k", testing::pictureBytes(Qt::red, "PNG", 300, 300));
    decoder.decode("other", testing::pictureBytes(Qt::green, "PNG", 8, 8));
    decoder.decode("k", testing::pictureBytes(Qt::blue, "PNG", 8, 8));
    QTRY_COMPARE(decoded.count(), 2);
    // The decoder works in order: once a later picture is back, the replaced
    // one can no longer come.
    decoder.decode("last", testing::pictureBytes(Qt::red, "PNG", 8, 8));
    QTRY_COMPARE(decoded.count(), 3);
    decoded.removeLast();
    for (const QList<QVariant> &signal : qAsConst(decoded)) {
        const QColor color = signal.first().toString() == "k" ? Qt::blue : Qt::green;
        QCOMPARE(signal.at(1).value<QImage>().pixelColor(4, 4), color);
    }
}

// A picture refused once is refused again at once under any key, without a
// second decoding or warning.
void tst_ImageUtils::decoderRefusesAgainWithoutDecoding()
{
    const QByteArray hostile = testing::jpegWithScans(1000);
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    testing::WarningCounter warnings("tst: ");
    decoder.decode("a", hostile);
    QTRY_COMPARE(decoded.count(), 1);
    QVERIFY(decoded.first().at(1).value<QImage>().isNull());
    QCOMPARE(warnings.count(), 1);
    QVERIFY(decoder.wasRefused(ImageDecoder::digestOf(hostile)));
    QVERIFY(!decoder.wasRefused(ImageDecoder::digestOf("other")));

    decoder.decode("b", hostile);
    QTRY_COMPARE(decoded.count(), 2);
    QCOMPARE(decoded.at(1).at(0).toString(), QString("b"));
    QVERIFY(decoded.at(1).at(1).value<QImage>().isNull());
    QCOMPARE(warnings.count(), 1);
}

QTEST_MAIN(tst_ImageUtils)
#include "tst_imageutils.moc"
