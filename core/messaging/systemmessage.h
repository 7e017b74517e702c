#ifndef VELTO_MESSAGING_SYSTEMMESSAGE_H
#define VELTO_MESSAGING_SYSTEMMESSAGE_H

#include "messaging/message.h"

// A local notice built by the user interface; it is never sent or stored.
class CORE_EXPORT SystemMessage : public Message
{
public:
    // Values are chosen by whoever builds the notice.
    using SystemMessageType = int;

    explicit SystemMessage(SystemMessageType systemMessageType = 0,
        const QString &friendUserName = QString(),
        const QDateTime &stamp = QDateTime::currentDateTime());

    SystemMessageType systemMessageType() const { return m_systemMessageType; }
    void setSystemMessageType(SystemMessageType type) { m_systemMessageType = type; }

    xmpp::QXmppMessageBody *clone() const override;

private:
    SystemMessageType m_systemMessageType;
};

#endif // VELTO_MESSAGING_SYSTEMMESSAGE_H
