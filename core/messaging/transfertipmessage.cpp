#include "messaging/transfertipmessage.h"

namespace {
bool carriesServerFile(int tipType)
{
    return (tipType >= 2 && tipType <= 4) || tipType == TransferTipMessage::TipOfflineFileSent;
}

bool carriesProgress(int tipType)
{
    return tipType >= 2 && tipType <= 4;
}
} // namespace

TransferTipMessage::TransferTipMessage(const QString &friendUserName, const QString &fileName,
    const QString &fileSize, TipType tipType, const QString &tip)
    : Message(TypeTransferTip, friendUserName, QDateTime::currentDateTime())
    , m_fileName(fileName)
    , m_fileSize(fileSize)
    , m_tip(tip)
    , m_tipType(tipType)
{}

TransferTipMessage::TransferTipMessage(
    const QString &friendUserName, const QString &sid, TipType tipType, const QString &tip)
    : Message(TypeTransferTip, friendUserName, QDateTime::currentDateTime())
    , m_tip(tip)
    , m_sid(sid)
    , m_tipType(tipType)
{}

xmpp::QXmppMessageBody *TransferTipMessage::clone() const
{
    auto *copy = new TransferTipMessage;
    *copy = *this;
    return copy;
}

TransferTipMessage::Attributes TransferTipMessage::attributes(const QString &stampText) const
{
    Attributes attributes;
    if (!m_fileName.isEmpty())
        attributes.append({QStringLiteral("name"), m_fileName});
    if (!m_fileSize.isEmpty())
        attributes.append({QStringLiteral("size"), m_fileSize});
    if (!m_sid.isEmpty())
        attributes.append({QStringLiteral("sid"), m_sid});
    attributes.append({QStringLiteral("tip_type"), QString::number(m_tipType)});
    attributes.append({QStringLiteral("stamp"), stampText});
    if (carriesServerFile(m_tipType)) {
        attributes.append({QStringLiteral("server_name"), m_serverFileName});
        attributes.append({QStringLiteral("total_block"), QString::number(m_totalBlock)});
    }
    if (carriesProgress(m_tipType))
        attributes.append({QStringLiteral("complete_block"), QString::number(m_completeBlock)});
    return attributes;
}

void TransferTipMessage::read(const QDomElement &element)
{
    m_fileName = element.attribute(QStringLiteral("name"));
    m_fileSize = element.attribute(QStringLiteral("size"));
    m_sid = element.attribute(QStringLiteral("sid"));
    m_tipType = static_cast<TipType>(toInt(element.attribute(QStringLiteral("tip_type"))));
    if (carriesServerFile(m_tipType)) {
        m_serverFileName = element.attribute(QStringLiteral("server_name"));
        m_totalBlock = toInt(element.attribute(QStringLiteral("total_block")));
    }
    if (carriesProgress(m_tipType))
        m_completeBlock = toInt(element.attribute(QStringLiteral("complete_block")));
    m_tip = element.text();
}

void TransferTipMessage::toXml(QXmlStreamWriter *writer) const
{
    writeBody(writer, attributes(toStampString(stamp())), m_tip, hasContent());
}

bool TransferTipMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeTransferTip, payload, &element))
        return false;
    // The stamp of a received tip is the time it arrived: the sender's is not read.
    read(element);
    return true;
}

bool TransferTipMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeTransferTip, text, &document, &element))
        return false;
    read(element);
    setStamp(fromStoreStampString(element.attribute(QStringLiteral("stamp"))));
    return true;
}

QString TransferTipMessage::toStream() const
{
    if (!hasContent())
        return QString();
    return writeStream(attributes(storeStampString(stamp())), m_tip);
}
