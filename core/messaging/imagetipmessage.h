#ifndef VELTO_MESSAGING_IMAGETIPMESSAGE_H
#define VELTO_MESSAGING_IMAGETIPMESSAGE_H

#include "messaging/message.h"

// Tells the peer that an inline image has been uploaded under a file name.
class CORE_EXPORT ImageTipMessage : public Message
{
public:
    explicit ImageTipMessage(
        const QString &friendUserName = QString(), const QString &fileName = QString());

    QString fileName() const { return m_fileName; }

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;

private:
    QString m_fileName;
};

#endif // VELTO_MESSAGING_IMAGETIPMESSAGE_H
