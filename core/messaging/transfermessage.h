#ifndef VELTO_MESSAGING_TRANSFERMESSAGE_H
#define VELTO_MESSAGING_TRANSFERMESSAGE_H

#include "messaging/message.h"

// The local record of a finished file transfer, kept in the history.
class CORE_EXPORT TransferMessage : public Message
{
public:
    enum TransferResult : int { TransferFailed = 0, TransferSuccess = 1 };

    explicit TransferMessage(const QString &friendUserName = QString(),
        const QString &fileName = QString(), const QString &fileSize = QStringLiteral("0KB"),
        const QString &state = QString());

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileSize() const { return m_fileSize; }
    QString state() const { return m_state; }
    void setState(const QString &state) { m_state = state; }
    TransferResult result() const { return m_result; }
    void setResult(TransferResult result) { m_result = result; }
    bool isSuccessfulTransfer() const;

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;

private:
    Attributes attributes() const;
    void read(const QDomElement &element);

    QString m_fileName;
    QString m_fileSize;
    QString m_state;
    TransferResult m_result = TransferFailed;
};

#endif // VELTO_MESSAGING_TRANSFERMESSAGE_H
