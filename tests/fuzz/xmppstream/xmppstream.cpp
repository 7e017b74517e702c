// The stream's incoming side, over a real loopback connection: a peer sends
// the input (after a stream header, unless the input starts with a NUL
// byte) and closes. Every stanza handed on must be within the stream's caps
// (depth, attributes, nodes; the node cap lowered so that small inputs reach
// it), and every raw IQ must be one whole, well-formed <iq> element. When
// the XML reader reads the whole input without an error, the stanzas handed
// on must be stanzas it read, in its order: a stanza the stream drops and
// passes over on its bytes must end where the reader says, so that nothing
// inside it is taken for a stanza of its own.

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

// What is compared of a stanza: its local name, its text and how many
// elements it holds.
QByteArray signature(const QString &name, const QString &text, int elements)
{
    return name.section(QLatin1Char(':'), -1).toUtf8() + '\x01' + text.toUtf8() + '\x01'
        + QByteArray::number(elements);
}

int elementsBelow(const QDomElement &element)
{
    int count = 0;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        count += 1 + elementsBelow(child);
    return count;
}

// The stanzas the reader reads in the document, at the given depth; false
// when it finds an error other than the document's end missing.
bool readStanzas(QXmlStreamReader &reader, QList<QByteArray> *stanzas, int stanzaDepth)
{
    int depth = 0;
    QString name;
    QString text;
    int elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth == stanzaDepth) {
                name = reader.name().toString();
                text.clear();
                elements = 0;
            } else if (depth > stanzaDepth) {
                ++elements;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth-- == stanzaDepth)
                *stanzas << signature(name, text, elements);
            break;
        case QXmlStreamReader::Characters:
            if (depth >= stanzaDepth)
                text += reader.text();
            break;
        default:
            break;
        }
    }
    return !reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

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
        handed << signature(element.tagName(), element.text(), elementsBelow(element));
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
        QXmlStreamReader again(iq.xml);
        again.setNamespaceProcessing(false);
        QList<QByteArray> whole;
        readStanzas(again, &whole, 1);
        handed << whole.value(0);
    }

public:
    // Each stanza handed on, as signature() gives it.
    QList<QByteArray> handed;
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

    QXmlStreamReader reader(input);
    QList<QByteArray> read;
    if (!readStanzas(reader, &read, 2))
        return 0;
    int next = 0;
    for (const QByteArray &stanza : qAsConst(stream.handed)) {
        while (next < read.size() && read.at(next) != stanza)
            ++next;
        veltofuzz::check(next < read.size(), "a stanza handed on that the reader did not read",
            stanza.left(512));
        ++next;
    }
    return 0;
}
