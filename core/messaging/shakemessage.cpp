#include "messaging/shakemessage.h"

ShakeMessage::ShakeMessage(const QString &friendUserName, const QDateTime &stamp)
    : Message(TypeShake, friendUserName, stamp)
{}

xmpp::QXmppMessageBody *ShakeMessage::clone() const
{
    auto *copy = new ShakeMessage;
    *copy = *this;
    return copy;
}

void ShakeMessage::toXml(QXmlStreamWriter *writer) const
{
    writeBody(writer, {{QStringLiteral("stamp"), toStampString(stamp())}}, QString());
}

bool ShakeMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeShake, payload, &element))
        return false;
    setStamp(fromStampString(element.attribute(QStringLiteral("stamp"))));
    return true;
}

bool ShakeMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeShake, text, &document, &element))
        return false;
    setStamp(fromStoreStampString(element.attribute(QStringLiteral("stamp"))));
    return true;
}

QString ShakeMessage::toStream() const
{
    return writeStream({{QStringLiteral("stamp"), storeStampString(stamp())}}, QString());
}
