#ifndef VELTO_MESSAGING_UNREADMESSAGEMODEL_H
#define VELTO_MESSAGING_UNREADMESSAGEMODEL_H

#include "core_global.h"
#include "messaging/message.h"

#include <QList>
#include <QMetaType>
#include <QStandardItemModel>
#include <QString>

class Core;
class UnreadMessageItem;

// The messages the user has not looked at yet, one row per sender and kind
// (chat, system, back-push, voice tip). The last unread names the row to
// announce. Messages go in and come out as copies.
class CORE_EXPORT UnreadMessageModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit UnreadMessageModel(Core *core, QObject *parent = nullptr);
    ~UnreadMessageModel() override;

    void appendMsg(const Message &message);
    void insertAtHead(const Message &message);
    // The caller owns the returned messages.
    QList<Message *> take(const QString &userName, Message::Type type);
    QList<Message *> pop();
    void ignoreAll();
    void clearAll();

    bool isEmpty() const { return m_items.isEmpty(); }
    bool containsUserName(const QString &userName, Message::Type type) const;
    int msgCountFromUserName(const QString &userName, Message::Type type) const;
    QString lastUnreadFriend() const { return m_lastUnreadFriend; }
    Message::Type lastUnreadType() const { return m_lastUnreadType; }

signals:
    void lastFriendChanged(const QString &userName, Message::Type msgType);
    void unreadItemCountChanged();
    void unreadItemTaken(const QString &userName, Message::Type msgType);

public slots:
    void notifyIfAnyUnread();

private:
    UnreadMessageItem *itemForUserName(const QString &userName, Message::Type type) const;
    // The row's key: a group or room chat is the group's, not the member's.
    static QString keyUserName(const Message &message);
    UnreadMessageItem *newItem(Message::Type type, const QString &userName);
    void announce(const QString &userName, Message::Type type);
    QList<Message *> takeItem(UnreadMessageItem *item);
    void chooseLastUnread(bool readGroupSetting);
    int groupMessageSetting(const QString &userName) const;

    Core *m_core;
    QList<UnreadMessageItem *> m_items; // in row order; owned by the model
    QString m_lastUnreadFriend;
    Message::Type m_lastUnreadType = Message::TypeNone;
};

Q_DECLARE_METATYPE(Message::Type)

#endif // VELTO_MESSAGING_UNREADMESSAGEMODEL_H
