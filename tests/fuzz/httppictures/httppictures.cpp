// Chat images and room icons, as the file-cache host or a room's icon
// address serves them over loopback HTTP. The first byte chooses which; the
// rest is the reply's body. What the services keep is the body as it came,
// within its cap and a picture the picture gate takes; anything else is
// refused and keeps nothing.

#include "contacts/roomavatarsrv.h"
#include "fuzzsupport.h"
#include "httptestserver.h"
#include "media/chatimagesrv.h"
#include "pictures/imageutils.h"
#include "session/core.h"

#include <QDir>
#include <QFile>

namespace {

// The room's domain is the one set as the room service host in setUp, so the icon service treats
// this room as one of its own.
const QString user = QStringLiteral("alice");
const QString room = QStringLiteral("r1@room.corp.example");

HttpTestServer *server = nullptr;
ChatImageSrv *images = nullptr;
RoomAvatarSrv *icons = nullptr;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Requires the file to exist exactly when the service reported success; a kept file must also hold
// the served body byte for byte, be no larger than cap, and pass ImageUtils::isAcceptable.
void checkKept(const QString &path, bool kept, const QByteArray &body, qint64 cap)
{
    veltofuzz::check(QFile::exists(path) == kept, "a refused picture was kept, or a kept one lost");
    if (!kept)
        return;
    veltofuzz::check(contentOf(path) == body, "the kept picture is not what was served");
    veltofuzz::check(body.size() <= cap && ImageUtils::isAcceptable(body, "httppictures"),
        "a picture kept that the gate refuses");
}

} // namespace

void veltofuzz::setUp()
{
    server = new HttpTestServer;
    if (!server->listen())
        veltofuzz::broken("no loopback HTTP server");
    Core::setRoomServiceHost(QStringLiteral("room.corp.example"));
    images = new ChatImageSrv;
    images->setMyUsername(user);
    images->setFileCacheUrl(server->url());
    icons = new RoomAvatarSrv(nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no selector byte, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // An odd first byte tests room icons, an even one chat images; the selector byte is never part
    // of the body.
    if (data[0] & 1) {
        const QString path = RoomAvatarSrv::avatarFile(room, user);
        // Removed first so that a file left by an earlier input cannot pass as kept by this one.
        QFile::remove(path);
        server->setFile(QStringLiteral("/icon"), body);
        bool received = false;
        const QMetaObject::Connection connection =
            QObject::connect(icons, &RoomAvatarSrv::roomAvatarReceived, [&] { received = true; });
        icons->get(server->url().toString() + QStringLiteral("/icon"), room, user);
        // received is set only by roomAvatarReceived, so the loop runs until the download ends
        // either way.
        while (icons->isDownloading(room))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // The lambda holds received by reference, so it must not outlive this branch.
        QObject::disconnect(connection);
        checkKept(path, received, body, RoomAvatarSrv::MaxIconBytes);
    } else {
        const QString path = Core::imageDir(user) + QStringLiteral("pic");
        QFile::remove(path);
        server->setFile(QStringLiteral("/img/pic"), body);
        int finished = 0;
        bool ok = false;
        // finished counts the reports and ok keeps the flag of the last one, which is the one
        // checkKept judges.
        const QMetaObject::Connection connection = QObject::connect(
            images, &ChatImageSrv::getFinished, [&](const QString &, const QString &, bool good) {
                ++finished;
                ok = good;
            });
        images->get(QStringLiteral("bob"), QStringLiteral("pic"));
        while (finished == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QObject::disconnect(connection);
        checkKept(path, ok, body, ChatImageSrv::maxImageBytes);
    }
    // Runs objects queued with deleteLater now, so replies from this input are freed before the
    // next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
