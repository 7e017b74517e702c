/*
 * Exercises every message kind's readers and writers: how a body's kind is detected, the wire form
 * sent inside a body element, the store form kept as one message document, round trips between the
 * two, the older form whose attributes sit in an escaped document inside the body text, stamp
 * handling, copying and cloning, and the refusal of hostile documents. The helpers below build
 * messages on the heap and hand ownership to shared pointers so that data rows can carry them.
 * Each *_data function fills rows that the slot of the same name reads back through QFETCH.
 * bodyOf, wireOf and treeOf from the support headers convert between strings, body elements and
 * parsed store trees.
 */
#include "../support/warningcounter.h"
#include "messaging/backpushmessage.h"
#include "messaging/chatmessage.h"
#include "messaging/imagetipmessage.h"
#include "messaging/noticemessage.h"
#include "messaging/shakemessage.h"
#include "messaging/systemmessage.h"
#include "messaging/transfermessage.h"
#include "messaging/transfertipmessage.h"
#include "messaging/voicetipmessage.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QSharedPointer>
#include <QtTest>

using MessagePtr = QSharedPointer<Message>;
// Registers the shared pointer with the meta-type system; without it QTest::addColumn<MessagePtr>
// and QFETCH cannot hold messages in data rows.
Q_DECLARE_METATYPE(MessagePtr)

namespace {
// A fixed stamp keeps the expected strings stable. It has no millisecond part, so the store form's
// second precision loses nothing when it is read back.
const QDateTime kStamp = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1600000000000));
// Expected value of every store-form stamp attribute, which is written as text to the second
// rather than in milliseconds.
const QString kStampText = kStamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));

// Takes ownership of a raw heap message, sets the shared stamp on it and wraps it, so the shared
// pointer deletes it when the last row copy goes.
template<typename T>
MessagePtr stamped(T *message)
{
    message->setStamp(kStamp);
    return MessagePtr(message);
}

// Builds a transfer tip with every optional field filled, so each wire row shows which attributes
// its tip type drops; total 4 and complete 2 keep the two block counts apart in expected strings.
MessagePtr transferTip(TransferTipMessage::TipType tipType)
{
    auto *tip = new TransferTipMessage(QStringLiteral("bob"), QStringLiteral("a.txt"),
        QStringLiteral("1.00KB"), tipType, QStringLiteral("tip text"));
    tip->setSid(QStringLiteral("s1"));
    tip->setServerFileName(QStringLiteral("srv.bin"));
    tip->setTotalBlock(4);
    tip->setCompleteBlock(2);
    return stamped(tip);
}

// Voice tip with every field set. Sid s2 surfaces only in the store form of tip type 7, and
// duration 7 only in the clip forms.
MessagePtr voiceTip(VoiceTipMessage::TipType tipType)
{
    auto *tip = new VoiceTipMessage(QStringLiteral("bob"), QStringLiteral("v.amr"),
        QStringLiteral("2KB"), tipType, QStringLiteral("voice"));
    tip->setSid(QStringLiteral("s2"));
    tip->setServerFileName(QStringLiteral("srv.amr"));
    tip->setTotalBlock(3);
    tip->setDuration(7);
    return stamped(tip);
}

// The kind a received body is given to, as the session picks it.
Message *kindFor(Message::Type type)
{
    // Any type not listed, including the kind SystemMessage uses and type 0, gives nullptr.
    // hostileBodies relies on that to skip a body, while roundTrip dereferences the result
    // unchecked, so every roundTrip row must use a listed type.
    switch (type) {
    case Message::TypeChat:
        return new ChatMessage;
    case Message::TypeTransfer:
        return new TransferMessage;
    case Message::TypeShake:
        return new ShakeMessage;
    case Message::TypeTransferTip:
        return new TransferTipMessage;
    case Message::TypeImageTip:
        return new ImageTipMessage;
    case Message::TypeNotice:
        return new NoticeMessage;
    case Message::TypeBackPush:
        return new BackPushMessage;
    case Message::TypeVoiceTip:
        return new VoiceTipMessage;
    default:
        return nullptr;
    }
}

// Escaping turns an inner document into plain body text instead of child elements, which is how
// the older form is carried inside a body.
QString escaped(const QString &xml)
{
    return xml.toHtmlEscaped();
}
} // namespace

// QtTest runs the private slots in declaration order, calling each *_data function first to build
// the rows for the slot of the same name.
class tst_MessageKinds : public QObject
{
    Q_OBJECT

private slots:
    // The session picks the kind from the body; anything unrecognisable is kind 0.
    void parseType_data();
    void parseType();
    // Attribute order on the wire is fixed, and so is what each kind leaves out.
    void wireForm_data();
    void wireForm();
    // The store keeps each kind as one document; attribute order carries no meaning.
    void storeForm_data();
    void storeForm();
    // What a kind writes, on the wire and in the store, reads back the same.
    void roundTrip_data();
    void roundTrip();
    // A peer on an older client sends the attributes inside a document in the body text.
    void olderForm();
    void olderFormWrittenBack();
    // Millisecond stamps are moved onto the client's clock.
    void stampWithServerOffset();
    // Assignment and cloning give the current form, while the copy constructor keeps the source's
    // version.
    void versionOnCopyAssignAndClone();
    void baseOperations();
    // The tip type read decides which server attributes are taken from the wire.
    void transferTipOnWire();
    // Parsing a wire tip leaves the stamp set at construction, while the store form does set it.
    void receivedTipKeepsItsOwnStamp();
    void voiceTipReaders();
    // Notices are read only in the older form.
    void noticeOlderFormOnly();
    void backPush_data();
    void backPush();
    void isSuccessfulTransfer_data();
    void isSuccessfulTransfer();
    // Nothing a peer sends may crash the client or hang it.
    void hostileBodies_data();
    void hostileBodies();
    // Nested entity definitions must be refused before any expansion, within a time limit.
    void entityBombIsRefused();
    // A document carried in a body is read through the bound, once.
    void refusedDocuments_data();
    void refusedDocuments();
    // A reader that refuses a body or row must leave the object's fields and version as they were.
    void readerRefusingKeepsObject();
};

void tst_MessageKinds::parseType_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("type");

    QTest::newRow("plain text") << "<body>hello</body>" << 0;
    QTest::newRow("type not a number") << "<body type=\"abc\">x</body>" << 0;
    // The body's own type attribute is used even when the text holds an older-form document with
    // another type.
    QTest::newRow("type attribute wins over text")
        << "<body type=\"3\">" + escaped("<message type=\"1\"/>") + "</body>" << 3;
    QTest::newRow("not a body") << "<subject type=\"3\"/>" << 0;
    // With no type attribute, the type is read from the escaped document in the text, here 3.
    QTest::newRow("older form") << "<body>"
            + escaped("<message type=\"3\" stamp=\"2020-01-02 03:04:05\"/>")
            + "</body>" << 3;
    QTest::newRow("older form, any root tag")
        << "<body>" + escaped("<x type=\"8\"/>") + "</body>" << 8;
    QTest::newRow("older form without type") << "<body>" + escaped("<message/>") + "</body>" << 0;
    QTest::newRow("empty body") << "<body/>" << 0;
    // A value too large for an int yields 0 rather than a truncated number.
    QTest::newRow("huge number") << "<body type=\"99999999999999\"/>" << 0;
    // Negative values pass through unchanged, so no range check is applied here.
    QTest::newRow("negative number") << "<body type=\"-3\"/>" << -3;
    // An inner document with an unclosed tag cannot be read, so the kind falls back to 0.
    QTest::newRow("broken older form")
        << "<body>" + escaped("<message type=\"3\"") + "</body>" << 0;
}

void tst_MessageKinds::parseType()
{
    QFETCH(QString, xml);
    QFETCH(int, type);
    // parseType returns the Message::Type enum, so it is cast to int to compare against the row,
    // negative values included.
    QCOMPARE(int(Message::parseType(bodyOf(xml))), type);
}

void tst_MessageKinds::wireForm_data()
{
    QTest::addColumn<MessagePtr>("message");
    QTest::addColumn<QString>("wire");

    // Wire stamps are milliseconds since the epoch, unlike the store's text form.
    const QString ms = QString::number(kStamp.toMSecsSinceEpoch());
    // An image tip sends its file name as body text, with no stamp or other attributes; the space
    // stays as it is.
    QTest::newRow("image tip") << stamped(new ImageTipMessage("bob", "a b.png"))
                               << "<body type=\"7\">a b.png</body>";
    // A transfer record sends no stamp, and writes result="0" even though that is the default.
    QTest::newRow("transfer record")
        << stamped(new TransferMessage("bob", "f.txt", "3KB", "done"))
        << "<body type=\"2\" name=\"f.txt\" size=\"3KB\" state=\"done\" result=\"0\"></body>";
    // A shake carries only type and stamp; the empty text still gives an explicit end tag rather
    // than a self-closing one.
    QTest::newRow("shake") << stamped(new ShakeMessage("bob"))
                           << "<body type=\"3\" stamp=\"" + ms + "\"></body>";
    QTest::newRow("transfer tip, cancel")
        << transferTip(TransferTipMessage::TipCancel)
        << "<body type=\"6\" name=\"a.txt\" size=\"1.00KB\" sid=\"s1\" tip_type=\"1\" stamp=\"" + ms
            + "\">tip text</body>";
    // Tip type 5 drops server_name, total_block and complete_block even though the tip has them
    // set.
    QTest::newRow("transfer tip, request: no server attributes")
        << transferTip(TransferTipMessage::TipRequestServerTransfer)
        << "<body type=\"6\" name=\"a.txt\" size=\"1.00KB\" sid=\"s1\" tip_type=\"5\" stamp=\"" + ms
            + "\">tip text</body>";
    // Tip type 6 writes the server name and total but drops complete_block.
    QTest::newRow("transfer tip, offline sent: no complete_block")
        << transferTip(TransferTipMessage::TipOfflineFileSent)
        << "<body type=\"6\" name=\"a.txt\" size=\"1.00KB\" sid=\"s1\" tip_type=\"6\" stamp=\"" + ms
            + "\" server_name=\"srv.bin\" total_block=\"4\">tip text</body>";
    QTest::newRow("transfer tip, progress")
        << transferTip(TransferTipMessage::TipServerTransferProcess)
        << "<body type=\"6\" name=\"a.txt\" size=\"1.00KB\" sid=\"s1\" tip_type=\"3\" stamp=\"" + ms
            + "\" server_name=\"srv.bin\" total_block=\"4\" complete_block=\"2\">tip text</body>";
    // The value 4 is cast in directly to show it is written with both block counts, as type 3 is.
    QTest::newRow("transfer tip, 4 like 3")
        << transferTip(static_cast<TransferTipMessage::TipType>(4))
        << "<body type=\"6\" name=\"a.txt\" size=\"1.00KB\" sid=\"s1\" tip_type=\"4\" stamp=\"" + ms
            + "\" server_name=\"srv.bin\" total_block=\"4\" complete_block=\"2\">tip text</body>";
    // The four-argument constructor takes a sid instead of a file; the empty name and size are
    // left out of the body.
    QTest::newRow("transfer tip, only a sid")
        << stamped(new TransferTipMessage(
               "bob", "s9", TransferTipMessage::TipOfflineTransferStart, "offer"))
        << "<body type=\"6\" sid=\"s9\" tip_type=\"7\" stamp=\"" + ms + "\">offer</body>";
    // An empty expected string means the kind writes nothing to the wire.
    QTest::newRow("voice tip: no wire writer")
        << voiceTip(VoiceTipMessage::TipOfflineFileSent) << QString();
    QTest::newRow("notice: no wire writer") << MessagePtr(new NoticeMessage("n")) << QString();
    QTest::newRow("back push: no wire writer") << MessagePtr(new BackPushMessage("n")) << QString();
    QTest::newRow("system: no wire writer") << MessagePtr(new SystemMessage(3, "n")) << QString();
}

void tst_MessageKinds::wireForm()
{
    QFETCH(MessagePtr, message);
    QFETCH(QString, wire);
    QCOMPARE(wireOf(*message), wire);
}

void tst_MessageKinds::storeForm_data()
{
    QTest::addColumn<MessagePtr>("message");
    // Attributes are compared as a map, so their order in the stored document does not matter.
    QTest::addColumn<QStringList>("attributes"); // name=value pairs
    QTest::addColumn<QString>("text");

    QTest::newRow("image tip") << stamped(new ImageTipMessage("bob", "a.png"))
                               << QStringList{"type=7"} << "a.png";
    // An empty list means toStream must return an empty string: an image tip without a name stores
    // nothing.
    QTest::newRow("image tip without name")
        << stamped(new ImageTipMessage("bob")) << QStringList() << QString();
    QTest::newRow("transfer record")
        << stamped(new TransferMessage("bob", "f.txt", "3KB", "done"))
        << QStringList{"type=2", "name=f.txt", "size=3KB", "state=done", "result=0"} << QString();
    QTest::newRow("transfer record without file")
        << stamped(new TransferMessage("bob")) << QStringList() << QString();
    // A shake is stored even without a friend name, with its stamp as text.
    QTest::newRow("shake, no friend") << stamped(new ShakeMessage(QString()))
                                      << QStringList{"type=3", "stamp=" + kStampText} << QString();
    QTest::newRow("transfer tip, offline sent")
        << transferTip(TransferTipMessage::TipOfflineFileSent)
        << QStringList{"type=6", "name=a.txt", "size=1.00KB", "sid=s1", "tip_type=6",
               "stamp=" + kStampText, "server_name=srv.bin", "total_block=4"}
        << "tip text";
    QTest::newRow("transfer tip, only a sid")
        << stamped(new TransferTipMessage(
               "bob", "s9", TransferTipMessage::TipOfflineTransferStart, "offer"))
        << QStringList{"type=6", "sid=s9", "tip_type=7", "stamp=" + kStampText} << "offer";
    // A tip with neither a file nor a sid stores nothing.
    QTest::newRow("transfer tip without file or sid")
        << stamped(new TransferTipMessage("bob", QString(), TransferTipMessage::TipCancel, "x"))
        << QStringList() << QString();
    QTest::newRow("voice tip 6") << voiceTip(VoiceTipMessage::TipOfflineFileSent)
                                 << QStringList{"type=10", "tip_type=6", "stamp=" + kStampText,
                                        "server_name=srv.amr", "total_block=3", "name=v.amr",
                                        "size=2KB", "duration=7"}
                                 << "voice";
    // Tip type 0 stores the same clip attributes as type 6, only with its own tip_type.
    QTest::newRow("voice tip 0 written like 6")
        << voiceTip(VoiceTipMessage::TipNone)
        << QStringList{"type=10", "tip_type=0", "stamp=" + kStampText, "server_name=srv.amr",
               "total_block=3", "name=v.amr", "size=2KB", "duration=7"}
        << "voice";
    // Tip type 7 stores the sid and none of the clip attributes.
    QTest::newRow("voice tip 7") << voiceTip(VoiceTipMessage::TipOfflineTransferStart)
                                 << QStringList{"type=10", "tip_type=7", "stamp=" + kStampText,
                                        "sid=s2"}
                                 << "voice";
    QTest::newRow("notice: not storable")
        << MessagePtr(new NoticeMessage("n")) << QStringList() << QString();
    QTest::newRow("system: not storable")
        << MessagePtr(new SystemMessage(1, "n")) << QStringList() << QString();
    // The base Message writes no store form.
    QTest::newRow("base: not storable")
        << MessagePtr(new Message(Message::TypeChat, "n")) << QStringList() << QString();
}

void tst_MessageKinds::storeForm()
{
    QFETCH(MessagePtr, message);
    QFETCH(QStringList, attributes);
    QFETCH(QString, text);

    const QString stored = message->toStream();
    // An empty attribute list in a row stands for an empty store form, so the rest of the checks
    // are skipped.
    if (attributes.isEmpty()) {
        QCOMPARE(stored, QString());
        return;
    }
    // The store form is a bare element with no XML declaration in front.
    QVERIFY(!stored.startsWith(QLatin1String("<?xml")));
    const StoredForm form = treeOf(stored);
    QCOMPARE(form.tag, QStringLiteral("message"));
    QMap<QString, QString> expected;
    // Each pair splits at its first '='. For example "stamp=" plus the stamp text gives the key
    // "stamp", and any later '=' stays in the value.
    for (const QString &pair : qAsConst(attributes))
        expected.insert(pair.section('=', 0, 0), pair.section('=', 1));
    QCOMPARE(form.attributes, expected);
    QCOMPARE(form.text, text);
}

void tst_MessageKinds::roundTrip_data()
{
    QTest::addColumn<MessagePtr>("message");
    // Non-Latin characters and the markup characters in the next row test the encoding and
    // escaping in both forms.
    QTest::newRow("image tip") << stamped(new ImageTipMessage("bob", "图片 1.png"));
    QTest::newRow("transfer record")
        << stamped(new TransferMessage("bob", "f&<>\".txt", "3KB", "done"));
    QTest::newRow("shake") << stamped(new ShakeMessage("bob"));
    QTest::newRow("transfer tip 2") << transferTip(TransferTipMessage::TipServerTransferStart);
    QTest::newRow("transfer tip 6") << transferTip(TransferTipMessage::TipOfflineFileSent);
    QTest::newRow("voice tip 6") << voiceTip(VoiceTipMessage::TipOfflineFileSent);
    QTest::newRow("voice tip 7") << voiceTip(VoiceTipMessage::TipOfflineTransferStart);
}

void tst_MessageKinds::roundTrip()
{
    QFETCH(MessagePtr, message);

    // Store form: every field, the stamp to the second.
    QScopedPointer<Message> stored(kindFor(message->type()));
    // The stored copy starts from a default-constructed kind, and its store form must match
    // exactly, so every stored field has to be read back.
    QVERIFY(stored->fromStream(message->toStream()));
    QCOMPARE(stored->toStream(), message->toStream());
    // The stamp is only checked where the store form carries one; image tips and transfer records
    // have none.
    if (treeOf(message->toStream()).attributes.contains(QStringLiteral("stamp")))
        QCOMPARE(stored->stamp(), kStamp);

    // Wire form, for the kinds that send.
    const QString wire = wireOf(*message);
    if (wire.isEmpty())
        return;
    // The received copy is given kStamp before parsing because some kinds keep their own stamp
    // when reading the wire, and the written form must still match.
    QScopedPointer<Message> received(kindFor(message->type()));
    received->setStamp(kStamp);
    QVERIFY(received->parse(bodyOf(wire)));
    // Reading the attribute form sets version 1, the current form.
    QCOMPARE(int(received->version()), 1);
    QCOMPARE(wireOf(*received), wire);
}

void tst_MessageKinds::olderForm()
{
    const QString body =
        "<body>" + escaped("<message type=\"3\" stamp=\"2020-01-02 03:04:05\"/>") + "</body>";
    ShakeMessage shake;
    QVERIFY(shake.parse(bodyOf(body)));
    // Version 0 marks a message read from the older form.
    QCOMPARE(int(shake.version()), 0);
    // The older form's stamp text is read as local time to the second.
    QCOMPARE(shake.stamp(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime));

    const QString tipBody = "<body>"
        + escaped("<message type=\"6\" name=\"a.txt\" tip_type=\"6\" server_name=\"s.bin\" "
                  "total_block=\"5\" complete_block=\"9\">an older tip</message>")
        + "</body>";
    TransferTipMessage tip;
    QVERIFY(tip.parse(bodyOf(tipBody)));
    QCOMPARE(int(tip.version()), 0);
    QCOMPARE(tip.fileName(), QStringLiteral("a.txt"));
    QCOMPARE(tip.serverFileName(), QStringLiteral("s.bin"));
    QCOMPARE(tip.totalBlock(), 5);
    // For tip type 6 the older form's complete_block of 9 is ignored, leaving 0.
    QCOMPARE(tip.completeBlock(), 0);
    QCOMPARE(tip.tip(), QStringLiteral("an older tip"));
}

void tst_MessageKinds::olderFormWrittenBack()
{
    ShakeMessage shake;
    QVERIFY(shake.parse(bodyOf(
        "<body>" + escaped("<message type=\"3\" stamp=\"2020-01-02 03:04:05\"/>") + "</body>")));
    // A message read from the older form is written back in the older layout, with the stamp text
    // as it was read.
    QCOMPARE(wireOf(shake),
        QStringLiteral(
            "<body><message type=\"3\" stamp=\"2020-01-02 03:04:05\"></message></body>"));

    ImageTipMessage image;
    QVERIFY(image.parse(bodyOf("<body>" + escaped("<message type=\"7\"></message>") + "</body>")));
    QCOMPARE(image.fileName(), QString());
    // An image tip with no file name writes an empty body.
    QCOMPARE(wireOf(image), QStringLiteral("<body/>"));

    // A clone is what gets sent, and it is always in the current form.
    QScopedPointer<xmpp::QXmppMessageBody> clone(shake.clone());
    // Cloning gives version 1 even from an older-form source.
    QCOMPARE(int(clone->version()), 1);
}

void tst_MessageKinds::stampWithServerOffset()
{
    TestContext context;
    // With an offset of 90000, a wire stamp of 0 ms becomes 0 + 90000 = 90000 ms on the client
    // clock.
    context.offset = 90000;
    ShakeMessage shake;
    QVERIFY(shake.parse(bodyOf("<body type=\"3\" stamp=\"0\"/>")));
    QCOMPARE(shake.stamp().toMSecsSinceEpoch(), Q_INT64_C(90000));

    // The store form is never moved.
    ShakeMessage stored;
    // Store-form stamps are read without the offset, even while the context's offset is still set.
    QVERIFY(stored.fromStream("<message type=\"3\" stamp=\"" + kStampText + "\"/>"));
    QCOMPARE(stored.stamp(), kStamp);
}

void tst_MessageKinds::versionOnCopyAssignAndClone()
{
    ShakeMessage older;
    QVERIFY(older.parse(bodyOf(
        "<body>" + escaped("<message type=\"3\" stamp=\"2020-01-02 03:04:05\"/>") + "</body>")));
    older.setDir(Message::DirRecieve);
    older.setFriendUserName("bob");
    QCOMPARE(int(older.version()), 0);

    ShakeMessage current;
    // Assignment yields the current version while copying the friend, direction and stamp.
    current = older;
    QCOMPARE(int(current.version()), 1);
    QCOMPARE(current.friendUserName(), QStringLiteral("bob"));
    QCOMPARE(current.dir(), Message::DirRecieve);
    QCOMPARE(current.stamp(), older.stamp());

    ShakeMessage copy(older);
    // The copy constructor, unlike assignment, keeps the source's version 0.
    QCOMPARE(int(copy.version()), 0);

    QScopedPointer<xmpp::QXmppMessageBody> clone(older.clone());
    // The clone must keep the dynamic type and the fields, but in the current version.
    auto *shake = dynamic_cast<ShakeMessage *>(clone.data());
    QVERIFY(shake);
    QCOMPARE(int(shake->version()), 1);
    QCOMPARE(shake->friendUserName(), QStringLiteral("bob"));

    // Every kind clones into its own class.
    const QList<Message *> kinds{new ChatMessage, new TransferMessage, new ShakeMessage,
        new SystemMessage, new TransferTipMessage, new ImageTipMessage, new NoticeMessage,
        new BackPushMessage, new VoiceTipMessage};
    for (Message *kind : kinds) {
        QScopedPointer<xmpp::QXmppMessageBody> kindClone(kind->clone());
        // typeid on the dereferenced pointers compares the dynamic types, so a clone that sliced
        // to a base class would fail.
        QCOMPARE(typeid(*kindClone.data()).name(), typeid(*kind).name());
        QCOMPARE(int(static_cast<Message *>(kindClone.data())->type()), int(kind->type()));
        delete kind;
    }
}

void tst_MessageKinds::baseOperations()
{
    Message message;
    // A default Message has kind 0, is outgoing and is in the current form.
    QCOMPARE(int(message.type()), 0);
    QCOMPARE(message.dir(), Message::DirSend);
    QCOMPARE(int(message.version()), 1);
    QCOMPARE(message.toStream(), QString());
    // The base class accepts any store text and any body, and writes nothing in either form.
    QVERIFY(message.fromStream("not xml at all"));
    QVERIFY(message.parse(bodyOf("<body type=\"5\"/>")));
    QCOMPARE(wireOf(message), QString());
}

void tst_MessageKinds::transferTipOnWire()
{
    // The tip type read decides which attributes are read.
    TransferTipMessage tip;
    // Tip type 5 skips the server attributes, so they stay empty and zero even though the body
    // carries them.
    QVERIFY(tip.parse(bodyOf("<body type=\"6\" name=\"a\" tip_type=\"5\" server_name=\"x\" "
                             "total_block=\"3\" complete_block=\"2\">t</body>")));
    QCOMPARE(tip.serverFileName(), QString());
    QCOMPARE(tip.totalBlock(), 0);
    QCOMPARE(tip.completeBlock(), 0);
    QCOMPARE(tip.tipType(), TransferTipMessage::TipRequestServerTransfer);

    TransferTipMessage sent;
    // Tip type 6 reads server_name and total_block but not complete_block.
    QVERIFY(sent.parse(bodyOf("<body type=\"6\" name=\"a\" tip_type=\"6\" server_name=\"x\" "
                              "total_block=\"3\" complete_block=\"2\">t</body>")));
    QCOMPARE(sent.serverFileName(), QStringLiteral("x"));
    QCOMPARE(sent.totalBlock(), 3);
    QCOMPARE(sent.completeBlock(), 0);
}

void tst_MessageKinds::receivedTipKeepsItsOwnStamp()
{
    TransferTipMessage tip;
    // A default-constructed tip already has a valid stamp, and parsing a wire stamp of 0 must
    // leave it unchanged.
    const QDateTime built = tip.stamp();
    QVERIFY(built.isValid());
    QVERIFY(tip.parse(bodyOf("<body type=\"6\" sid=\"s\" tip_type=\"7\" stamp=\"0\">t</body>")));
    QCOMPARE(tip.stamp(), built);

    TransferTipMessage stored;
    QVERIFY(stored.fromStream(
        "<message type=\"6\" sid=\"s\" tip_type=\"7\" stamp=\"" + kStampText + "\">t</message>"));
    QCOMPARE(stored.stamp(), kStamp);
}

void tst_MessageKinds::voiceTipReaders()
{
    VoiceTipMessage tip(QStringLiteral("bob"), QStringLiteral("keep.amr"));
    tip.setServerFileName(QStringLiteral("keep.srv"));
    tip.setTotalBlock(9);
    // Tip type 7 reads only the sid and the text; the name attribute and the fields set beforehand
    // stay as they were.
    QVERIFY(tip.parse(bodyOf("<body type=\"10\" tip_type=\"7\" sid=\"sid7\" name=\"x\">t</body>")));
    QCOMPARE(tip.sid(), QStringLiteral("sid7"));
    QCOMPARE(tip.fileName(), QStringLiteral("keep.amr"));
    QCOMPARE(tip.serverFileName(), QStringLiteral("keep.srv"));
    QCOMPARE(tip.totalBlock(), 9);
    QCOMPARE(tip.tip(), QStringLiteral("t"));

    VoiceTipMessage clip;
    // Tip type 6 reads every clip attribute, duration included.
    QVERIFY(clip.parse(bodyOf("<body type=\"10\" tip_type=\"6\" server_name=\"s.amr\" "
                              "total_block=\"2\" duration=\"12\" name=\"v.amr\" size=\"3KB\"/>")));
    QCOMPARE(clip.serverFileName(), QStringLiteral("s.amr"));
    QCOMPARE(clip.totalBlock(), 2);
    QCOMPARE(clip.duration(), 12);
    QCOMPARE(clip.fileName(), QStringLiteral("v.amr"));
    QCOMPARE(clip.fileSize(), QStringLiteral("3KB"));

    // A stored tip of type 0 carries the clip attributes but does not read them back.
    VoiceTipMessage none(QStringLiteral("bob"), QStringLiteral("n.amr"));
    VoiceTipMessage readBack(QStringLiteral("bob"));
    // readBack keeps an empty name even though the stored row carries one, and ends with size "0"
    // and tip text "Tip None".
    QVERIFY(readBack.fromStream(none.toStream()));
    QCOMPARE(readBack.fileName(), QString());
    QCOMPARE(readBack.fileSize(), QStringLiteral("0"));
    QCOMPARE(readBack.tip(), QStringLiteral("Tip None"));
}

void tst_MessageKinds::noticeOlderFormOnly()
{
    NoticeMessage current;
    // A notice in the attribute form is refused.
    QVERIFY(!current.parse(bodyOf("<body type=\"8\"/>")));

    // The link travels base64-encoded inside a url child and comes back decoded as UTF-8.
    const QByteArray url = QByteArray("https://oa.example/进入?x=1").toBase64();
    const QString body = "<body>"
        + escaped("<message type=\"8\" stamp=\"2021-05-06 07:08:09\"><tit>审批</tit><url>"
            + QString::fromLatin1(url) + "</url><tit>second</tit></message>")
        + "</body>";
    NoticeMessage notice;
    QVERIFY(notice.parse(bodyOf(body)));
    QCOMPARE(int(notice.version()), 0);
    QCOMPARE(notice.stamp(), QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::LocalTime));
    // Of the two tit children, the title comes from the first; content, appId and companyId stay
    // empty with no matching children.
    QCOMPARE(notice.data().title, QStringLiteral("审批"));
    QCOMPARE(notice.data().url, QStringLiteral("https://oa.example/进入?x=1"));
    QCOMPARE(notice.data().content, QString());
    QCOMPARE(notice.data().appId, QString());
    QCOMPARE(notice.data().companyId, QString());
    notice.setAppName(QStringLiteral("OA"));
    QCOMPARE(notice.data().appName, QStringLiteral("OA"));

    // A later notice without a link leaves the decoded link as it was.
    QVERIFY(notice.parse(bodyOf(
        "<body>" + escaped("<message type=\"8\" stamp=\"x\"><tit>t</tit></message>") + "</body>")));
    QCOMPARE(notice.data().url, QStringLiteral("https://oa.example/进入?x=1"));
}

void tst_MessageKinds::backPush_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("jumpUrl");

    // A back push carries its link base64-encoded as body text; an empty body is accepted with an
    // empty link.
    QTest::newRow("empty") << "<body type=\"9\"></body>" << true << QString();
    QTest::newRow("link") << "<body type=\"9\">"
            + QString::fromLatin1(QByteArray("http://a/b?c=链接").toBase64()) + "</body>"
                          << true << "http://a/b?c=链接";
    // The explicit length 13 is needed because the literal holds a NUL; decoding keeps only the
    // bytes before the first NUL.
    QTest::newRow("cut at NUL") << "<body type=\"9\">"
            + QString::fromLatin1(QByteArray("http://a\0junk", 13).toBase64())
            + "</body>" << true << "http://a";
    // Characters outside the base64 alphabet are skipped, so the '*' does not stop decoding.
    QTest::newRow("not base64 alphabet skipped")
        << "<body type=\"9\">aHR0c*DovL2E=</body>" << true << "http://a";
    // A body of another kind is refused and the link stays empty.
    QTest::newRow("other kind") << "<body type=\"8\">aGk=</body>" << false << QString();
}

void tst_MessageKinds::backPush()
{
    QFETCH(QString, xml);
    QFETCH(bool, accepted);
    QFETCH(QString, jumpUrl);
    BackPushMessage push(QStringLiteral("server"));
    QCOMPARE(push.parse(bodyOf(xml)), accepted);
    QCOMPARE(push.jumpUrl(), jumpUrl);
    // A back push never gets a valid stamp from parsing, and stays in the current version.
    QVERIFY(!push.stamp().isValid());
    QCOMPARE(int(push.version()), 1);
}

void tst_MessageKinds::isSuccessfulTransfer_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("successful");

    // Only result 1 combined with one of these four state strings, matched exactly as spelled,
    // counts as successful.
    QTest::newRow("sent offline") << 1 << "Send offline file successful" << true;
    QTest::newRow("received offline") << 1 << "Recieve offline file successful" << true;
    QTest::newRow("received") << 1 << "Recieve file successful" << true;
    QTest::newRow("sent") << 1 << "Send file successful" << true;
    QTest::newRow("other state") << 1 << "Cancelled" << false;
    // Results 0 and 2 fail even with a successful state string.
    QTest::newRow("result 0") << 0 << "Send file successful" << false;
    QTest::newRow("result 2") << 2 << "Send file successful" << false;
}

void tst_MessageKinds::isSuccessfulTransfer()
{
    QFETCH(int, result);
    QFETCH(QString, state);
    QFETCH(bool, successful);
    TransferMessage record(QStringLiteral("bob"), QStringLiteral("f"));
    record.setState(state);
    record.setResult(static_cast<TransferMessage::TransferResult>(result));
    QCOMPARE(record.isSuccessfulTransfer(), successful);
}

void tst_MessageKinds::hostileBodies_data()
{
    QTest::addColumn<QString>("xml");

    QTest::newRow("unknown kind") << "<body type=\"5\">x</body>";
    // The type equals the largest 32-bit int, beyond any listed kind.
    QTest::newRow("kind out of range") << "<body type=\"2147483647\">x</body>";
    QTest::newRow("missing attributes, chat") << "<body type=\"1\"/>";
    QTest::newRow("missing attributes, tip") << "<body type=\"6\"/>";
    QTest::newRow("missing attributes, voice") << "<body type=\"10\"/>";
    QTest::newRow("transfer record without anything") << "<body type=\"2\"/>";
    // Block counts and stamps overflow their types, and complete_block is negative, all in one
    // tip.
    QTest::newRow("huge numbers") << "<body type=\"6\" tip_type=\"3\" total_block="
                                     "\"99999999999999999999\" complete_block=\"-7\" "
                                     "stamp=\"99999999999999999999\">t</body>";
    QTest::newRow("stamp beyond any calendar")
        << "<body type=\"3\" stamp=\"9223372036854775807\"/>";
    QTest::newRow("negative stamp") << "<body type=\"3\" stamp=\"-9223372036854775808\"/>";
    QTest::newRow("chat with huge numbers")
        << "<body type=\"1\" stamp=\"-1\" style=\"A,#zz,99999999999,b\" img=\"g,face99999999999\" "
           "gif=\"g\">x</body>";
    // Five thousand unclosed nested elements inside an older-form document.
    QTest::newRow("older form, deep nesting")
        << "<body>" + escaped("<message type=\"1\">" + QString("<a>").repeated(5000)) + "</body>";
    QTest::newRow("older form, not XML") << "<body>" + escaped("<message type=\"1\"><") + "</body>";
    QTest::newRow("notice without children")
        << "<body>" + escaped("<message type=\"8\"/>") + "</body>";
    QTest::newRow("notice with bad url")
        << "<body>" + escaped("<message type=\"8\"><url>%%%%</url></message>") + "</body>";
}

void tst_MessageKinds::hostileBodies()
{
    QFETCH(QString, xml);
    const QDomElement body = bodyOf(xml);
    // Only crashes and hangs are checked; the results of parse, toStream and wireOf are ignored.
    const Message::Type type = Message::parseType(body);
    QScopedPointer<Message> message(kindFor(type));
    // Unknown kinds get no reader, as the session would leave them.
    if (!message)
        return;
    message->parse(body);
    message->toStream();
    wireOf(*message);
}

void tst_MessageKinds::entityBombIsRefused()
{
    // Each entity holds ten references to the one before, so the tenth, j, would expand to 10 ×
    // 10^9 = 10^10 characters if it were ever expanded.
    QString bomb = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        bomb += QStringLiteral("<!ENTITY %1 \"%2\">")
                    .arg(QChar('a' + i))
                    .arg(QString("&%1;").arg(QChar('a' + i - 1)).repeated(10));
    bomb += "]><message type=\"1\" style=\"&j;\">&j;</message>";
    const QDomElement body = bodyOf("<body>" + escaped(bomb) + "</body>");

    QElapsedTimer timer;
    timer.start();
    // Each read is expected to log exactly one refusal; QTest fails on a warning it was not told
    // to ignore.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("refused a document: a document type declaration"));
    QCOMPARE(int(Message::parseType(body)), 0);
    ChatMessage chat;
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("refused a document: a document type declaration"));
    QVERIFY(!chat.parse(body));
    QVERIFY(chat.parts().isEmpty());
    // Refusing before expansion keeps both reads well under two seconds.
    QVERIFY(timer.elapsed() < 2000);

    // The same in a stored row.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("refused a document: a document type declaration"));
    QVERIFY(!chat.fromStream(bomb));
}

void tst_MessageKinds::refusedDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("reason");
    // Read unbounded, the first two held the main thread for seconds.
    QString attributes = "<message type=\"1\"";
    // Twenty-four thousand empty attributes exceed the 64-attribute limit the refusal warning
    // names.
    for (int i = 0; i < 24000; ++i)
        attributes += QStringLiteral(" a%1=\"\"").arg(i);
    QTest::newRow("a tag of 24,000 attributes") << attributes + "/>"
                                                << "a start tag with more than 64 attributes";
    QString definitions = "<!DOCTYPE message [<!ATTLIST message";
    for (int i = 0; i < 24000; ++i)
        definitions += QStringLiteral(" a%1 CDATA \"1\"").arg(i);
    QTest::newRow("24,000 attribute definitions") << definitions + ">]><message type=\"1\"/>"
                                                  << "a document type declaration";
    QTest::newRow("processing instruction") << "<message type=\"1\"><?x y?>hi</message>"
                                            << "a processing instruction";
    QTest::newRow("undeclared entity") << "<message type=\"1\">&x;</message>"
                                       << "unreadable XML";
    // A thousand empty children exceed the node count a message may hold.
    QTest::newRow("more nodes than a message holds")
        << "<message type=\"1\">" + QString("<a/>").repeated(1000) + "</message>"
        << "too many nodes";
}

void tst_MessageKinds::refusedDocuments()
{
    QFETCH(QString, document);
    QFETCH(QString, reason);
    const QDomElement body = bodyOf("<body>" + escaped(document) + "</body>");
    // The counter tallies warnings matching the reason, so each of the three reads must log
    // exactly one refusal.
    testing::WarningCounter refusals(reason);
    QCOMPARE(int(Message::parseType(body)), 0);
    QCOMPARE(refusals.count(), 1);
    ChatMessage chat(QStringLiteral("bob"));
    QVERIFY(!chat.parse(body));
    QVERIFY(chat.parts().isEmpty());
    QCOMPARE(refusals.count(), 2);
    // The same in a stored row.
    QVERIFY(!chat.fromStream(document));
    QCOMPARE(refusals.count(), 3);
}

void tst_MessageKinds::readerRefusingKeepsObject()
{
    ImageTipMessage image(QStringLiteral("bob"), QStringLiteral("keep.png"));
    // A body of another kind and unreadable rows are all refused without touching the file name or
    // version.
    QVERIFY(!image.parse(bodyOf("<body type=\"3\" stamp=\"0\"/>")));
    QVERIFY(!image.fromStream("<message type=\"3\" stamp=\"x\"/>"));
    QVERIFY(!image.fromStream("garbage"));
    QCOMPARE(image.fileName(), QStringLiteral("keep.png"));
    QCOMPARE(int(image.version()), 1);

    TransferMessage record;
    // A transfer record accepts a body with no attributes and leaves every field at its empty
    // default, with result 0.
    QVERIFY(record.parse(bodyOf("<body type=\"2\"/>")));
    QCOMPARE(record.fileName(), QString());
    QCOMPARE(record.fileSize(), QString());
    QCOMPARE(record.state(), QString());
    QCOMPARE(int(record.result()), 0);
}

// Runs the tests under a QCoreApplication with no GUI; including the moc output is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_MessageKinds)
#include "tst_messagekinds.moc"
