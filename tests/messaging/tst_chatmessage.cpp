/*
 * Exercises ChatMessage through its forms. Parts appended in code are written as a wire body with
 * toXml and as a store string with toStream, then read back with parse and fromStream. Each test
 * compares parts through describe, which joins runs and bracketed images with bars. Further tests
 * cover the style attribute, emoticon fallback sentences, the older embedded message form, the
 * stamp offset from the context, building from a QTextDocument, and hostile picture lists that
 * must stay bounded in parts, time and large allocations.
 */
#include "largeallocations.h"
#include "messaging/chatmessage.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QtTest>

using Parts = QVector<ChatMessage::_ChatMessagePart>;
// Registers the part vector so QFETCH can carry it as a data column.
Q_DECLARE_METATYPE(Parts)

namespace {
// Parts are aggregate-initialised as {isImage, data}; false marks a text run and true an image.
ChatMessage::_ChatMessagePart text(const QString &data)
{
    return {false, data};
}

ChatMessage::_ChatMessagePart image(const QString &data)
{
    return {true, data};
}

// Example: text "hel", image "a.png", text "lo" give "hel|[a.png]|lo".
QString describe(const Parts &parts)
{
    QStringList out;
    for (const auto &part : parts)
        out << (part.isImage ? "[" + part.data + "]" : part.data);
    return out.join('|');
}

// Anchored lowercase 8-4-4-4-12 hex token, the shape of the placeholders written into img and gif.
const QRegularExpression kGuid(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// A current-form chat body with the picture list and the text, built as a
// DOM: texts of megabytes, which no test writes out as XML.
QDomElement currentBody(const QString &img, const QString &text)
{
    QDomDocument document;
    QDomElement body = document.createElement(QStringLiteral("body"));
    // The int overload writes the value as "1", the type the current form carries.
    body.setAttribute(QStringLiteral("type"), 1);
    body.setAttribute(QStringLiteral("img"), img);
    body.appendChild(document.createTextNode(text));
    document.appendChild(body);
    return body;
}

// %1 takes the name from veltoFaceName; veltoFace shows the context's download site appended after
// the colon.
const QString kFallback = QStringLiteral(
    "I send a velto face[%1] to you. But because of your former version you can not see it. "
    "Please download the latest version from: ");
} // namespace

class tst_ChatMessage : public QObject
{
    Q_OBJECT

private slots:
    // Images travel as placeholders in the text; the reader cuts the text at each one.
    void imageBetweenRuns();
    // What goes in comes back, with the documented exceptions.
    void roundTrip_data();
    void roundTrip();
    // A lone emoticon goes with a readable sentence for clients that cannot show it.
    void veltoFace();
    void veltoFaceNames_data();
    void veltoFaceNames();
    // An emoticon number a peer made up must not reach past the names.
    void receivedEmoticonOutsideTheSet_data();
    void receivedEmoticonOutsideTheSet();
    void gifWithOrdinaryImage();
    void style_data();
    void style();
    void emptyMessage();
    // Rows written before and after a change read alike: the store form's
    // references, character for character.
    void storeFormReferences_data();
    void storeFormReferences();
    void olderFormBody();
    void wireAttributesAndStamp();
    void unmatchedPlaceholders();
    void pictureNameLists_data();
    void pictureNameLists();
    void manyImageNamesReadInOneWalk();
    // Messages typed in the editor.
    void fromDocument();
    void parsePlainTakesSessionStyle();
    void autoReplyFlag();
};

void tst_ChatMessage::imageBetweenRuns()
{
    ChatMessage message(QStringLiteral("bob"), QDateTime::currentDateTime());
    message << text("hel") << image("a.png") << text("lo");

    const QDomElement body = bodyOf(wireOf(message));
    const QString img = body.attribute("img");
    // The img attribute lists the placeholder first, then one picture name per occurrence of it in
    // the text.
    const QString guid = img.section(',', 0, 0);
    QVERIFY2(kGuid.match(guid).hasMatch(), qPrintable(guid));
    QCOMPARE(img, guid + ",a.png");
    QCOMPARE(body.text(), "hel" + guid + "lo");
    // An ordinary picture sets no gif attribute; veltoFace shows it set for an emoticon.
    QVERIFY(!body.hasAttribute("gif"));

    ChatMessage received;
    QVERIFY(received.parse(body));
    QCOMPARE(describe(received.parts()), QStringLiteral("hel|[a.png]|lo"));

    // The store form carries the same content, with a placeholder of its own.
    const StoredForm stored = treeOf(message.toStream());
    const QString storedGuid = stored.attributes.value("img").section(',', 0, 0);
    // The test requires that the store form does not reuse the wire placeholder.
    QVERIFY(storedGuid != guid);
    QCOMPARE(stored.text, "hel" + storedGuid + "lo");
    ChatMessage readBack;
    // toStream is called afresh here; whatever placeholder it draws, reading it back must give the
    // same parts.
    QVERIFY(readBack.fromStream(message.toStream()));
    QCOMPARE(describe(readBack.parts()), QStringLiteral("hel|[a.png]|lo"));
}

void tst_ChatMessage::roundTrip_data()
{
    QTest::addColumn<Parts>("parts");
    // readBack is the describe string expected after the store round trip; the wire round trip
    // must then match it.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("plain") << Parts{text("你好, <world> & \"all\"")} << "你好, <world> & \"all\"";
    QTest::newRow("two images in a row")
        << Parts{image("a.png"), image("b.png")} << "[a.png]|[b.png]";
    QTest::newRow("image first and last")
        << Parts{image("a.png"), text("x"), image("b.png")} << "[a.png]|x|[b.png]";
    QTest::newRow("rich-text emoticon")
        << Parts{text("hi "), image("face12"), text("!")} << "hi |[face12]|!";
    // Adjacent runs come back as one run and an empty run vanishes, so the part count is not
    // preserved.
    QTest::newRow("runs merge") << Parts{text("a"), text("b")} << "ab";
    QTest::newRow("empty run lost") << Parts{text(""), image("a.png")} << "[a.png]";
    QTest::newRow("whitespace and lines kept") << Parts{text("  \n\tx  \n")} << "  \n\tx  \n";
    // When a velto emoticon shares the message with text, only the emoticon survives.
    QTest::newRow("emoticon with text: text dropped")
        << Parts{text("see "), image("veltoface503")} << "[veltoface503]";
    // With a picture beside it, the emoticon is stored as its fallback sentence (name for 500)
    // plus the plain entry face500, and the a.png part does not come back. No context is installed
    // here, and the sentence ends at the colon.
    QTest::newRow("emoticon mixed with image: sentence stays text") << Parts{image("veltoface500"),
        image("a.png")} << kFallback.arg(QStringLiteral("擦汗")) + "|[face500]";
}

void tst_ChatMessage::roundTrip()
{
    QFETCH(Parts, parts);
    QFETCH(QString, readBack);

    ChatMessage message(QStringLiteral("bob"), QDateTime::currentDateTime());
    for (const auto &part : parts)
        message.append(part);

    ChatMessage fromWire;
    // The wire form is parsed from the element bodyOf rebuilds, as a received stanza would be.
    QVERIFY(fromWire.parse(bodyOf(wireOf(message))));
    ChatMessage fromStore;
    QVERIFY(fromStore.fromStream(message.toStream()));
    QCOMPARE(describe(fromStore.parts()), readBack);
    // Wire and store readers are compared with each other, so they must agree part for part.
    QCOMPARE(describe(fromWire.parts()), describe(fromStore.parts()));
}

void tst_ChatMessage::veltoFace()
{
    // The context supplies the download site that ends the fallback sentence; it stays current
    // until the function returns.
    TestContext context;
    context.site = QStringLiteral("http://127.0.0.1/download");
    ChatMessage message(QStringLiteral("bob"), QDateTime::currentDateTime());
    // Argument 1 yields entry veltoface501.
    message.parseVeltoFace(1);
    QCOMPARE(describe(message.parts()), QStringLiteral("[veltoface501]"));

    const StoredForm stored = treeOf(message.toStream());
    // For an emoticon, gif holds the placeholder alone, and img repeats it before the stored entry
    // face501, which lacks the velto prefix.
    const QString guid = stored.attributes.value("gif");
    QVERIFY(kGuid.match(guid).hasMatch());
    QCOMPARE(stored.attributes.value("img"), guid + ",face501");
    // The stored text carries no placeholder: it is only the sentence with the name and the site.
    QCOMPARE(stored.text, kFallback.arg(QStringLiteral("大笑")) + context.site);

    ChatMessage readBack;
    QVERIFY(readBack.fromStream(message.toStream()));
    QCOMPARE(describe(readBack.parts()), QStringLiteral("[veltoface501]"));
    ChatMessage received;
    QVERIFY(received.parse(bodyOf(wireOf(message))));
    QCOMPARE(describe(received.parts()), QStringLiteral("[veltoface501]"));

    // No number after the prefix: neither an entry nor a sentence.
    ChatMessage broken;
    // The neighbouring runs join once the broken image is dropped, giving "ab".
    broken << text("a") << image("veltofaceX") << text("b");
    const StoredForm brokenForm = treeOf(broken.toStream());
    QVERIFY(!brokenForm.attributes.contains("img"));
    QVERIFY(!brokenForm.attributes.contains("gif"));
    QCOMPARE(brokenForm.text, QStringLiteral("ab"));
}

void tst_ChatMessage::veltoFaceNames_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    // Names exist for 500 through 514 inclusive; numbers on either side give an empty string.
    QTest::newRow("first") << 500 << "擦汗";
    QTest::newRow("505") << 505 << "可爱";
    QTest::newRow("510") << 510 << "撇嘴";
    QTest::newRow("last") << 514 << "赞";
    QTest::newRow("below") << 499 << QString();
    QTest::newRow("above") << 515 << QString();
}

void tst_ChatMessage::veltoFaceNames()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(ChatMessage::veltoFaceName(number), name);
}

void tst_ChatMessage::receivedEmoticonOutsideTheSet_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sentenceName");
    // face9999 and face-1 read as numbers without a name, so %1 is left empty. The twenty-digit
    // entry does not fit a 64-bit integer and yields no sentence.
    QTest::newRow("above") << "face9999" << QString();
    QTest::newRow("negative") << "face-1" << QString();
    QTest::newRow("huge") << "face99999999999999999999" << QString("no sentence");
}

void tst_ChatMessage::receivedEmoticonOutsideTheSet()
{
    QFETCH(QString, entry);
    QFETCH(QString, sentenceName);

    ChatMessage received(QStringLiteral("bob"), QDateTime::currentDateTime());
    // gif names placeholder g, so the entry after it is taken as an emoticon and gains the velto
    // prefix on reading, whatever its number.
    QVERIFY(received.parse(
        bodyOf("<body type=\"1\" img=\"g," + entry + "\" gif=\"g\">whatever</body>")));
    QCOMPARE(describe(received.parts()), "[velto" + entry + "]");

    // Storing it writes a sentence without a name, or nothing for a number
    // that is no number at all.
    const StoredForm stored = treeOf(received.toStream());
    if (sentenceName == QLatin1String("no sentence")) {
        // treeOf of an empty string gives empty text, so either an empty store form or a root
        // without text passes.
        QVERIFY(received.toStream().isEmpty() || stored.text.isEmpty());
        return;
    }
    QCOMPARE(stored.text, kFallback.arg(QString()));
    ChatMessage readBack;
    QVERIFY(readBack.fromStream(received.toStream()));
    QCOMPARE(describe(readBack.parts()), "[velto" + entry + "]");
}

void tst_ChatMessage::gifWithOrdinaryImage()
{
    ChatMessage message;
    // gif names G, but the entry pic.png is not a face entry, so it is read as an ordinary picture
    // without the velto prefix.
    QVERIFY(message.parse(bodyOf("<body type=\"1\" img=\"G,pic.png\" gif=\"G\">aGb</body>")));
    QCOMPARE(describe(message.parts()), QStringLiteral("a|[pic.png]|b"));
}

void tst_ChatMessage::style_data()
{
    QTest::addColumn<QString>("attribute"); // "-" for none
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("color");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("flags");

    // Without the attribute the defaults are Arial, black, size 10 and no flags.
    QTest::newRow("absent") << "-"
                            << "Arial"
                            << "#000000" << 10 << "";
    QTest::newRow("bold black Arial") << "Arial,#000000,10,b"
                                      << "Arial"
                                      << "#000000" << 10 << "b";
    QTest::newRow("all flags") << "宋体,#ff0000,12,b,i,u"
                               << "宋体"
                               << "#ff0000" << 12 << "biu";
    QTest::newRow("flags in any order") << "X,#00ff00,9,u,b"
                                        << "X"
                                        << "#00ff00" << 9 << "bu";
    // Empty fields do not fall back: the family stays empty, the colour is invalid and the size is
    // 0.
    QTest::newRow("three commas") << ",,,"
                                  << ""
                                  << "invalid" << 0 << "";
    // With only two fields even the first is not taken as the family; the defaults stay, yet b
    // still sets bold.
    QTest::newRow("two items keep the rest") << "Y,b"
                                             << "Arial"
                                             << "#000000" << 10 << "b";
    // A colour name is accepted and reported as #0000ff; a size that is not a number reads as 0.
    QTest::newRow("size not a number") << "Z,blue,big"
                                       << "Z"
                                       << "#0000ff" << 0 << "";
    // %1 and %2 must survive reading and writing, so no arg() substitution may touch the family.
    QTest::newRow("place marker in the family") << "A%1 %2,#000000,10"
                                                << "A%1 %2"
                                                << "#000000" << 10 << "";
    // Flags match only lowercase b, i and u; x and B are ignored.
    QTest::newRow("unknown flag ignored") << "Z,#000000,10,x,B"
                                          << "Z"
                                          << "#000000" << 10 << "";
    // What a peer may send within a stanza's cap: read where it lies, not
    // split into a million strings.
    QTest::newRow("a million commas") << QString(1000000, QLatin1Char(',')) << ""
                                      << "invalid" << 0 << "";
    // Repeated b flags set bold once, and the final u still counts, so every field after the third
    // is scanned.
    QTest::newRow("half a million flags")
        << "A,#000000,9," + QStringLiteral("b,").repeated(500000) + "u"
        << "A"
        << "#000000" << 9 << "bu";
}

void tst_ChatMessage::style()
{
    QFETCH(QString, attribute);
    QFETCH(QString, family);
    QFETCH(QString, color);
    QFETCH(int, size);
    QFETCH(QString, flags);

    // "-" means no style attribute at all, as distinct from an empty one.
    const QString styleAttribute = attribute == "-" ? QString() : " style=\"" + attribute + "\"";
    const QDomElement body = bodyOf("<body type=\"1\"" + styleAttribute + ">t</body>");
    ChatMessage message;
    if (veltotest::LargeAllocations::watch()) {
        // Nothing in proportion to the attribute: it is read in place.
        const veltotest::LargeAllocations large(256 * 1024);
        const int before = large.count();
        QVERIFY(message.parse(body));
        QCOMPARE(large.count() - before, 0);
    } else {
        QVERIFY(message.parse(body));
    }
    const ChatMessage::_ChatStyle style = message.chatStyle();
    QCOMPARE(style.fontFamily, family);
    // An invalid colour is compared through the word "invalid", because name() reports #000000 for
    // it.
    QCOMPARE(style.color.isValid() ? style.color.name() : QStringLiteral("invalid"), color);
    QCOMPARE(style.fontSize, size);
    QCOMPARE(style.bold, flags.contains('b'));
    QCOMPARE(style.italic, flags.contains('i'));
    QCOMPARE(style.underline, flags.contains('u'));

    // Written back in the fixed order.
    if (attribute == "Arial,#000000,10,b" || attribute == "X,#00ff00,9,u,b"
        || attribute == "A%1 %2,#000000,10") {
        const QString written = bodyOf(wireOf(message)).attribute("style");
        QCOMPARE(written, attribute == "X,#00ff00,9,u,b" ? "X,#00ff00,9,b,u" : attribute);
    }
}

void tst_ChatMessage::emptyMessage()
{
    ChatMessage message(QStringLiteral("bob"), QDateTime::fromMSecsSinceEpoch(1000));
    // No parts means no store form, yet the wire body still carries a millisecond stamp,
    // auto_reply and the default style, in that order.
    QCOMPARE(message.toStream(), QString());
    QCOMPARE(wireOf(message),
        QStringLiteral("<body type=\"1\" stamp=\"1000\" auto_reply=\"false\" "
                       "style=\"Arial,#000000,10\"></body>"));
}

void tst_ChatMessage::storeFormReferences_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");

    // The store stamp is local date-time text, not milliseconds as on the wire.
    const QString head = QStringLiteral("<message type=\"1\" stamp=\"2020-03-04 05:06:07\" "
                                        "auto_reply=\"false\" style=\"%1,#000000,10\">");
    QTest::newRow("plain") << "Arial" << QString(200000, 'x')
                           << head.arg("Arial") + QString(200000, 'x') + "</message>\n";
    // In text only < and & are escaped, > only where it closes ]]>, and \r becomes &#xd;; \n, \t
    // and quotes stay literal.
    QTest::newRow("markup in the text")
        << "Arial"
        << "a<b>&c]]>d]>e\r\n\t\"f'"
        << head.arg("Arial") + "a&lt;b>&amp;c]]&gt;d]>e&#xd;\n\t\"f'</message>\n";
    // In an attribute, quotes, <, & and each of \r, \n and \t become references, since XML
    // normalises raw whitespace in attribute values; > and ' stay literal.
    QTest::newRow("markup in a value")
        << "A\"<&>\r\n\tB"
        << "t" << head.arg("A&quot;&lt;&amp;>&#xd;&#xa;&#x9;B") + "t</message>\n";
    QTest::newRow("references first and last")
        << "Arial"
        << "&x<" << head.arg("Arial") + "&amp;x&lt;</message>\n";
}

void tst_ChatMessage::storeFormReferences()
{
    QFETCH(QString, family);
    QFETCH(QString, text);
    QFETCH(QString, stored);

    QDomElement body = currentBody(QString(), text);
    // Without img the body has no pictures, so the whole text is a single run.
    body.removeAttribute(QStringLiteral("img"));
    body.setAttribute(QStringLiteral("style"), family + ",#000000,10");
    ChatMessage message;
    QVERIFY(message.parse(body));
    // The stamp is set after parse so the expected head has a fixed date.
    message.setStamp(QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7)));
    QCOMPARE(message.toStream(), stored);
    ChatMessage readBack;
    QVERIFY(readBack.fromStream(message.toStream()));
    // describe of a single text run is the run itself, so this checks the text exactly.
    QCOMPARE(describe(readBack.parts()), text);
    QCOMPARE(readBack.chatStyle().fontFamily, family);
}

void tst_ChatMessage::olderFormBody()
{
    const QString document =
        QStringLiteral("<message type=\"1\" stamp=\"2020-03-04 05:06:07\" auto_reply=\"true\" "
                       "style=\"Arial,#000000,10\" img=\"G,x.png\">  a G b  </message>");
    ChatMessage message;
    // The whole older message document arrives escaped as the body's text. Parse reads its
    // attributes and content and reports version 0.
    QVERIFY(message.parse(bodyOf("<body>" + document.toHtmlEscaped() + "</body>")));
    QCOMPARE(int(message.version()), 0);
    // The older form's stamp is local time text, read as Qt::LocalTime.
    QCOMPARE(message.stamp(), QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7), Qt::LocalTime));
    QVERIFY(message.isAutoReply());
    // Spaces around the placeholder stay in the neighbouring runs.
    QCOMPARE(describe(message.parts()), QStringLiteral("  a |[x.png]| b  "));
}

void tst_ChatMessage::wireAttributesAndStamp()
{
    TestContext context;
    // The offset is applied only when reading: a sent stamp of 86400000 with offset -500 reads
    // back as 86399500 ms.
    context.offset = -500;
    ChatMessage message(QStringLiteral("bob"), QDateTime::fromMSecsSinceEpoch(86400000));
    message << image("i.png");
    const QString wire = wireOf(message);
    // The pattern fixes the attribute order and requires the text to be just the 36-character
    // placeholder.
    const QRegularExpression order(QStringLiteral(
        "^<body type=\"1\" stamp=\"86400000\" auto_reply=\"false\" style=\"Arial,#000000,10\" "
        "img=\"[0-9a-f-]{36},i\\.png\">[0-9a-f-]{36}</body>$"));
    QVERIFY2(order.match(wire).hasMatch(), qPrintable(wire));

    ChatMessage received;
    QVERIFY(received.parse(bodyOf(wire)));
    QCOMPARE(received.stamp().toMSecsSinceEpoch(), Q_INT64_C(86400000) - 500);

    // No stamp attribute: the stamp stays as constructed.
    const QDateTime built = QDateTime::fromMSecsSinceEpoch(42);
    ChatMessage unstamped(QString(), built);
    QVERIFY(unstamped.parse(bodyOf("<body type=\"1\">x</body>")));
    QCOMPARE(unstamped.stamp(), built);
}

void tst_ChatMessage::unmatchedPlaceholders()
{
    ChatMessage message;
    // The text holds two placeholders for three names: a.png and b.png are placed, and c.png, with
    // no occurrence left, is dropped.
    QVERIFY(message.parse(bodyOf("<body type=\"1\" img=\"G,a.png,b.png,c.png\">xGyGz</body>")));
    QCOMPARE(describe(message.parts()), QStringLiteral("x|[a.png]|y|[b.png]|z"));

    ChatMessage missing;
    // With no occurrence of G in the text, the name is dropped and the text stays whole.
    QVERIFY(missing.parse(bodyOf("<body type=\"1\" img=\"G,a.png\">no placeholder</body>")));
    QCOMPARE(describe(missing.parts()), QStringLiteral("no placeholder"));

    // An empty placeholder takes up no text, so it stands for no picture.
    ChatMessage empty;
    QVERIFY(empty.parse(bodyOf("<body type=\"1\" img=\",a.png,b.png\">t</body>")));
    QCOMPARE(describe(empty.parts()), QStringLiteral("t"));
}

void tst_ChatMessage::pictureNameLists_data()
{
    QTest::addColumn<QString>("img");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("textParts");
    // MaxPictures bounds how many images one message may produce.
    const int cap = ChatMessage::MaxPictures;
    // A list of only commas has an empty placeholder: zero pictures, and the text stays one run.
    QTest::newRow("a million commas") << QString(1000000, ',') << "hello" << 0 << 1;
    QTest::newRow("a million commas, text of commas")
        << QString(1000000, ',') << QString(1000000, ',') << 0 << 1;
    // The first MaxPictures x's become pictures with no text between them; the remaining 1,000,000
    // - MaxPictures x's form one run.
    QTest::newRow("one-character placeholder, a million times")
        << "x" + QStringLiteral(",n").repeated(1000000) << QString(1000000, 'x') << cap << 1;
    // Each wG pair gives a w run and then a picture, so cap pairs give cap runs and cap pictures.
    QTest::newRow("placeholders between words, to the cap")
        << "G" + QStringLiteral(",n").repeated(cap) << QStringLiteral("wG").repeated(cap) << cap
        << cap;
    // One pair more leaves the last G unread as a placeholder, so a final run wG follows: cap
    // pictures and cap + 1 runs.
    QTest::newRow("one past the cap") << "G" + QStringLiteral(",n").repeated(cap + 1)
                                      << QStringLiteral("wG").repeated(cap + 1) << cap << cap + 1;
    // A text search that compares a long placeholder from its end and moves
    // on a character at a time after each mismatch at its first character
    // spends minutes on these (the test's time limit catches it).
    const QString almost = "b" + QString(1000000, 'a');
    // b followed by a million a's never occurs in two million a's, so no picture.
    QTest::newRow("a placeholder that almost matches everywhere")
        << almost + ",n" << QString(2000000, 'a') << 0 << 1;
    // Appended once at the end, it gives one picture and a single run before it.
    QTest::newRow("the same placeholder, at the end of the text")
        << almost + ",n" << QString(2000000, 'a') + almost << 1 << 1;
    // Starting from each earlier a, the first twenty characters match and the next is not c. The
    // real match follows 26 characters of run and leaves x after it: one picture, two runs.
    QTest::newRow("a placeholder of repeats, found after near misses")
        << QStringLiteral("abab").repeated(5) + "c,n"
        << QStringLiteral("abab").repeated(6) + "ab" + QStringLiteral("abab").repeated(5) + "cx"
        << 1 << 2;
}

// A message has as many pictures as its text can honestly hold: each uses up
// its placeholder, and there are at most MaxPictures. Past them the rest of
// the text is one run. A megabyte of commas once made a million parts, and
// hundreds of megabytes on their way to the store.
void tst_ChatMessage::pictureNameLists()
{
    QFETCH(QString, img);
    QFETCH(QString, text);
    QFETCH(int, pictures);
    QFETCH(int, textParts);
    ChatMessage message;
    QVERIFY(message.parse(currentBody(img, text)));
    int images = 0;
    int runs = 0;
    int textSize = 0;
    for (const auto &part : message.parts()) {
        images += part.isImage ? 1 : 0;
        runs += part.isImage ? 0 : 1;
        textSize += part.isImage ? 0 : part.data.size();
    }
    QCOMPARE(images, pictures);
    QCOMPARE(runs, textParts);
    // Only the placeholders of the pictures are taken out of the text.
    const int placeholder = img.indexOf(',');
    // The name list starts with the placeholder, so placeholder is its length. For the end-of-text
    // row, 3,000,001 characters minus one placeholder of 1,000,001 leaves 2,000,000.
    QCOMPARE(textSize, text.size() - pictures * placeholder);
    // What is stored reads back alike.
    ChatMessage stored;
    QVERIFY(stored.fromStream(message.toStream()));
    // The store round trip must keep the part count, including at the cap.
    QCOMPARE(stored.parts().size(), message.parts().size());
}

// A body from the network may list hundreds of thousands of names. Searched
// from the start for every name, and with the front cut off the text each
// time, this body takes minutes (the test's time limit catches it); read in
// one walk it takes a moment. The placeholder is built so that a text search
// cannot skip ahead over the trailing text.
void tst_ChatMessage::manyImageNamesReadInOneWalk()
{
    // 36 characters, the length of a real placeholder; the trailing text is all a's, so the final
    // b fails every near match.
    const QString guid = QString(35, QLatin1Char('a')) + QLatin1Char('b');
    const int matched = 50000;
    const int missing = 200000;
    const int trailing = 2000000;
    QString names = guid;
    // Names n0 to n249999: the first 50,000 have a placeholder in the text, the other 200,000
    // none.
    for (int i = 0; i < matched + missing; ++i)
        names += QStringLiteral(",n") + QString::number(i);
    const QString text = guid.repeated(matched) + QString(trailing, QLatin1Char('a'));

    ChatMessage message;
    QVERIFY(message.parse(currentBody(names, text)));
    const Parts &parts = message.parts();
    // The pictures a message may hold, then the rest of the text.
    const int cap = ChatMessage::MaxPictures;
    // Only cap pictures are taken, n0 to n(cap-1), and everything after them is one run.
    QCOMPARE(parts.size(), cap + 1);
    QCOMPARE(parts.first().data, QStringLiteral("n0"));
    QCOMPARE(parts.at(cap - 1).data, QStringLiteral("n%1").arg(cap - 1));
    QVERIFY(!parts.last().isImage);
    // That run holds the 50,000 - cap placeholders left unread plus the trailing a's: (50000 -
    // cap) * 36 + 2000000 characters.
    QCOMPARE(parts.last().data.size(), (matched - cap) * guid.size() + trailing);
}

void tst_ChatMessage::fromDocument()
{
    TestContext context;
    // Images under the voice directory are left out of the message, as the expected parts show for
    // clip.png.
    context.voice = QStringLiteral("/home/u/.local/share/Velto/alice/voice/");

    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("first"));
    cursor.insertBlock();
    QTextImageFormat picture;
    // A picture path is reduced to its file name, pic.png.
    picture.setName(QStringLiteral("/tmp/some/where/pic.png"));
    cursor.insertImage(picture);
    cursor.insertText(QStringLiteral(" after"));
    cursor.insertBlock(); // an empty line
    cursor.insertBlock();
    QTextImageFormat face;
    face.setName(QStringLiteral("face7"));
    cursor.insertText(QStringLiteral("x"));
    cursor.insertImage(face);
    cursor.insertImage(face);
    QTextImageFormat voice;
    voice.setName(context.voice + QStringLiteral("clip.png"));
    cursor.insertImage(voice);

    // Field order is bold, italic, underline, family, size, colour.
    ChatMessage::_ChatStyle style{true, false, true, QStringLiteral("Mono"), 14, Qt::red};
    ChatMessage message;
    // The earlier plain text and auto-reply flag do not survive the document parse, which replaces
    // the parts and clears the flag.
    message.parsePlain(QStringLiteral("old"), true);
    message.parse(&document, style);
    QVERIFY(!message.isAutoReply());
    QCOMPARE(message.chatStyle().fontFamily, QStringLiteral("Mono"));
    QCOMPARE(message.chatStyle().color, QColor(Qt::red));
    QVERIFY(message.chatStyle().bold && message.chatStyle().underline);
    // The line break before a leading image is lost; an empty line keeps its break.
    QCOMPARE(
        describe(message.parts()), QStringLiteral("first|[pic.png]| after|\n|\nx|[face7]|[face7]"));
}

void tst_ChatMessage::parsePlainTakesSessionStyle()
{
    ChatMessage withoutSession;
    // With no context current, parsePlain falls back to the default Arial style.
    withoutSession.parsePlain(QStringLiteral("hi"), false);
    QCOMPARE(withoutSession.chatStyle().fontFamily, QStringLiteral("Arial"));

    TestContext context;
    context.style = {false, true, false, QStringLiteral("宋体"), 11, QColor("#123456")};
    ChatMessage message;
    message.parsePlain(QStringLiteral("hi"), true);
    QVERIFY(message.isAutoReply());
    QCOMPARE(describe(message.parts()), QStringLiteral("hi"));
    // Only italic is set, so the written style ends in i alone; the colour is written as lowercase
    // #rrggbb.
    QCOMPARE(bodyOf(wireOf(message)).attribute("style"), QStringLiteral("宋体,#123456,11,i"));
    QCOMPARE(bodyOf(wireOf(message)).attribute("auto_reply"), QStringLiteral("true"));
}

void tst_ChatMessage::autoReplyFlag()
{
    ChatMessage message;
    message.parsePlain(QStringLiteral("x"), true);
    // Only an exact lowercase "true" sets the flag. Each parse resets it, so a body without the
    // attribute clears an earlier true.
    QVERIFY(message.parse(bodyOf("<body type=\"1\" auto_reply=\"TRUE\">x</body>")));
    QVERIFY(!message.isAutoReply());
    QVERIFY(message.parse(bodyOf("<body type=\"1\" auto_reply=\"true\">x</body>")));
    QVERIFY(message.isAutoReply());
    QVERIFY(message.parse(bodyOf("<body type=\"1\">x</body>")));
    QVERIFY(!message.isAutoReply());
}

QTEST_MAIN(tst_ChatMessage)
#include "tst_chatmessage.moc"
