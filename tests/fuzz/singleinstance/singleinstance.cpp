// The single-instance socket, over a real connection: a launch sends the
// input and closes. A message handed on is the text of one whole message of
// the input, within its size cap, and the connection is done with either
// way: answered, refused or timed out.

#include "fuzzsupport.h"
#include "locallistener.h"
#include "qtlocalpeer.h"

#include <QLocalSocket>
#include <QtEndian>

namespace {

QtLocalPeer *peer = nullptr;
QByteArray input;
int messages = 0;
int accepted = 0;

} // namespace

void veltofuzz::setUp()
{
    peer = new QtLocalPeer(nullptr, QStringLiteral("velto-fuzz-single"));
    if (peer->isClient() || peer->fullServerName().isEmpty())
        veltofuzz::broken("the single-instance socket is not served");
    QObject::connect(
        peer->findChild<LocalListener *>(), &LocalListener::newConnection, [] { ++accepted; });
    // An input shorter than its message waits this long for the rest.
    peer->setMessageTimeout(50);
    QObject::connect(peer, &QtLocalPeer::messageReceived, [](const QString &message) {
        ++messages;
        const quint32 length =
            input.size() >= 4 ? qFromLittleEndian<quint32>(input.constData()) : 0;
        veltofuzz::check(length <= QtLocalPeer::MaxMessageSize && input.size() >= 4 + qint64(length)
                && message == QString::fromUtf8(input.mid(4, int(length))),
            "a message that is not the one sent", message.toUtf8());
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = QByteArray(reinterpret_cast<const char *>(data), int(size));
    messages = 0;
    accepted = 0;
    QLocalSocket launch;
    launch.connectToServer(peer->fullServerName());
    if (!launch.waitForConnected(10000))
        veltofuzz::broken("the local connection was not made");
    launch.write(input);
    while (launch.bytesToWrite() > 0 && launch.waitForBytesWritten(10000)) {}
    launch.disconnectFromServer();
    // Until the peer has taken the connection and let it go.
    while (accepted == 0 || !peer->findChildren<QLocalSocket *>().isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    veltofuzz::check(messages <= 1, "more than one message from one connection");
    return 0;
}
