// Measures the media paths that run on the main thread or move the most bytes:
// converting a 60-second AMR clip to WAV, and sending and receiving a 50 MB
// offline file in 262,144-byte blocks through a loopback HTTP server.
#include "messaging/amrtowav.h"
#include "messaging/filetransfer.h"
#include "messaging/transfermanager.h"

#include "httptestserver.h"

#include "amrtone.h"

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

QByteArray sixtySecondClip()
{
    return AmrTone::file(AmrTone::encode(MR122, 3000, 440.0, 6000.0));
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
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // Voice clip.
    const QString amr = dir.filePath(QStringLiteral("clip.amr"));
    const QString wav = dir.filePath(QStringLiteral("clip.wav"));
    if (!writeFile(amr, sixtySecondClip()))
        return 1;
    const int runs = 10;
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (convertAmrToWav(QFile::encodeName(amr).constData(), QFile::encodeName(wav).constData())
            != 1) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("AMR to WAV, 60 s clip (3000 frames): best of %d %.4f s (%.1f ms)\n", runs, best,
        best * 1000.0);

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
    serverThread.quit();
    serverThread.wait();
    const double megabytes = size / (1024.0 * 1024.0);
    std::printf("Offline file, 50 MB in %d blocks: upload %.2f s (%.1f MB/s), download %.2f s "
                "(%.1f MB/s)\n",
        blocks, up, megabytes / up, down, megabytes / down);
    return 0;
}
