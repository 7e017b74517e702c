/*
 * Tests the jabber:iq:search IQ in both directions: setRequest builds a get request whose query
 * holds a <search> element with page attributes and only the non-empty criteria, isSearchIq
 * recognizes a stanza by its first query child, and parse fills a page of users from a result. The
 * tests use wireForm to serialize an IQ and elementOf to turn bytes into the element that
 * isSearchIq and parse read. Each _data function supplies rows that the test of the same name
 * fetches by column name.
 */
#include "contacts/searchiq.h"
#include "contacts/searchuserdata.h"
#include "contacts/searchusers.h"
#include "stanzautil.h"

#include <QtTest>

// The search request as the server reads it, and the pages it answers with.
class tst_SearchIq : public QObject
{
    Q_OBJECT

private slots:
    // Empty criteria are left out; the rest go in their fixed order.
    void request_data()
    {
        // Criteria follow setRequest's argument order: recommend, account, nickname, gender, age,
        // province, city, area, trade, as the every-criterion row shows; request() pads shorter
        // lists.
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QByteArray>("search");

        // Kim sits in the third slot, nickname; the two empty slots before it produce no elements.
        QTest::newRow("nickname only")
            << QStringList{"", "", "Kim"}
            << QByteArray(
                   "<search currentpage=\"3\" rowsofpage=\"20\"><nickname>Kim</nickname></search>");
        QTest::newRow("recommended")
            << QStringList{"1"}
            << QByteArray(
                   "<search currentpage=\"3\" rowsofpage=\"20\"><recommend>1</recommend></search>");
        QTest::newRow("every criterion")
            << QStringList{"1", "a", "n", "2", "30", "p", "c", "ar", "t"}
            << QByteArray("<search currentpage=\"3\" rowsofpage=\"20\"><recommend>1</recommend>"
                          "<account>a</account><nickname>n</nickname><gender>2</gender>"
                          "<age>30</age><province>p</province><city>c</city><area>ar</area>"
                          "<trade>t</trade></search>");
        // The seventh slot is city, and its markup characters must come out as entities.
        QTest::newRow("none, markup escaped")
            << QStringList{"", "", "", "", "", "", "<&>"}
            << QByteArray("<search currentpage=\"3\" "
                          "rowsofpage=\"20\"><city>&lt;&amp;&gt;</city></search>");
    }
    void request()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QByteArray, search);

        // Pads to the nine criteria setRequest takes, so the row {"1"} becomes "1" followed by
        // eight empty strings.
        while (criteria.size() < 9)
            criteria << QString();
        SearchIq iq;
        // Page 3 with 20 rows yields the currentpage="3" rowsofpage="20" attributes that every
        // expected row starts with.
        iq.setRequest(3, 20, criteria.at(0), criteria.at(1), criteria.at(2), criteria.at(3),
            criteria.at(4), criteria.at(5), criteria.at(6), criteria.at(7), criteria.at(8));
        QCOMPARE(iq.type(), QXmppIq::Get);
        // The id is read back from the IQ, so the comparison holds whatever id the IQ was given.
        QCOMPARE(wireForm(iq),
            "<iq id=\"" + iq.id().toUtf8() + "\" type=\"get\"><query xmlns=\"jabber:iq:search\">"
                + search + "</query></iq>");
        // The serialized request must parse back and be recognized, which ties the writer to the
        // recognizer.
        QVERIFY(SearchIq::isSearchIq(elementOf(wireForm(iq))));
    }

    // Even with a criterion set, a result-type IQ must leave the query element out of its output.
    void otherTypesCarryNoQuery()
    {
        SearchIq iq;
        iq.setRequest(1, 10, "1", "", "", "", "", "", "", "", "");
        iq.setType(QXmppIq::Result);
        QVERIFY(!wireForm(iq).contains("query"));
    }

    void isSearchIq_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("yes");

        QTest::newRow("search") << QByteArray("<iq><query xmlns='jabber:iq:search'/></iq>") << true;
        QTest::newRow("other namespace")
            << QByteArray("<iq><query xmlns='jabber:iq:roster'/></iq>") << false;
        // The unrelated <x/> is skipped, but the first query child has the roster namespace, so
        // the later search query does not count.
        QTest::newRow("first query decides") << QByteArray(
            "<iq><x/><query xmlns='jabber:iq:roster'/><query xmlns='jabber:iq:search'/></iq>")
                                             << false;
        // The search namespace on an element not named query is not enough.
        QTest::newRow("no query") << QByteArray("<iq><search xmlns='jabber:iq:search'/></iq>")
                                  << false;
    }
    void isSearchIq()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, yes);
        QCOMPARE(SearchIq::isSearchIq(elementOf(xml)), yes);
    }

    // The echoed criteria and the last <users> element make the page.
    void reply_data()
    {
        // numbers holds currentPage, rowsOfPage and totalRows in that order; ids lists each user's
        // id attribute in document order.
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("recommend");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("page") << QByteArray(
            "<search currentpage='3' rowsofpage='20'><nickname>k</nickname></search>"
            "<users currentpage='2' rowsofpage='5' totalrows='42'>"
            "<user id='1'/><user id='2'/></users>")
                              << ""
                              << "" << QList<int>{2, 5, 42} << QStringList{"1", "2"};
        // The search element may come after users; of two account elements the first one is kept.
        QTest::newRow("users before search, both echoed")
            << QByteArray("<users totalrows='1'><user id='9'/></users>"
                          "<search><recommend>1</recommend><account>bob</account>"
                          "<account>other</account></search>")
            << "1"
            << "bob" << QList<int>{0, 0, 1} << QStringList{"9"};
        // Only the second users element counts: totalrows 7 and the single id 3, while the first
        // page's two users are dropped.
        QTest::newRow("last users wins")
            << QByteArray("<users totalrows='2'><user id='1'/><user id='2'/></users>"
                          "<users totalrows='7'><user id='3'/></users>")
            << ""
            << "" << QList<int>{0, 0, 7} << QStringList{"3"};
        // Values that are not plain integers, including 1e3, read as 0; a user without an id still
        // counts, with an empty id.
        QTest::newRow("malformed numbers")
            << QByteArray("<users currentpage='x' rowsofpage='' totalrows='1e3'><user/></users>")
            << ""
            << "" << QList<int>{0, 0, 0} << QStringList{""};
        // users() is dereferenced even here, so a reply without <users> must still give a page
        // with zero counts and no users.
        QTest::newRow("no users") << QByteArray("<search><account>bob</account></search>") << ""
                                  << "bob" << QList<int>{0, 0, 0} << QStringList{};
    }
    void reply()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, recommend);
        QFETCH(QString, account);
        QFETCH(QList<int>, numbers);
        QFETCH(QStringList, ids);

        SearchIq iq;
        // Each row's children are wrapped in the same result IQ, so only the query contents vary.
        iq.parse(elementOf("<iq type='result' id='s1'><query xmlns='jabber:iq:search'>" + query
            + "</query></iq>"));
        QCOMPARE(iq.recommend(), recommend);
        QCOMPARE(iq.account(), account);
        QCOMPARE(iq.users()->currentPage, numbers.at(0));
        QCOMPARE(iq.users()->rowsOfPage, numbers.at(1));
        QCOMPARE(iq.users()->totalRows, numbers.at(2));
        QStringList got;
        for (const SearchUserData *user : qAsConst(iq.users()->users))
            got << user->id;
        QCOMPARE(got, ids);
    }

    // Every field of a user, the picture decoded; a later child of one name
    // replaces an earlier one.
    void user()
    {
        // The explicit length keeps every byte, since the literal contains a null byte that would
        // end a C string.
        const QByteArray picture("\x89PNG\r\n\x1a\n\0\1", 10);
        SearchIq iq;
        // The markup carries an unknown attribute and an unknown child that parse must ignore, two
        // city children of which the later must win, an escaped ampersand, and the avatar bytes in
        // base64.
        iq.parse(
            elementOf("<iq type='result'><query xmlns='jabber:iq:search'><users>"
                      "<user id='7' jid='kim@corp.test' nickname='\xe9\x87\x91' presence='online'"
                      " gender='2' tradename='IT' extra='x'>"
                      "<birthday>1990-01-02</birthday><province>P</province><city>old</city>"
                      "<city>C</city><signature>hi &amp; bye</signature>"
                      "<friendscount>12</friendscount><unknown>u</unknown>"
                      "<avatar id='av1'><type>image/png</type><binval>"
                + picture.toBase64() + "</binval></avatar></user></users></query></iq>"));
        QCOMPARE(iq.users()->users.size(), 1);
        const SearchUserData *user = iq.users()->users.first();
        QCOMPARE(user->id, QStringLiteral("7"));
        QCOMPARE(user->jid, QStringLiteral("kim@corp.test"));
        QCOMPARE(user->nickname, QString::fromUtf8("\xe9\x87\x91"));
        QCOMPARE(user->presence, QStringLiteral("online"));
        QCOMPARE(user->gender, QStringLiteral("2"));
        QCOMPARE(user->tradeName, QStringLiteral("IT"));
        QCOMPARE(user->birthday, QStringLiteral("1990-01-02"));
        QCOMPARE(user->province, QStringLiteral("P"));
        QCOMPARE(user->city, QStringLiteral("C"));
        QCOMPARE(user->signature, QStringLiteral("hi & bye"));
        QCOMPARE(user->friendsCount, QStringLiteral("12"));
        QCOMPARE(user->avatarId, QStringLiteral("av1"));
        QCOMPARE(user->avatarType, QStringLiteral("image/png"));
        QCOMPARE(user->avatar, picture);
        // Users come out of parse without a QObject parent.
        QCOMPARE(user->parent(), nullptr);

        // A copy keeps every field and has no parent.
        QObject owner;
        SearchUserData held(&owner);
        // Assignment copies the fields but not the parent, so held keeps owner.
        held = *user;
        // Copy construction from a parented object gives a parentless copy.
        const SearchUserData copy(held);
        QCOMPARE(copy.parent(), nullptr);
        QCOMPARE(held.parent(), &owner);
        QCOMPARE(copy.avatar, picture);
        QCOMPARE(copy.signature, user->signature);
        QCOMPARE(copy.tradeName, user->tradeName);
        QCOMPARE(copy.friendsCount, user->friendsCount);
    }

    // Copies of the IQ share the page; a parse starts a new one, so a copy
    // made before keeps its own and nothing is deleted twice.
    void copiesShareThePage()
    {
        SearchIq first;
        first.parse(elementOf("<iq type='result'><query xmlns='jabber:iq:search'><users>"
                              "<user id='1'/></users></query></iq>"));
        // The copy holds the same page pointer, not a duplicate.
        SearchIq copy = first;
        QCOMPARE(copy.users(), first.users());
        // Re-parsing gives first a new page; the copy must still see its single user.
        first.parse(elementOf("<iq type='result'><query xmlns='jabber:iq:search'><users>"
                              "<user id='2'/><user id='3'/></users></query></iq>"));
        QCOMPARE(copy.users()->users.size(), 1);
        QCOMPARE(copy.users()->users.first()->id, QStringLiteral("1"));
        QCOMPARE(first.users()->users.size(), 2);
    }
};

// Supplies main, which runs every private slot in order; the moc include compiles the meta-object
// code for a class declared in this source file.
QTEST_MAIN(tst_SearchIq)
#include "tst_searchiq.moc"
