#include "messaging/message.h"

#include "messaging/messagecontext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

namespace {
const QString kStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Message documents are two levels deep; anything far deeper is hostile and
// would only cost stack when the tree is built and freed.
constexpr int kMaxDepth = 32;
} // namespace

Message::Message(Type type, const QString &friendUserName, const QDateTime &stamp)
    : m_type(type)
    , m_stamp(stamp)
    , m_dir(DirSend)
    , m_friendUserName(friendUserName)
{}

Message::Message(const Message &other) = default;

Message &Message::operator=(const Message &other)
{
    // The version stays: a clone of an older-form message is sent in the
    // current form.
    if (this != &other) {
        m_type = other.m_type;
        m_stamp = other.m_stamp;
        m_dir = other.m_dir;
        m_friendUserName = other.m_friendUserName;
    }
    return *this;
}

Message::~Message() = default;

int Message::toInt(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QString Message::decodeBase64Text(const QString &text)
{
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

Message::Type Message::parseType(const QDomElement &body)
{
    if (body.tagName() != QLatin1String("body"))
        return TypeNone;
    if (body.hasAttribute(QStringLiteral("type")))
        return static_cast<Type>(toInt(body.attribute(QStringLiteral("type"))));
    return parseType(body.text());
}

Message::Type Message::parseType(const QString &xmlText)
{
    QDomDocument document;
    if (!readDocument(xmlText, &document))
        return TypeNone;
    const QDomElement root = document.documentElement();
    if (root.isNull() || !root.hasAttribute(QStringLiteral("type")))
        return TypeNone;
    return static_cast<Type>(toInt(root.attribute(QStringLiteral("type"))));
}

xmpp::QXmppMessageBody::Version Message::parseVersion(const QDomElement &body)
{
    return body.hasAttribute(QStringLiteral("type")) ? static_cast<Version>(1)
                                                     : static_cast<Version>(0);
}

QString Message::storeStampString(const QDateTime &stamp)
{
    if (!stamp.isValid())
        return QString();
    return stamp.toLocalTime().toString(kStampFormat);
}

QDateTime Message::fromStoreStampString(const QString &text)
{
    return QDateTime::fromString(text, kStampFormat);
}

QDateTime Message::fromStampString(const QString &text) const
{
    if (version() == 0)
        return fromStoreStampString(text);

    bool ok = false;
    qint64 msecs = text.toLongLong(&ok, 10);
    if (!ok)
        msecs = 0;
    const MessageContext *context = MessageContext::current();
    const qint64 offset = context ? context->serverTimeOffset() : 0;
    qint64 moved = 0;
    if (__builtin_add_overflow(msecs, offset, &moved)) {
        qWarning("Message::fromStampString: stamp %s out of range", qPrintable(text));
        return QDateTime();
    }
    // QDateTime covers far more than any peer's clock; beyond a few thousand
    // years the local-time conversion is meaningless, so refuse it there.
    constexpr qint64 kLimit = Q_INT64_C(253402300799999); // 9999-12-31 23:59:59.999 UTC
    if (moved > kLimit || moved < -kLimit) {
        qWarning("Message::fromStampString: stamp %s out of range", qPrintable(text));
        return QDateTime();
    }
    return QDateTime::fromMSecsSinceEpoch(moved);
}

QString Message::toStampString(const QDateTime &stamp) const
{
    if (version() == 0)
        return storeStampString(stamp);
    return QString::number(stamp.toMSecsSinceEpoch());
}

xmpp::QXmppMessageBody *Message::clone() const
{
    auto *copy = new Message;
    *copy = *this;
    return copy;
}

void Message::toXml(QXmlStreamWriter *) const
{}

bool Message::parse(const QDomElement &)
{
    return true;
}

bool Message::fromStream(const QString &)
{
    return true;
}

QString Message::toStream() const
{
    return QString();
}

bool Message::readDocument(const QString &text, QDomDocument *document)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QDomDocument built;
    QDomNode current; // null at the top level
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            qWarning("Message::readDocument: refused a document with a DTD or an entity");
            return false;
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth) {
                qWarning(
                    "Message::readDocument: refused a document nested deeper than %d", kMaxDepth);
                return false;
            }
            QDomElement element = built.createElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                element.setAttribute(
                    attribute.qualifiedName().toString(), attribute.value().toString());
            if (current.isNull())
                built.appendChild(element);
            else
                current.appendChild(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            if (current.isElement())
                current.appendChild(built.createTextNode(reader.text().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || built.documentElement().isNull())
        return false;
    *document = built;
    return true;
}

void Message::writeBody(QXmlStreamWriter *writer, const Attributes &attributes, const QString &text,
    bool hasContent) const
{
    writer->writeStartElement(QStringLiteral("body"));
    if (version() == 0) {
        if (hasContent) {
            writer->writeStartElement(QStringLiteral("message"));
            writer->writeAttribute(QStringLiteral("type"), QString::number(m_type));
            for (const auto &attribute : attributes)
                writer->writeAttribute(attribute.first, attribute.second);
            writer->writeCharacters(text);
            writer->writeEndElement();
        }
    } else {
        writer->writeAttribute(QStringLiteral("type"), QString::number(m_type));
        for (const auto &attribute : attributes)
            writer->writeAttribute(attribute.first, attribute.second);
        writer->writeCharacters(text);
    }
    writer->writeEndElement();
}

QString Message::writeStream(const Attributes &attributes, const QString &text) const
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("message"));
    root.setAttribute(QStringLiteral("type"), QString::number(m_type));
    for (const auto &attribute : attributes)
        root.setAttribute(attribute.first, attribute.second);
    if (!text.isEmpty())
        root.appendChild(document.createTextNode(text));
    document.appendChild(root);
    return document.toString(1);
}

bool Message::openBody(
    Type kind, const QDomElement &body, QDomDocument *document, QDomElement *element)
{
    if (parseType(body) != kind)
        return false;
    const Version version = parseVersion(body);
    if (version == 1) {
        *element = body;
    } else {
        // parseType found the type on this document's root, so it reads.
        if (!readDocument(body.text(), document))
            return false;
        *element = document->documentElement();
    }
    setVersion(version);
    return true;
}

bool Message::openStream(
    Type kind, const QString &text, QDomDocument *document, QDomElement *element)
{
    if (!readDocument(text, document))
        return false;
    const QDomElement root = document->documentElement();
    if (toInt(root.attribute(QStringLiteral("type"))) != kind)
        return false;
    *element = root;
    return true;
}
