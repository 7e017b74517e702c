#ifndef VELTO_MESSAGING_TRANSFERTIPMESSAGE_H
#define VELTO_MESSAGING_TRANSFERTIPMESSAGE_H

#include "messaging/message.h"

#include <QMetaType>

// A notice about a file transfer: cancelled, started or progressing through
// the file server, or an offline file offered, sent, received or refused.
class CORE_EXPORT TransferTipMessage : public Message
{
public:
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

    explicit TransferTipMessage(const QString &friendUserName = QString(),
        const QString &fileName = QString(), const QString &fileSize = QStringLiteral("0"),
        TipType tipType = TipCancel, const QString &tip = QStringLiteral("Cancel transfer"));
    TransferTipMessage(
        const QString &friendUserName, const QString &sid, TipType tipType, const QString &tip);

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
    int completeBlock() const { return m_completeBlock; }
    void setCompleteBlock(int count) { m_completeBlock = count; }

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;

private:
    bool hasContent() const { return !m_fileName.isEmpty() || !m_sid.isEmpty(); }
    Attributes attributes(const QString &stampText) const;
    void read(const QDomElement &element);

    QString m_fileName;
    QString m_serverFileName;
    QString m_fileSize;
    QString m_tip;
    QString m_sid;
    TipType m_tipType;
    int m_totalBlock = 0;
    int m_completeBlock = 0;
};

Q_DECLARE_METATYPE(TransferTipMessage)

#endif // VELTO_MESSAGING_TRANSFERTIPMESSAGE_H
