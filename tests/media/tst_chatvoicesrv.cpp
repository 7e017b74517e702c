#include "media/chatvoicesrv.h"

#include "media/amrtowav.h"
#include "session/core.h"

#include "httptestserver.h"

#include "amrtone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A real AMR clip: a 400 Hz tone through opencore's own encoder.
QByteArray amrClip(int frames)
{
    return AmrTone::file(AmrTone::encode(MR122, frames, 400.0, 6000.0));
}

// Ten minutes of speech, the longest clip: a few real frames over again.
QByteArray longestClip()
{
    QByteArray clip = amrClip(50);
    const QByteArray frames = clip.mid(6);
    for (int i = 1; i < MaxAmrFrames / 50; ++i)
        clip += frames;
    return clip;
}

QString blockPath(const QString &serverName, int block)
{
    return QStringLiteral("/OfflineFiles/") + serverName + QStringLiteral("_%1.tmp").arg(block);
}

VoiceTipMessage voiceTip(const QString &fileName, const QString &serverName, int blocks)
{
    VoiceTipMessage tip(QStringLiteral("bob"), fileName, QStringLiteral("1234"),
        VoiceTipMessage::TipOfflineFileSent, QStringLiteral("voice"));
    tip.setServerFileName(serverName);
    tip.setTotalBlock(blocks);
    return tip;
}

} // namespace

class TestChatVoiceSrv : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void blocksJoinedInOrder_data();
    void blocksJoinedInOrder();
    void wavFileName_data();
    void wavFileName();
    void duplicateWhileInFlight();
    // A tip of the most blocks asks for a few at a time, each next one as
    // one arrives: never all its requests and block files in one event.
    void blocksInFlightAreBounded();
    void failedBlockAbandonsClip();
    void oversizedClipGivenUp();
    void badClipKeepsEarlierWav();
    void refusedTips_data();
    void refusedTips();
    // A clip is bounded by its length, not only its bytes: one longer than
    // the longest is refused, and nothing of it is decoded.
    void lengthBound_data();
    void lengthBound();
    // The clip is joined and converted on a worker: the main thread goes on
    // serving its events meanwhile.
    void conversionLeavesMainThreadFree();
    // Clips waiting for the worker when the service goes are given up: only
    // the one being converted holds its end.
    void endingSkipsClipsWaiting();
    // A link placed where the service writes is replaced or left alone,
    // never written through.
    void linksNeverWrittenThrough_data();
    void linksNeverWrittenThrough();

private:
    QString voiceDir() const { return Core::voiceDir(QStringLiteral("alice")); }
    QStringList voiceFiles() const
    {
        return QDir(voiceDir()).entryList(QDir::Files | QDir::Hidden);
    }
    QByteArray readVoice(const QString &name) const;
    void writeVoice(const QString &name, const QByteArray &bytes);
    void serveBlocks(const QString &serverName, const QByteArray &clip, int blocks);

    QScopedPointer<HttpTestServer> m_server;
    QScopedPointer<ChatVoiceSrv> m_srv;
    QList<QPair<QString, bool>> m_finished; // (clip file name, history flag)
};

void TestChatVoiceSrv::init()
{
    QDir(voiceDir()).removeRecursively();
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
    m_srv.reset(new ChatVoiceSrv);
    m_srv->setMyUsername(QStringLiteral("alice"));
    m_srv->setFileCacheUrl(m_server->url());
    m_finished.clear();
    connect(m_srv.data(), &ChatVoiceSrv::getFinished, this,
        [this](const VoiceTipMessage &message, bool history) {
            m_finished.append({message.fileName(), history});
        });
}

QByteArray TestChatVoiceSrv::readVoice(const QString &name) const
{
    QFile file(voiceDir() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void TestChatVoiceSrv::writeVoice(const QString &name, const QByteArray &bytes)
{
    QFile file(voiceDir() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestChatVoiceSrv::serveBlocks(const QString &serverName, const QByteArray &clip, int blocks)
{
    const int size = (clip.size() + blocks - 1) / blocks;
    for (int i = 0; i < blocks; ++i)
        m_server->setFile(blockPath(serverName, i), clip.mid(i * size, size));
}

// All blocks are requested at once; when they finish in the order 2, 0, 1 the
// clip is still joined as 0, 1, 2, converted, and the block files are gone.
void TestChatVoiceSrv::blocksJoinedInOrder_data()
{
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("clipName"); // as the peer's tip gives it
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("sentName"); // as it goes out in the request line
    QTest::newRow("live") << false << "clip.amr"
                          << "S"
                          << "S";
    QTest::newRow("from history") << true << "clip.amr"
                                  << "S"
                                  << "S";
    QTest::newRow("place markers in the server name") << false << "clip.amr"
                                                      << "S%1%2"
                                                      << "S%251%252";
    // The clip is written under its leaf name, and the tip handed on names it.
    QTest::newRow("clip name climbing up") << false << "../clip.amr"
                                           << "S"
                                           << "S";
    QTest::newRow("clip name with a folder") << false << "a\\b/clip.amr"
                                             << "S"
                                             << "S";
}

void TestChatVoiceSrv::blocksJoinedInOrder()
{
    QFETCH(bool, history);
    QFETCH(QString, clipName);
    QFETCH(QString, serverName);
    QFETCH(QString, sentName);
    const QByteArray clip = amrClip(50);
    serveBlocks(serverName, clip, 3);
    for (int i = 0; i < 3; ++i)
        m_server->hold(blockPath(serverName, i));

    m_srv->get(voiceTip(clipName, serverName, 3), history);
    QTRY_COMPARE(m_server->heldCount(), 3);
    QStringList lines;
    for (const HttpTestServer::Request &request : m_server->requests())
        lines.append(QString::fromLatin1(request.line));
    lines.sort();
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected << "GET /OfflineFiles/" + sentName + "_" + QString::number(i) + ".tmp HTTP/1.1";
    QCOMPARE(lines, expected);

    for (int i : {2, 0, 1}) {
        m_server->release(blockPath(serverName, i));
        if (i != 1)
            QVERIFY(!QTest::qWaitFor([&] { return !m_finished.isEmpty(); }, 100));
    }
    QTRY_COMPARE(m_finished.size(), 1);
    QCOMPARE(m_finished.first(), qMakePair(QStringLiteral("clip.amr"), history));
    QCOMPARE(readVoice(QStringLiteral("clip.amr")), clip);
    const QByteArray wav = readVoice(QStringLiteral("clip.wav"));
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(wav.size(), 44 + 50 * 320);
    QCOMPARE(voiceFiles(), QStringList({"clip.amr", "clip.wav"}));
}

void TestChatVoiceSrv::wavFileName_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("wav");
    QTest::newRow("one dot") << "clip.amr"
                             << "clip.wav";
    QTest::newRow("two dots") << "a.b.amr"
                              << "a.wav";
    QTest::newRow("no dot") << "voice"
                            << "voice.wav";
}

void TestChatVoiceSrv::wavFileName()
{
    QFETCH(QString, clip);
    QFETCH(QString, wav);
    QCOMPARE(ChatVoiceSrv::wavFileName(clip), wav);
}

void TestChatVoiceSrv::blocksInFlightAreBounded()
{
    const int blocks = ChatVoiceSrv::MaxBlocks;
    const QByteArray clip = amrClip(blocks);
    serveBlocks(QStringLiteral("W"), clip, blocks);
    for (int i = 0; i < blocks; ++i)
        m_server->hold(blockPath(QStringLiteral("W"), i));
    m_srv->get(voiceTip(QStringLiteral("w.amr"), QStringLiteral("W"), blocks), false);
    QTRY_COMPARE(m_server->heldCount(), ChatVoiceSrv::BlocksInFlight);
    QVERIFY(!QTest::qWaitFor(
        [&] { return m_server->requests().size() > ChatVoiceSrv::BlocksInFlight; }, 200));
    QCOMPARE(voiceFiles().size(), ChatVoiceSrv::BlocksInFlight);

    // One answered, one more asked for: the window never widens.
    for (int i = 0; i < blocks; ++i) {
        m_server->release(blockPath(QStringLiteral("W"), i));
        const int asked = qMin(blocks, i + 1 + ChatVoiceSrv::BlocksInFlight);
        QVERIFY(QTest::qWaitFor(
            [&] { return m_server->requests().size() >= asked; }, veltotest::waitTimeout()));
        QCOMPARE(m_server->requests().size(), asked);
    }
    QTRY_COMPARE(m_finished.size(), 1);
    QCOMPARE(readVoice(QStringLiteral("w.amr")), clip);
}

// A second tip for a clip in flight requests nothing more and yields one
// getFinished.
void TestChatVoiceSrv::duplicateWhileInFlight()
{
    serveBlocks(QStringLiteral("D"), amrClip(10), 2);
    m_server->hold(QStringLiteral("/OfflineFiles/D_0.tmp"));
    m_srv->get(voiceTip(QStringLiteral("d.amr"), QStringLiteral("D"), 2), false);
    QTRY_COMPARE(m_server->requests().size(), 2);
    QTest::ignoreMessage(QtDebugMsg, "has same voice file downloading: d.amr");
    m_srv->get(voiceTip(QStringLiteral("d.amr"), QStringLiteral("D"), 2), false);
    m_server->release(QStringLiteral("/OfflineFiles/D_0.tmp"));
    QTRY_COMPARE(m_finished.size(), 1);
    QCOMPARE(m_server->requests().size(), 2);
}

// One failed block of three: nothing is announced, the partial files go, an
// earlier clip of that name is kept, and a later tip tries again.
void TestChatVoiceSrv::failedBlockAbandonsClip()
{
    const QByteArray clip = amrClip(30);
    serveBlocks(QStringLiteral("F"), clip, 3);
    m_server->setStatus(QStringLiteral("/OfflineFiles/F_1.tmp"), 404, "<html>gone</html>");
    m_server->hold(QStringLiteral("/OfflineFiles/F_2.tmp"));
    writeVoice(QStringLiteral("f.amr"), "an earlier clip");

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatVoiceSrv::getDone: block 1"));
    m_srv->get(voiceTip(QStringLiteral("f.amr"), QStringLiteral("F"), 3), false);
    QTRY_COMPARE(voiceFiles(), QStringList({"f.amr"}));
    m_server->release(QStringLiteral("/OfflineFiles/F_2.tmp"));
    QVERIFY(!QTest::qWaitFor([&] { return !m_finished.isEmpty(); }, 200));
    QCOMPARE(readVoice(QStringLiteral("f.amr")), QByteArray("an earlier clip"));
    QCOMPARE(voiceFiles(), QStringList({"f.amr"}));

    m_server->clearRules();
    m_server->clearRequests();
    m_srv->get(voiceTip(QStringLiteral("f.amr"), QStringLiteral("F"), 3), false);
    QTRY_COMPARE(m_finished.size(), 1);
    QCOMPARE(m_server->requests().size(), 3);
    QCOMPARE(readVoice(QStringLiteral("f.amr")), clip);
}

// Blocks that together grow past the clip's cap: the clip is given up as the
// bytes arrive, the blocks still in flight are dropped, nothing is announced
// and the partial files go; an earlier clip of that name stays.
void TestChatVoiceSrv::oversizedClipGivenUp()
{
    const QByteArray half(ChatVoiceSrv::MaxClipBytes / 2 + 1, 'x');
    m_server->setFile(blockPath(QStringLiteral("O"), 0), half);
    m_server->setFile(blockPath(QStringLiteral("O"), 1), half);
    m_server->setFile(blockPath(QStringLiteral("O"), 2), amrClip(10));
    m_server->hold(blockPath(QStringLiteral("O"), 2));
    writeVoice(QStringLiteral("o.amr"), "an earlier clip");

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("ChatVoiceSrv::get(ReadyRead|Done): clip o.amr is over 16777216 bytes"));
    m_srv->get(voiceTip(QStringLiteral("o.amr"), QStringLiteral("O"), 3), false);
    QTRY_COMPARE(voiceFiles(), QStringList({"o.amr"}));
    m_server->release(blockPath(QStringLiteral("O"), 2));
    QVERIFY(!QTest::qWaitFor([&] { return !m_finished.isEmpty(); }, 200));
    QCOMPARE(readVoice(QStringLiteral("o.amr")), QByteArray("an earlier clip"));
    QCOMPARE(voiceFiles(), QStringList({"o.amr"}));
}

// Blocks that join to something that is no AMR file: no getFinished, the
// joined file stays, and the WAV file of an earlier clip is not touched.
void TestChatVoiceSrv::badClipKeepsEarlierWav()
{
    m_server->setFile(QStringLiteral("/OfflineFiles/B_0.tmp"), "not an AMR file");
    writeVoice(QStringLiteral("b.wav"), "earlier wav");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatVoiceSrv::convert: cannot convert"));
    m_srv->get(voiceTip(QStringLiteral("b.amr"), QStringLiteral("B"), 1), false);
    QTRY_COMPARE(readVoice(QStringLiteral("b.amr")), QByteArray("not an AMR file"));
    QVERIFY(!QTest::qWaitFor([&] { return !m_finished.isEmpty(); }, 100));
    QCOMPARE(readVoice(QStringLiteral("b.wav")), QByteArray("earlier wav"));
    QCOMPARE(voiceFiles(), QStringList({"b.amr", "b.wav"}));
}

// Tips whose names or block counts cannot be used send nothing and leave no
// files.
void TestChatVoiceSrv::refusedTips_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no blocks") << "v.amr"
                               << "S" << 0 << "refused clip of 0 blocks";
    QTest::newRow("negative blocks") << "v.amr"
                                     << "S" << -3 << "refused clip of -3 blocks";
    QTest::newRow("absurd blocks") << "v.amr"
                                   << "S" << 257 << "refused clip of 257 blocks";
    QTest::newRow("clip name dot dot") << ".."
                                       << "S" << 1 << "refused file name";
    QTest::newRow("server name with separator only") << "v.amr"
                                                     << "a/" << 1 << "refused file name";
    QTest::newRow("server name control char") << "v.amr"
                                              << "S\r" << 1 << "refused file name";
    QTest::newRow("empty clip name") << ""
                                     << "S" << 1 << "";
}

void TestChatVoiceSrv::refusedTips()
{
    QFETCH(QString, fileName);
    QFETCH(QString, serverName);
    QFETCH(int, blocks);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatVoiceSrv::get: " + warning));
    m_srv->get(voiceTip(fileName, serverName, blocks), false);
    QVERIFY(!QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }, 100));
    QVERIFY(m_finished.isEmpty());
    QCOMPARE(voiceFiles(), QStringList());
}

void TestChatVoiceSrv::lengthBound_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("converted");
    QTest::newRow("the longest") << MaxAmrFrames << true;
    QTest::newRow("one frame longer") << MaxAmrFrames + 1 << false;
    QTest::newRow("a mebibyte of no-data frames") << 1024 * 1024 << false;
}

void TestChatVoiceSrv::lengthBound()
{
    QFETCH(int, frames);
    QFETCH(bool, converted);
    // No-data frames: one byte each, and the dearest to decode per byte.
    serveBlocks(QStringLiteral("L"), QByteArray("#!AMR\n") + QByteArray(frames, '\x7c'), 4);
    if (!converted)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("ChatVoiceSrv::convert: refused .*l.amr, longer than 10 minutes"));
    m_srv->get(voiceTip(QStringLiteral("l.amr"), QStringLiteral("L"), 4), false);
    if (converted) {
        QTRY_COMPARE(m_finished.size(), 1);
        QCOMPARE(QFileInfo(voiceDir() + "l.wav").size(), qint64(frames) * 320 + 44);
        return;
    }
    QTRY_COMPARE(voiceFiles(), QStringList({"l.amr"}));
    // Refused for good: the clip is no longer pending, and nothing comes.
    QVERIFY(!QTest::qWaitFor([&] { return !m_finished.isEmpty(); }, 200));
}

void TestChatVoiceSrv::conversionLeavesMainThreadFree()
{
    serveBlocks(QStringLiteral("M"), longestClip(), 4);

    QElapsedTimer since;
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        longestGap = qMax(longestGap, since.elapsed() - last);
        last = since.elapsed();
    });
    tick.start(5);
    since.start();
    m_srv->get(voiceTip(QStringLiteral("m.amr"), QStringLiteral("M"), 4), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, 4 * veltotest::waitTimeout());
    const qint64 took = since.elapsed();
    // Converted on the main thread, one event would take the whole time.
    QVERIFY2(longestGap * 2 < took,
        qPrintable(QStringLiteral("%1 ms without events in %2 ms").arg(longestGap).arg(took)));
    QCOMPARE(QFileInfo(voiceDir() + "m.wav").size(), qint64(MaxAmrFrames) * 320 + 44);
}

void TestChatVoiceSrv::endingSkipsClipsWaiting()
{
    const QByteArray clip = longestClip();
    QTemporaryDir dir;
    const QString amr = dir.filePath("one.amr");
    {
        QFile file(amr);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(clip);
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(convertAmrToWav(QFile::encodeName(amr).constData(),
        QFile::encodeName(dir.filePath("one.wav")).constData()));
    const qint64 oneMs = qMax<qint64>(1, timer.elapsed());

    // A peer's tips for one long clip under many names.
    const int clips = 12;
    serveBlocks(QStringLiteral("E"), clip, 4);
    for (int i = 0; i < clips; ++i)
        m_srv->get(voiceTip(QStringLiteral("e%1.amr").arg(i), QStringLiteral("E"), 4), false);
    QTRY_COMPARE(m_server->requests().size(), clips * 4);
    // The first is being converted: its clip is in place.
    QTRY_VERIFY(!QDir(voiceDir()).entryList({"e*.amr"}, QDir::Files).isEmpty());
    timer.restart();
    m_srv.reset();
    const qint64 endMs = timer.elapsed();
    QVERIFY2(endMs < 4 * oneMs,
        qPrintable(QStringLiteral("%1 ms to end, %2 ms a clip").arg(endMs).arg(oneMs)));
    // Nothing of the clips given up is left behind.
    const QStringList left = QDir(voiceDir()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(".part").isEmpty(), qPrintable(left.join(' ')));
}

void TestChatVoiceSrv::linksNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("linked");
    QTest::newRow("the clip") << "k.amr";
    QTest::newRow("its WAV") << "k.wav";
    QTest::newRow("a block's server name") << "K_1.tmp";
    QTest::newRow("a temporary name of the WAV") << "k.wav.part";
}

void TestChatVoiceSrv::linksNeverWrittenThrough()
{
    QFETCH(QString, linked);
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("sixteen.txt");
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("sixteen bytes...");
    }
    QVERIFY(QDir().mkpath(voiceDir()));
    QVERIFY(QFile::link(outside, voiceDir() + linked));
    const QByteArray clip = amrClip(20);
    serveBlocks(QStringLiteral("K"), clip, 2);
    m_srv->get(voiceTip(QStringLiteral("k.amr"), QStringLiteral("K"), 2), false);
    QTRY_COMPARE(m_finished.size(), 1);
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("sixteen bytes..."));
    QCOMPARE(readVoice(QStringLiteral("k.amr")), clip);
    QVERIFY(!QFileInfo(voiceDir() + "k.amr").isSymLink());
    QVERIFY(!QFileInfo(voiceDir() + "k.wav").isSymLink());
}

QTEST_GUILESS_MAIN(TestChatVoiceSrv)
#include "tst_chatvoicesrv.moc"
