#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "messaging/backpushmessage.h"
#include "messaging/chatmessage.h"
#include "messaging/noticemessage.h"
#include "messaging/systemmessage.h"
#include "messaging/unreadmessageitem.h"
#include "messaging/unreadmessagemodel.h"
#include "messaging/voicetipmessage.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/xmppclient.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

ChatMessage chat(const QString &from, const QString &text = QStringLiteral("hi"))
{
    ChatMessage message(from, QDateTime::currentDateTime());
    message << ChatMessage::_ChatMessagePart{false, text};
    return message;
}

// An icon as the view would draw it, in one format whatever route it came by.
QImage shown(const QIcon &icon)
{
    return icon.pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString texts(const QList<Message *> &messages)
{
    QStringList out;
    for (const Message *message : messages) {
        if (const auto *c = dynamic_cast<const ChatMessage *>(message))
            out << c->parts().value(0).data;
        else
            out << QString::number(message->type());
    }
    return out.join(',');
}

} // namespace

// The unread list: rows keyed by sender and kind, copies in and out, and the
// last unread that the user is told about.
class tst_UnreadMessageModel : public QObject
{
    Q_OBJECT

private:
    Core *m_core = nullptr;
    UnreadMessageModel *m_model = nullptr;
    QTemporaryDir m_pictures;

    // A picture of one colour, also written to a file of that name.
    QImage picture(const QString &name, Qt::GlobalColor colour)
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(m_pictures.filePath(name + ".png"));
        return image;
    }

private slots:
    void initTestCase()
    {
        Core::setXmppDomain("corp.test");
        Core::setGroupServiceHost("group.corp.test");
        Core::setRoomServiceHost("room.corp.test");
        m_core = new Core(this);
        m_core->settings()->setGroupMessageSetting("muted@group.corp.test", 3);

        // What the session knows of the senders below.
        XmppClient *client = m_core->client();
        client->groupManager()->model()->appendGroup("g1@group.corp.test", "Team", QString());
        client->roomManager()->model()->appendRoom("r1@room.corp.test", "Lounge", QString());
        picture("lounge", Qt::blue);
        client->roomManager()->model()->refreshRoomAvatar(
            "r1@room.corp.test", m_pictures.filePath("lounge.png"));
        // Decoded on a worker thread.
        QTRY_VERIFY(!client->roomManager()->model()->roomIcon("r1@room.corp.test").isNull());
        client->roomManager()->model()->appendRoom("r2@room.corp.test", "Den", QString());
        client->roomManager()->model()->refreshRoomAvatar(
            "r2@room.corp.test", m_pictures.filePath("missing.png"));
        VCardManager::_VCard bob;
        bob.userName = "bob";
        bob.nickname = "Bobby";
        client->vcardManager()->setVCard(bob, false);
        client->avatarManager()->setAvatar("bob", picture("bob", Qt::red), false);
    }

    void init()
    {
        m_model = new UnreadMessageModel(m_core, this);
        new QAbstractItemModelTester(
            m_model, QAbstractItemModelTester::FailureReportingMode::Fatal, m_model);
    }
    void cleanup()
    {
        delete m_model;
        m_model = nullptr;
    }

    // Members of one group share the group's row; a user's chat and voice
    // clips are two rows; kinds the list does not keep change nothing.
    void keysAndCounts()
    {
        QSignalSpy last(m_model, &UnreadMessageModel::lastFriendChanged);
        QSignalSpy count(m_model, &UnreadMessageModel::unreadItemCountChanged);
        m_model->appendMsg(chat("g1@group.corp.test/carol", "a"));
        m_model->appendMsg(chat("g1@group.corp.test/dave", "b"));
        QCOMPARE(m_model->rowCount(), 1);
        QCOMPARE(m_model->msgCountFromUserName("g1@group.corp.test", Message::TypeChat), 2);
        QCOMPARE(m_model->item(0)->data(UnreadMessageItem::CountRole).toInt(), 2);
        // Appending to the last unread's row only counts.
        QCOMPARE(last.count(), 1);
        QCOMPARE(count.count(), 2);

        m_model->appendMsg(chat("bob"));
        m_model->appendMsg(VoiceTipMessage("bob", "clip.amr"));
        QVERIFY(m_model->containsUserName("bob", Message::TypeChat));
        QVERIFY(m_model->containsUserName("bob", Message::TypeVoiceTip));
        QCOMPARE(m_model->rowCount(), 3);
        QCOMPARE(m_model->lastUnreadFriend(), QStringLiteral("bob"));
        QCOMPARE(m_model->lastUnreadType(), Message::TypeVoiceTip);

        m_model->appendMsg(NoticeMessage("oa"));
        QCOMPARE(m_model->rowCount(), 3);
        QCOMPARE(m_model->msgCountFromUserName("nobody", Message::TypeChat), 0);

        m_model->appendMsg(SystemMessage(1, "sys"));
        m_model->appendMsg(BackPushMessage("secretary"));
        QCOMPARE(m_model->item(3)->text(), QStringLiteral("Confirmation message"));
        QCOMPARE(m_model->item(4)->text(), QStringLiteral("Velto secretary"));
    }

    // Each row shows its sender as the user knows it: a group or room by its
    // name (a room by its own picture when that loads), anyone else by
    // display name and picture, system and back-push rows by their own
    // pictures, which core carries.
    void rowTextAndIcon_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        const QString pictures = m_pictures.path() + '/';
        QTest::newRow("group") << "chat"
                               << "g1@group.corp.test/carol"
                               << "Team"
                               << ":/images/group_chat_avatar.png";
        QTest::newRow("room") << "chat"
                              << "r1@room.corp.test/dave"
                              << "Lounge" << pictures + "lounge.png";
        QTest::newRow("room, its picture gone") << "chat"
                                                << "r2@room.corp.test/dave"
                                                << "Den"
                                                << ":/images/avatar.png";
        QTest::newRow("user") << "chat"
                              << "bob"
                              << "Bobby" << pictures + "bob.png";
        QTest::newRow("user's voice clip") << "voice"
                                           << "bob"
                                           << "Bobby" << pictures + "bob.png";
        QTest::newRow("system") << "system"
                                << "sys"
                                << "Confirmation message"
                                << ":/images/unread_system_message.png";
        QTest::newRow("back-push") << "push"
                                   << "secretary"
                                   << "Velto secretary"
                                   << ":/images/logo.png";
    }
    void rowTextAndIcon()
    {
        QFETCH(QString, kind);
        QFETCH(QString, from);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        if (kind == "chat")
            m_model->appendMsg(chat(from));
        else if (kind == "voice")
            m_model->appendMsg(VoiceTipMessage(from, "clip.amr"));
        else if (kind == "system")
            m_model->appendMsg(SystemMessage(1, from));
        else
            m_model->appendMsg(BackPushMessage(from));
        QCOMPARE(m_model->rowCount(), 1);
        QCOMPARE(m_model->item(0)->text(), text);
        const QIcon expected(icon);
        QVERIFY2(!expected.pixmap(64).isNull(), qPrintable(icon));
        QCOMPARE(shown(m_model->item(0)->icon()), shown(expected));
    }

    // A muted group's messages are kept without a word.
    void mutedGroup()
    {
        m_model->appendMsg(chat("bob"));
        QSignalSpy last(m_model, &UnreadMessageModel::lastFriendChanged);
        QSignalSpy count(m_model, &UnreadMessageModel::unreadItemCountChanged);
        m_model->appendMsg(chat("muted@group.corp.test/carol"));
        QCOMPARE(m_model->msgCountFromUserName("muted@group.corp.test", Message::TypeChat), 1);
        QCOMPARE(last.count(), 0);
        QCOMPARE(count.count(), 0);
        QCOMPARE(m_model->lastUnreadFriend(), QStringLiteral("bob"));

        // Taking bob's row passes over the muted group.
        m_model->take("bob", Message::TypeChat);
        QCOMPARE(m_model->lastUnreadType(), Message::TypeNone);
    }

    // Put back at the head: an existing row says nothing, a new row goes to
    // the top and is announced only when it is the only one.
    void insertAtHead()
    {
        QSignalSpy last(m_model, &UnreadMessageModel::lastFriendChanged);
        m_model->insertAtHead(chat("bob", "first"));
        QCOMPARE(last.count(), 1);
        m_model->insertAtHead(chat("bob", "zero"));
        m_model->insertAtHead(chat("carol"));
        QCOMPARE(last.count(), 1);
        QCOMPARE(m_model->item(0)->data(UnreadMessageItem::FriendUserNameRole).toString(),
            QStringLiteral("carol"));
        m_model->insertAtHead(VoiceTipMessage("bob"));
        QCOMPARE(m_model->rowCount(), 2);
        QCOMPARE(texts(m_model->take("bob", Message::TypeChat)), QStringLiteral("zero,first"));
    }

    // Taking hands out copies in order and picks the topmost qualifying row;
    // after ignoreAll only a row with a new message qualifies.
    void takeAndIgnore()
    {
        m_model->appendMsg(chat("bob", "1"));
        m_model->appendMsg(chat("carol", "2"));
        m_model->appendMsg(chat("dave", "3"));
        QSignalSpy taken(m_model, &UnreadMessageModel::unreadItemTaken);
        QCOMPARE(m_model->take("nobody", Message::TypeChat).size(), 0);
        QCOMPARE(taken.count(), 0);

        const QList<Message *> got = m_model->take("dave", Message::TypeChat);
        QCOMPARE(texts(got), QStringLiteral("3"));
        qDeleteAll(got);
        QCOMPARE(taken.count(), 1);
        QCOMPARE(m_model->lastUnreadFriend(), QStringLiteral("bob"));

        m_model->ignoreAll();
        QCOMPARE(m_model->lastUnreadType(), Message::TypeNone);
        m_model->appendMsg(chat("carol", "4"));
        m_model->ignoreAll();
        m_model->appendMsg(chat("carol", "5"));
        qDeleteAll(m_model->take("bob", Message::TypeChat));
        QCOMPARE(m_model->lastUnreadFriend(), QStringLiteral("carol"));
        QCOMPARE(m_model->lastUnreadType(), Message::TypeChat);

        const QList<Message *> popped = m_model->pop();
        QCOMPARE(texts(popped), QStringLiteral("2,4,5"));
        qDeleteAll(popped);
        QVERIFY(m_model->isEmpty());
        QCOMPARE(m_model->lastUnreadFriend(), QString());
        QCOMPARE(m_model->pop().size(), 0);
    }

    // Rows and their copies go with clearAll; the caller's messages stay its own.
    void clearAll()
    {
        ChatMessage mine = chat("bob", "kept");
        m_model->appendMsg(mine);
        m_model->appendMsg(SystemMessage(1, "sys"));
        QSignalSpy last(m_model, &UnreadMessageModel::lastFriendChanged);
        m_model->clearAll();
        QCOMPARE(m_model->rowCount(), 0);
        QCOMPARE(last.count(), 1);
        QCOMPARE(mine.parts().value(0).data, QStringLiteral("kept"));
    }

    // A copied item owns copies: deleting both deletes each message once.
    void itemCopies()
    {
        UnreadMessageItem item(Message::TypeChat, "bob");
        item.appendMsg(new ChatMessage(chat("bob", "x")));
        UnreadMessageItem copy(item);
        UnreadMessageItem assigned(Message::TypeSystem, "x");
        assigned = item;
        QCOMPARE(copy.msgCount(), 1);
        QCOMPARE(assigned.msgCount(), 1);
        QVERIFY(copy.msgs().first() != item.msgs().first());
        QCOMPARE(assigned.friendUserName(), QStringLiteral("bob"));
        QScopedPointer<QStandardItem> cloned(item.clone());
        QCOMPARE(static_cast<UnreadMessageItem *>(cloned.data())->msgCount(), 1);
    }
};

QTEST_MAIN(tst_UnreadMessageModel)
#include "tst_unreadmessagemodel.moc"
