// The profile caches of a large company read back at sign-in: 30,000 cached
// vCards and 30,000 avatars (96x96 JPEG) on disk, the time from load() to
// both loaded signals, how long the main thread is blocked meanwhile
// (beside the most main-thread CPU time in one event), and the peak memory; then the same at a
// reconnection, when load() reads the folders again over full caches with some pictures decoded.
// Beside them: the targets, and what reading the same files' bytes alone takes on one thread (no
// load can be faster), and what decoding every avatar up front would cost (measured on a sample).
//
// Usage: bench_profiles [entries] [folder]   (default: 30000, a new folder
// beside the program, so on the build's disk)

#include "../tests/xmppclient/scriptedserver.h"
#include "avatarpicture.h"
#include "benchprobe.h"
#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/datapaths.h"
#include "session/xmppclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using bench::avatarJpeg;
using bench::BlockMeter;
using bench::loadAverage;
using bench::statusMb;

double readAllFiles(const QStringList &dirs, qint64 *bytes)
{
    QElapsedTimer timer;
    timer.start();
    *bytes = 0;
    for (const QString &dir : dirs) {
        const QStringList names = QDir(dir).entryList(QDir::Files);
        for (const QString &name : names) {
            QFile file(dir + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                *bytes += file.readAll().size();
        }
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 30000;
    // The caches live under the data folder: a fresh one for this run.
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    QTemporaryDir dataHome(base + QStringLiteral("/bench_profiles-XXXXXX"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::TimedApplication<QGuiApplication> app(argc, argv);
    bench::quietDebugOutput();

    const QString account = QStringLiteral("alice");
    std::printf("writing %d vCards and %d avatars under %s ...\n", entries, entries,
        qPrintable(dataHome.path()));
    QVector<QByteArray> pictures;
    for (int i = 0; i < 64; ++i)
        pictures.append(avatarJpeg(i));
    qint64 avatarBytes = 0;
    for (int i = 0; i < entries; ++i) {
        const QString user = QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0'));
        VCardManager::_VCard card;
        card.name = QString::fromUtf8("同事 %1").arg(i);
        card.nickname = QStringLiteral("nick%1").arg(i);
        card.signature = QString::fromUtf8("签名 signature line %1").arg(i);
        card.birthday = QDate(1980 + i % 20, 1 + i % 12, 1 + i % 28);
        card.gender = 1 + i % 2;
        card.qq = QString::number(10000 + i);
        card.province = QStringLiteral("Province");
        card.city = QStringLiteral("City");
        VCardManager::save(user, card, account);
        QFile file(AvatarManager::avatarDir(account) + QLatin1Char('/') + user + ".avatar");
        const QByteArray &jpeg = pictures.at(i % pictures.size());
        if (file.open(QIODevice::WriteOnly))
            avatarBytes += file.write(jpeg);
    }
    std::printf("avatars: %.1f KB each on average, %.0f MB in all\n",
        avatarBytes / 1024.0 / entries, avatarBytes / 1048576.0);

    XmppClient *client = Core::instance()->client();
    // The session loads the caches at connection; the load timed below is the
    // only one, so that no load() waits for another's thread to stop.
    QObject::disconnect(client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    ScriptedServer server;
    if (!server.signIn(*client)) {
        std::fprintf(stderr, "sign-in against the loopback server failed\n");
        return 1;
    }
    // The server's user name is the account whose caches were written.
    if (client->configuration().user() != account) {
        std::fprintf(stderr, "signed in as %s, not %s\n",
            qPrintable(client->configuration().user()), qPrintable(account));
        return 1;
    }

    const QByteArray loadBefore = loadAverage();
    const double rssBefore = statusMb("VmRSS:");
    AvatarManager *avatars = client->avatarManager();
    VCardManager *vcards = client->vcardManager();
    bool avatarsIn = false;
    bool vcardsIn = false;
    double avatarsMs = 0;
    double vcardsMs = 0;
    QElapsedTimer timer;
    BlockMeter meter;
    QObject::connect(avatars, &AvatarManager::avatarsLoaded, [&] {
        avatarsIn = true;
        avatarsMs = timer.nsecsElapsed() / 1e6;
        if (vcardsIn)
            app.quit();
    });
    QObject::connect(vcards, &VCardManager::vCardsLoaded, [&] {
        vcardsIn = true;
        vcardsMs = timer.nsecsElapsed() / 1e6;
        if (avatarsIn)
            app.quit();
    });
    // As the session does on connection: vCards first, then avatars. The
    // longest block of the load and the most CPU in one event come back
    // through block.
    const auto loadBoth = [&](QPair<double, double> *block) {
        avatarsIn = false;
        vcardsIn = false;
        meter.start();
        timer.start();
        vcards->load();
        avatars->load();
        app.exec();
        const double ms = timer.nsecsElapsed() / 1e6;
        block->first = meter.stop();
        block->second = meter.stoppedEventCpuMs();
        return ms;
    };
    QPair<double, double> block;
    const double bothMs = loadBoth(&block);
    const double firstVcardsMs = vcardsMs;
    const double firstAvatarsMs = avatarsMs;
    const double rssLoaded = statusMb("VmRSS:");

    // What a contact list shows: the first screenful of pictures, decoded on
    // first use.
    QElapsedTimer shown;
    shown.start();
    int decoded = 0;
    for (int i = 0; i < 50; ++i)
        decoded +=
            !avatars->avatar(QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0'))).isNull();
    const double shownMs = shown.nsecsElapsed() / 1e6;

    // A reconnection: the session loads again over the full caches, with
    // the pictures it has shown meanwhile decoded (one in thirty).
    for (int i = 0; i < entries; i += 30)
        avatars->avatar(QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0')));
    QPair<double, double> reloadBlock;
    const double reloadMs = loadBoth(&reloadBlock);
    // The loads' peak, before the estimate below decodes pictures of its own.
    const double peakMb = statusMb("VmHWM:");

    // The alternative: decode every picture up front (a sample of 2,000).
    const int sample = qMin(2000, entries);
    QElapsedTimer upFront;
    upFront.start();
    QList<QImage> images;
    for (int i = 0; i < sample; ++i)
        images.append(
            AvatarManager::load(account, QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0'))));
    const double upFrontMs = upFront.nsecsElapsed() / 1e6 * entries / sample;
    const double upFrontMb = double(images.first().sizeInBytes()) * entries / 1048576.0;
    images.clear();

    // The floor: the same files' bytes read on one thread, now warm in the
    // page cache as they were for the load.
    qint64 bytes = 0;
    const double floorMs =
        readAllFiles({VCardManager::vCardDir(account), AvatarManager::avatarDir(account)}, &bytes);

    std::printf("\nload average before: %s, after: %s\n", loadBefore.constData(),
        loadAverage().constData());
    std::printf("%-50s %8.0f ms\n", "vCards loaded (vCardsLoaded)", firstVcardsMs);
    std::printf("%-50s %8.0f ms\n", "avatars loaded (avatarsLoaded)", firstAvatarsMs);
    std::printf("%-50s %8.0f ms   target under 2000 ms\n", "both loaded, from load()", bothMs);
    std::printf("%-50s %8.0f ms   (%.0f MB)\n", "floor: the files' bytes read on one thread",
        floorMs, bytes / 1048576.0);
    std::printf("%-50s %8.2f\n", "ratio to the floor", bothMs / floorMs);
    const char *const target = "target no block over 50 ms, no event over 50 ms of CPU";
    bench::printBlock(
        "longest main-thread block during the load", block.first, block.second, target);
    std::printf("%-50s %8.0f ms\n", "again at a reconnection: both loaded", reloadMs);
    bench::printBlock(
        "again at a reconnection: longest block", reloadBlock.first, reloadBlock.second, target);
    std::printf("%-50s %8.1f ms   (%d pictures)\n", "first 50 avatars shown (decoded on use)",
        shownMs, decoded);
    std::printf("%-50s %8.0f ms, %.0f MB decoded\n", "decoding every avatar up front (estimate)",
        upFrontMs, upFrontMb);
    std::printf("%-50s %8.0f MB   (%.0f MB before the load)\n", "resident after the load",
        rssLoaded, rssBefore);
    std::printf(
        "%-50s %8.0f MB   target under 300 MB\n", "peak memory of the loads (VmHWM)", peakMb);
    return avatarsIn && vcardsIn ? 0 : 1;
}
