/*
 * Declares a received-only message whose parsePayload sets jumpUrl from non-empty body text.
 */
#ifndef VELTO_MESSAGING_BACKPUSHMESSAGE_H
#define VELTO_MESSAGING_BACKPUSHMESSAGE_H

#include "messaging/message.h"

#include <QMetaType>

// A link pushed by the back office; received only.
class CORE_EXPORT BackPushMessage : public Message
{
public:
    explicit BackPushMessage(const QString &friendUserName = QString());

    QString jumpUrl() const { return m_jumpUrl; }

    xmpp::QXmppMessageBody *clone() const override;
    bool parsePayload(const Payload &payload) override;

private:
    QString m_jumpUrl;
};

// Lets Qt hold the message in a QVariant.
Q_DECLARE_METATYPE(BackPushMessage)

#endif // VELTO_MESSAGING_BACKPUSHMESSAGE_H
