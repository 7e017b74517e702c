/*
 * Builds, parses and stores a voice-clip notice. The constructors stamp it with the current time.
 * parsePayload() reads an incoming body and fromStream() reads a stored one, both through read(),
 * and toStream() writes the stored form back. The tip type decides which attributes are read or
 * written, so the same element carries either file details or a transfer sid.
 */
#include "messaging/voicetipmessage.h"

VoiceTipMessage::VoiceTipMessage(const QString &friendUserName, const QString &fileName,
    const QString &fileSize, TipType tipType, const QString &tip)
    : Message(TypeVoiceTip, friendUserName, QDateTime::currentDateTime())
    , m_fileName(fileName)
    , m_fileSize(fileSize)
    , m_tip(tip)
    , m_tipType(tipType)
{}

// Leaves the file name and size empty; toStream() still writes this message as long as sid is set.
VoiceTipMessage::VoiceTipMessage(
    const QString &friendUserName, const QString &sid, TipType tipType, const QString &tip)
    : Message(TypeVoiceTip, friendUserName, QDateTime::currentDateTime())
    , m_tip(tip)
    , m_sid(sid)
    , m_tipType(tipType)
{}

xmpp::QXmppMessageBody *VoiceTipMessage::clone() const
{
    // The copy is assigned over a default-constructed instance, so it gets whatever the assignment
    // carries, base state included; the caller owns the returned pointer.
    auto *copy = new VoiceTipMessage;
    *copy = *this;
    return copy;
}

void VoiceTipMessage::read(const QDomElement &element)
{
    m_tipType = static_cast<TipType>(toInt(element.attribute(QStringLiteral("tip_type"))));
    // Only these two tip types carry attributes; for any other type only the type and the text are
    // read.
    if (m_tipType == TipOfflineFileSent) {
        m_serverFileName = element.attribute(QStringLiteral("server_name"));
        m_totalBlock = toInt(element.attribute(QStringLiteral("total_block")));
        m_duration = toInt(element.attribute(QStringLiteral("duration")));
        m_fileName = element.attribute(QStringLiteral("name"));
        m_fileSize = element.attribute(QStringLiteral("size"));
    } else if (m_tipType == TipOfflineTransferStart) {
        m_sid = element.attribute(QStringLiteral("sid"));
    }
    m_tip = element.text();
}

bool VoiceTipMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeVoiceTip, payload, &element))
        return false;
    read(element);
    return true;
}

bool VoiceTipMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeVoiceTip, text, &document, &element))
        return false;
    // Only the stored form carries a stamp; parsePayload() leaves the stamp as it was.
    setStamp(fromStoreStampString(element.attribute(QStringLiteral("stamp"))));
    read(element);
    return true;
}

QString VoiceTipMessage::toStream() const
{
    // A tip with neither a file name nor a sid is not stored: an empty string is returned.
    if (m_fileName.isEmpty() && m_sid.isEmpty())
        return QString();
    Attributes attributes{{QStringLiteral("tip_type"), QString::number(m_tipType)},
        {QStringLiteral("stamp"), storeStampString(stamp())}};
    if (m_tipType == TipNone || m_tipType == TipOfflineFileSent) {
        attributes.append({QStringLiteral("server_name"), m_serverFileName});
        attributes.append({QStringLiteral("total_block"), QString::number(m_totalBlock)});
        attributes.append({QStringLiteral("name"), m_fileName});
        attributes.append({QStringLiteral("size"), m_fileSize});
        attributes.append({QStringLiteral("duration"), QString::number(m_duration)});
    } else if (m_tipType == TipOfflineTransferStart) {
        attributes.append({QStringLiteral("sid"), m_sid});
    }
    return writeStream(attributes, m_tip);
}
