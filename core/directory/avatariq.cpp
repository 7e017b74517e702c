#include "directory/avatariq.h"

#include "directory/vcardelement.h"
#include "xmpp/jid.h"
#include "xmpp/rawiq.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

AvatarIq::AvatarIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

AvatarIq::~AvatarIq() = default;

bool AvatarIq::isAvatar(const QDomElement &element)
{
    return isVcardElement(element, QLatin1String(xmpp::ns_vcard_avatar));
}

namespace {

// The text of the element the reader stands on, up to maxChars characters;
// false when it is longer (the rest is skipped) or not well-formed.
bool readBoundedText(QXmlStreamReader &reader, int maxChars, QString *text)
{
    text->clear();
    bool within = true;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            return within && !reader.hasError();
        if (token == QXmlStreamReader::StartElement) {
            reader.skipCurrentElement();
            continue;
        }
        if (token == QXmlStreamReader::Characters && within) {
            if (text->size() + reader.text().size() > maxChars) {
                within = false;
                text->clear();
            } else {
                text->append(reader.text());
            }
        }
    }
    return false;
}

// The Base64 text of a picture just above the cap; longer text is not decoded.
const int maxBinvalChars = (AvatarIq::maxImageBytes / 3 + 1) * 4 + 4096;

bool readAvatar(QXmlStreamReader &reader, AvatarIq::Payload *payload)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    payload->userId = attributes.value(QLatin1String("id")).toString();
    bool ok = false;
    payload->stamp = attributes.value(QLatin1String("stamp")).toULongLong(&ok);
    if (!ok)
        payload->stamp = 0;
    bool haveType = false;
    bool haveBinval = false;
    while (reader.readNextStartElement()) {
        QString text;
        if (reader.name() == QLatin1String("type") && !haveType) {
            haveType = true;
            if (!readBoundedText(reader, 256, &text) && reader.hasError())
                return false;
            payload->imageType = text;
        } else if (reader.name() == QLatin1String("binval") && !haveBinval) {
            haveBinval = true;
            const bool within = readBoundedText(reader, maxBinvalChars, &text);
            if (reader.hasError())
                return false;
            if (within)
                payload->imageData = QByteArray::fromBase64(text.toLatin1());
            if (!within || payload->imageData.size() > AvatarIq::maxImageBytes) {
                payload->oversized = true;
                payload->imageData.clear();
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    return !reader.hasError();
}

enum class Found { Nothing, EmptyPayload, Avatar };

// Leaves the reader on the <avatar> start tag of the IQ's first <vcard> (or
// <vCard>) child, when the payload is in the avatar namespace and has one.
Found findAvatar(QXmlStreamReader &reader)
{
    if (!reader.readNextStartElement())
        return Found::Nothing;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("vcard") && reader.name() != QLatin1String("vCard")) {
            reader.skipCurrentElement();
            continue;
        }
        if (reader.namespaceUri() != QLatin1String(xmpp::ns_vcard_avatar))
            return Found::Nothing;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("avatar"))
                return Found::Avatar;
            reader.skipCurrentElement();
        }
        return reader.hasError() ? Found::Nothing : Found::EmptyPayload;
    }
    return Found::Nothing;
}

} // namespace

QString AvatarIq::userIdOf(const QByteArray &iqXml)
{
    // The reader decodes all it is given before it reads on, and the user
    // stands before the picture: the head of the reply is read first, the
    // rest only when the user is not in it (on the main thread, a picture of
    // megabytes took a tenth of a second).
    for (qint64 head = 4096;; head *= 16) {
        QXmlStreamReader reader(iqXml.left(int(qMin<qint64>(head, iqXml.size()))));
        if (findAvatar(reader) == Found::Avatar)
            return reader.attributes().value(QLatin1String("id")).toString();
        if (head >= iqXml.size() || reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            return QString();
    }
}

bool AvatarIq::readRaw(const QByteArray &iqXml, Payload *payload)
{
    *payload = Payload();
    QXmlStreamReader reader(iqXml);
    switch (findAvatar(reader)) {
    case Found::Avatar:
        return readAvatar(reader, payload);
    case Found::EmptyPayload:
        return true;
    case Found::Nothing:
        break;
    }
    return false;
}

// The same reader as for the raw bytes, so that both routes read alike.
void AvatarIq::parseElementFromChild(const QDomElement &element)
{
    if (!isAvatar(element))
        return;
    Payload payload;
    readRaw(xmpp::RawIq::elementBytes(element), &payload);
    m_userId = payload.userId;
    m_stamp = payload.stamp;
    m_imageData = payload.imageData;
    m_imageType = payload.imageType;
    m_oversized = payload.oversized;
}

void AvatarIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_avatar));
    if (type() == QXmppIq::Get) {
        writer->writeStartElement(QStringLiteral("avatar"));
        writer->writeAttribute(QStringLiteral("id"), xmpp::Jid(to()).local());
        writer->writeEndElement();
    } else if (!m_imageData.isEmpty()) {
        writer->writeStartElement(QStringLiteral("avatar"));
        writer->writeAttribute(QStringLiteral("id"), xmpp::Jid(to()).local());
        writer->writeTextElement(QStringLiteral("type"),
            m_imageType.isEmpty() ? imageMimeType(m_imageData) : m_imageType);
        writer->writeTextElement(
            QStringLiteral("binval"), QString::fromLatin1(m_imageData.toBase64()));
        writer->writeEndElement();
    }
    writer->writeEndElement();
}
