/*
 * Exercises the profile directory IQs with Qt Test. Each slot either builds an AvatarIq, VCardIq,
 * WorkerIq or StampsIq and compares its serialized form from wireForm, with the generated id
 * stripped by withoutId, against exact expected bytes, or parses fixed XML through parsed and
 * elementOf and checks each accessor. Data-driven slots pair a _data method, which declares
 * columns and rows, with a body that fetches them by the same names and types, so the two must
 * change together. Other slots round-trip WorkerIq through cache files in the temp directory and
 * round-trip WorkerRecord and VCardManager cards through pack and unpack. The remaining slots
 * check the image type sniffer and the FileUtils file-key rules.
 */
#include "../xmpp/stanzautil.h"
#include "directory/avatariq.h"
#include "directory/stampsiq.h"
#include "directory/vcardelement.h"
#include "directory/vcardiq.h"
#include "directory/vcardmanager.h"
#include "directory/workeriq.h"
#include "profilefixture.h"
#include "session/fileutils.h"
#include "xmpp/starttagbound.h"

#include <QtTest>

namespace {

// The generated id is the only part of a request that changes between runs.
QByteArray withoutId(QByteArray xml)
{
    // The leading space keeps attributes that merely end in "id", such as workerid, from matching.
    // For example, in <iq id="abc" type="get">, at is 3, the closing quote is found at 11, and 9
    // bytes are removed, leaving <iq type="get">.
    const int at = xml.indexOf(" id=\"");
    // Only the first match is removed. That is the iq's own id, because the start tag of the iq
    // comes before any nested element's id attribute, so <avatar id="bob"/> survives. Without a
    // match the bytes come back unchanged.
    if (at >= 0)
        xml.remove(at, xml.indexOf('"', at + 5) + 1 - at);
    return xml;
}

} // namespace

// The avatar and vCard IQs as they go out and as replies are read, the
// shared vcard helpers, and which keys may become file names.
class tst_ProfileIqs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs every private slot as a test function, and a slot named X_data supplies the
    // rows that X fetches.
    void avatarWire_data();
    void avatarWire();
    void avatarParse_data();
    void avatarParse();
    void vcardWire_data();
    void vcardWire();
    void vcardParse();
    void workerWire();
    void workerParse_data();
    void workerParse();
    void workerFile();
    void workerFileRefused_data();
    void workerFileRefused();
    void workerFileForms_data();
    void workerFileForms();
    void workerPacked_data();
    void workerPacked();
    void vcardPacked();
    void stampsWire();
    void stampsWireKeys_data();
    void stampsWireKeys();
    void stampsParse();
    void mimeTypes_data();
    void mimeTypes();
    void fileKeys_data();
    void fileKeys();
};

void tst_ProfileIqs::avatarWire_data()
{
    // The IQ type is stored as an int and cast back to QXmppIq::Type in avatarWire.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("imageType");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("request names the recipient's user")
        << int(QXmppIq::Get) << "bob@corp.test" << QByteArray() << QString()
        << QByteArray("<iq to=\"bob@corp.test\" type=\"get\"><vcard xmlns=\"vcard-avatar\">"
                      "<avatar id=\"bob\"/></vcard></iq>");
    // A recipient without an '@' gives no user part, so the avatar id is written empty.
    QTest::newRow("request to a bare domain has an empty id")
        << int(QXmppIq::Get) << "corp.test" << QByteArray() << QString()
        << QByteArray("<iq to=\"corp.test\" type=\"get\"><vcard xmlns=\"vcard-avatar\">"
                      "<avatar id=\"\"/></vcard></iq>");
    // With no recipient the to attribute is left out entirely. The image bytes go out
    // Base64-encoded in binval, and a given type is written verbatim.
    QTest::newRow("upload with its type")
        << int(QXmppIq::Set) << "" << QByteArray("abc") << "jpeg"
        << QByteArray("<iq type=\"set\"><vcard xmlns=\"vcard-avatar\"><avatar id=\"\">"
                      "<type>jpeg</type><binval>YWJj</binval></avatar></vcard></iq>");
    // An empty image type makes the writer sniff the data, and a GIF header yields the same
    // image/gif that the mimeTypes rows expect.
    QTest::newRow("upload without a type writes the sniffed one")
        << int(QXmppIq::Set) << "" << QByteArray("GIF89a") << ""
        << QByteArray("<iq type=\"set\"><vcard xmlns=\"vcard-avatar\"><avatar id=\"\">"
                      "<type>image/gif</type><binval>R0lGODlh</binval></avatar></vcard></iq>");
    // Without image data no avatar element is written at all, even though a type is set.
    QTest::newRow("upload without data is an empty vcard")
        << int(QXmppIq::Set) << "" << QByteArray() << "jpeg"
        << QByteArray("<iq type=\"set\"><vcard xmlns=\"vcard-avatar\"/></iq>");
}

void tst_ProfileIqs::avatarWire()
{
    QFETCH(int, type);
    QFETCH(QString, to);
    QFETCH(QByteArray, data);
    QFETCH(QString, imageType);
    QFETCH(QByteArray, wire);

    // The constructor argument is the recipient; an empty one produces no to attribute.
    AvatarIq iq(to);
    iq.setType(QXmppIq::Type(type));
    iq.setImageData(data);
    iq.setImageType(imageType);
    QCOMPARE(withoutId(wireForm(iq)), wire);
}

void tst_ProfileIqs::avatarParse_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("isAvatar");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<quint64>("stamp");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("imageType");
    QTest::addColumn<bool>("oversized");

    // The stamp attribute is read as an unsigned 64-bit number, binval is Base64-decoded, and the
    // type text is kept as sent.
    QTest::newRow("result") << QByteArray("<iq type='result'><vcard xmlns='vcard-avatar'><avatar "
                                          "id='bob' stamp='42'><type>image/png</type><binval>"
                                          "YWJj</binval></avatar></vcard></iq>")
                            << true << "bob" << quint64(42) << QByteArray("abc") << "image/png"
                            << false;
    // The element is accepted as vCard as well as vcard. A stamp that is not a number reads 0, and
    // a missing type reads empty.
    QTest::newRow("capital vCard, stamp not a number")
        << QByteArray("<iq type='result'><vCard xmlns='vcard-avatar'><avatar id='bob' "
                      "stamp='abc'><binval>YWJj</binval></avatar></vCard></iq>")
        << true << "bob" << quint64(0) << QByteArray("abc") << "" << false;
    QTest::newRow("no id, no picture")
        << QByteArray("<iq type='result'><vcard xmlns='vcard-avatar'><avatar/></vcard></iq>")
        << true << "" << quint64(0) << QByteArray() << "" << false;
    // The namespace alone decides: under vcard-temp, isAvatar is false and parsing leaves every
    // field at its default.
    QTest::newRow("other namespace reads nothing")
        << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'><avatar id='bob'/></vcard>"
                      "</iq>")
        << false << "" << quint64(0) << QByteArray() << "" << false;
    // One byte over maxImageBytes drops the image and sets isOversized, while the id is still
    // read.
    const QByteArray big(AvatarIq::maxImageBytes + 1, 'x');
    QTest::newRow("above the cap")
        << QByteArray("<iq type='result'><vcard xmlns='vcard-avatar'><avatar id='bob'><binval>"
               + big.toBase64() + "</binval></avatar></vcard></iq>")
        << true << "bob" << quint64(0) << QByteArray() << "" << true;
    // Exactly maxImageBytes is kept whole, so the cap is inclusive.
    const QByteArray atCap(AvatarIq::maxImageBytes, 'x');
    QTest::newRow("at the cap") << QByteArray(
        "<iq type='result'><vcard xmlns='vcard-avatar'><avatar id='bob'><binval>" + atCap.toBase64()
        + "</binval></avatar></vcard></iq>")
                                << true << "bob" << quint64(0) << atCap << "" << false;
}

void tst_ProfileIqs::avatarParse()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, isAvatar);
    QFETCH(QString, userId);
    QFETCH(quint64, stamp);
    QFETCH(QByteArray, data);
    QFETCH(QString, imageType);
    QFETCH(bool, oversized);

    // isAvatar only inspects the element, independently of the parse below it.
    QCOMPARE(AvatarIq::isAvatar(elementOf(xml)), isAvatar);
    const AvatarIq iq = parsed<AvatarIq>(xml);
    QCOMPARE(iq.userId(), userId);
    QCOMPARE(iq.stamp(), stamp);
    QCOMPARE(iq.imageData(), data);
    QCOMPARE(iq.imageType(), imageType);
    QCOMPARE(iq.isOversized(), oversized);
}

void tst_ProfileIqs::vcardWire_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QDate>("birthday");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QByteArray>("wire");

    // A get writes an empty temp element whose id is the recipient's user part "bob", not the
    // userId "alice" that vcardWire sets.
    QTest::newRow("request")
        << int(QXmppIq::Get) << QDate() << QString()
        << QByteArray("<iq to=\"bob@corp.test\" type=\"get\"><vcard xmlns=\"vcard-temp\">"
                      "<temp id=\"bob\"/></vcard></iq>");
    // A set writes the id from userId and then the fields in this fixed order, with the birthday
    // as yyyy-MM-dd. The account is never written, although it is set.
    QTest::newRow("upload, every field")
        << int(QXmppIq::Set) << QDate(1990, 2, 3) << "Al"
        << QByteArray("<iq to=\"bob@corp.test\" type=\"set\"><vcard xmlns=\"vcard-temp\">"
                      "<temp id=\"alice\"><name>Alice</name><birthday>1990-02-03</birthday>"
                      "<gender>2</gender><nickname>Al</nickname><qq>123</qq><msn>a@m</msn>"
                      "<signature>hi</signature><province>P</province><city>C</city></temp>"
                      "</vcard></iq>");
    // QDate(2001, 2, 30) is invalid, so the birthday is left out, as is the empty nickname. Gender
    // 2 is still written because it is not an optional text.
    QTest::newRow("upload, invalid birthday and empty optional fields left out")
        << int(QXmppIq::Set) << QDate(2001, 2, 30) << ""
        << QByteArray("<iq to=\"bob@corp.test\" type=\"set\"><vcard xmlns=\"vcard-temp\">"
                      "<temp id=\"alice\"><name>Alice</name><gender>2</gender><qq>123</qq>"
                      "<msn>a@m</msn><signature>hi</signature><province>P</province>"
                      "<city>C</city></temp></vcard></iq>");
}

void tst_ProfileIqs::vcardWire()
{
    QFETCH(int, type);
    QFETCH(QDate, birthday);
    QFETCH(QString, nickname);
    QFETCH(QByteArray, wire);

    VCardIq iq(QStringLiteral("bob@corp.test"));
    iq.setType(QXmppIq::Type(type));
    iq.setUserId(QStringLiteral("alice"));
    iq.setName(QStringLiteral("Alice"));
    iq.setBirthday(birthday);
    iq.setGender(2);
    iq.setNickname(nickname);
    iq.setQq(QStringLiteral("123"));
    iq.setMsn(QStringLiteral("a@m"));
    iq.setSignature(QStringLiteral("hi"));
    // The account is set here only to show that no expected form contains it.
    iq.setAccount(QStringLiteral("never written"));
    iq.setProvince(QStringLiteral("P"));
    iq.setCity(QStringLiteral("C"));
    QCOMPARE(withoutId(wireForm(iq)), wire);
}

// Every field of the company layout, and the defaults of missing ones.
void tst_ProfileIqs::vcardParse()
{
    // The capital vCard form is accepted on parse. Unlike on the wire, account is read back.
    const VCardIq full = parsed<VCardIq>(
        "<iq type='result'><vCard xmlns='vcard-temp'><temp id='bob' stamp='7'><name>Bob</name>"
        "<birthday>1980-12-31</birthday><gender>1</gender><nickname>B</nickname><msn>m</msn>"
        "<qq>q</qq><signature>s</signature><account>acc</account><province>p</province>"
        "<city>c</city></temp></vCard></iq>");
    QCOMPARE(full.userId(), "bob");
    QCOMPARE(full.stamp(), quint64(7));
    QCOMPARE(full.name(), "Bob");
    QCOMPARE(full.birthday(), QDate(1980, 12, 31));
    QCOMPARE(full.gender(), 1);
    QCOMPARE(full.nickname(), "B");
    QCOMPARE(full.msn(), "m");
    QCOMPARE(full.qq(), "q");
    QCOMPARE(full.signature(), "s");
    QCOMPARE(full.account(), "acc");
    QCOMPARE(full.province(), "p");
    QCOMPARE(full.city(), "c");

    // Missing or unreadable values take defaults. There is no id, so it reads empty. The stamp "x"
    // reads 0, "soon" gives a null QDate, and "male" is not a number, so gender reads 0.
    const VCardIq sparse = parsed<VCardIq>("<iq type='result'><vcard xmlns='vcard-temp'><temp "
                                           "stamp='x'><birthday>soon</birthday><gender>male"
                                           "</gender></temp></vcard></iq>");
    QCOMPARE(sparse.userId(), QString());
    QCOMPARE(sparse.stamp(), quint64(0));
    QVERIFY(sparse.birthday().isNull());
    QCOMPARE(sparse.gender(), 0);
}

// A get names one worker id and goes to the own server; other types carry
// nothing.
void tst_ProfileIqs::workerWire()
{
    // A fresh WorkerIq is a get without a recipient, so no to attribute appears in the output.
    WorkerIq iq;
    iq.setWorkerId(QStringLiteral("w1"));
    QCOMPARE(withoutId(wireForm(iq)),
        QByteArray("<iq type=\"get\"><vcard xmlns=\"vcard-worker\"><worker workerid=\"w1\"/>"
                   "</vcard></iq>"));
    // Any type other than get serializes as a bare iq with no payload.
    iq.setType(QXmppIq::Set);
    QCOMPARE(withoutId(wireForm(iq)), QByteArray("<iq type=\"set\"/>"));
}

void tst_ProfileIqs::workerParse_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("ceo");

    // Only the exact lowercase text "false" reads as false.
    QTest::newRow("both false") << QByteArray("<admin>false</admin><ceo>false</ceo>") << false
                                << false;
    // Any other text reads true, so "true" and "1" both give true.
    QTest::newRow("both true") << QByteArray("<admin>true</admin><ceo>1</ceo>") << true << true;
    // The comparison is case-sensitive, so "False" and "FALSE" read true.
    QTest::newRow("other case is not false")
        << QByteArray("<admin>False</admin><ceo>FALSE</ceo>") << true << true;
    // With both elements absent, both flags stay false.
    QTest::newRow("missing elements are false") << QByteArray() << false << false;
    // Present but empty elements hold text other than "false", so they read true.
    QTest::newRow("empty elements are not false")
        << QByteArray("<admin/><ceo></ceo>") << true << true;
}

// The wire says "id" and "telphone" where the record says user name and
// phone; a missing flag reads false, any text but "false" reads true.
void tst_ProfileIqs::workerParse()
{
    QFETCH(QByteArray, flags);
    QFETCH(bool, admin);
    QFETCH(bool, ceo);

    // The flag elements of each row are spliced between job and telphone, so their position among
    // the children is not what decides their value.
    const WorkerIq iq = parsed<WorkerIq>(
        "<iq type='result'><vcard xmlns='vcard-worker'><worker workerid='w1' id='bob' "
        "companyid='c1'><name>Bob</name><gender>1</gender><job>Dev</job>"
        + flags
        + "<telphone>123</telphone><email>b@c</email><entrytime>2020-01-31</entrytime>"
          "</worker></vcard></iq>");
    QCOMPARE(iq.workerId(), "w1");
    QCOMPARE(iq.userName(), "bob");
    QCOMPARE(iq.companyId(), "c1");
    QCOMPARE(iq.name(), "Bob");
    QCOMPARE(iq.gender(), 1);
    QCOMPARE(iq.job(), "Dev");
    QCOMPARE(iq.isAdmin(), admin);
    QCOMPARE(iq.isCeo(), ceo);
    QCOMPARE(iq.phone(), "123");
    QCOMPARE(iq.email(), "b@c");
    QCOMPARE(iq.entrytime(), QDate(2020, 1, 31));
    // isWorker accepts the capital vCard form and rejects any namespace other than vcard-worker.
    QVERIFY(WorkerIq::isWorker(elementOf("<iq><vCard xmlns='vcard-worker'/></iq>")));
    QVERIFY(!WorkerIq::isWorker(elementOf("<iq><vcard xmlns='vcard-temp'/></iq>")));
}

// Saved and read back, every field stays; the file has the element order
// and names of the cache format.
void tst_ProfileIqs::workerFile()
{
    WorkerIq worker;
    worker.setWorkerId("w1");
    worker.setUserName("bob");
    worker.setCompanyId("c1");
    // The name mixes CJK with & and < so that the saved file shows how text is escaped.
    worker.setName(QString::fromUtf8("鲍勃 & <co>"));
    worker.setGender(2);
    worker.setJob("Dev");
    worker.setAdmin(true);
    worker.setCeo(false);
    worker.setPhone("123");
    worker.setEmail("b@c");
    worker.setEntrytime(QDate(2020, 1, 31));
    // The same temp file is overwritten on every run.
    const QString path = QDir::tempPath() + "/w1.xml";
    QVERIFY(worker.save(path));
    verifyCacheXml(path);
    QByteArray bytes;
    QVERIFY(FileUtils::readFile(path, &bytes));
    // The cache layout uses a Worker root with a workerid attribute and two-space indentation,
    // with one line per element and a final newline. It writes username and phone where the wire
    // used id and telphone. In the text, & becomes &amp; and < becomes &lt;, while > stays
    // literal.
    QCOMPARE(bytes,
        QByteArray("<Worker workerid=\"w1\">\n  <username>bob</username>\n  <companyid>c1"
                   "</companyid>\n  <name>")
            + QString::fromUtf8("鲍勃 &amp; &lt;co></name>\n").toUtf8()
            + "  <gender>2</gender>\n  <job>Dev</job>\n  <admin>true</admin>\n  <ceo>false"
              "</ceo>\n  <phone>123</phone>\n  <email>b@c</email>\n  <entrytime>2020-01-31"
              "</entrytime>\n</Worker>\n");
    WorkerIq back;
    QVERIFY(back.load(path));
    QCOMPARE(back.workerId(), worker.workerId());
    QCOMPARE(back.userName(), worker.userName());
    QCOMPARE(back.companyId(), worker.companyId());
    QCOMPARE(back.name(), worker.name());
    QCOMPARE(back.gender(), worker.gender());
    QCOMPARE(back.job(), worker.job());
    // The booleans go to the file as true and false and come back unchanged.
    QCOMPARE(back.isAdmin(), true);
    QCOMPARE(back.isCeo(), false);
    QCOMPARE(back.phone(), worker.phone());
    QCOMPARE(back.email(), worker.email());
    QCOMPARE(back.entrytime(), worker.entrytime());
    // Saving to an empty path fails instead of writing anywhere.
    QVERIFY(!worker.save(QString()));
}

void tst_ProfileIqs::workerFileRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    // Every row must fail to load. An empty warning installs no ignoreMessage; a non-empty one is
    // a regular expression that the load's warning has to match, and QTest fails the row if that
    // message never appears.
    QTest::newRow("other root") << QByteArray("<Card workerid='w1'/>") << QString();
    // A Worker root without a workerid attribute, or with an empty one, is refused.
    QTest::newRow("no worker id") << QByteArray("<Worker><name>x</name></Worker>") << QString();
    QTest::newRow("empty worker id") << QByteArray("<Worker workerid=''/>") << QString();
    QTest::newRow("not well-formed")
        << QByteArray("<Worker workerid='w1'><name>x</Worker>") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // A repeated attribute is a well-formedness error, so neither value is picked.
    QTest::newRow("two values of one attribute")
        << QByteArray("<Worker workerid='w1' workerid='w2'/>") << QString();
    QTest::newRow("text after the root") << QByteArray("<Worker workerid='w1'/>x") << QString();
    // "]]>" is not allowed in character data, and a 0x01 control character is not allowed in XML
    // 1.0 text.
    QTest::newRow("end of a section in a text")
        << QByteArray("<Worker workerid='w1'><name>a]]>b</name></Worker>") << QString();
    QTest::newRow("control character") << QByteArray("<Worker workerid='w1'><name>a\x01"
                                                     "b</name></Worker>")
                                       << QString();
    // Input that is not valid UTF-8, including the encoded form of a surrogate, is refused rather
    // than replaced.
    QTest::newRow("bytes that are no UTF-8") << QByteArray("<Worker workerid='w1'><name>a\xff\xfe"
                                                           "b</name></Worker>")
                                             << QString();
    QTest::newRow("UTF-8 of a surrogate")
        << QByteArray("<Worker workerid='w1'><name>\xed\xa0\x80</name></Worker>") << QString();
    // Only the predefined entities are known, and a character reference must name a character that
    // XML permits.
    QTest::newRow("unknown entity")
        << QByteArray("<Worker workerid='w1'><name>&nbsp;</name></Worker>") << QString();
    QTest::newRow("reference to no character")
        << QByteArray("<Worker workerid='w1'><name>&#1;</name></Worker>") << QString();
    // Namespace errors are refused too: an undeclared prefix here, and further down the two
    // reserved namespaces used as the default.
    QTest::newRow("undeclared prefix")
        << QByteArray("<Worker workerid='w1'><x:name>a</x:name></Worker>") << QString();
    QTest::newRow("end tag of another name")
        << QByteArray("<Worker workerid='w1'><name>a</job></Worker>") << QString();
    QTest::newRow("less-than in a value") << QByteArray("<Worker workerid='w<1'/>") << QString();
    QTest::newRow("the reserved XML namespace as the default")
        << QByteArray("<Worker xmlns='http://www.w3.org/XML/1998/namespace' workerid='w1'/>")
        << QString();
    QTest::newRow("the reserved namespace of declarations as the default")
        << QByteArray("<Worker xmlns='http://www.w3.org/2000/xmlns/' workerid='w1'/>") << QString();
    // The parser would spend seconds on a tag of many thousands.
    QByteArray crowded = "<Worker workerid='w1'";
    // The loop adds MaxAttributes attributes after workerid, so the tag carries exactly one more
    // than the bound allows.
    for (int i = 0; i < xmpp::StartTagBound::MaxAttributes; ++i)
        crowded += " a" + QByteArray::number(i) + "=''";
    // The "^" anchors the expected warning, which must come from readRecordFile, name the refused
    // file and state the bound.
    QTest::newRow("start tag beyond the bound")
        << crowded + "><name>x</name></Worker>"
        << "^ProfileCacheManager::readRecordFile: refused .*refused.xml: a start tag with more "
           "than";
    // Attribute defaults give the tag attributes without a '=' to count,
    // and a quote in a comment of the subset would hide the tag from the
    // bound: a document type is refused whatever it holds.
    const QByteArray dtdRefused =
        "^ProfileCacheManager::readRecordFile: refused .*refused.xml: a document type declaration";
    // Any document type declaration is refused with its own warning, whether it carries attribute
    // defaults or not.
    QTest::newRow("document type with attribute defaults")
        << QByteArray("<?xml version='1.0'?><!DOCTYPE Worker [<!ATTLIST Worker a0 CDATA '1' "
                      "a1 CDATA '1'>]><Worker workerid='w1'><name>x</name></Worker>")
        << QString(dtdRefused);
    // Here the crowded tag sits behind the declaration, and the warning expected is the
    // document-type one, not the bound one.
    QTest::newRow("quote in a comment of the internal subset") << "<!DOCTYPE Worker [<!-- ' -->]>"
            + crowded + "><name>x</name></Worker>" << QString(dtdRefused);
}

void tst_ProfileIqs::workerFileRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    const QString path = QDir::tempPath() + "/refused.xml";
    // Every row writes the same path, so each load sees only that row's content.
    QVERIFY(FileUtils::writeAtomically(path, content));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    WorkerIq worker;
    // Each refused form leaves load returning false.
    QVERIFY(!worker.load(path));
    // A file that does not exist also makes load return false.
    QVERIFY(!worker.load(QDir::tempPath() + "/missing.xml"));
}

// Every well-formed form of a file reads as the XML reader reads it, the
// caches' own form and the rest alike.
void tst_ProfileIqs::workerFileForms_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("workerId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("job");

    // An empty <job/> reads as an empty job.
    QTest::newRow("as the cache writes it")
        << QByteArray("<Worker workerid=\"w1\">\n  <name>Bob</name>\n  <job/>\n</Worker>\n") << "w1"
        << "Bob"
        << "";
    // Predefined entities are decoded in attributes and in text, and a literal > needs no escape.
    QTest::newRow("entities and markup characters") << QByteArray(
        "<Worker workerid=\"a&amp;&quot;b\"><name>&lt;x> &amp; "
        "&apos;y&apos;</name></Worker>") << "a&\"b"
                                                    << "<x> & 'y'"
                                                    << "";
    // Decimal and hexadecimal character references both decode.
    QTest::newRow("character references")
        << QByteArray("<Worker workerid='w&#49;'><name>&#x4e2d;&#25991;</name></Worker>") << "w1"
        << QString::fromUtf8("中文") << "";
    QTest::newRow("CJK, emoji and a tab") << QByteArray("<Worker workerid='w1'><name>")
            + QString::fromUtf8("鲍勃 😀").toUtf8() + "</name><job>a\tb</job></Worker>"
                                          << "w1" << QString::fromUtf8("鲍勃 😀") << "a\tb";
    // CR LF and lone CR both become LF, as the XML reader normalises line ends.
    QTest::newRow("line ends normalised")
        << QByteArray("<Worker workerid='w1'><name>a\r\nb\rc</name></Worker>") << "w1"
        << "a\nb\nc"
        << "";
    // Tab and newline in an attribute value each turn into one space, and nothing is trimmed,
    // giving "w 1 ".
    QTest::newRow("white space in a value normalised")
        << QByteArray("<Worker workerid='w\t1\n'/>") << "w 1 "
        << ""
        << "";
    // When an element repeats, its first occurrence supplies the value.
    QTest::newRow("first child of a name counts")
        << QByteArray("<Worker workerid='w1'><name>A</name><name>B</name></Worker>") << "w1"
        << "A"
        << "";
    // The value is the concatenated text of the element, nested elements included, so a<b>c</b>d
    // reads "acd".
    QTest::newRow("elements inside a text")
        << QByteArray("<Worker workerid='w1'><name>a<b>c</b>d</name></Worker>") << "w1"
        << "acd"
        << "";
    // The declaration, comments and processing instructions are skipped wherever they appear.
    QTest::newRow("declaration, comments and an instruction")
        << QByteArray("<?xml version='1.0' encoding='UTF-8'?><!-- c --><Worker "
                      "workerid='w1'><!-- c --><name>A</name><?pi x?></Worker><!-- c -->")
        << "w1"
        << "A"
        << "";
    // A CDATA section is taken literally, so &amp; inside it stays as written.
    QTest::newRow("CDATA section")
        << QByteArray("<Worker workerid='w1'><name><![CDATA[<a>&amp;]]></name></Worker>") << "w1"
        << "<a>&amp;"
        << "";
    QTest::newRow("spaces inside tags")
        << QByteArray("<Worker  workerid = 'w1' ><name >A</name ><job\n/></Worker >") << "w1"
        << "A"
        << "";
    // Stray text directly under the root is ignored.
    QTest::newRow("text between children")
        << QByteArray("<Worker workerid='w1'>x<name>A</name>y</Worker>") << "w1"
        << "A"
        << "";
    // "]>" and a trailing "]]" are allowed because they never form "]]>".
    QTest::newRow("a greater-than after one bracket")
        << QByteArray("<Worker workerid='w1'><name>a]>b]]</name></Worker>") << "w1"
        << "a]>b]]"
        << "";
    // QString::fromUtf8() would drop the marks that the reader keeps.
    const QString mark(QChar(0xfeff));
    QTest::newRow("byte-order marks at the start of texts")
        << QByteArray("<Worker workerid='\xef\xbb\xbfw1'><name>\xef\xbb\xbf\xef\xbb\xbf"
                      "Bob</name><job>\xef\xbb\xbf</job></Worker>")
        << mark + "w1" << mark + mark + "Bob" << mark;
    // The xmlns declaration is not counted or read as an attribute, so workerid is still found.
    QTest::newRow("a default namespace is no attribute")
        << QByteArray("<Worker xmlns='urn:x' workerid='w1'><name>A</name></Worker>") << "w1"
        << "A"
        << "";
}

void tst_ProfileIqs::workerFileForms()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, workerId);
    QFETCH(QString, name);
    QFETCH(QString, job);
    // As with refused rows, each row reuses one temp file.
    const QString path = QDir::tempPath() + "/forms.xml";
    QVERIFY(FileUtils::writeAtomically(path, content));
    WorkerIq worker;
    QVERIFY(worker.load(path));
    QCOMPARE(worker.workerId(), workerId);
    QCOMPARE(worker.name(), name);
    QCOMPARE(worker.job(), job);
}

// What the caches keep of a record gives it back whole.
void tst_ProfileIqs::workerPacked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("gender");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("ceo");
    QTest::addColumn<QDate>("entrytime");

    // A default record with a null date must also survive packing.
    QTest::newRow("empty") << QString() << 0 << false << false << QDate();
    QTest::newRow("administrator") << "Bob" << 1 << true << false << QDate(2020, 1, 31);
    // The emoji needs a surrogate pair, and QDate(1, 1, 1) sits at the start of the Common Era.
    QTest::newRow("chief executive")
        << QString::fromUtf8("鲍勃😀") << 2 << false << true << QDate(1, 1, 1);
    // This row covers a 300-character name, both flags set, a negative gender and a date far
    // before year 1.
    QTest::newRow("both, a negative gender and an old date")
        << QString(300, 'x') << -7 << true << true << QDate(-4714, 11, 22);
    // Leading U+FEFF characters must be kept as text, not dropped as a byte-order mark.
    QTest::newRow("texts that begin with byte-order marks")
        << QString(2, QChar(0xfeff)) + "Bob" << 0 << false << false << QDate();
}

void tst_ProfileIqs::workerPacked()
{
    QFETCH(QString, name);
    QFETCH(int, gender);
    QFETCH(bool, admin);
    QFETCH(bool, ceo);
    QFETCH(QDate, entrytime);
    WorkerRecord record;
    record.workerId = "w1";
    record.name = name;
    record.userName = "bob";
    record.companyId = "c1";
    record.gender = gender;
    // The job and email are derived from the name so that they differ per row; "Bob" gives "Bobj"
    // and "Bo@c", and an empty name gives "j" and "@c".
    record.job = name + "j";
    record.admin = admin;
    record.ceo = ceo;
    record.phone = "123";
    record.email = name.left(2) + "@c";
    record.entrytime = entrytime;
    // unpack is handed the worker id separately from the packed bytes.
    const WorkerRecord back = WorkerRecord::unpack("w1", record.pack());
    QCOMPARE(back.workerId, record.workerId);
    QCOMPARE(back.name, record.name);
    QCOMPARE(back.userName, record.userName);
    QCOMPARE(back.companyId, record.companyId);
    QCOMPARE(back.gender, record.gender);
    QCOMPARE(back.job, record.job);
    QCOMPARE(back.admin, record.admin);
    QCOMPARE(back.ceo, record.ceo);
    QCOMPARE(back.phone, record.phone);
    QCOMPARE(back.email, record.email);
    QCOMPARE(back.entrytime, record.entrytime);
    // A record cut short reads as empty fields, not past its end.
    const QByteArray packed = record.pack();
    // Half the packed bytes stop before the email, so unpack yields an empty email.
    const WorkerRecord cut = WorkerRecord::unpack("w1", packed.left(packed.size() / 2));
    QVERIFY(cut.email.isEmpty());
}

void tst_ProfileIqs::vcardPacked()
{
    VCardManager::_VCard card;
    card.userName = "bob";
    card.name = QString::fromUtf8("鲍勃");
    card.birthday = QDate(1980, 5, 6);
    card.gender = 2;
    card.nickname = "B";
    card.msn = "m";
    card.qq = "q";
    card.signature = QString::fromUtf8("hi 😀");
    card.account = "acc";
    card.province = "p";
    card.city = "c";
    // Both a filled card and a default card must come back field for field.
    for (const VCardManager::_VCard &vcard : {card, VCardManager::_VCard()}) {
        const VCardManager::_VCard back = VCardManager::unpack(VCardManager::pack(vcard));
        QCOMPARE(back.userName, vcard.userName);
        QCOMPARE(back.name, vcard.name);
        QCOMPARE(back.birthday, vcard.birthday);
        QCOMPARE(back.gender, vcard.gender);
        QCOMPARE(back.nickname, vcard.nickname);
        QCOMPARE(back.msn, vcard.msn);
        QCOMPARE(back.qq, vcard.qq);
        QCOMPARE(back.signature, vcard.signature);
        QCOMPARE(back.account, vcard.account);
        QCOMPARE(back.province, vcard.province);
        QCOMPARE(back.city, vcard.city);
    }
}

// Keys in ascending order, duplicates collapsed, empty sections left out,
// no stamps in the request.
void tst_ProfileIqs::stampsWire()
{
    StampsIq iq;
    // The three lists are vcard, avatar and worker ids, in that order. The duplicate "bob" is
    // written once, and the empty avatar list writes no avatars element.
    iq.setIds({"bob", "alice", "bob"}, {}, {"w2", "w1"});
    QCOMPARE(withoutId(wireForm(iq)),
        QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:stamps\"><vcards><vcard "
                   "id=\"alice\"/><vcard id=\"bob\"/></vcards><workers><worker id=\"w1\"/>"
                   "<worker id=\"w2\"/></workers></query></iq>"));
    // A result carries no payload, so it serializes as a bare iq.
    iq.setType(QXmppIq::Result);
    QCOMPARE(withoutId(wireForm(iq)), QByteArray("<iq type=\"result\"/>"));
}

// Large sections are written in one piece: each key reads on the wire as
// the stream writer would write it as an attribute, whatever it holds, and
// a writer without a device gets the same text.
void tst_ProfileIqs::stampsWireKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << QString("u00001");
    QTest::newRow("markup") << QString("a<b>&\"c'");
    QTest::newRow("line breaks and tab") << QString("t\tn\nr\r");
    QTest::newRow("control characters") << QString("x\x01y\x0bz\x1f");
    QTest::newRow("CJK and wide space") << QString::fromUtf8("同事\u3000名");
}

void tst_ProfileIqs::stampsWireKeys()
{
    QFETCH(QString, key);
    StampsIq iq;
    // "!" is added to the vcard ids, so the section holds two keys and is sorted before it is
    // written.
    iq.setIds({key, "!"}, {key}, {});
    QByteArray expected;
    QXmlStreamWriter writer(&expected);
    writer.writeStartElement("vcards");
    // "!" sorts before every key in the rows, so the expected order is "!" and then the key.
    for (const QString &id : {QString("!"), key}) {
        writer.writeStartElement("vcard");
        writer.writeAttribute("id", id);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeStartElement("avatars");
    writer.writeStartElement("avatar");
    writer.writeAttribute("id", key);
    writer.writeEndElement();
    writer.writeEndElement();
    const QByteArray wire = wireForm(iq);
    // The writer's own escaping of each key must appear verbatim inside the wire bytes; the wire
    // is printed on failure.
    QVERIFY2(wire.contains(expected), wire.constData());

    QString text;
    QXmlStreamWriter textWriter(&text);
    // A writer on a QString has no device, yet after UTF-8 conversion its output must match the
    // bytes.
    iq.toXml(&textWriter);
    QCOMPARE(text.toUtf8(), wire);
}

// The first <vcards> and <avatars> count, every <workers>; a missing id is
// the empty key, a missing or odd stamp 0, the last of a key wins. Read from
// the bytes and from the DOM alike.
void tst_ProfileIqs::stampsParse()
{
    // For vcards, "a" ends at 2, "b" has no stamp and reads 0, and the id-less entry is the empty
    // key with 3. The second vcards section is ignored, so "late" is missing. The avatar stamp "x"
    // reads 0. Both workers sections count: w1 is negative, and w2 needs more than 32 bits.
    const QByteArray xml =
        "<iq type='result'><query xmlns='jabber:iq:stamps'><vcards><vcard id='a' stamp='1'/>"
        "<vcard id='a' stamp='2'/><vcard id='b'/><vcard stamp='3'/></vcards><vcards><vcard "
        "id='late' stamp='9'/></vcards><avatars><avatar id='a' stamp='x'/></avatars><workers>"
        "<worker id='w1' stamp='-5'/></workers><workers><worker id='w2' stamp="
        "'9000000000000'/></workers></query></iq>";
    StampsIq raw;
    // parseRaw reads the bytes directly, while parsed goes through the DOM, and the loop holds
    // both to the same results.
    QVERIFY(raw.parseRaw(xml));
    const StampsIq dom = parsed<StampsIq>(xml);
    for (const StampsIq &iq : {raw, dom}) {
        // Stamps compares in key order, so the empty key comes first.
        QCOMPARE(iq.vcards(), (StampsIq::Stamps{{"", 3}, {"a", 2}, {"b", 0}}));
        QCOMPARE(iq.avatars(), (StampsIq::Stamps{{"a", 0}}));
        QCOMPARE(iq.workers(), (StampsIq::Stamps{{"w1", -5}, {"w2", 9000000000000}}));
    }
    QVERIFY(StampsIq::isStampsIq(elementOf(xml)));
    QVERIFY(!StampsIq::isStampsIq(elementOf("<iq><query xmlns='jabber:iq:ent'/></iq>")));
    // Truncated XML makes parseRaw return false.
    QVERIFY(!StampsIq().parseRaw("<iq><query xmlns='jabber:iq:stamps'><vcards>"));
}

void tst_ProfileIqs::mimeTypes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");

    // Detection looks only at the leading bytes, and the trailing "rest" does not matter.
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\nrest") << "image/png";
    QTest::newRow("mng") << QByteArray("\x8aMNGrest") << "video/x-mng";
    QTest::newRow("gif") << QByteArray("GIF87a") << "image/gif";
    QTest::newRow("bmp") << QByteArray("BMxx") << "image/bmp";
    QTest::newRow("xpm") << QByteArray("static /* XPM */") << "image/x-xpm";
    QTest::newRow("svg") << QByteArray("<?xml version='1.0'?><svg/>") << "image/svg+xml";
    // SVG needs both the XML declaration and an svg element, so an svg element alone stays
    // unknown.
    QTest::newRow("svg needs both") << QByteArray("<svg/>") << "image/unknown";
    QTest::newRow("jfif") << QByteArray("\xff\xd8\xff\xe0rest") << "image/jpeg";
    // Only the JFIF marker row is told as JPEG, so the EXIF row is unknown.
    QTest::newRow("exif jpeg is not told") << QByteArray("\xff\xd8\xff\xe1") << "image/unknown";
    // Empty input, like any unmatched input, gives image/unknown.
    QTest::newRow("empty") << QByteArray() << "image/unknown";
}

void tst_ProfileIqs::mimeTypes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QCOMPARE(imageMimeType(bytes), type);
}

void tst_ProfileIqs::fileKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("safe");

    QTest::newRow("user name") << "john.smith" << true;
    QTest::newRow("CJK") << QString::fromUtf8("张三") << true;
    // Empty, "." and ".." are refused, as is any key with a slash, a backslash, NUL or a line
    // feed.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("climbing") << "../../../evil" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false;
    QTest::newRow("line feed") << "a\nb" << false;
    // The limit is 200 bytes inclusive, so 200 characters pass and 201 fail.
    QTest::newRow("200 bytes") << QString(200, 'x') << true;
    QTest::newRow("201 bytes") << QString(201, 'x') << false;
    // The length is counted in UTF-8, where each of these characters takes 3 bytes, so 100 of them
    // make 300 bytes, which is over the limit.
    QTest::newRow("300 bytes in 100 characters") << QString(100, QChar(0x4e2d)) << false;
}

void tst_ProfileIqs::fileKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, safe);
    QCOMPARE(FileUtils::isSafeFileKey(key), safe);
    // fileKey strips the .xml extension and returns the key unchanged, and this holds for refused
    // keys as well.
    QCOMPARE(FileUtils::fileKey(key + ".xml"), key);
}

// Builds main on QCoreApplication, so no GUI is needed to run the tests.
QTEST_GUILESS_MAIN(tst_ProfileIqs)
#include "tst_profileiqs.moc"
