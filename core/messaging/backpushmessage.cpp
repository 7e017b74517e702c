#include "messaging/backpushmessage.h"

BackPushMessage::BackPushMessage(const QString &friendUserName)
    : Message(TypeBackPush, friendUserName)
{}

xmpp::QXmppMessageBody *BackPushMessage::clone() const
{
    auto *copy = new BackPushMessage;
    *copy = *this;
    return copy;
}

bool BackPushMessage::parsePayload(const Payload &payload)
{
    if (payload.type() != TypeBackPush)
        return false;
    // The body itself carries the link, in either form, and the version stays.
    const QString text = payload.body().text();
    if (!text.isEmpty())
        m_jumpUrl = decodeBase64Text(text);
    return true;
}
