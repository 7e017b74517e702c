// The manager's local socket, over a real connection: an instance program
// sends the input and closes. Every message handed on is one whole frame of
// what was sent, and reads back as itself.

#include "fuzzsupport.h"
#include "localcommmessage.h"
#include "localserver.h"

#include <QLocalSocket>

namespace {

LocalServer *server = nullptr;
QByteArray input;
int sessions = 0;

} // namespace

void veltofuzz::setUp()
{
    server = new LocalServer(QStringLiteral("velto-fuzz"));
    if (!server->listen())
        veltofuzz::broken("the local server does not listen");
    QObject::connect(server, &LocalServer::newSessionConnected, [] { ++sessions; });
    QObject::connect(server, &LocalServer::messageReceived,
        [](const QString &, const LocalCommMessage &message) {
            const QByteArray frame = message.toByteArray();
            LocalCommMessage back;
            back.fromByteArray(frame);
            veltofuzz::check(back == message && input.contains(frame),
                "a message that is not a frame of what was sent", frame.toHex());
        });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = QByteArray(reinterpret_cast<const char *>(data), int(size));
    sessions = 0;
    QLocalSocket peer;
    peer.connectToServer(server->fullServerName());
    if (!peer.waitForConnected(10000))
        veltofuzz::broken("the local connection was not made");
    peer.write(input);
    while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(10000)) {}
    peer.disconnectFromServer();
    while (sessions == 0 || server->sessionCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
