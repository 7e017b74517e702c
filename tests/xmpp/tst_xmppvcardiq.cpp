/*
 * Pins how vCard IQs are recognised, written and read. A <vcard> or <vCard> child counts only in
 * exactly the vcard-temp namespace, through shared helpers that pick that child. Writing puts an
 * empty <temp> for a get and the profile fields inside <temp><user> otherwise, while reading takes
 * the fields directly from <temp>, so the two sides are not mirror images. Date text is checked
 * against Qt's yyyy-MM-dd parser over valid, impossible and oddly formed inputs.
 */
#include "directory/vcardelement.h"
#include "stanzautil.h"
#include "xmpp/xmppdate.h"
#include "xmpp/xmppvcardiq.h"

#include <QtTest>

using xmpp::QXmppVCardIq;

// Makes QXmppVCardIq usable as a QTest column type in writing_data.
Q_DECLARE_METATYPE(xmpp::QXmppVCardIq)

class tst_XmppVCardIq : public QObject
{
    Q_OBJECT

private slots:
    // Which IQs count as vCard IQs: <vcard> or <vCard>, and only in exactly
    // "vcard-temp".
    void recognition_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("isVCard");

        // The child may be spelled either way, but the namespace has to match as well.
        QTest::newRow("vcard") << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'/></iq>")
                               << true;
        QTest::newRow("vCard") << QByteArray("<iq type='result'><vCard xmlns='vcard-temp'/></iq>")
                               << true;
        // The first child does not decide: a vcard in another namespace ahead of the vCard in
        // vcard-temp still makes a vCard IQ.
        QTest::newRow("vcard elsewhere, vCard here")
            << QByteArray("<iq><vcard xmlns='vcard-avatar'/><vCard xmlns='vcard-temp'/></iq>")
            << true;
        QTest::newRow("other namespace")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-worker'/></iq>") << false;
        // The namespace is compared case-sensitively and as a whole. An upper-case copy is
        // refused, and so is a longer namespace that begins with vcard-temp.
        QTest::newRow("letter case of the namespace")
            << QByteArray("<iq type='result'><vcard xmlns='VCARD-TEMP'/></iq>") << false;
        QTest::newRow("namespace prefix only")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-temp:x:update'/></iq>") << false;
        // The element name counts too: a <query> in vcard-temp is not a vCard.
        QTest::newRow("other element")
            << QByteArray("<iq type='result'><query xmlns='vcard-temp'/></iq>") << false;
        QTest::newRow("no child") << QByteArray("<iq type='result'/>") << false;
    }
    void recognition()
    {
        QFETCH(QByteArray, xml);
        QTEST(QXmppVCardIq::isVCard(elementOf(xml)), "isVCard");
    }

    // The shared helpers behind the test, on the edge cases the other vcard
    // IQs rely on: a null element, an empty namespace, the lower-case child
    // preferred when both are present.
    void sharedHelpers()
    {
        // A null element and an element without a vCard child both give false for an empty
        // namespace, and vcardElement of a null element returns a null element.
        QVERIFY(!isVcardElement(QDomElement(), QString()));
        QVERIFY(!isVcardElement(elementOf("<iq/>"), QString()));
        QVERIFY(vcardElement(QDomElement()).isNull());
        // Document order does not decide: vCard comes first, yet the child returned carries
        // namespace a.
        const QDomElement both = elementOf("<iq><vCard xmlns='b'/><vcard xmlns='a'/></iq>");
        QCOMPARE(vcardElement(both).namespaceURI(), QStringLiteral("a"));
    }

    // The exact bytes: an empty <temp> for a get, the fields inside <user>
    // otherwise, gender always, empty fields and a null birthday left out.
    void writing_data()
    {
        QTest::addColumn<QXmppVCardIq>("iq");
        QTest::addColumn<QByteArray>("expected");

        // The temp id is the user part of the recipient: bob@corp gives bob.
        QXmppVCardIq get(QStringLiteral("bob@corp"));
        get.setId(QStringLiteral("v1"));
        QTest::newRow("get")
            << get
            << QByteArray("<iq id=\"v1\" to=\"bob@corp\" type=\"get\"><vcard xmlns=\"vcard-temp\">"
                          "<temp id=\"bob\"/></vcard></iq>");

        // A recipient without an @ has no user part, so the id attribute is written empty rather
        // than left out.
        QXmppVCardIq domainOnly(QStringLiteral("corp"));
        domainOnly.setId(QStringLiteral("v2"));
        QTest::newRow("recipient without user")
            << domainOnly
            << QByteArray("<iq id=\"v2\" to=\"corp\" type=\"get\"><vcard xmlns=\"vcard-temp\">"
                          "<temp id=\"\"/></vcard></iq>");

        // The resource is dropped from the temp id as well: alice@corp/pc gives alice.
        QXmppVCardIq set(QStringLiteral("alice@corp/pc"));
        set.setId(QStringLiteral("v3"));
        set.setType(QXmppIq::Set);
        set.setName(QStringLiteral("爱丽丝"));
        // The birthday is written as yyyy-MM-dd with zero padding, so the third of February 1990
        // becomes 1990-02-03.
        set.setBirthday(QDate(1990, 2, 3));
        set.setGender(1);
        set.setNickname(QStringLiteral("ally"));
        set.setMsn(QStringLiteral("a@msn"));
        set.setQq(QStringLiteral("12345"));
        // Children come in a fixed order, qq before msn whatever order the setters ran in, and
        // their text is escaped.
        set.setSignature(QStringLiteral("<sig>"));
        QTest::newRow("set, every field")
            << set
            << QByteArray(
                   "<iq id=\"v3\" to=\"alice@corp/pc\" type=\"set\"><vcard xmlns=\"vcard-temp\">"
                   "<temp id=\"alice\"><user><name>爱丽丝</name><birthday>1990-02-03</birthday>"
                   "<gender>1</gender><nickname>ally</nickname><qq>12345</qq><msn>a@msn</msn>"
                   "<signature>&lt;sig&gt;</signature></user></temp></vcard></iq>");

        // Without a recipient there is no to attribute and the temp id is empty. Every empty field
        // is left out except gender, which is written as 0.
        QXmppVCardIq sparse;
        sparse.setId(QStringLiteral("v4"));
        sparse.setType(QXmppIq::Result);
        QTest::newRow("result, gender only")
            << sparse
            << QByteArray("<iq id=\"v4\" type=\"result\"><vcard xmlns=\"vcard-temp\"><temp id=\"\">"
                          "<user><gender>0</gender></user></temp></vcard></iq>");
    }
    void writing()
    {
        QFETCH(QXmppVCardIq, iq);
        QFETCH(QByteArray, expected);
        QCOMPARE(wireForm(iq), expected);
    }

    // The reader takes the fields straight from <temp>, not from <user>.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDate>("birthday");
        QTest::addColumn<int>("gender");
        QTest::addColumn<QString>("signature");

        // Fields directly under <temp> are read. The nickname, msn and qq in this row are not part
        // of this table.
        QTest::newRow("fields in temp") << QByteArray(
            "<iq type='result'><vcard xmlns='vcard-temp'><temp id='bob'><name>鲍勃</name>"
            "<birthday>1985-12-31</birthday><gender>2</gender><nickname>b</nickname>"
            "<msn>m</msn><qq>q</qq><signature>s</signature></temp></vcard></iq>")
                                        << "鲍勃" << QDate(1985, 12, 31) << 2 << "s";
        // A capital vCard is read the same way as the lower-case one.
        QTest::newRow("capital vCard")
            << QByteArray("<iq type='result'><vCard xmlns='vcard-temp'><temp><name>n</name></temp>"
                          "</vCard></iq>")
            << "n" << QDate() << 0 << "";
        QTest::newRow("fields inside user are not read")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'><temp><user><name>n</name>"
                          "<gender>1</gender></user></temp></vcard></iq>")
            << "" << QDate() << 0 << "";
        // A birthday in another pattern gives a null date, and a gender that is not a number gives
        // 0.
        QTest::newRow("birthday in another pattern, gender not a number")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'><temp><birthday>31.12.1985"
                          "</birthday><gender>male</gender></temp></vcard></iq>")
            << "" << QDate() << 0 << "";
        // February 30 is no date, so the birthday is null. A gender too large for an int also
        // reads as 0.
        QTest::newRow("impossible date, huge gender")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'><temp><birthday>2001-02-30"
                          "</birthday><gender>99999999999999999999</gender></temp></vcard></iq>")
            << "" << QDate() << 0 << "";
        // Outside vcard-temp nothing is read, though the IQ itself is still parsed.
        QTest::newRow("other namespace is ignored")
            << QByteArray("<iq type='result'><vcard xmlns='vcard-worker'><temp><name>n</name>"
                          "<gender>1</gender></temp></vcard></iq>")
            << "" << QDate() << 0 << "";
        QTest::newRow("no temp") << QByteArray("<iq type='result'><vcard xmlns='vcard-temp'/></iq>")
                                 << "" << QDate() << 0 << "";
    }
    void reading()
    {
        QFETCH(QByteArray, xml);
        const QXmppVCardIq iq = parsed<QXmppVCardIq>(xml);
        QTEST(iq.name(), "name");
        QTEST(iq.birthday(), "birthday");
        QTEST(iq.gender(), "gender");
        QTEST(iq.signature(), "signature");
        // Every row is a result IQ, so the type is read from the envelope even when no vCard is
        // found.
        QCOMPARE(iq.type(), QXmppIq::Result);
    }

    // The fields the table above does not cover; the first of a repeated
    // element wins.
    // Dates are read without Qt's format parser where the text is plain;
    // whatever the text, the date is the one that parser gives.
    void dateAsFormatParserReadsIt_data()
    {
        // Each row is compared with QDate::fromString on the same text, so the rows need only
        // inputs. They include leap days valid and not, months and days out of range, years 0 and
        // 9999, unpadded fields, a two-digit year, stray spaces, signs, other separators, letters,
        // the empty string and a trailing time.
        QTest::addColumn<QString>("text");
        const char *texts[] = {"1990-02-03", "2024-02-29", "2023-02-29", "1990-13-01", "1990-00-10",
            "1990-01-32", "0000-01-01", "0001-01-01", "9999-12-31", "1990-2-3", "1990-02-3",
            "90-02-03", "1990/02/03", "1990-02-03 ", " 1990-02-03", "199a-02-03", "1990-0b-03",
            "+990-02-03", "-990-02-03", "", "1990-02-03T00:00"};
        // The text itself names the row.
        for (const char *text : texts)
            QTest::newRow(text) << QString::fromUtf8(text);
        // Digits of another script, which a check for "digit" could let in.
        QTest::newRow("Arabic-Indic year") << QStringLiteral("\u0661\u0669\u0669\u0660-02-03");
    }
    void dateAsFormatParserReadsIt()
    {
        QFETCH(QString, text);
        // dateFromText must agree with the format parser on every row, null results included.
        QCOMPARE(xmpp::dateFromText(text), QDate::fromString(text, QStringLiteral("yyyy-MM-dd")));
    }

    // The second <nickname> is ignored, and qq is kept as the text 777.
    void remainingFieldsRead()
    {
        const QXmppVCardIq iq = parsed<QXmppVCardIq>(
            "<iq type='result'><vcard xmlns='vcard-temp'><temp><nickname>nick</nickname>"
            "<msn>m@msn</msn><qq>777</qq><nickname>second</nickname></temp></vcard></iq>");
        QCOMPARE(iq.nickname(), QStringLiteral("nick"));
        QCOMPARE(iq.msn(), QStringLiteral("m@msn"));
        QCOMPARE(iq.qq(), QStringLiteral("777"));
    }
};

QTEST_GUILESS_MAIN(tst_XmppVCardIq)
#include "tst_xmppvcardiq.moc"
