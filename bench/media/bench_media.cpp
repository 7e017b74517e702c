// Measures the media paths that run on the main thread or move the most bytes:
// converting a 60-second AMR clip to WAV, beside opencore's decoder alone
// decoding the same frames from memory (the limit of the conversion), and
// sending and receiving a 50 MB offline file in 262,144-byte blocks through a
// loopback HTTP server, and fetching a voice tip of the most blocks, judged by
// the most main-thread CPU in one event.
#include "media/amrtowav.h"
#include "media/chatvoicesrv.h"
#include "media/filetransfer.h"
#include "media/transfermanager.h"

#include "httptestserver.h"

#include "amrtone.h"

#include "../benchprobe.h"

#include <opencore-amrnb/interf_dec.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

QList<QByteArray> sixtySecondFrames()
{
    return AmrTone::encode(MR122, 3000, 440.0, 6000.0);
}

// The thread's CPU time in seconds, which swings less than the wall clock on
// a machine shared with other work.
double cpuSeconds()
{
    return bench::threadCpuMs() / 1e3;
}

// The decoder alone: every frame decoded from memory, the samples kept in
// memory. Returns wall-clock seconds; cpu gets the CPU seconds.
double decodeOnly(const QList<QByteArray> &frames, double *cpu)
{
    QVector<short> samples(frames.size() * 160);
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuSeconds();
    void *decoder = Decoder_Interface_init();
    short *out = samples.data();
    for (const QByteArray &frame : frames) {
        Decoder_Interface_Decode(
            decoder, reinterpret_cast<const unsigned char *>(frame.constData()), out, 0);
        out += 160;
    }
    Decoder_Interface_exit(decoder);
    const double seconds = timer.nsecsElapsed() / 1e9;
    *cpu = cpuSeconds() - cpuStart;
    if (samples.last() == 0 && samples.first() == 0)
        std::fprintf(stderr, "decoded nothing\n");
    return seconds;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs the event loop until the job reports its last block or fails.
bool runJob(FileTransfer *job, QNetworkReply::NetworkError *error)
{
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &FileTransfer::blockProcess, &loop, [&](int complete, int total) {
        if (complete >= total) {
            done = true;
            loop.quit();
        }
    });
    QObject::connect(job, &FileTransfer::postError, &loop, [&](QNetworkReply::NetworkError e) {
        *error = e;
        loop.quit();
    });
    QObject::connect(job, &FileTransfer::getError, &loop, [&](QNetworkReply::NetworkError e) {
        *error = e;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    // The voice service writes into the user's data folder.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    bench::TimedApplication<QCoreApplication> app(argc, argv);
    // The transfer jobs log every block they send and take.
    bench::quietDebugOutput();
    std::printf("load average before: %s\n", bench::loadAverage().constData());
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // Voice clip.
    const QString amr = dir.filePath(QStringLiteral("clip.amr"));
    const QString wav = dir.filePath(QStringLiteral("clip.wav"));
    const QList<QByteArray> frames = sixtySecondFrames();
    if (!writeFile(amr, AmrTone::file(frames)))
        return 1;
    const int runs = 20;
    double best = 1e9;
    double decoder = 1e9;
    double bestCpu = 1e9;
    double decoderCpu = 1e9;
    for (int i = 0; i < runs; ++i) {
        double cpu = 0;
        decoder = std::min(decoder, decodeOnly(frames, &cpu));
        decoderCpu = std::min(decoderCpu, cpu);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuSeconds();
        if (convertAmrToWav(QFile::encodeName(amr).constData(), QFile::encodeName(wav).constData())
            != 1) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        bestCpu = std::min(bestCpu, cpuSeconds() - cpuStart);
    }
    std::printf("AMR to WAV, 60 s clip (3000 frames), best of %d: %.1f ms; opencore's decoder "
                "alone: %.1f ms; ratio %.2f (target <= 1.2)\n",
        runs, best * 1000.0, decoder * 1000.0, best / decoder);
    std::printf("  CPU time, best of %d: %.1f ms; decoder alone: %.1f ms; ratio %.2f\n", runs,
        bestCpu * 1000.0, decoderCpu * 1000.0, bestCpu / decoderCpu);

    // Offline file round trip.
    // The server runs on a thread of its own, as a real host would not share
    // the client's event loop.
    QThread serverThread;
    auto *server = new HttpTestServer;
    server->addUploadRoute(QStringLiteral("/QTService/offlinefiles.php"),
        QStringLiteral("filename"), QStringLiteral("/OfflineFiles/"));
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    serverThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        server, [&] { listening = server->listen(); }, Qt::BlockingQueuedConnection);
    if (!listening)
        return 1;
    const QUrl serverUrl = server->url();
    const qint64 size = 50 * 1024 * 1024;
    QByteArray content(int(size), Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(content.data()), int(size / 4));
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    if (!writeFile(source, content))
        return 1;

    TransferManager manager;
    manager.setMyUsername(QStringLiteral("alice"));
    manager.setFileCacheUrl(serverUrl);
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    QElapsedTimer timer;
    timer.start();
    FileTransfer *upload = manager.sendFile(QStringLiteral("bob"), source);
    const QString serverName = upload->serverFileName();
    const int blocks = upload->totalBlock();
    if (!runJob(upload, &error)) {
        std::fprintf(stderr, "upload failed (%d)\n", int(error));
        return 1;
    }
    const double up = timer.nsecsElapsed() / 1e9;

    timer.restart();
    FileTransfer *download =
        manager.recieveFile(QStringLiteral("alice"), target, serverName, blocks);
    download->setFileSize(size);
    download->setServerBlocks(blocks);
    download->get();
    if (!runJob(download, &error)) {
        std::fprintf(stderr, "download failed (%d)\n", int(error));
        return 1;
    }
    const double down = timer.nsecsElapsed() / 1e9;

    QFile check(target);
    if (!check.open(QIODevice::ReadOnly) || check.readAll() != content) {
        std::fprintf(stderr, "downloaded file differs\n");
        return 1;
    }
    const double megabytes = size / (1024.0 * 1024.0);
    std::printf("Offline file, 50 MB in %d blocks: upload %.2f s (%.1f MB/s), download %.2f s "
                "(%.1f MB/s)\n",
        blocks, up, megabytes / up, down, megabytes / down);

    // A voice tip of the most blocks: the tip's own event asks for a few of
    // them, and each block's event for the next.
    const int voiceBlocks = ChatVoiceSrv::MaxBlocks;
    const QByteArray clip = AmrTone::file(AmrTone::encode(MR122, voiceBlocks * 4, 440.0, 6000.0));
    const int blockSize = (clip.size() + voiceBlocks - 1) / voiceBlocks;
    QMetaObject::invokeMethod(
        server,
        [&] {
            for (int i = 0; i < voiceBlocks; ++i)
                server->setFile(QStringLiteral("/OfflineFiles/V_%1.tmp").arg(i),
                    clip.mid(i * blockSize, blockSize));
        },
        Qt::BlockingQueuedConnection);
    ChatVoiceSrv voice;
    voice.setMyUsername(QStringLiteral("alice"));
    voice.setFileCacheUrl(serverUrl);
    VoiceTipMessage tip(QStringLiteral("bob"), QStringLiteral("v.amr"), QStringLiteral("1"),
        VoiceTipMessage::TipOfflineFileSent, QStringLiteral("voice"));
    tip.setServerFileName(QStringLiteral("V"));
    tip.setTotalBlock(voiceBlocks);
    QEventLoop voiceLoop;
    bool converted = false;
    QObject::connect(&voice, &ChatVoiceSrv::getFinished, &voiceLoop, [&] {
        converted = true;
        voiceLoop.quit();
    });
    QTimer::singleShot(120000, &voiceLoop, &QEventLoop::quit);
    app.reset();
    timer.restart();
    const double tipStart = bench::threadCpuMs();
    voice.get(tip, false);
    const double tipCpu = bench::threadCpuMs() - tipStart;
    voiceLoop.exec();
    const double fetched = timer.nsecsElapsed() / 1e6;
    if (!converted) {
        std::fprintf(stderr, "voice tip failed\n");
        return 1;
    }
    const bench::EventTimes::Delivery busiest = app.busiest();
    std::printf("Voice tip of %d blocks: the tip's event %.1f ms CPU; busiest event while fetched "
                "%.1f ms CPU (%s) (limit 50 ms); fetched and converted in %.0f ms\n",
        voiceBlocks, tipCpu, std::max(tipCpu, busiest.cpuMs), qPrintable(busiest.what), fetched);
    serverThread.quit();
    serverThread.wait();
    std::printf("load average after: %s\n", bench::loadAverage().constData());
    return 0;
}
