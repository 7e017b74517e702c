#include "xmpp/xmppstream.h"

#include "xmpp/xmppconstants.h"

#include <QDomDocument>
#include <QHostAddress>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppStanza.h>

namespace xmpp {

namespace {

// Bytes handed to the parser at once. The stanza size cap is checked between
// pieces, so it holds to within this amount however large a socket read is.
constexpr int FeedPiece = 64 * 1024;

// Appends the reader's current element to the parent element, or makes it
// the document element when the parent is null. Attributes are
// set once the element is in the tree: QDom sets them on a detached element
// several times more slowly, which shows in a stanza of many thousand elements.
QDomElement appendElement(
    QDomDocument &document, QDomElement parent, const QXmlStreamReader &reader)
{
    QDomElement element = document.createElementNS(
        reader.namespaceUri().toString(), reader.qualifiedName().toString());
    if (parent.isNull())
        document.appendChild(element);
    else
        parent.appendChild(element);
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.namespaceUri().isEmpty())
            element.setAttribute(
                attribute.qualifiedName().toString(), attribute.value().toString());
        else
            element.setAttributeNS(attribute.namespaceUri().toString(),
                attribute.qualifiedName().toString(), attribute.value().toString());
    }
    return element;
}

// Writes an element for the log the way it came over the wire: compact, with a
// namespace declaration only where the namespace changes.
void writeForLog(QXmlStreamWriter &writer, const QDomElement &element, const QString &parentNs)
{
    writer.writeStartElement(element.nodeName());
    if (element.prefix().isEmpty() && element.namespaceURI() != parentNs)
        writer.writeAttribute(QStringLiteral("xmlns"), element.namespaceURI());
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomNode attribute = attributes.item(i);
        writer.writeAttribute(attribute.nodeName(), attribute.nodeValue());
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeForLog(writer, child.toElement(), element.namespaceURI());
        else if (child.isCharacterData())
            writer.writeCharacters(child.nodeValue());
    }
    writer.writeEndElement();
}

} // namespace

class QXmppStreamPrivate
{
public:
    void resetParser()
    {
        reader.clear();
        reader.setNamespaceProcessing(true);
        pendingBytes = 0;
        depth = 0;
        document = QDomDocument();
        current = QDomElement();
        ++generation;
        failed = false;
    }

    QSslSocket *socket = nullptr;
    QXmlStreamReader reader;
    qint64 maxStanzaSize = QXmppStream::DefaultMaxStanzaSize;
    // Bytes given to the parser since the last complete stanza.
    qint64 pendingBytes = 0;
    // 0 outside the stream element, 1 inside it, 2 and more inside a stanza.
    int depth = 0;
    QDomDocument document;
    QDomElement current;
    // Changes whenever the parser restarts, so that a restart requested while
    // a stanza is handled ends the parsing of the old stream.
    quint64 generation = 0;
    bool failed = false;
};

QXmppStream::QXmppStream(QObject *parent)
    : QXmppLoggable(parent)
    , d(std::make_unique<QXmppStreamPrivate>())
{
    d->resetParser();
}

QXmppStream::~QXmppStream() = default;

bool QXmppStream::isConnected() const
{
    return d->socket && d->socket->state() == QAbstractSocket::ConnectedState;
}

bool QXmppStream::sendPacket(const QXmppStanza &packet)
{
    QByteArray data;
    QXmlStreamWriter writer(&data);
    packet.toXml(&writer);
    return sendData(data);
}

qint64 QXmppStream::maxStanzaSize() const
{
    return d->maxStanzaSize;
}

void QXmppStream::setMaxStanzaSize(qint64 bytes)
{
    d->maxStanzaSize = bytes;
}

QSslSocket *QXmppStream::socket() const
{
    return d->socket;
}

QString QXmppStream::maskSecrets(const QString &xml)
{
    static const QRegularExpression secret(
        QStringLiteral("(<(?:[\\w.-]+:)?(?:auth|response|password|digest|authtoken|tokensecret)\\b["
                       "^>]*(?<!/)>)[^<]+(</)"));
    QString masked = xml;
    masked.replace(secret, QStringLiteral("\\1******\\2"));
    return masked;
}

void QXmppStream::disconnectFromHost()
{
    if (!d->socket)
        return;
    if (d->socket->state() == QAbstractSocket::ConnectedState) {
        sendData(QByteArrayLiteral("</stream:stream>"));
        d->socket->flush();
    }
    d->socket->disconnectFromHost();
}

bool QXmppStream::sendData(const QByteArray &data)
{
    logSent(maskSecrets(QString::fromUtf8(data)));
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return d->socket->write(data) == data.size();
}

void QXmppStream::setSocket(QSslSocket *socket)
{
    d->socket = socket;
    if (!socket)
        return;
    connect(socket, &QAbstractSocket::connected, this, &QXmppStream::_q_socketConnected);
    connect(socket, &QSslSocket::encrypted, this, &QXmppStream::_q_socketEncrypted);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
        &QXmppStream::_q_socketError);
    connect(socket, &QIODevice::readyRead, this, &QXmppStream::_q_socketReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &QXmppStream::disconnected);
}

void QXmppStream::handleStart()
{
    d->resetParser();
}

void QXmppStream::handleWhitespace()
{}

void QXmppStream::handleStreamError(const QString &)
{}

void QXmppStream::sendStreamError(const QString &condition, const QString &reason)
{
    const QString text = QStringLiteral("Closing the stream (%1): %2").arg(condition, reason);
    qWarning("QXmppStream::sendStreamError: %s", qPrintable(text));
    warning(text);
    d->failed = true;
    QByteArray data = "<stream:error><" + condition.toUtf8() + " xmlns='"
        + QByteArray(ns_stream_errors) + "'/></stream:error>";
    sendData(data);
    QPointer<QXmppStream> guard(this);
    handleStreamError(condition);
    if (guard)
        disconnectFromHost();
}

void QXmppStream::_q_socketConnected()
{
    info(QStringLiteral("Socket connected to %1 %2")
             .arg(d->socket->peerAddress().toString())
             .arg(d->socket->peerPort()));
    handleStart();
}

void QXmppStream::_q_socketEncrypted()
{
    debug(QStringLiteral("Socket encrypted"));
    handleStart();
}

void QXmppStream::_q_socketError(QAbstractSocket::SocketError)
{
    warning(QStringLiteral("Socket error: ") + d->socket->errorString());
}

void QXmppStream::_q_socketReadyRead()
{
    processData(d->socket->readAll());
}

void QXmppStream::processData(const QByteArray &data)
{
    QPointer<QXmppStream> guard(this);
    const quint64 generation = d->generation;
    for (int pos = 0; pos < data.size() && !d->failed; pos += FeedPiece) {
        const QByteArray piece = data.mid(pos, FeedPiece);
        d->pendingBytes += piece.size();
        if (d->pendingBytes > d->maxStanzaSize) {
            sendStreamError(QStringLiteral("policy-violation"),
                QStringLiteral("stanza larger than %1 bytes").arg(d->maxStanzaSize));
            return;
        }
        // The parser reports text only once the next tag begins, so a
        // whitespace keep-alive is seen here, when it arrives.
        if (d->depth == 1 && piece.trimmed().isEmpty())
            handleWhitespace();
        d->reader.addData(piece);
        parseAvailable();
        if (!guard || d->generation != generation)
            return;
    }
}

void QXmppStream::parseAvailable()
{
    static const QMetaMethod logSignal = QMetaMethod::fromSignal(&QXmppLoggable::logMessage);
    QPointer<QXmppStream> guard(this);
    const quint64 generation = d->generation;
    QXmlStreamReader &reader = d->reader;

    while (!d->failed) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                sendStreamError(QStringLiteral("not-well-formed"), reader.errorString());
            return;
        case QXmlStreamReader::DTD:
            sendStreamError(
                QStringLiteral("restricted-xml"), QStringLiteral("document type declaration"));
            return;
        case QXmlStreamReader::EntityReference:
            sendStreamError(QStringLiteral("restricted-xml"),
                QStringLiteral("entity reference &%1;").arg(reader.name()));
            return;
        case QXmlStreamReader::ProcessingInstruction:
            sendStreamError(
                QStringLiteral("restricted-xml"), QStringLiteral("processing instruction"));
            return;
        case QXmlStreamReader::StartElement:
            // The stream element itself is depth 1, the stanza depth 2.
            if (d->depth > MaxStanzaDepth) {
                sendStreamError(QStringLiteral("policy-violation"),
                    QStringLiteral("stanza nested deeper than %1 levels").arg(MaxStanzaDepth));
                return;
            }
            ++d->depth;
            if (d->depth == 1) {
                QDomDocument streamDocument;
                handleStream(appendElement(streamDocument, QDomElement(), reader));
            } else if (d->depth == 2) {
                d->document = QDomDocument();
                d->current = appendElement(d->document, QDomElement(), reader);
            } else {
                d->current = appendElement(d->document, d->current, reader);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (d->depth == 1) {
                // The peer closed its stream; close ours.
                d->depth = 0;
                disconnectFromHost();
                return;
            }
            if (--d->depth == 1) {
                const QDomElement stanza = d->current;
                d->current = QDomElement();
                d->document = QDomDocument();
                d->pendingBytes = 0;
                if (isSignalConnected(logSignal)) {
                    QString text;
                    QXmlStreamWriter writer(&text);
                    writeForLog(writer, stanza, QString::fromLatin1(ns_client));
                    logReceived(maskSecrets(text));
                }
                handleStanza(stanza);
            } else {
                d->current = d->current.parentNode().toElement();
            }
            break;
        case QXmlStreamReader::Characters:
            if (d->depth >= 2)
                d->current.appendChild(d->document.createTextNode(reader.text().toString()));
            break;
        default:
            // The XML declaration and comments carry nothing for the stream.
            break;
        }
        if (!guard || d->generation != generation)
            return;
    }
}

} // namespace xmpp
