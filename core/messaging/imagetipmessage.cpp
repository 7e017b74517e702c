/*
 * Carries the file name of an uploaded inline image in both text forms: the wire body holds it as
 * text, and an empty name gives an empty older-form body. The store form holds it as the message
 * element's text. Both readers check the kind before taking the text.
 */
#include "messaging/imagetipmessage.h"

ImageTipMessage::ImageTipMessage(const QString &friendUserName, const QString &fileName)
    : Message(TypeImageTip, friendUserName, QDateTime::currentDateTime())
    , m_fileName(fileName)
{}

xmpp::QXmppMessageBody *ImageTipMessage::clone() const
{
    auto *copy = new ImageTipMessage;
    *copy = *this;
    return copy;
}

void ImageTipMessage::toXml(QXmlStreamWriter *writer) const
{
    writeBody(writer, {}, m_fileName, !m_fileName.isEmpty());
}

bool ImageTipMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeImageTip, payload, &element))
        return false;
    m_fileName = element.text();
    return true;
}

bool ImageTipMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeImageTip, text, &document, &element))
        return false;
    m_fileName = element.text();
    return true;
}

QString ImageTipMessage::toStream() const
{
    // An empty name gives an empty text rather than a bare <message/> element.
    if (m_fileName.isEmpty())
        return QString();
    return writeStream({}, m_fileName);
}
