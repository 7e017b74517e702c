// The stream's incoming side, over a real loopback connection: a peer sends
// the input (after a stream header, unless the input starts with a NUL
// byte) and closes. Every stanza handed on must be within the stream's caps
// (depth, attributes, nodes; the node cap lowered so that small inputs reach
// it), and every raw IQ must be one whole, well-formed <iq> element.

#include "xmpp/xmppstream.h"
#include "fuzzsupport.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QXmlStreamReader>

namespace {

const char rawNamespace[] = "urn:fuzz:raw";
constexpr int nodeCap = 64;

const QByteArray streamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.org' version='1.0'>";

QTcpServer *listener = nullptr;

// Elements, attributes and text runs below and with element, as the stream
// counts them.
int checkTree(const QDomElement &element, int depth)
{
    veltofuzz::check(depth <= xmpp::QXmppStream::MaxStanzaDepth, "a stanza beyond the depth cap");
    int nodes = 1 + element.attributes().count();
    veltofuzz::check(element.attributes().count() <= xmpp::QXmppStream::MaxElementAttributes,
        "an element beyond the attribute cap");
    bool lastWasText = false;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            nodes += checkTree(child.toElement(), depth + 1);
            lastWasText = false;
        } else if (child.isText() && !lastWasText) {
            ++nodes;
            lastWasText = true;
        }
    }
    return nodes;
}

class Stream : public xmpp::QXmppStream
{
public:
    Stream()
    {
        setSocket(new QSslSocket(this));
        setMaxStanzaNodes(nodeCap);
        setRawIqNamespaces({QString::fromLatin1(rawNamespace)});
    }

protected:
    void handleStream(const QDomElement &) override {}
    void handleStanza(const QDomElement &element) override
    {
        veltofuzz::check(checkTree(element, 1) <= nodeCap, "a stanza beyond the node cap");
    }
    void handleRawIq(const xmpp::RawIq &iq) override
    {
        veltofuzz::check(iq.payloadNamespace == QLatin1String(rawNamespace),
            "a raw IQ of another namespace", iq.payloadNamespace.toUtf8());
        // Prefixes of the stream header are not declared in the bytes.
        QXmlStreamReader reader(iq.xml);
        reader.setNamespaceProcessing(false);
        veltofuzz::check(reader.readNextStartElement() && reader.name() == QLatin1String("iq")
                && iq.xml.startsWith('<'),
            "a raw IQ that does not start with its <iq>", iq.xml);
        reader.skipCurrentElement();
        while (!reader.atEnd() && !reader.hasError())
            reader.readNext();
        veltofuzz::check(!reader.hasError() && iq.xml.endsWith('>'),
            "a raw IQ that is not one well-formed element", iq.xml);
    }
};

} // namespace

void veltofuzz::setUp()
{
    listener = new QTcpServer;
    if (!listener->listen(QHostAddress::LocalHost))
        veltofuzz::broken("no loopback listener");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input = veltofuzz::bytes(data, size);
    input = input.startsWith('\0') ? input.mid(1) : streamHeader + input;

    Stream stream;
    stream.socket()->connectToHost(QHostAddress::LocalHost, listener->serverPort());
    if (!listener->waitForNewConnection(10000))
        veltofuzz::broken("the loopback connection was not made");
    QTcpSocket *peer = listener->nextPendingConnection();
    peer->write(input);
    while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(10000)) {}
    peer->disconnectFromHost();
    while (stream.socket()->state() != QAbstractSocket::UnconnectedState)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    delete peer;
    return 0;
}
