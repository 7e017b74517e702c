#include "messaging/unreadmessagemodel.h"

#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "directory/avatarmanager.h"
#include "messaging/unreadmessageitem.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/xmppclient.h"

#include <QPixmap>

namespace {

// A group setting of 3 mutes the group: its messages are kept without being
// announced.
const int mutedGroupSetting = 3;

} // namespace

UnreadMessageModel::UnreadMessageModel(Core *core, QObject *parent)
    : QStandardItemModel(parent)
    , m_core(core ? core : Core::instance())
{
    qRegisterMetaType<Message::Type>("Message::Type");
}

UnreadMessageModel::~UnreadMessageModel() = default;

QString UnreadMessageModel::keyUserName(const Message &message)
{
    const QString name = message.friendUserName();
    if (message.type() == Message::TypeChat && (Core::isGroupJid(name) || Core::isRoomJid(name)))
        return name.section(QLatin1Char('/'), 0, 0);
    return name;
}

int UnreadMessageModel::groupMessageSetting(const QString &userName) const
{
    return m_core->settings()->groupMessageSetting(userName);
}

UnreadMessageItem *UnreadMessageModel::itemForUserName(
    const QString &userName, Message::Type type) const
{
    for (UnreadMessageItem *item : m_items) {
        if (item->itemType() == type && item->friendUserName() == userName)
            return item;
    }
    return nullptr;
}

bool UnreadMessageModel::containsUserName(const QString &userName, Message::Type type) const
{
    return itemForUserName(userName, type) != nullptr;
}

int UnreadMessageModel::msgCountFromUserName(const QString &userName, Message::Type type) const
{
    const UnreadMessageItem *item = itemForUserName(userName, type);
    return item ? item->msgCount() : 0;
}

UnreadMessageItem *UnreadMessageModel::newItem(Message::Type type, const QString &userName)
{
    auto *item = new UnreadMessageItem(type, userName);
    QString text;
    QIcon icon;
    switch (type) {
    case Message::TypeChat:
    case Message::TypeVoiceTip:
        if (type == Message::TypeChat && Core::isGroupJid(userName)) {
            text = m_core->client()->groupManager()->model()->groupName(userName);
            icon = QIcon(QStringLiteral(":/images/group_chat_avatar.png"));
        } else if (type == Message::TypeChat && Core::isRoomJid(userName)) {
            text = m_core->client()->roomManager()->model()->roomName(userName);
            icon = m_core->client()->roomManager()->model()->roomIcon(userName);
            if (icon.isNull())
                icon = QIcon(QStringLiteral(":/images/avatar.png"));
        } else {
            text = m_core->dispName(userName);
            icon = QIcon(QPixmap::fromImage(m_core->client()->avatarManager()->avatar(userName)));
        }
        break;
    case Message::TypeSystem:
        text = tr("Confirmation message");
        icon = QIcon(QStringLiteral(":/images/unread_system_message.png"));
        break;
    case Message::TypeBackPush:
        text = tr("Velto secretary");
        icon = QIcon(QStringLiteral(":/images/logo.png"));
        break;
    default:
        break;
    }
    item->setText(text);
    item->setIcon(icon);
    item->setEditable(false);
    return item;
}

void UnreadMessageModel::announce(const QString &userName, Message::Type type)
{
    if (userName != m_lastUnreadFriend || type != m_lastUnreadType) {
        m_lastUnreadFriend = userName;
        m_lastUnreadType = type;
        emit lastFriendChanged(userName, type);
    }
    emit unreadItemCountChanged();
}

void UnreadMessageModel::appendMsg(const Message &message)
{
    const Message::Type type = message.type();
    switch (type) {
    case Message::TypeChat:
    case Message::TypeVoiceTip:
    case Message::TypeBackPush:
    case Message::TypeSystem:
        break;
    default:
        return;
    }
    Message *copy = UnreadMessageItem::copyMessage(message);
    if (!copy)
        return;
    const QString user = keyUserName(message);
    int setting = 0;
    if (type == Message::TypeChat && (Core::isGroupJid(user) || Core::isRoomJid(user)))
        setting = groupMessageSetting(user);

    UnreadMessageItem *item = itemForUserName(user, type);
    if (!item) {
        item = newItem(type, user);
        appendRow(item);
        m_items.append(item);
    }
    // A system message row shows the newest first.
    if (type == Message::TypeSystem)
        item->insertAtHead(copy);
    else
        item->appendMsg(copy);

    if (setting != mutedGroupSetting)
        announce(user, type);
}

void UnreadMessageModel::insertAtHead(const Message &message)
{
    const Message::Type type = message.type();
    if (type != Message::TypeChat && type != Message::TypeSystem && type != Message::TypeBackPush)
        return;
    Message *copy = UnreadMessageItem::copyMessage(message);
    if (!copy)
        return;
    const QString user = keyUserName(message);
    if (UnreadMessageItem *item = itemForUserName(user, type)) {
        item->insertAtHead(copy);
        if (type == Message::TypeSystem
            && (user != m_lastUnreadFriend || type != m_lastUnreadType)) {
            m_lastUnreadFriend = user;
            m_lastUnreadType = type;
            emit lastFriendChanged(user, type);
        }
        return;
    }
    UnreadMessageItem *item = newItem(type, user);
    item->insertAtHead(copy);
    insertRow(0, item);
    m_items.prepend(item);
    if (m_items.size() == 1) {
        m_lastUnreadFriend = user;
        m_lastUnreadType = type;
        emit lastFriendChanged(user, type);
        emit unreadItemCountChanged();
    }
}

QList<Message *> UnreadMessageModel::takeItem(UnreadMessageItem *item)
{
    QList<Message *> copies;
    const QList<Message *> messages = item->msgs();
    for (const Message *message : messages) {
        if (Message *copy = UnreadMessageItem::copyMessage(*message))
            copies.append(copy);
    }
    const QString user = item->friendUserName();
    const Message::Type type = item->itemType();
    m_items.removeOne(item);
    removeRow(item->row()); // deletes the item and its messages
    emit unreadItemTaken(user, type);
    return copies;
}

void UnreadMessageModel::chooseLastUnread(bool readGroupSetting)
{
    if (m_items.isEmpty()) {
        m_lastUnreadFriend.clear();
        m_lastUnreadType = Message::TypeNone;
        return;
    }
    m_lastUnreadType = Message::TypeNone;
    for (int i = m_items.size() - 1; i >= 0; --i) {
        const UnreadMessageItem *item = m_items.at(i);
        if (item->isIgnoreBefore())
            continue;
        if (readGroupSetting && groupMessageSetting(item->friendUserName()) == mutedGroupSetting)
            continue;
        m_lastUnreadFriend = item->friendUserName();
        m_lastUnreadType = item->itemType();
    }
}

QList<Message *> UnreadMessageModel::take(const QString &userName, Message::Type type)
{
    UnreadMessageItem *item = itemForUserName(userName, type);
    if (!item)
        return QList<Message *>();
    const QList<Message *> copies = takeItem(item);
    chooseLastUnread(true);
    emit lastFriendChanged(m_lastUnreadFriend, m_lastUnreadType);
    emit unreadItemCountChanged();
    return copies;
}

QList<Message *> UnreadMessageModel::pop()
{
    if (m_items.isEmpty())
        return QList<Message *>();
    const QList<Message *> copies = takeItem(m_items.last());
    chooseLastUnread(false);
    emit lastFriendChanged(m_lastUnreadFriend, m_lastUnreadType);
    emit unreadItemCountChanged();
    return copies;
}

void UnreadMessageModel::ignoreAll()
{
    for (UnreadMessageItem *item : qAsConst(m_items))
        item->setIgnoreBefore(true);
    m_lastUnreadType = Message::TypeNone;
    emit lastFriendChanged(QString(), Message::TypeNone);
}

void UnreadMessageModel::clearAll()
{
    m_items.clear();
    removeRows(0, rowCount());
    m_lastUnreadFriend.clear();
    m_lastUnreadType = Message::TypeNone;
    emit lastFriendChanged(m_lastUnreadFriend, m_lastUnreadType);
    emit unreadItemCountChanged();
}

void UnreadMessageModel::notifyIfAnyUnread()
{
    if (!m_items.isEmpty())
        emit lastFriendChanged(m_lastUnreadFriend, m_lastUnreadType);
}
