// Pictures from outside while the user waits: a hostile 4096x4096 JPEG that
// keeps within every cap (2 MB of repeated scans) and an honest 4096x4096
// PNG arrive as avatars from the server and as downloaded room icons. The
// figure is the longest time the main thread's event loop stood still
// meanwhile, against the 50 ms target; beside it, what decoding each picture
// on the main thread would hold it, and what the hostile one would cost a
// decoder without the scan cap.
//
// Usage: bench_pictures

#include "../tests/support/picturebytes.h"
#include "../tests/xmppclient/scriptedserver.h"
#include "benchprobe.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "directory/avatariq.h"
#include "directory/avatarmanager.h"
#include "session/core.h"
#include "session/imagedecoder.h"
#include "session/imageutils.h"
#include "session/xmppclient.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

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
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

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
    rooms->appendRoom(QStringLiteral("hostile@room.example.org"), QStringLiteral("H"), QString());
    rooms->appendRoom(QStringLiteral("honest@room.example.org"), QStringLiteral("O"), QString());
    const QString hostileFile = dataHome.filePath(QStringLiteral("hostile.jpg"));
    const QString honestFile = dataHome.filePath(QStringLiteral("honest.jpg"));
    for (const auto &file : {qMakePair(hostileFile, hostile), qMakePair(honestFile, honest)}) {
        QFile out(file.first);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return 1;
    }
    ImageDecoder *avatarDecoder = avatars->findChild<ImageDecoder *>();
    ImageDecoder *roomDecoder = rooms->findChild<ImageDecoder *>();

    const QByteArray loadBefore = loadAverage();
    BlockMeter meter;
    QElapsedTimer timer;
    meter.start();
    timer.start();
    server.send(avatarPush(QStringLiteral("mallory"), hostile));
    server.send(avatarPush(QStringLiteral("olivia"), honest));
    rooms->refreshRoomAvatar(QStringLiteral("hostile@room.example.org"), hostileFile);
    rooms->refreshRoomAvatar(QStringLiteral("honest@room.example.org"), honestFile);
    const bool done = bench::waitUntil(
        [&] {
            return avatars->containsAvatar(QStringLiteral("mallory"))
                && avatars->containsAvatar(QStringLiteral("olivia"))
                && !avatarDecoder->isDecoding(QStringLiteral("mallory"))
                && !avatarDecoder->isDecoding(QStringLiteral("olivia"))
                && !roomDecoder->isDecoding(QStringLiteral("hostile@room.example.org"))
                && !roomDecoder->isDecoding(QStringLiteral("honest@room.example.org"));
        },
        120000);
    const double allMs = timer.nsecsElapsed() / 1e6;
    const double longestMs = meter.stop();
    const QSize olivia = avatars->avatar(QStringLiteral("olivia")).size();
    const bool honestIcon = !rooms->roomIcon(QStringLiteral("honest@room.example.org")).isNull();
    const bool hostileIcon = !rooms->roomIcon(QStringLiteral("hostile@room.example.org")).isNull();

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

    std::printf("\nload average before: %s, after: %s\n", loadBefore.constData(),
        loadAverage().constData());
    std::printf("%-56s %8.1f ms   target no block over 50 ms\n",
        "longest main-thread block while both arrive", longestMs);
    std::printf("%-56s %8.0f ms   (%s)\n", "from the first byte sent to all four handled", allMs,
        done ? "all handled" : "NOT all handled");
    std::printf("%-56s %4dx%d     (honest avatar kept scaled to fit 1024)\n",
        "honest avatar kept at", olivia.width(), olivia.height());
    std::printf("%-56s %8s        (hostile: %s)\n", "honest room icon shown",
        honestIcon ? "yes" : "no", hostileIcon ? "shown" : "refused");
    std::printf("%-56s %8.1f ms\n", "honest PNG decoded on the main thread instead", honestMs);
    std::printf("%-56s %8.1f ms\n", "hostile JPEG refused on the main thread instead", hostileMs);
    std::printf("%-56s %8.0f ms   (%d scans at %.2f ms each)\n",
        "hostile JPEG through a reader without the scan cap", uncappedMs, scans,
        uncappedMs / scans);
    return done && honestIcon && !hostileIcon && olivia == QSize(1024, 1024) ? 0 : 1;
}
