/*
 * Tests convertAmrToWav and its AMR reader and WAV writer against files built while the tests run.
 * AmrTone encodes a 500 Hz sine into AMR frames. Each test writes its fixture into a fresh
 * temporary directory, converts it, and checks the WAV header fields, the sample bytes and,
 * through a Python script, the sound itself. Expected samples are rebuilt with opencore's decoder
 * called directly, so the converter's output can be compared byte for byte. Refused inputs must
 * return 0 and leave no output file, and the MaxAmrFrames limit is checked at and just past its
 * bound.
 */
#include "media/amrfilereader.h"
#include "media/amrtowav.h"
#include "media/wavfilewriter.h"

#include "amrtone.h"

#include <opencore-amrnb/interf_dec.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const int kRate = 8000;
// 160 samples per frame at 8000 Hz is 20 ms a frame, 50 frames a second; each frame becomes 320
// bytes of 16-bit WAV.
const int kFrameSamples = 160;
const double kToneHz = 500.0;

// One encoded frame as opencore's encoder stores it: header byte first.
using Frame = QByteArray;

QList<Frame> encodeTone(Mode mode, int frames)
{
    // The last argument repeats kRate as a double.
    return AmrTone::encode(mode, frames, kToneHz, 8000.0);
}

// Reads an unsigned little-endian value at offset at; the quint8 casts stop bytes of 0x80 and
// above from sign-extending. The caller must supply four bytes from at. The tests read offset 4
// (RIFF size) and offset 40 (data size).
quint32 le32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8
        | quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

} // namespace

class TestAmrToWav : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void toneSurvivesConversion_data();
    void toneSurvivesConversion();
    void headerBytes();
    // The converter writes a frame of samples at a time: the file must hold
    // exactly the decoder's samples, little-endian, in order, frame after frame.
    void samplesAsDecoded();
    void writerInterleavesLongRuns();
    void frameLayouts_data();
    void frameLayouts();
    void refusedFiles_data();
    void refusedFiles();
    void writerRefusesOtherChannelCount();
    // A clip's cost follows its frames (a no-data frame is one byte and
    // 320 bytes of WAV): past the longest length it is refused before a
    // byte of WAV is written, and the WAV of the longest fits its header.
    void lengthBound_data();
    void lengthBound();

private:
    QString write(const QString &name, const QByteArray &data);
    QJsonObject pythonWaveInfo(const QString &wavPath);

    // Replaced in init before every test function and row; the reset deletes the previous
    // directory together with its files.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestAmrToWav::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

QString TestAmrToWav::write(const QString &name, const QByteArray &data)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // A fixture that cannot be written aborts the whole run with qFatal; a QVERIFY here would only
    // leave this helper, not the calling slot.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// Python's wave module reads the file independently of our writer.
QJsonObject TestAmrToWav::pythonWaveInfo(const QString &wavPath)
{
    // Debian's own interpreter starts fastest; version-manager shims on PATH
    // can take seconds.
    QString python = QStringLiteral("/usr/bin/python3");
    // Fall back to searching PATH; an empty result gives an empty object, which the callers treat
    // as failure.
    if (!QFileInfo::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {};
    QProcess process;
    // VELTO_SOURCE_DIR is a string macro joined at compile time with the script's relative path.
    process.start(python, {QStringLiteral(VELTO_SOURCE_DIR "/tests/media/wavinfo.py"), wavPath});
    // Timing out or a nonzero exit both return an empty object, after printing the script's
    // stderr.
    if (!process.waitForFinished(veltotest::waitTimeout()) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    // Output that is not a JSON object also yields an empty object.
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Each speech mode must come out as the tone that went in: energy and the zero
// crossings of a 500 Hz sine, not silence or noise.
void TestAmrToWav::toneSurvivesConversion_data()
{
    // The mode travels as int and is cast back to Mode in the slot.
    QTest::addColumn<int>("mode");
    QTest::newRow("4.75 kbit/s") << int(MR475);
    QTest::newRow("7.95 kbit/s") << int(MR795);
    QTest::newRow("12.2 kbit/s") << int(MR122);
}

void TestAmrToWav::toneSurvivesConversion()
{
    QFETCH(int, mode);
    const int frames = 100; // two seconds
    const QString amr =
        write(QStringLiteral("tone.amr"), AmrTone::file(encodeTone(Mode(mode), frames)));
    const QString wav = m_dir->filePath(QStringLiteral("tone.wav"));

    // The converter returns 1 on success and 0 on failure.
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amr).constData(), QFile::encodeName(wav).constData()), 1);

    const QJsonObject info = pythonWaveInfo(wav);
    QVERIFY2(!info.isEmpty(), "python3 could not read the WAV file");
    QCOMPARE(info.value(QLatin1String("channels")).toInt(), 1);
    QCOMPARE(info.value(QLatin1String("sampwidth")).toInt(), 2);
    QCOMPARE(info.value(QLatin1String("framerate")).toInt(), kRate);
    // 100 frames of 160 samples must give exactly 16000 sample frames.
    QCOMPARE(info.value(QLatin1String("frames")).toInt(), frames * kFrameSamples);

    const double seconds = info.value(QLatin1String("steadySamples")).toDouble() / kRate;
    // A sine crosses zero twice per cycle, so about 1.9 steady seconds at 500 Hz would give about
    // 1900 crossings; the check allows 15 percent either way.
    const double expectedCrossings = 2.0 * kToneHz * seconds;
    const double crossings = info.value(QLatin1String("zeroCrossings")).toDouble();
    QVERIFY2(std::abs(crossings - expectedCrossings) < 0.15 * expectedCrossings,
        qPrintable(QStringLiteral("%1 crossings, expected about %2")
                       .arg(crossings)
                       .arg(expectedCrossings)));
    // The RMS floor rules out silence, which the crossing count alone would not.
    QVERIFY2(info.value(QLatin1String("rms")).toDouble() > 1500.0,
        qPrintable(QString::number(info.value(QLatin1String("rms")).toDouble())));
}

// The header is what players rely on: every byte is fixed for a known input.
void TestAmrToWav::headerBytes()
{
    const QString amr = write(QStringLiteral("clip.amr"), AmrTone::file(encodeTone(MR122, 3)));
    const QString wav = m_dir->filePath(QStringLiteral("clip.wav"));
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amr).constData(), QFile::encodeName(wav).constData()), 1);

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The data size is 3 frames × 160 samples × 2 bytes = 960, and the byte rate is 8000 × 2 =
    // 16000.
    const QByteArray expected = QByteArray::fromHex("52494646" // "RIFF"
                                                    "e4030000" // 36 + 960
                                                    "57415645" // "WAVE"
                                                    "666d7420" // "fmt "
                                                    "10000000" // 16
                                                    "0100" // PCM
                                                    "0100" // mono
                                                    "401f0000" // 8000 Hz
                                                    "803e0000" // 16000 bytes/s
                                                    "0200" // block align
                                                    "1000" // 16 bits
                                                    "64617461" // "data"
                                                    "c0030000"); // 960
    // Comparing as hex makes a mismatched byte readable in the failure message.
    QCOMPARE(bytes.left(44).toHex(), expected.toHex());
    // Nothing may follow the samples.
    QCOMPARE(bytes.size(), 44 + 960);
}

void TestAmrToWav::samplesAsDecoded()
{
    // 60 frames in two modes, before the insertions below bring the list to 63.
    QList<Frame> frames = encodeTone(MR122, 30) + encodeTone(MR475, 30);
    frames.insert(10, Frame(1, char(0x7C))); // no data
    frames.insert(20, Frame::fromHex("44") + Frame::fromHex("1234567890")); // SID
    frames.insert(30, Frame(1, char(0x4C))); // another codec's SID: previous samples again
    // Index 40 is counted after the three insertions.
    frames[40][0] = char(frames[40][0] & ~0x04); // damaged
    const QString amr = write(QStringLiteral("mixed.amr"), AmrTone::file(frames));
    const QString wav = m_dir->filePath(QStringLiteral("mixed.wav"));
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amr).constData(), QFile::encodeName(wav).constData()), 1);

    QByteArray expected;
    void *decoder = Decoder_Interface_init();
    short samples[kFrameSamples] = {};
    for (const Frame &frame : qAsConst(frames)) {
        const int type = AmrFileReader::frameType(quint8(frame[0]));
        // Only types up to 8 and type 15 are decoded; any other frame leaves samples untouched, so
        // the previous frame's samples are appended again. The array starts zeroed, so a skipped
        // first frame would come out as silence.
        if (type <= 8 || type == 15)
            Decoder_Interface_Decode(decoder,
                reinterpret_cast<const unsigned char *>(frame.constData()), samples,
                type < 8 && !AmrFileReader::qualityBit(quint8(frame[0])));
        for (short sample : samples)
            expected.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    Decoder_Interface_exit(decoder);

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The data size field must match the rebuilt samples exactly.
    QCOMPARE(le32(bytes, 40), quint32(expected.size()));
    QCOMPARE(bytes.size(), 44 + expected.size());
    QVERIFY(bytes.mid(44) == expected);
}

void TestAmrToWav::writerInterleavesLongRuns()
{
    // An odd count of 5001 per channel.
    const int count = 5001;
    QVector<short> left(count);
    QVector<short> middle(count);
    QVector<short> right(count);
    QByteArray expected;
    for (int i = 0; i < count; ++i) {
        left[i] = short(i * 7);
        middle[i] = short(-i);
        // The right channel sits near 0x7F00, so high bytes differ from the low bytes of the other
        // channels.
        right[i] = short(0x7F00 + (i & 0xFF));
        // Expected bytes interleave one sample from each channel in turn: left, middle, right.
        for (short sample : {left[i], middle[i], right[i]})
            expected.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    const short *channels[3] = {left.constData(), middle.constData(), right.constData()};

    const QString wav = m_dir->filePath(QStringLiteral("three.wav"));
    std::unique_ptr<WavFileWriter> writer =
        WavFileWriter::open(QFile::encodeName(wav).constData(), 3, 16, 8000);
    QVERIFY(writer);
    QVERIFY(writer->writeSamples(channels, count, 3));
    // A zero count must succeed and write nothing.
    QVERIFY(writer->writeSamples(channels, 0, 3));
    // This call starts again at the arrays' first sample, so it adds one sample per channel: 6
    // bytes.
    QVERIFY(writer->writeSamples(channels, 1, 3));
    QVERIFY(writer->close());

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 5001 × 3 × 2 + 6 = 30012 bytes.
    QCOMPARE(le32(bytes, 40), quint32(expected.size() + 6));
    QVERIFY(bytes.mid(44, expected.size()) == expected);
    QCOMPARE(bytes.mid(44 + expected.size()), expected.left(6));
}

// Frames of every size class must be consumed exactly; a frame read with the
// wrong length would misalign everything after it and lose the tone.
void TestAmrToWav::frameLayouts_data()
{
    QTest::addColumn<QByteArray>("amr");
    QTest::addColumn<int>("frames");

    const QList<Frame> tone = encodeTone(MR122, 40);
    // These checks pin what the rows below assume: a 12.2 kbit/s frame is 32 bytes and starts with
    // this header.
    QCOMPARE(tone.first().size(), 32);
    QCOMPARE(quint8(tone.first().at(0)), quint8(0x3C));

    QList<Frame> noData = tone;
    noData.insert(20, Frame(1, char(0x7C)));
    // The no-data frame still yields one frame of samples, so 40 frames become 41.
    QTest::newRow("no-data frame between speech") << AmrTone::file(noData) << 41;

    QList<Frame> sid = tone;
    sid.insert(20, Frame::fromHex("44") + Frame::fromHex("1234567890"));
    QTest::newRow("SID frame with five payload bytes") << AmrTone::file(sid) << 41;

    QList<Frame> foreign = tone;
    foreign.insert(20, Frame(1, char(0x4C))); // type 9: another codec's SID
    QTest::newRow("foreign SID repeats the last samples") << AmrTone::file(foreign) << 41;

    QList<Frame> damaged = tone;
    damaged[20][0] = char(0x38); // 12.2 kbit/s with the quality bit clear
    // The damaged frame replaces one, so the count stays 40.
    QTest::newRow("damaged speech frame") << AmrTone::file(damaged) << 40;

    // Cutting 10 bytes from the last 32-byte frame drops that frame entirely, leaving 39.
    QTest::newRow("last frame cut short") << AmrTone::file(tone).chopped(10) << 39;
    // The magic alone converts successfully to an empty data chunk.
    QTest::newRow("magic without frames") << QByteArray("#!AMR\n") << 0;
}

void TestAmrToWav::frameLayouts()
{
    QFETCH(QByteArray, amr);
    QFETCH(int, frames);
    const QString amrPath = write(QStringLiteral("in.amr"), amr);
    const QString wav = m_dir->filePath(QStringLiteral("out.wav"));
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amrPath).constData(), QFile::encodeName(wav).constData()),
        1);

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // For 41 frames: 41 × 160 × 2 = 13120 bytes.
    const quint32 dataBytes = quint32(frames) * kFrameSamples * 2;
    QCOMPARE(le32(bytes, 40), dataBytes);
    QCOMPARE(le32(bytes, 4), 36 + dataBytes);
    QCOMPARE(quint32(bytes.size()), 44 + dataBytes);

    // Only the empty row is skipped; every other row has at least 39 frames, enough to measure.
    if (frames > 30) {
        const QJsonObject info = pythonWaveInfo(wav);
        QVERIFY(!info.isEmpty());
        const double seconds = info.value(QLatin1String("steadySamples")).toDouble() / kRate;
        const double crossings = info.value(QLatin1String("zeroCrossings")).toDouble();
        // A 20 percent tolerance, looser than the 15 percent in toneSurvivesConversion.
        QVERIFY2(std::abs(crossings - 2.0 * kToneHz * seconds) < 0.2 * 2.0 * kToneHz * seconds,
            qPrintable(QString::number(crossings)));
    }
}

// Anything but a single-channel narrow-band file fails and leaves no WAV file.
void TestAmrToWav::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("amr");
    // mid(6) strips the six-byte "#!AMR\n" magic, leaving bare frames to put behind other headers.
    const QByteArray frames = AmrTone::file(encodeTone(MR122, 5)).mid(6);
    QTest::newRow("no magic") << QByteArray("RIFF....WAVEfmt ") + frames;
    QTest::newRow("shorter than its magic") << QByteArray("#!AM");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("wide-band") << QByteArray("#!AMR-WB\n") + frames;
    QTest::newRow("narrow-band two channels")
        << QByteArray("#!AMR_MC1.0\n") + QByteArray::fromHex("00000002") + frames;
    QTest::newRow("wide-band multi-channel")
        << QByteArray("#!AMR-WB_MC1.0\n") + QByteArray::fromHex("00000001") + frames;
}

void TestAmrToWav::refusedFiles()
{
    QFETCH(QByteArray, amr);
    const QString amrPath = write(QStringLiteral("bad.amr"), amr);
    const QString wav = m_dir->filePath(QStringLiteral("bad.wav"));
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amrPath).constData(), QFile::encodeName(wav).constData()),
        0);
    // Refusal leaves no output at all, not even a header.
    QVERIFY(!QFile::exists(wav));

    const QString missing = m_dir->filePath(QStringLiteral("missing.amr"));
    // A missing input must fail the same way.
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(missing).constData(), QFile::encodeName(wav).constData()),
        0);
    QVERIFY(!QFile::exists(wav));
}

// The reader still recognises the multi-channel kinds and reads their channel
// description as RFC 4867 lays it down.
void TestAmrToWav::writerRefusesOtherChannelCount()
{
    // The file has a header and channel description but no frames, and it still opens.
    const QString mc = write(
        QStringLiteral("mc.amr"), QByteArray("#!AMR-WB_MC1.0\n") + QByteArray::fromHex("00000003"));
    std::unique_ptr<AmrFileReader> reader = AmrFileReader::open(QFile::encodeName(mc).constData());
    QVERIFY(reader);
    QCOMPARE(reader->kind(), AmrFileReader::WideBandMultiChannel);
    QCOMPARE(reader->channels(), 3);
    QCOMPARE(reader->sampleRate(), 16000);

    const QString wav = m_dir->filePath(QStringLiteral("two.wav"));
    std::unique_ptr<WavFileWriter> writer =
        WavFileWriter::open(QFile::encodeName(wav).constData(), 2, 16, 8000);
    QVERIFY(writer);
    short left[4] = {1, 2, 3, 4};
    short right[4] = {-1, -2, -3, -4};
    const short *both[2] = {left, right};
    // A channel count different from the writer's 2 is refused.
    QVERIFY(!writer->writeSamples(both, 4, 1));
    QVERIFY(writer->writeSamples(both, 4, 2));
    QVERIFY(writer->close());

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 4 samples × 2 channels × 2 bytes = 16.
    QCOMPARE(le32(bytes, 40), 16u);
    // The expected bytes are 1, -1, 2, -2 interleaved, each low byte first.
    QCOMPARE(bytes.mid(44, 8).toHex(), QByteArray("0100ffff0200feff"));
}

void TestAmrToWav::lengthBound_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("converted");
    QTest::newRow("the longest") << MaxAmrFrames << true;
    QTest::newRow("one frame longer") << MaxAmrFrames + 1 << false;
    QTest::newRow("a mebibyte of no-data frames") << 1024 * 1024 << false;
}

void TestAmrToWav::lengthBound()
{
    QFETCH(int, frames);
    QFETCH(bool, converted);
    // Each 0x7c byte is a whole no-data frame, so the input is 6 + frames bytes long.
    const QString amrPath =
        write(QStringLiteral("long.amr"), QByteArray("#!AMR\n") + QByteArray(frames, '\x7c'));
    const QString wav = m_dir->filePath(QStringLiteral("long.wav"));
    QCOMPARE(
        convertAmrToWav(QFile::encodeName(amrPath).constData(), QFile::encodeName(wav).constData()),
        converted ? 1 : 0);
    QCOMPARE(QFile::exists(wav), converted);
    if (!converted)
        return;
    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the header is read; the file at the longest length is large.
    const QByteArray header = file.read(WavFileWriter::HeaderSize);
    // Computed in qint64 so that frames × 320 cannot overflow int.
    QCOMPARE(qint64(le32(header, 40)), qint64(frames) * 320);
    QCOMPARE(qint64(le32(header, 4)), qint64(frames) * 320 + 36);
    QCOMPARE(file.size(), qint64(frames) * 320 + 44);
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestAmrToWav)
#include "tst_amrtowav.moc"
