#ifndef VELTO_MESSAGING_SHAKEMESSAGE_H
#define VELTO_MESSAGING_SHAKEMESSAGE_H

#include "messaging/message.h"

#include <QMetaType>

// A nudge that shakes the peer's chat window.
class CORE_EXPORT ShakeMessage : public Message
{
public:
    explicit ShakeMessage(const QString &friendUserName = QString(),
        const QDateTime &stamp = QDateTime::currentDateTime());

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;
};

Q_DECLARE_METATYPE(ShakeMessage)

#endif // VELTO_MESSAGING_SHAKEMESSAGE_H
