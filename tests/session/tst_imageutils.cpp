#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "session/imagedecoder.h"
#include "session/imageutils.h"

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
    QTest::newRow("BMP") << testing::pictureBytes(Qt::red, "BMP", 8, 8) << QByteArray("bmp");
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
            QRegularExpression("^tst: refused a picture that is not PNG, JPEG, GIF or BMP$"));
        QVERIFY(ImageUtils::decode(bytes, "tst").isNull());
    } else {
        QCOMPARE(ImageUtils::decode(bytes, "tst").isNull(), format.isEmpty());
    }
}

void tst_ImageUtils::hostilePictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("refusal");

    for (const testing::HostilePicture &picture : testing::hostilePictures())
        QTest::newRow(picture.name) << picture.bytes << picture.size << picture.refusal;
}

// Refused before anything is decoded (and judged the same without decoding),
// or decoded to fit 1024x1024 whatever the header claimed.
void tst_ImageUtils::hostilePictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, refusal);

    if (!size.isValid()) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^tst: refused a .*" + QRegularExpression::escape(refusal) + "$"));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^tst: refused a .*" + QRegularExpression::escape(refusal) + "$"));
    }
    QCOMPARE(ImageUtils::isAcceptable(bytes, "tst"), size.isValid());
    QCOMPARE(ImageUtils::decode(bytes, "tst").size(), size.isValid() ? size : QSize(0, 0));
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
    QTest::newRow("BMP 1100x20") << testing::pictureBytes(Qt::red, "BMP", 1100, 20)
                                 << QSize(1024, 18) << QSize(1100, 20);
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
