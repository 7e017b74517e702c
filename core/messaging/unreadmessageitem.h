#ifndef VELTO_MESSAGING_UNREADMESSAGEITEM_H
#define VELTO_MESSAGING_UNREADMESSAGEITEM_H

#include "core_global.h"
#include "messaging/message.h"

#include <QList>
#include <QStandardItem>
#include <QString>

// One row of the unread list: the messages of one sender and kind, which the
// item owns.
class CORE_EXPORT UnreadMessageItem : public QStandardItem
{
public:
    enum Role { CountRole = Qt::UserRole + 1, FriendUserNameRole, TypeRole, IgnoreBeforeRole };

    UnreadMessageItem(Message::Type type, const QString &friendUserName);
    // A copy holds copies of the messages: each item deletes only its own.
    UnreadMessageItem(const UnreadMessageItem &other);
    UnreadMessageItem &operator=(const UnreadMessageItem &other);
    ~UnreadMessageItem() override;

    QStandardItem *clone() const override;

    QList<Message *> msgs() const { return m_msgs; }
    int msgCount() const { return m_msgs.size(); }
    // Take ownership of the message.
    void appendMsg(Message *message);
    void insertAtHead(Message *message);

    Message::Type itemType() const;
    void setItemType(Message::Type type);
    QString friendUserName() const;
    void setFriendUserName(const QString &name);
    bool isIgnoreBefore() const;
    void setIgnoreBefore(bool ignore);

    // A new object of the message's own kind, for the kinds the list keeps
    // (chat, system, back-push, voice tip); null for any other kind.
    static Message *copyMessage(const Message &message);

private:
    void messagesChanged();
    void deleteMessages();

    QList<Message *> m_msgs; // owned
};

#endif // VELTO_MESSAGING_UNREADMESSAGEITEM_H
