// Time for one large IQ (an organisation chart of N directory entries) to
// arrive through xmpp::QXmppStream and through QXmpp 1.4's own QXmppStream,
// over loopback, written in 16 KiB pieces that each reach the stream as a
// read of its own, the way a slow link delivers them.
//
// Usage: bench_xmppstream [entries...]   (default: 2350 9400 39000, about 0.15, 0.6 and 2.5 MB)

#include "xmpp/xmppstream.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmppStream.h>

#include <cstdio>
#include <functional>

namespace {

constexpr int Piece = 16 * 1024;

const QByteArray streamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='b1' from='corp.test' version='1.0'>";

QByteArray organisationChart(int entries)
{
    QByteArray iq = "<iq type='result' id='chart1' to='alice@corp.test/Velto'>"
                    "<query xmlns='jabber:iq:ent-struct'>";
    for (int i = 0; i < entries; ++i) {
        iq += "<worker id='" + QByteArray::number(100000 + i) + "' name='"
            + QString::fromUtf8("张伟%1").arg(i).toUtf8() + "' dept='" + QByteArray::number(i % 97)
            + "' job='" + QString::fromUtf8("工程师").toUtf8() + "'/>";
    }
    return iq + "</query></iq>";
}

int countChildren(const QDomElement &iq)
{
    int n = 0;
    for (QDomElement e = iq.firstChildElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        ++n;
    return n;
}

// The same receiver on either stream base.
template<typename Base>
class Receiver : public Base
{
public:
    Receiver()
        : Base(nullptr)
    {
        this->setSocket(new QSslSocket(this));
    }
    QSslSocket *sock() const { return this->socket(); }
    int entries = -1;

protected:
    void handleStream(const QDomElement &) override {}
    void handleStanza(const QDomElement &element) override { entries = countChildren(element); }
};

void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Milliseconds from the first piece of the IQ until the stream handed it on.
template<typename Stream>
double measure(const QByteArray &iq, int expectedEntries)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    Stream stream;
    int reads = 0;
    QObject::connect(stream.sock(), &QIODevice::readyRead, [&reads] { ++reads; });
    stream.sock()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    server.waitForNewConnection(5000);
    QTcpSocket *peer = server.nextPendingConnection();
    waitUntil([&] { return stream.sock()->state() == QAbstractSocket::ConnectedState; });

    peer->write(streamHeader);
    waitUntil([&] { return reads > 0; });

    QElapsedTimer timer;
    timer.start();
    for (int pos = 0; pos < iq.size(); pos += Piece) {
        const int before = reads;
        peer->write(iq.mid(pos, Piece));
        peer->flush();
        waitUntil([&] { return reads > before; });
    }
    waitUntil([&] { return stream.entries >= 0; });
    const double ms = timer.nsecsElapsed() / 1e6;
    if (stream.entries != expectedEntries)
        std::fprintf(
            stderr, "wrong entry count: %d instead of %d\n", stream.entries, expectedEntries);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {2350, 9400, 39000};

    std::printf(
        "%-9s %-10s %-14s %-14s %s\n", "entries", "bytes", "xmpp (ms)", "QXmpp 1.4 (ms)", "ratio");
    for (int entries : sizes) {
        const QByteArray iq = organisationChart(entries);
        const double ours = measure<Receiver<xmpp::QXmppStream>>(iq, entries);
        const double library = measure<Receiver<::QXmppStream>>(iq, entries);
        std::printf("%-9d %-10d %-14.1f %-14.1f %.1f\n", entries, int(iq.size()), ours, library,
            library / ours);
        std::fflush(stdout);
    }
    return 0;
}
