#include "../support/picturebytes.h"
#include "../support/testwait.h"
#include "../support/warningcounter.h"
#include "pictures/imagedecoder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <ctime>

namespace {

// An honest picture of a few kilobytes that takes a while to decode.
QByteArray slowPicture(int side = 2048)
{
    return testing::pictureBytes(Qt::darkCyan, "PNG", side, side);
}

qint64 cpuMs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

qint64 threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

qint64 processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

// Processor time of the threads other than this one.
qint64 otherThreadsCpuMs()
{
    return processCpuMs() - threadCpuMs();
}

} // namespace

// The worker-thread decoder of pictures from outside: what it hands back, what
// it drops, what it refuses for want of room, and that it never makes the
// main thread wait.
class tst_ImageDecoder : public QObject
{
    Q_OBJECT

private slots:
    void shownSize();
    void newestPerKeyOnly();
    void boundedQueue_data();
    void boundedQueue();
    void refusedPastTheKeys();
    void askedAgainOnceEmptied();
    void destructionDoesNotWait();
    // A picture judged waits for the pictures being decoded, not for every
    // picture the decoders were sent.
    void judgedBesideBusyDecoders();
    void programEndsWhileDecoding_data();
    void programEndsWhileDecoding();
};

// Scaled down to fit the size it is shown at, keeping its aspect ratio.
void tst_ImageDecoder::shownSize()
{
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    decoder.decode("k", testing::pictureBytes(Qt::blue, "PNG", 2000, 1000), nullptr,
        ImageUtils::FitMaxSide, QSize(64, 64));
    QTRY_COMPARE(decoded.count(), 1);
    const QImage image = decoded.first().at(1).value<QImage>();
    QCOMPARE(image.size(), QSize(64, 32));
    QCOMPARE(image.pixelColor(10, 10), QColor(Qt::blue));
}

// While the workers are busy, a picture waiting for a key is replaced by a
// newer one and never decoded: the workers spend the processor time of the
// pictures that were reported, not of the twenty replaced ones.
void tst_ImageDecoder::newestPerKeyOnly()
{
    const QByteArray slow = slowPicture();
    // The whole process's time: the scaling runs partly on Qt's global pool.
    const qint64 start = processCpuMs();
    ImageUtils::decode(slow, "tst");
    const qint64 oneDecodeMs = qMax<qint64>(1, processCpuMs() - start);

    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    const qint64 before = otherThreadsCpuMs();
    for (int i = 0; i < ImageDecoder::maxWorkers; ++i)
        decoder.decode(QString("busy%1").arg(i), slow);
    // Each replaced one four times the work of a busy one: decoded, the
    // twenty would cost eighty decodings of those, far past what three
    // decodings side by side cost on a loaded machine (three times one
    // alone, seen).
    const QByteArray slower = slowPicture(4096);
    for (int i = 0; i < 20; ++i)
        decoder.decode("k", slower);
    decoder.decode("k", testing::pictureBytes(Qt::green, "PNG", 8, 8));
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), ImageDecoder::maxWorkers + 1, 120000);
    const qint64 spentMs = otherThreadsCpuMs() - before;
    QVERIFY2(spentMs < (ImageDecoder::maxWorkers + 20) * oneDecodeMs,
        qPrintable(QString("%1 ms, %2 ms a picture").arg(spentMs).arg(oneDecodeMs)));
    for (const QList<QVariant> &signal : qAsConst(decoded)) {
        if (signal.first().toString() == "k")
            QCOMPARE(signal.at(1).value<QImage>().pixelColor(4, 4), QColor(Qt::green));
    }
}

void tst_ImageDecoder::boundedQueue_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("pastTheBytes");

    // Each row sends more than the queue holds while the workers are busy:
    // the rest waits for room, up to a bound of its own.
    QTest::newRow("by count") << 0 << ImageDecoder::maxWaiting + ImageDecoder::maxWorkers + 1
                              << false;
    const int padding = 4 * 1024 * 1024;
    QTest::newRow("by bytes") << padding
                              << int(ImageDecoder::maxWaitingBytes / padding)
            + ImageDecoder::maxWorkers + 1
                              << false;
    QTest::newRow("past the bytes that may wait for room")
        << padding
        << int((ImageDecoder::maxWaitingBytes + ImageDecoder::maxDeferredBytes) / padding)
            + ImageDecoder::maxWorkers + 2
        << true;
}

// What comes while the queue is full waits for room and is decoded in turn;
// past the bytes that may wait, only the key waits, and the caller is asked
// for the picture again once the queue has emptied: every picture is
// decoded, none is refused or lost.
void tst_ImageDecoder::boundedQueue()
{
    QFETCH(int, padding);
    QFETCH(int, pictures);
    QFETCH(bool, pastTheBytes);

    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    testing::WarningCounter warnings("tst: refused a picture, ");
    // Data after the end of a PNG is never read.
    const QByteArray slow = slowPicture() + QByteArray(padding, '\0');
    QStringList asked;
    connect(&decoder, &ImageDecoder::roomFor, &decoder, [&](const QString &key) {
        asked << key;
        QVERIFY(!decoder.isDecoding(key));
        decoder.decode(key, slow);
    });
    for (int i = 0; i < pictures; ++i)
        decoder.decode(QString::number(i), slow);
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), pictures, 300000);
    QSet<QString> keys;
    for (const QList<QVariant> &signal : qAsConst(decoded)) {
        keys.insert(signal.first().toString());
        QCOMPARE(signal.at(1).value<QImage>().size(), QSize(1024, 1024));
    }
    QCOMPARE(keys.size(), pictures);
    QCOMPARE(warnings.count(), 0);
    QCOMPARE(!asked.isEmpty(), pastTheBytes);
    QCOMPARE(QSet<QString>(asked.cbegin(), asked.cend()).size(), asked.size());
}

// Past the keys that may wait for room a picture is refused with a warning
// and reported as not judged (a null image without a digest), so that it
// may be asked for again; the others are decoded.
void tst_ImageDecoder::refusedPastTheKeys()
{
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    testing::WarningCounter warnings("tst: refused a picture, ");
    // Every thread of the pool is held while the pictures come, so that
    // none is decoded meanwhile.
    QSemaphore running, held;
    for (int i = 0; i < ImageDecoder::workerThreads; ++i) {
        ImageDecoder::run([&] {
            running.release();
            held.acquire();
        });
    }
    running.acquire(ImageDecoder::workerThreads);
    const int past = 10;
    const int pictures = ImageDecoder::maxWaiting + ImageDecoder::maxDeferred + past;
    const QByteArray small = testing::pictureBytes(Qt::red, "PNG", 8, 8);
    for (int i = 0; i < pictures; ++i)
        decoder.decode(QString::number(i), small);
    held.release(ImageDecoder::workerThreads);
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), pictures, 300000);
    int refused = 0;
    for (const QList<QVariant> &signal : qAsConst(decoded)) {
        if (signal.at(2).toByteArray().isEmpty()) {
            QVERIFY(signal.at(1).value<QImage>().isNull());
            ++refused;
        } else {
            QVERIFY(!signal.at(1).value<QImage>().isNull());
        }
    }
    QCOMPARE(refused, past);
    QCOMPARE(warnings.count(), past);
}

// A picture the caller had no room for is asked for again once the
// pictures before it are decoded, at once when there are none; a newer
// picture of the key meanwhile is decoded instead.
void tst_ImageDecoder::askedAgainOnceEmptied()
{
    ImageDecoder decoder("tst");
    QSignalSpy decoded(&decoder, &ImageDecoder::decoded);
    QStringList events;
    connect(&decoder, &ImageDecoder::decoded, &decoder,
        [&](const QString &key) { events << "decoded " + key; });
    connect(&decoder, &ImageDecoder::roomFor, &decoder,
        [&](const QString &key) { events << "room for " + key; });

    decoder.decodeLater("idle", 1000);
    QVERIFY(!decoder.isDecoding("idle"));
    QTRY_COMPARE(events, QStringList{"room for idle"});

    events.clear();
    decoder.decode("slow", slowPicture());
    decoder.decodeLater("later", 1000);
    decoder.decodeLater("replaced", 1000);
    decoder.decode("replaced", testing::pictureBytes(Qt::green, "PNG", 8, 8));
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(QSet<QString>(events.cbegin(), events.cend()),
        (QSet<QString>{"decoded slow", "decoded replaced", "room for later"}));
    QCOMPARE(events.last(), "room for later");
    QTest::qWait(100);
    QCOMPARE(events.size(), 3);
}

// Deleting the decoder while a slow picture is decoded returns at once; the
// picture is dropped.
void tst_ImageDecoder::destructionDoesNotWait()
{
    auto *decoder = new ImageDecoder("tst");
    QSignalSpy decoded(decoder, &ImageDecoder::decoded);
    QElapsedTimer decoding;
    decoding.start();
    ImageUtils::decode(slowPicture(4096), "tst");
    const qint64 decodeMs = decoding.elapsed();

    const qint64 before = otherThreadsCpuMs();
    decoder->decode("k", slowPicture(4096));
    // A worker is decoding it.
    QVERIFY(veltotest::waitUntil([&] { return otherThreadsCpuMs() > before + 20; }, 10000));
    QElapsedTimer timer;
    timer.start();
    delete decoder;
    QVERIFY2(timer.elapsed() < decodeMs / 2,
        qPrintable(QString("%1 ms of a %2 ms decoding").arg(timer.elapsed()).arg(decodeMs)));
}

void tst_ImageDecoder::judgedBesideBusyDecoders()
{
    // Two decoders, as the avatars have (replies and cached files), each
    // with more pictures than the pool has threads.
    const QByteArray slow = slowPicture();
    const int pictures = 12;
    ImageDecoder replies("tst"), files("tst");
    int decoded = 0;
    for (ImageDecoder *decoder : {&replies, &files})
        connect(decoder, &ImageDecoder::decoded, this, [&decoded] { ++decoded; });
    for (int i = 0; i < pictures; ++i) {
        replies.decode(QString::number(i), slow);
        files.decode(QString::number(i), slow);
    }
    int decodedBefore = -1;
    ImageDecoder::judge(
        testing::pictureBytes(Qt::red, "PNG", 8, 8), "tst", this, [&](bool accepted) {
            QVERIFY(accepted);
            decodedBefore = decoded;
        });
    QTRY_VERIFY_WITH_TIMEOUT(decodedBefore >= 0, 120000);
    QVERIFY2(decodedBefore < pictures, qPrintable(QString::number(decodedBefore)));
    QTRY_COMPARE_WITH_TIMEOUT(decoded, 2 * pictures, 120000);
}

// What the child program does for programEndsWhileDecoding(): it leaves
// main() once its decoders' workers have spent busyMs of processor time on
// large pictures, the scaling of which uses Qt's global pool, or once every
// picture is decoded, whichever comes first: the pictures may take less than
// busyMs in all, and the child must not wait out the parent's patience.
const char endWhileDecoding[] = "--end-while-decoding";

int endWhileDecodingChild(int argc, char *argv[])
{
    const int busyMs = atoi(argv[2]);
    QCoreApplication app(argc, argv);
    const QByteArray slow = slowPicture(4096);
    auto *decoder = new ImageDecoder("child", &app);
    int decoded = 0;
    QObject::connect(decoder, &ImageDecoder::decoded, [&decoded] { ++decoded; });
    const qint64 before = otherThreadsCpuMs();
    const int pictures = ImageDecoder::maxWorkers + 2;
    for (int i = 0; i < pictures; ++i)
        decoder->decode(QString::number(i), slow);
    veltotest::waitUntil(
        [&] { return decoded == pictures || otherThreadsCpuMs() >= before + busyMs; });
    return 0;
}

void tst_ImageDecoder::programEndsWhileDecoding_data()
{
    QTest::addColumn<int>("busyMs");

    for (const int busyMs : {0, 40, 120, 250, 400, 600, 900})
        QTest::addRow("after %d ms of decoding", busyMs) << busyMs;
}

// A program that ends while pictures are decoded ends cleanly: the workers
// are done before the application object goes, and the process's statics
// after it.
void tst_ImageDecoder::programEndsWhileDecoding()
{
    QFETCH(int, busyMs);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(endWhileDecoding), QString::number(busyMs)});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(veltotest::waitTimeout()), "the program hangs at its end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && !qstrcmp(argv[1], endWhileDecoding))
        return endWhileDecodingChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_ImageDecoder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_imagedecoder.moc"
