#include "messaging/systemmessage.h"

SystemMessage::SystemMessage(
    SystemMessageType systemMessageType, const QString &friendUserName, const QDateTime &stamp)
    : Message(TypeSystem, friendUserName, stamp)
    , m_systemMessageType(systemMessageType)
{}

xmpp::QXmppMessageBody *SystemMessage::clone() const
{
    auto *copy = new SystemMessage;
    *copy = *this;
    return copy;
}
