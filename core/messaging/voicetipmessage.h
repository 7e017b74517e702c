/*
 * Declares the voice-clip notice message. Its tip type decides which fields mean something: file
 * details for a sent clip, or a transfer sid for one that is starting. The Message overrides move
 * it between a payload, stored text and copies.
 */
#ifndef VELTO_MESSAGING_VOICETIPMESSAGE_H
#define VELTO_MESSAGING_VOICETIPMESSAGE_H

#include "messaging/message.h"

#include <QMetaType>

// A notice that a voice clip has been uploaded, received from a peer and kept
// in the history once the clip is downloaded.
class CORE_EXPORT VoiceTipMessage : public Message
{
public:
    // The numbers of TransferTipMessage::TipType; 6 and 7 carry data here.
    enum TipType : int {
        TipNone = 0,
        TipCancel = 1,
        TipServerTransferStart = 2,
        TipServerTransferProcess = 3,
        TipRequestServerTransfer = 5,
        TipOfflineFileSent = 6,
        TipOfflineTransferStart = 7,
        TipOfflineFileRecieved = 8,
        TipOfflineFileRecieveCancelled = 9
    };

    // Its default arguments make this the default constructor, which clone() and the metatype
    // declaration rely on; fileSize defaults to the text "0" rather than to an empty string.
    explicit VoiceTipMessage(const QString &friendUserName = QString(),
        const QString &fileName = QString(), const QString &fileSize = QStringLiteral("0"),
        TipType tipType = TipNone, const QString &tip = QStringLiteral("Tip None"));
    VoiceTipMessage(
        const QString &friendUserName, const QString &sid, TipType tipType, const QString &tip);

    // The size and the tip type have no setters: they come only from a constructor or from read().
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileSize() const { return m_fileSize; }
    QString serverFileName() const { return m_serverFileName; }
    void setServerFileName(const QString &name) { m_serverFileName = name; }
    QString sid() const { return m_sid; }
    void setSid(const QString &sid) { m_sid = sid; }
    QString tip() const { return m_tip; }
    void setTip(const QString &tip) { m_tip = tip; }
    TipType tipType() const { return m_tipType; }
    int totalBlock() const { return m_totalBlock; }
    void setTotalBlock(int count) { m_totalBlock = count; }
    int duration() const { return m_duration; }
    void setDuration(int duration) { m_duration = duration; }

    xmpp::QXmppMessageBody *clone() const override;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;

private:
    // Shared by parsePayload() and fromStream(), so both forms fill the fields alike.
    void read(const QDomElement &element);

    QString m_fileName;
    QString m_serverFileName;
    QString m_fileSize;
    QString m_tip;
    QString m_sid;
    // Has no default initializer: every constructor sets it, and read() overwrites it.
    TipType m_tipType;
    // read() sets this and the duration only for TipOfflineFileSent; both stay zero until set.
    int m_totalBlock = 0;
    int m_duration = 0;
};

// Carried by ChatVoiceSrv::getFinished, including across queued connections.
Q_DECLARE_METATYPE(VoiceTipMessage)

#endif // VELTO_MESSAGING_VOICETIPMESSAGE_H
