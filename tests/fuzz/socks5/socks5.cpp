// The SOCKS5 server of direct transfers, over a real loopback connection: a
// peer sends the input and closes. Only a whole, well-formed handshake
// names a stream, the one its last bytes name; every connection the server
// drops is freed.

#include "fuzzsupport.h"
#include "transfer/xmppsocksserver.h"

#include <QTcpSocket>

namespace {

xmpp::QXmppSocksServer *server = nullptr;
QByteArray input;
// Connections the server took since the input began.
int accepted = 0;

class AcceptWatch : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            ++accepted;
        return false;
    }
};

bool handshaking()
{
    return !server->findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

} // namespace

void veltofuzz::setUp()
{
    server = new xmpp::QXmppSocksServer;
    server->listen({QHostAddress(QHostAddress::LocalHost)});
    server->installEventFilter(new AcceptWatch);
    QObject::connect(server, &xmpp::QXmppSocksServer::newConnection,
        [](QTcpSocket *socket, const QString &hostName, quint16 port) {
            const QByteArray named = hostName.toLatin1();
            QByteArray tail = char(named.size()) + named;
            tail += char(port >> 8);
            tail += char(port & 0xff);
            veltofuzz::check(hostName.size() <= 255 && input.startsWith('\x05')
                    && input.endsWith(tail) && input.size() >= 2 + 5 + tail.size() - 1,
                "a stream named by a handshake that does not name it", input.toHex());
            socket->setParent(nullptr);
            socket->deleteLater();
        });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = QByteArray(reinterpret_cast<const char *>(data), int(size));
    accepted = 0;
    QTcpSocket peer;
    peer.connectToHost(
        QHostAddress::LocalHost, server->serverPort(QHostAddress(QHostAddress::LocalHost)));
    if (!peer.waitForConnected(10000))
        veltofuzz::broken("the loopback connection was not made");
    peer.write(input);
    while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(10000)) {}
    peer.disconnectFromHost();
    if (peer.state() != QAbstractSocket::UnconnectedState)
        peer.waitForDisconnected(10000);
    // The server reads all the peer sent, then frees the connection.
    while (accepted == 0 || handshaking()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
