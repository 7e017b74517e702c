#include "messaging/unreadmessageitem.h"

#include "messaging/backpushmessage.h"
#include "messaging/chatmessage.h"
#include "messaging/systemmessage.h"
#include "messaging/voicetipmessage.h"

UnreadMessageItem::UnreadMessageItem(Message::Type type, const QString &friendUserName)
{
    setItemType(type);
    setFriendUserName(friendUserName);
    setIgnoreBefore(false);
    setData(0, CountRole);
}

UnreadMessageItem::UnreadMessageItem(const UnreadMessageItem &other)
    : QStandardItem(other)
{
    for (const Message *message : other.m_msgs) {
        if (Message *copy = copyMessage(*message))
            m_msgs.append(copy);
    }
}

UnreadMessageItem &UnreadMessageItem::operator=(const UnreadMessageItem &other)
{
    if (this == &other)
        return *this;
    QStandardItem::operator=(other);
    deleteMessages();
    for (const Message *message : other.m_msgs) {
        if (Message *copy = copyMessage(*message))
            m_msgs.append(copy);
    }
    return *this;
}

UnreadMessageItem::~UnreadMessageItem()
{
    deleteMessages();
}

QStandardItem *UnreadMessageItem::clone() const
{
    return new UnreadMessageItem(*this);
}

void UnreadMessageItem::deleteMessages()
{
    qDeleteAll(m_msgs);
    m_msgs.clear();
}

void UnreadMessageItem::messagesChanged()
{
    setData(m_msgs.size(), CountRole);
    setIgnoreBefore(false);
}

void UnreadMessageItem::appendMsg(Message *message)
{
    m_msgs.append(message);
    messagesChanged();
}

void UnreadMessageItem::insertAtHead(Message *message)
{
    m_msgs.prepend(message);
    messagesChanged();
}

Message::Type UnreadMessageItem::itemType() const
{
    return static_cast<Message::Type>(data(TypeRole).toInt());
}

void UnreadMessageItem::setItemType(Message::Type type)
{
    setData(int(type), TypeRole);
}

QString UnreadMessageItem::friendUserName() const
{
    return data(FriendUserNameRole).toString();
}

void UnreadMessageItem::setFriendUserName(const QString &name)
{
    setData(name, FriendUserNameRole);
}

bool UnreadMessageItem::isIgnoreBefore() const
{
    return data(IgnoreBeforeRole).toBool();
}

void UnreadMessageItem::setIgnoreBefore(bool ignore)
{
    setData(ignore, IgnoreBeforeRole);
}

namespace {

template<typename Kind>
Message *copyOf(const Message &message)
{
    // The type field may be set on an object of another class: only a real
    // object of the kind is copied as one.
    if (const auto *kind = dynamic_cast<const Kind *>(&message))
        return new Kind(*kind);
    qWarning("UnreadMessageItem::copyMessage: a message of type %d is not of its kind",
        int(message.type()));
    return nullptr;
}

} // namespace

Message *UnreadMessageItem::copyMessage(const Message &message)
{
    switch (message.type()) {
    case Message::TypeChat:
        return copyOf<ChatMessage>(message);
    case Message::TypeSystem:
        return copyOf<SystemMessage>(message);
    case Message::TypeBackPush:
        return copyOf<BackPushMessage>(message);
    case Message::TypeVoiceTip:
        return copyOf<VoiceTipMessage>(message);
    default:
        return nullptr;
    }
}
