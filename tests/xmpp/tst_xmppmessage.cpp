/*
 * Pins down how QXmppMessage becomes wire bytes and how it is read back. Table tests compare the
 * exact serialized bytes of built messages and check the fields read from parsed stanzas. Other
 * tests cover the pluggable body payload, the choice among bodies in several languages, delay
 * stamps, extension children and hostile input. A payload subclass counts its live instances,
 * which lets the ownership test prove that copies clone the payload and that nothing outlives the
 * messages. All parsing goes through stanzautil.h, so elements arrive namespace-aware in
 * jabber:client, as from the stream.
 */
#include "session/core.h"
#include "stanzautil.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmppmessagebody.h"

#include <QScopeGuard>
#include <QtTest>

using xmpp::QXmppMessage;
using xmpp::QXmppMessageBody;

namespace {

// A message kind as the message store derives them: attributes on <body>.
class TestPayload : public QXmppMessageBody
{
public:
    // The constructors and the destructor adjust alive, so it equals the number of payload objects
    // in existence at any moment, clones included.
    explicit TestPayload(const QString &text = QString())
        : text(text)
    {
        ++alive;
    }
    // clone goes through this copy constructor, so it must count as well, or cloned payloads would
    // go untracked and the ownership counts would fall short.
    TestPayload(const TestPayload &other)
        : QXmppMessageBody(other)
        , text(other.text)
    {
        ++alive;
    }
    ~TestPayload() override { --alive; }

    // Returns a new heap copy for a message to own; each message copy relies on getting one.
    QXmppMessageBody *clone() const override { return new TestPayload(*this); }
    // Writes a <body type='1'> in place of the message's own body; once a payload is set, the
    // message writes nothing else for the body.
    void toXml(QXmlStreamWriter *writer) const override
    {
        writer->writeStartElement(QStringLiteral("body"));
        writer->writeAttribute(QStringLiteral("type"), QStringLiteral("1"));
        writer->writeCharacters(text);
        writer->writeEndElement();
    }
    // The text is kept even when the type attribute is wrong; only type 1 reports success.
    bool parse(const QDomElement &element) override
    {
        text = element.text();
        return element.attribute(QStringLiteral("type")) == QLatin1String("1");
    }

    QString text;
    // Shared by every test in the process; payloadOwnership requires it to be zero when it starts
    // and when it ends.
    static int alive;
};

int TestPayload::alive = 0;

// Fills every field the writer knows, so one row fixes the order of all attributes and children at
// once.
QXmppMessage fullMessage()
{
    QXmppMessage message(
        QStringLiteral("alice@corp/pc"), QStringLiteral("bob@corp"), QStringLiteral("hi"));
    message.setLang(QStringLiteral("zh"));
    message.setId(QStringLiteral("m1"));
    message.setType(QXmppMessage::GroupChat);
    message.setSubject(QStringLiteral("topic"));
    message.setThread(QStringLiteral("t1"));
    message.setState(QXmppMessage::Composing);
    message.setReceiptId(QStringLiteral("r9"));
    message.setReceiptRequested(true);
    message.setAttentionRequested(true);
    // In the expected bytes the error follows the thread and comes before the chat state, the
    // receipts and attention.
    message.setError(
        QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound));
    // Extensions are written last, after everything else.
    message.setExtensions({QXmppElement(elementOf("<x xmlns='urn:example'><y/></x>"))});
    return message;
}

} // namespace

class tst_XmppMessage : public QObject
{
    Q_OBJECT

private slots:
    // The exact bytes of outgoing messages: attribute and child order, the
    // empty <body/>, and no delay element whatever the stamp holds.
    void writing_data()
    {
        QTest::addColumn<QXmppMessage>("message");
        QTest::addColumn<QByteArray>("expected");

        // A message built without body text still writes an empty <body/>. Constructors default
        // the type to chat. Attributes come out as xml:lang, id, to, from, type, although the
        // constructor takes from first.
        QTest::newRow("empty body")
            << QXmppMessage(QStringLiteral("a@corp/r"), QStringLiteral("b@corp"))
            << QByteArray(
                   "<message to=\"b@corp\" from=\"a@corp/r\" type=\"chat\"><body/></message>");

        QTest::newRow("every field")
            << fullMessage()
            << QByteArray(
                   "<message xml:lang=\"zh\" id=\"m1\" to=\"bob@corp\" from=\"alice@corp/pc\" "
                   "type=\"groupchat\"><subject>topic</subject><body>hi</body>"
                   "<thread>t1</thread><error type=\"cancel\"><item-not-found "
                   "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>"
                   "<composing xmlns=\"http://jabber.org/protocol/chatstates\"/>"
                   "<received xmlns=\"urn:xmpp:receipts\" id=\"r9\"/>"
                   "<request xmlns=\"urn:xmpp:receipts\"/>"
                   "<attention xmlns=\"urn:xmpp:attention:0\"/>"
                   "<x xmlns=\"urn:example\"><y/></x></message>");

        // The stamp is the current time on purpose: the row expects no delay element at all, so
        // the output is the same on every run.
        QXmppMessage stamped(QString(), QStringLiteral("b@corp"), QStringLiteral("x"));
        stamped.setStamp(QDateTime::currentDateTimeUtc());
        stamped.setStampType(QXmppMessage::LegacyDelayedDelivery);
        QTest::newRow("stamp never written")
            << stamped
            << QByteArray("<message to=\"b@corp\" type=\"chat\"><body>x</body></message>");

        QXmppMessage normal;
        normal.setType(QXmppMessage::Normal);
        QTest::newRow("normal type")
            << normal << QByteArray("<message type=\"normal\"><body/></message>");

        // Quotes in text are escaped as well, while non-ASCII characters, including one beyond the
        // BMP, stay raw UTF-8 rather than becoming character references.
        QXmppMessage escaped(QString(), QString(), QStringLiteral("<b>&\"中文😀</b>"));
        QTest::newRow("markup escaped")
            << escaped
            << QByteArray("<message type=\"chat\"><body>&lt;b&gt;&amp;&quot;中文😀&lt;/b&gt;</body>"
                          "</message>");
    }
    void writing()
    {
        QFETCH(QXmppMessage, message);
        QFETCH(QByteArray, expected);
        QCOMPARE(wireForm(message), expected);
    }

    // A type read from an unknown string is -1 and is left out when written.
    void invalidTypeOmittedWhenWritten()
    {
        // Parsing logs this warning once and sets the type to -1. Writing then logs a second
        // warning and leaves the type attribute out instead of falling back to chat.
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppMessage::setTypeFromStr() invalid input string type: bogus");
        QXmppMessage message =
            parsed<QXmppMessage>("<message type='bogus'><body>x</body></message>");
        QCOMPARE(int(message.type()), -1);
        QTest::ignoreMessage(QtWarningMsg, "QXmppMessage::getTypeStr() invalid type -1");
        QCOMPARE(wireForm(message), QByteArray("<message><body>x</body></message>"));
    }

    // The payload writes the body in place of <body>, between subject and
    // thread, and the plain body text is then not written at all.
    void payloadWritesBody()
    {
        // The fourth constructor argument is the thread, which is written after the payload's
        // body.
        QXmppMessage message(
            QString(), QStringLiteral("b@corp"), QStringLiteral("plain"), QStringLiteral("t"));
        message.setSubject(QStringLiteral("s"));
        // The message takes the raw pointer and deletes it itself, as payloadOwnership verifies by
        // counting.
        message.setMessageBody(new TestPayload(QStringLiteral("中文")));
        QCOMPARE(wireForm(message),
            QByteArray("<message to=\"b@corp\" type=\"chat\"><subject>s</subject>"
                       "<body type=\"1\">中文</body><thread>t</thread></message>"));
    }

    // A payload that writes nothing leaves the stanza without any <body>.
    void silentPayloadLeavesNoBody()
    {
        QXmppMessage message(QString(), QString(), QStringLiteral("plain"));
        // The base payload writes nothing, and the text 'plain' still does not appear, because a
        // message with a payload never writes its own body text.
        message.setMessageBody(new QXmppMessageBody);
        QCOMPARE(wireForm(message), QByteArray("<message type=\"chat\"/>"));
    }

    // The message owns its payload: copies get their own clone, a second
    // payload replaces the first, and nothing outlives the messages.
    void payloadOwnership()
    {
        QCOMPARE(TestPayload::alive, 0);
        {
            QXmppMessage message;
            // Setting a second payload destroys the first, so one instance stays alive.
            message.setMessageBody(new TestPayload(QStringLiteral("one")));
            message.setMessageBody(new TestPayload(QStringLiteral("two")));
            QCOMPARE(TestPayload::alive, 1);

            QXmppMessage copy(message);
            QXmppMessage assigned;
            assigned.setMessageBody(new TestPayload(QStringLiteral("old")));
            // Assignment destroys the old payload and clones message's. That leaves one payload in
            // message, one clone in copy and one in assigned: three.
            assigned = message;
            QCOMPARE(TestPayload::alive, 3);
            // Different pointers show that copy holds its own clone; equal bytes show that the
            // clone carries the same text.
            QVERIFY(copy.messageBody() != message.messageBody());
            QCOMPARE(wireForm(copy), wireForm(message));
            QCOMPARE(wireForm(assigned), wireForm(message));

            // Self-assignment neither deletes the payload nor adds an instance, so the count stays
            // at three.
            assigned = assigned;
            QCOMPARE(TestPayload::alive, 3);
        }
        // Leaving the scope destroys the three messages, and every payload with them.
        QCOMPARE(TestPayload::alive, 0);
    }

    // A freshly built payload is of the current body form.
    void payloadDefaults()
    {
        // A default payload reports Version1, has no clone and accepts even a null element.
        QXmppMessageBody base;
        QCOMPARE(base.version(), QXmppMessageBody::Version1);
        QVERIFY(!base.clone());
        QVERIFY(base.parse(QDomElement()));
    }

    // What receivers read from incoming stanzas, including the odd ones.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("receiptId");
        QTest::addColumn<bool>("receiptRequested");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("attention");

        // With two <body> elements only the first counts. The state column holds 0 wherever no
        // chat state is expected.
        QTest::newRow("two bodies keep the first")
            << QByteArray("<message type='chat'><body>first</body><body>second</body></message>")
            << int(QXmppMessage::Chat) << "first"
            << "" << false << 0 << false;
        // A missing type attribute reads as Normal, not as the chat that constructors give.
        QTest::newRow("no type is normal")
            << QByteArray("<message><body/></message>") << int(QXmppMessage::Normal) << ""
            << "" << false << 0 << false;
        // A <received> without an id falls back to the stanza's id as the receipt id.
        QTest::newRow("receipt without id takes the stanza id")
            << QByteArray("<message id='s7' type='headline'><received xmlns='urn:xmpp:receipts'/>"
                          "<request xmlns='urn:xmpp:receipts'/></message>")
            << int(QXmppMessage::Headline) << ""
            << "s7" << true << 0 << false;
        QTest::newRow("receipt with id")
            << QByteArray("<message id='s7' type='error'><received xmlns='urn:xmpp:receipts' "
                          "id='r1'/></message>")
            << int(QXmppMessage::Error) << ""
            << "r1" << false << 0 << false;
        // Receipts and requests count only in urn:xmpp:receipts; the same names in another
        // namespace are ignored.
        QTest::newRow("receipt in another namespace")
            << QByteArray("<message id='s7'><received xmlns='urn:other' id='r1'/>"
                          "<request xmlns='urn:other'/></message>")
            << int(QXmppMessage::Normal) << ""
            << "" << false << 0 << false;
        // The row expects Gone although <paused> comes first in the stanza, so the reader does not
        // just take the first chat state in document order.
        QTest::newRow("chat states in name order")
            << QByteArray(
                   "<message type='chat'><paused xmlns='http://jabber.org/protocol/chatstates'/>"
                   "<gone xmlns='http://jabber.org/protocol/chatstates'/></message>")
            << int(QXmppMessage::Chat) << ""
            << "" << false << int(QXmppMessage::Gone) << false;
        QTest::newRow("chat state in another namespace")
            << QByteArray("<message type='chat'><composing xmlns='urn:other'/></message>")
            << int(QXmppMessage::Chat) << ""
            << "" << false << 0 << false;
        QTest::newRow("attention")
            << QByteArray("<message type='chat'><attention xmlns='urn:xmpp:attention:0'/>"
                          "<body>中文😀</body></message>")
            << int(QXmppMessage::Chat) << "中文😀"
            << "" << false << 0 << true;
    }
    void reading()
    {
        QFETCH(QByteArray, xml);
        const QXmppMessage message = parsed<QXmppMessage>(xml);
        QTEST(int(message.type()), "type");
        QTEST(message.body(), "body");
        QTEST(message.receiptId(), "receiptId");
        QTEST(message.isReceiptRequested(), "receiptRequested");
        QTEST(int(message.state()), "state");
        QTEST(message.isAttentionRequested(), "attention");
        // No row has a payload: parsing never creates one, even when a body is present.
        QVERIFY(!message.messageBody());
    }

    // Of several bodies, one per language, the message's own (no xml:lang)
    // is read, else the one in the user's language, else the first.
    void bodyByLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("bodies");
        QTest::addColumn<QString>("body");
        // The body without xml:lang wins although it stands last, and its other attributes play no
        // part.
        QTest::newRow("the own one, wherever it stands")
            << "de_DE"
            << QByteArray("<body xml:lang='en'>en</body><body xml:lang='de'>de</body>"
                          "<body type='1'>own</body>")
            << "own";
        // Only the language part of xml:lang is compared, ignoring case, so 'DE-at' matches the
        // locale de_DE.
        QTest::newRow("the user's language, in any case and region")
            << "de_DE"
            << QByteArray("<body xml:lang='en'>en</body><body xml:lang='DE-at'>de</body>") << "de";
        QTest::newRow("none in the user's language: the first")
            << "ja_JP" << QByteArray("<body xml:lang='en'>en</body><body xml:lang='de'>de</body>")
            << "en";
    }
    void bodyByLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, bodies);
        QFETCH(QString, body);
        // The default locale is process-wide. The guard restores it even when a failing QCOMPARE
        // returns from the slot early.
        const QLocale before;
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(locale));
        const QXmppMessage message =
            parsed<QXmppMessage>("<message xml:lang='fr' type='chat'>" + bodies + "</message>");
        // bodyElement and body agree: the text of the chosen element is the body.
        QCOMPARE(message.bodyElement().text(), body);
        QCOMPARE(message.body(), body);
    }

    // The first <body> is kept as an element with its attributes and inner
    // XML, in any namespace, and never written back as such.
    void bodyElementKept()
    {
        // A body in another namespace is still taken. Its escaped text decodes to markup that
        // stays plain text and is not parsed.
        const QXmppMessage message = parsed<QXmppMessage>(
            "<message from='a@corp/r' to='b@corp' id='1' type='chat'><subject>s</subject>"
            "<body xmlns='urn:other' type='3' stamp='1'>&lt;message type=\"1\"/&gt;</body>"
            "<thread>th</thread></message>");
        QCOMPARE(message.bodyElement().attribute(QStringLiteral("type")), QStringLiteral("3"));
        QCOMPARE(message.body(), QStringLiteral("<message type=\"1\"/>"));
        QCOMPARE(message.subject(), QStringLiteral("s"));
        QCOMPARE(message.thread(), QStringLiteral("th"));
        QCOMPARE(message.from(), QStringLiteral("a@corp/r"));
        // Writing puts back only the text, in a fresh <body> without the original namespace or
        // attributes, now also escaping the quotes.
        QCOMPARE(wireForm(message),
            QByteArray("<message id=\"1\" to=\"b@corp\" from=\"a@corp/r\" type=\"chat\">"
                       "<subject>s</subject><body>&lt;message type=&quot;1&quot;/&gt;</body>"
                       "<thread>th</thread></message>"));

        // A body that carries its document as real elements, not as text:
        // the element keeps them, the text is what they hold.
        const QXmppMessage structured = parsed<QXmppMessage>(
            "<message type='chat'><body><message type='1' xmlns=''>中<b>文</b></message></body>"
            "</message>");
        QCOMPARE(structured.bodyElement().firstChildElement().attribute(QStringLiteral("type")),
            QStringLiteral("1"));
        QCOMPARE(structured.body(), QStringLiteral("中文"));

        // A stanza without <body> gives a null element and empty text, as a default-constructed
        // message does.
        const QXmppMessage bodiless = parsed<QXmppMessage>("<message type='chat'/>");
        QVERIFY(bodiless.bodyElement().isNull());
        QVERIFY(bodiless.body().isEmpty());
        QVERIFY(QXmppMessage().bodyElement().isNull());
    }

    // The delivery time of offline messages; the legacy element is read after
    // <delay> and decides when both are present. Bad stamps give no time.
    void stamps_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QDateTime>("stamp");
        QTest::addColumn<int>("stampType");

        // Both stamp forms in the rows below describe this same instant in UTC.
        const QDateTime noon(QDate(2020, 5, 1), QTime(12, 30, 15), Qt::UTC);
        QTest::newRow("delay") << QByteArray(
            "<message><delay xmlns='urn:xmpp:delay' stamp='2020-05-01T12:30:15Z'/>"
            "</message>") << noon
                               << int(QXmppMessage::DelayedDelivery);
        // The legacy form is a compact date and a time with no zone, read as UTC, since the result
        // compares equal to noon after toUTC.
        QTest::newRow("legacy") << QByteArray(
            "<message><x xmlns='jabber:x:delay' stamp='20200501T12:30:15'/></message>")
                                << noon << int(QXmppMessage::LegacyDelayedDelivery);
        // The legacy element comes first in the stanza here and still wins over the later 1999
        // stamp, so document order does not decide.
        QTest::newRow("both: legacy decides")
            << QByteArray("<message><x xmlns='jabber:x:delay' stamp='20200501T12:30:15'/>"
                          "<delay xmlns='urn:xmpp:delay' stamp='1999-01-01T00:00:00Z'/></message>")
            << noon << int(QXmppMessage::LegacyDelayedDelivery);
        // The type is DelayedDelivery even when no time is found, so only stamp().isValid() tells
        // whether a time was read.
        QTest::newRow("delay in another namespace")
            << QByteArray(
                   "<message><delay xmlns='urn:other' stamp='2020-05-01T12:30:15Z'/></message>")
            << QDateTime() << int(QXmppMessage::DelayedDelivery);
        QTest::newRow("garbage stamp")
            << QByteArray("<message><delay xmlns='urn:xmpp:delay' stamp='99999999999999999999-99'/>"
                          "</message>")
            << QDateTime() << int(QXmppMessage::DelayedDelivery);
        // A legacy stamp in any other format is rejected rather than read loosely, and the type
        // still records the legacy element.
        QTest::newRow("garbage legacy stamp")
            << QByteArray("<message><x xmlns='jabber:x:delay' stamp='2020-05-01'/></message>")
            << QDateTime() << int(QXmppMessage::LegacyDelayedDelivery);
        QTest::newRow("missing stamp attribute")
            << QByteArray("<message><delay xmlns='urn:xmpp:delay'/></message>") << QDateTime()
            << int(QXmppMessage::DelayedDelivery);
    }
    void stamps()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QDateTime, stamp);
        const QXmppMessage message = parsed<QXmppMessage>(xml);
        // Validity is compared on its own, so rows without a time need no expected value; toUTC
        // makes any result comparable with the UTC expectation.
        QCOMPARE(message.stamp().isValid(), stamp.isValid());
        if (stamp.isValid())
            QCOMPARE(message.stamp().toUTC(), stamp);
        QTEST(int(message.stampType()), "stampType");
    }

    // Only <x> children other than the legacy delay become extensions, in
    // order, and they are written back after everything else.
    void extensions()
    {
        // The stanza mixes an <x>, a non-<x> element, the legacy delay <x> and one more <x>; only
        // the first and the last become extensions.
        const QXmppMessage message =
            parsed<QXmppMessage>("<message type='chat'><x xmlns='urn:a'/><other xmlns='urn:b'/>"
                                 "<x xmlns='jabber:x:delay' stamp='20200501T12:30:15'/><x "
                                 "xmlns='urn:c' k='v'/></message>");
        const QXmppElementList list = message.extensions();
        QCOMPARE(list.size(), 2);
        // An extension's namespace is stored as an xmlns attribute on the kept element.
        QCOMPARE(list.at(0).attribute(QStringLiteral("xmlns")), QStringLiteral("urn:a"));
        QCOMPARE(list.at(1).attribute(QStringLiteral("k")), QStringLiteral("v"));
        // Extensions are written after the empty <body/>. Neither <other> nor the delay element is
        // written back.
        QCOMPARE(wireForm(message),
            QByteArray("<message type=\"chat\"><body/><x xmlns=\"urn:a\"/>"
                       "<x xmlns=\"urn:c\" k=\"v\"/></message>"));
    }

    // A peer's extension nested thousands of levels deep would exhaust the
    // stack when copied; it is dropped with a warning, the rest is kept.
    void deeplyNestedExtensionDropped()
    {
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppMessage::parse: dropped a <x> nested more than 128 levels deep");
        // The element 20000 levels deep is dropped with one warning. The one 100 levels deep is
        // within the 128-level limit and is kept, and so is the body.
        const QXmppMessage message = parsed<QXmppMessage>("<message type='chat'><body>b</body>"
            + nested("x", "urn:deep", 20000) + nested("x", "urn:fine", 100) + "</message>");
        QCOMPARE(message.body(), QStringLiteral("b"));
        QCOMPARE(message.extensions().size(), 1);
        QCOMPARE(message.extensions().first().attribute(QStringLiteral("xmlns")),
            QStringLiteral("urn:fine"));
    }

    // Type strings of the table, both ways.
    void typeStrings_data()
    {
        QTest::addColumn<QString>("str");
        QTest::addColumn<int>("type");
        QTest::newRow("error") << "error" << int(QXmppMessage::Error);
        QTest::newRow("normal") << "normal" << int(QXmppMessage::Normal);
        QTest::newRow("chat") << "chat" << int(QXmppMessage::Chat);
        QTest::newRow("groupchat") << "groupchat" << int(QXmppMessage::GroupChat);
        QTest::newRow("headline") << "headline" << int(QXmppMessage::Headline);
    }
    void typeStrings()
    {
        QFETCH(QString, str);
        QFETCH(int, type);
        QXmppMessage message;
        // Each of the five strings maps to its type and back to the same string.
        message.setTypeFromStr(str);
        QCOMPARE(int(message.type()), type);
        QCOMPARE(message.getTypeStr(), str);
    }

    // Hostile input from a peer: printf-style type strings, letter case,
    // a huge body, absent attributes. Nothing crashes; the text survives.
    // The text-element rule of the stanza and IQ writers: an empty value still
    // gives the element, empty.
    void helperToXmlAddTextElement_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        // A null value still writes the element, as an empty <name/>, instead of skipping it.
        QTest::newRow("empty") << QString() << QByteArray("<r><name/></r>");
        QTest::newRow("text") << QStringLiteral("中文 <&>")
                              << QByteArray("<r><name>中文 &lt;&amp;&gt;</name></r>");
    }
    void helperToXmlAddTextElement()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        QByteArray out;
        QXmlStreamWriter writer(&out);
        writer.writeStartElement(QStringLiteral("r"));
        // The helper writes a whole child element inside whatever element the writer has open.
        Core::helperToXmlAddTextElement(&writer, QStringLiteral("name"), value);
        writer.writeEndElement();
        QCOMPARE(out, expected);
    }

    void hostileInput()
    {
        // The type string is logged as plain text, so format specifiers in it appear literally and
        // are not expanded.
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppMessage::setTypeFromStr() invalid input string type: %s%n%d");
        QCOMPARE(int(parsed<QXmppMessage>("<message type='%s%n%d'/>").type()), -1);
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppMessage::setTypeFromStr() invalid input string type: CHAT");
        // Type strings are case-sensitive: 'CHAT' is as invalid as any unknown value.
        QCOMPARE(int(parsed<QXmppMessage>("<message type='CHAT'/>").type()), -1);

        // This is 2^20 copies of one CJK character, 1048576 characters or about 3 MB of UTF-8 at 3
        // bytes each, and it must come back unchanged.
        const QString big(1 << 20, QChar(0x4e2d));
        const QXmppMessage huge = parsed<QXmppMessage>(
            "<message type='chat'><body>" + big.toUtf8() + "</body></message>");
        QCOMPARE(huge.body(), big);

        // Absent from and id attributes read as empty strings, and an empty <body/> still gives a
        // non-null element, unlike a stanza with no body.
        const QXmppMessage bare = parsed<QXmppMessage>("<message type='chat'><body/></message>");
        QVERIFY(bare.from().isEmpty());
        QVERIFY(bare.id().isEmpty());
        QVERIFY(!bare.bodyElement().isNull());
        QVERIFY(bare.body().isEmpty());
    }
};

// Runs the slots under a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(tst_XmppMessage)
#include "tst_xmppmessage.moc"
