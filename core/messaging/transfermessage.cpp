#include "messaging/transfermessage.h"

#include <QObject>

TransferMessage::TransferMessage(const QString &friendUserName, const QString &fileName,
    const QString &fileSize, const QString &state)
    : Message(TypeTransfer, friendUserName, QDateTime::currentDateTime())
    , m_fileName(fileName)
    , m_fileSize(fileSize)
    , m_state(state)
{}

bool TransferMessage::isSuccessfulTransfer() const
{
    if (m_result != TransferSuccess)
        return false;
    return m_state == QObject::tr("Send offline file successful")
        || m_state == QObject::tr("Recieve offline file successful")
        || m_state == QObject::tr("Recieve file successful")
        || m_state == QObject::tr("Send file successful");
}

xmpp::QXmppMessageBody *TransferMessage::clone() const
{
    auto *copy = new TransferMessage;
    *copy = *this;
    return copy;
}

TransferMessage::Attributes TransferMessage::attributes() const
{
    return {{QStringLiteral("name"), m_fileName}, {QStringLiteral("size"), m_fileSize},
        {QStringLiteral("state"), m_state}, {QStringLiteral("result"), QString::number(m_result)}};
}

void TransferMessage::read(const QDomElement &element)
{
    m_fileName = element.attribute(QStringLiteral("name"));
    m_fileSize = element.attribute(QStringLiteral("size"));
    m_state = element.attribute(QStringLiteral("state"));
    m_result = static_cast<TransferResult>(toInt(element.attribute(QStringLiteral("result"))));
}

void TransferMessage::toXml(QXmlStreamWriter *writer) const
{
    writeBody(writer, attributes(), QString(), !m_fileName.isEmpty());
}

bool TransferMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeTransfer, payload, &element))
        return false;
    read(element);
    return true;
}

bool TransferMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeTransfer, text, &document, &element))
        return false;
    read(element);
    return true;
}

QString TransferMessage::toStream() const
{
    if (m_fileName.isEmpty())
        return QString();
    return writeStream(attributes(), QString());
}
