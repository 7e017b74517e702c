// Pictures from outside while the user waits: a hostile 4096x4096 JPEG that
// keeps within every cap (2 MB of repeated scans) and an honest 4096x4096
// PNG arrive as avatars from the server and as downloaded room icons. The
// figure is the longest time the main thread's event loop stood still
// meanwhile, against the 50 ms target, and the processor time the main
// thread ran within that block (on a busy machine the two differ) and the
// most it ran in one event meanwhile; then the same
// for each arrival alone and for none. Beside them: what decoding each
// picture on the main thread would hold it, and what the hostile one would
// cost a decoder without the scan cap.
//
// Usage: bench_pictures

#include "../tests/support/picturebytes.h"
#include "../tests/xmppclient/scriptedserver.h"
#include "benchprobe.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "directory/avatariq.h"
#include "directory/avatarmanager.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/core.h"
#include "session/xmppclient.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using bench::BlockMeter;
using bench::loadAverage;

// A drawing of few colours: a 4096-square PNG of some tens of kilobytes.
QByteArray honestPng()
{
    QImage image(4096, 4096, QImage::Format_RGB32);
    image.fill(QColor(230, 235, 240));
    QPainter painter(&image);
    painter.setBrush(QColor(40, 90, 160));
    painter.drawEllipse(QPoint(2048, 1700), 900, 1000);
    painter.drawRect(900, 2900, 2300, 1196);
    painter.end();
    return testing::encoded(image, "PNG");
}

// One colour, so that a scan is a few dozen bytes: as many scans as 2 MB
// hold.
QByteArray hostileJpeg(int *scans)
{
    QImage image(4096, 4096, QImage::Format_RGB32);
    image.fill(QColor(128, 64, 32));
    const QByteArray ten = testing::jpegWithScans(10, image);
    const int scanBytes = testing::jpegWithScans(11, image).size() - ten.size();
    *scans = 10 + (AvatarIq::maxImageBytes - 1024 - ten.size()) / qMax(1, scanBytes);
    return testing::jpegWithScans(*scans, image);
}

QByteArray avatarPush(const QString &user, const QByteArray &picture)
{
    return "<iq type='set' id='push-" + user.toUtf8()
        + "' from='example.org'>"
          "<vcard xmlns='vcard-avatar'><avatar id='"
        + user.toUtf8() + "' stamp='1'><type>image/png</type><binval>" + picture.toBase64()
        + "</binval></avatar></vcard></iq>";
}

// Milliseconds that decoding takes on this thread.
double decodeMs(const QByteArray &bytes)
{
    QElapsedTimer timer;
    timer.start();
    ImageUtils::decode(bytes, "bench");
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::TimedApplication<QGuiApplication> app(argc, argv);
    bench::quietDebugOutput();

    int scans = 0;
    const QByteArray hostile = hostileJpeg(&scans);
    const QByteArray honest = honestPng();
    std::printf("hostile: 4096x4096 JPEG of %d scans, %d bytes; honest: 4096x4096 PNG, %d bytes\n",
        scans, hostile.size(), honest.size());

    Core::setRoomServiceHost(QStringLiteral("room.example.org"));
    XmppClient *client = Core::instance()->client();
    QObject::disconnect(client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    ScriptedServer server;
    if (!server.signIn(*client)) {
        std::fprintf(stderr, "sign-in against the loopback server failed\n");
        return 1;
    }
    AvatarManager *avatars = client->avatarManager();
    RoomModel *rooms = client->roomManager()->model();
    const QString hostileFile = dataHome.filePath(QStringLiteral("hostile.jpg"));
    const QString honestFile = dataHome.filePath(QStringLiteral("honest.png"));
    for (const auto &file : {qMakePair(hostileFile, hostile), qMakePair(honestFile, honest)}) {
        QFile out(file.first);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return 1;
    }
    ImageDecoder *avatarDecoder = avatars->findChild<ImageDecoder *>();
    ImageDecoder *roomDecoder = rooms->findChild<ImageDecoder *>();

    // One arrival per call, under a name of its own: a user's avatar pushed
    // by the server, or a room's downloaded icon handed to the model.
    int serial = 0;
    QStringList users;
    QStringList roomJids;
    const auto avatarArrives = [&](const QByteArray &picture) {
        const QString user = QStringLiteral("user%1").arg(++serial);
        users << user;
        server.send(avatarPush(user, picture));
    };
    const auto iconArrives = [&](const QString &file) {
        const QString jid = QStringLiteral("room%1@room.example.org").arg(++serial);
        roomJids << jid;
        rooms->appendRoom(jid, jid, QString());
        rooms->refreshRoomAvatar(jid, file);
    };
    const auto allHandled = [&] {
        for (const QString &user : qAsConst(users)) {
            if (!avatars->containsAvatar(user) || avatarDecoder->isDecoding(user))
                return false;
        }
        for (const QString &jid : qAsConst(roomJids)) {
            if (roomDecoder->isDecoding(jid))
                return false;
        }
        return true;
    };
    struct Blocks
    {
        double longestMs;
        double cpuMs;
        double eventCpuMs;
        double allMs;
        bool done;
    };
    // The longest blocks from the arrivals until all are handled, and a
    // second more: what follows a picture (the icon shown, the avatar saved)
    // counts too.
    const auto measure = [&](const std::function<void()> &arrive) {
        users.clear();
        roomJids.clear();
        BlockMeter meter;
        QElapsedTimer timer;
        meter.start();
        timer.start();
        arrive();
        const bool done = bench::waitUntil(allHandled, 120000);
        const double allMs = timer.nsecsElapsed() / 1e6;
        bench::waitUntil([] { return false; }, 1000);
        const double longest = meter.stop();
        return Blocks{longest, meter.stoppedCpuMs(), meter.stoppedEventCpuMs(), allMs, done};
    };

    const QByteArray loadBefore = loadAverage();
    const Blocks both = measure([&] {
        avatarArrives(hostile);
        avatarArrives(honest);
        iconArrives(hostileFile);
        iconArrives(honestFile);
    });
    const QSize honestAvatar = avatars->avatar(users.at(1)).size();
    const bool hostileIcon = !rooms->roomIcon(roomJids.at(0)).isNull();
    const QSize honestIcon = rooms->roomIcon(roomJids.at(1)).availableSizes().value(0);
    const Blocks hostileAvatarAlone = measure([&] { avatarArrives(hostile); });
    const Blocks honestAvatarAlone = measure([&] { avatarArrives(honest); });
    const Blocks hostileIconAlone = measure([&] { iconArrives(hostileFile); });
    const Blocks honestIconAlone = measure([&] { iconArrives(honestFile); });
    const Blocks nothing = measure([] {});
    const QByteArray loadAfter = loadAverage();

    // Beside it: the same pictures decoded on this thread, and the hostile
    // one through a reader without the scan cap, measured on a part of its
    // scans and scaled to all of them.
    const double honestMs = decodeMs(honest);
    const double hostileMs = decodeMs(hostile);
    QImage sample(4096, 4096, QImage::Format_RGB32);
    sample.fill(QColor(128, 64, 32));
    const int sampleScans = 500;
    const QByteArray part = testing::jpegWithScans(sampleScans, sample);
    QElapsedTimer uncapped;
    uncapped.start();
    QBuffer buffer;
    buffer.setData(part);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer, "jpeg").read();
    const double uncappedMs = uncapped.nsecsElapsed() / 1e6 * scans / sampleScans;

    std::printf(
        "\nload average before: %s, after: %s\n", loadBefore.constData(), loadAfter.constData());
    const auto row = [](const char *what, const Blocks &blocks, const char *beside) {
        std::printf("%-48s %7.1f ms %7.1f ms %7.1f ms %7.0f ms  %s%s\n", what, blocks.longestMs,
            blocks.cpuMs, blocks.eventCpuMs, blocks.allMs, beside,
            blocks.done ? "" : " NOT ALL HANDLED");
    };
    std::printf("%-48s %10s %10s %10s %10s\n", "longest main-thread block while ...", "wall", "run",
        "event", "handled");
    row("a hostile and an honest picture arrive in both ways", both,
        "target no block over 50 ms, no event over 50 ms of CPU");
    row("  the hostile avatar alone", hostileAvatarAlone, "");
    row("  the honest avatar alone", honestAvatarAlone, "");
    row("  the hostile room icon alone", hostileIconAlone, "");
    row("  the honest room icon alone", honestIconAlone, "");
    row("nothing arrives (the machine's own noise)", nothing, "");
    std::printf("(wall: the longest block of the event loop; run: processor time of the main\n"
                " thread within that block, without the time it waited for a core; event: the\n"
                " most processor time of the main thread in one event; handled: until decoded)\n");
    std::printf("%-48s %dx%d, icon %dx%d; hostile: %s\n", "honest picture kept as avatar",
        honestAvatar.width(), honestAvatar.height(), honestIcon.width(), honestIcon.height(),
        hostileIcon ? "shown" : "refused");
    std::printf("%-48s %7.1f ms\n", "honest PNG decoded on the main thread instead", honestMs);
    std::printf("%-48s %7.1f ms\n", "hostile JPEG refused on the main thread", hostileMs);
    std::printf("%-48s %7.0f ms  (%d scans at %.2f ms each)\n",
        "hostile JPEG through a reader without the cap", uncappedMs, scans, uncappedMs / scans);
    const QSize shown(ImageDecoder::shownSide, ImageDecoder::shownSide);
    return both.done && !hostileIcon && honestAvatar == shown && honestIcon == shown ? 0 : 1;
}
