// A large file from alice to bob through the SOCKS5 proxy of the throwaway
// Prosody on loopback: with this project's xmpp::QXmppTransferManager on both
// ends, then with QXmpp 1.4's QXmppTransferManager on both ends, in the same
// run. Prints the throughput of each, their ratio, and the longest time the
// main thread's event loop went without turning during each transfer
// (including the MD5 of the whole file that both managers take when a file is
// offered).
//
// Usage: start a Prosody fixture, then
//   VELTO_PROSODY_INFO=<dir>/info.json bench_transfer [megabytes]   (default 200)

#include "../benchprobe.h"
#include "prosodyinfo.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmppClient.h>
#include <QXmppTransferManager.h>

#include <cstdio>

namespace {

using bench::BlockMeter;

struct Result
{
    double seconds = 0;
    double longestBlockMs = 0;
    bool ok = false;
};

xmpp::QXmppConfiguration ownConfig(const ProsodyInfo &info, int account)
{
    auto config = info.configuration<xmpp::QXmppConfiguration>(account, QStringLiteral("bench-own"));
    config.setAutoReconnectionEnabled(false);
    config.setKeepAliveInterval(0);
    return config;
}

QXmppConfiguration stockConfig(const ProsodyInfo &info, int account)
{
    auto config = info.configuration<QXmppConfiguration>(account, QStringLiteral("bench-stock"));
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setAutoReconnectionEnabled(false);
    config.setKeepAliveInterval(0);
    return config;
}

Result runOwn(const ProsodyInfo &info, const QString &source, const QString &target)
{
    Result result;
    xmpp::QXmppClient alice;
    xmpp::QXmppClient bob;
    auto *sender = new xmpp::QXmppTransferManager;
    auto *receiver = new xmpp::QXmppTransferManager;
    alice.addExtension(sender);
    bob.addExtension(receiver);
    sender->setProxy(info.proxyJid);
    sender->setProxyOnly(true);
    alice.connectToServer(ownConfig(info, 0), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    bob.connectToServer(ownConfig(info, 1), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    if (!bench::waitUntil([&] { return alice.isConnected() && bob.isConnected(); }, 20000))
        return result;

    int senderError = -1;
    int receiverError = -1;
    QObject::connect(
        receiver, &xmpp::QXmppTransferManager::fileReceived, [&](xmpp::QXmppTransferJob *job) {
            QObject::connect(
                job, &xmpp::QXmppTransferJob::finished, [&, job] { receiverError = job->error(); });
            job->accept(target);
        });
    BlockMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    xmpp::QXmppTransferJob *job = sender->sendFile(bob.configuration().jid(), source);
    QObject::connect(
        job, &xmpp::QXmppTransferJob::finished, [&, job] { senderError = job->error(); });
    bench::waitUntil([&] { return senderError >= 0 && receiverError >= 0; }, 600000);
    result.seconds = clock.elapsed() / 1000.0;
    result.longestBlockMs = meter.stop();
    result.ok = senderError == 0 && receiverError == 0;
    return result;
}

Result runStock(const ProsodyInfo &info, const QString &source, const QString &target)
{
    Result result;
    QXmppClient alice;
    QXmppClient bob;
    auto *sender = new QXmppTransferManager;
    auto *receiver = new QXmppTransferManager;
    alice.addExtension(sender);
    bob.addExtension(receiver);
    sender->setProxy(info.proxyJid);
    sender->setProxyOnly(true);
    alice.connectToServer(stockConfig(info, 0));
    bob.connectToServer(stockConfig(info, 1));
    if (!bench::waitUntil([&] { return alice.isConnected() && bob.isConnected(); }, 20000))
        return result;

    int senderError = -1;
    int receiverError = -1;
    QObject::connect(receiver, &QXmppTransferManager::fileReceived, [&](QXmppTransferJob *job) {
        QObject::connect(
            job, &QXmppTransferJob::finished, [&, job] { receiverError = job->error(); });
        job->accept(target);
    });
    BlockMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    QXmppTransferJob *job = sender->sendFile(bob.configuration().jid(), source);
    QObject::connect(job, &QXmppTransferJob::finished, [&, job] { senderError = job->error(); });
    bench::waitUntil([&] { return senderError >= 0 && receiverError >= 0; }, 600000);
    result.seconds = clock.elapsed() / 1000.0;
    result.longestBlockMs = meter.stop();
    result.ok = senderError == 0 && receiverError == 0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const ProsodyInfo info = ProsodyInfo::load();
    if (!info.isValid() || info.proxyJid.isEmpty()) {
        std::fprintf(stderr, "no Prosody fixture: set VELTO_PROSODY_INFO\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    const double size = double(megabytes) * 1024 * 1024 / 1e6;

    const Result own = runOwn(info, source, dir.filePath(QStringLiteral("own.bin")));
    QFile::remove(dir.filePath(QStringLiteral("own.bin")));
    const Result stock = runStock(info, source, dir.filePath(QStringLiteral("stock.bin")));

    std::printf("%lld MiB alice -> bob through the loopback SOCKS5 proxy (%s)\n",
        static_cast<long long>(megabytes), qPrintable(info.proxyJid));
    std::printf("  xmpp::QXmppTransferManager (both ends): %s %.1f MB/s, longest main-thread "
                "block %lld ms\n",
        own.ok ? "ok" : "FAILED", size / own.seconds, static_cast<long long>(own.longestBlockMs));
    std::printf("  QXmpp 1.4 QXmppTransferManager (both ends): %s %.1f MB/s, longest main-thread "
                "block %lld ms\n",
        stock.ok ? "ok" : "FAILED", size / stock.seconds,
        static_cast<long long>(stock.longestBlockMs));
    std::printf("  ratio (project / QXmpp 1.4): %.2f\n", stock.seconds / own.seconds);
    return own.ok && stock.ok ? 0 : 1;
}
