/*
 * Tests for the company-record and contact-staff managers, driven through a fake XMPP server
 * process that answers scripted replies and records what the client sends. Each test installs
 * reply scripts or pushes stanzas, then waits on signal spies and the server's received log before
 * checking the managers' caches. The server and client are set up once and shared by every test,
 * so `init()` reconnects if needed and clears the received log to keep counts per test. Parsing
 * and completeness checks on `CompanyInfoIq` run without the network.
 */
#include "../xmpp/stanzautil.h"
#include "directory/companyinfomanager.h"
#include "directory/contactstaffmanager.h"
#include "profilefixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a company reply whose `extra` is placed inside `<company>` right after `<name>`. It uses
// the lowercase `vcard` element, while `records()` parses `vCard`, so both spellings are
// exercised.
QByteArray companyXml(const QByteArray &id, const QByteArray &name,
    const QByteArray &type = "result", const QByteArray &extra = QByteArray())
{
    return "<iq type='" + type + "'><vcard xmlns='vcard-company'><company id='" + id + "'><name>"
        + name + "</name>" + extra + "</company></vcard></iq>";
}

} // namespace

// Company records and the contact-staff list against the fake company
// server: requests, replies, errors, change notices and forged senders.
class tst_CompanyInfoManager : public QObject
{
    Q_OBJECT

private:
    // The server is parented to the test object; the client comes from the `Core` singleton and
    // the two managers from that client.
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    CompanyInfoManager *m_companies = nullptr;
    ContactStaffManager *m_staff = nullptr;

private slots:
    void initTestCase();
    void init();
    void records_data();
    void records();
    void requestsAndReplies();
    void largeLogo_data();
    void largeLogo();
    void changeNotice();
    void complete_data();
    void complete();
    void staffWire();
    void staffReplies_data();
    void staffReplies();
};

void tst_CompanyInfoManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(profileServerScript()));
    m_client = Core::instance()->client();
    m_companies = m_client->companyInfoManager();
    m_staff = m_client->contactStaffManager();
    QVERIFY(m_companies);
    QVERIFY(m_staff);
    connectToFakeServer(m_client, m_server);
}

// Clearing the received log here is what lets `receivedContaining(...).size()` be compared against
// absolute counts within one test.
void tst_CompanyInfoManager::init()
{
    if (!m_client->isConnected())
        connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
}

void tst_CompanyInfoManager::records_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("mainPage");
    QTest::addColumn<QByteArray>("logo");

    QTest::newRow("main page and logo")
        << QByteArray("<mainpage>" + QByteArray("https://corp.test/\xe5\x85\xac").toBase64()
               + "</mainpage><logo><binval>" + QByteArray("PNG!").toBase64() + "</binval></logo>")
        << QString::fromUtf8("https://corp.test/\xe5\x85\xac") << QByteArray("PNG!");
    // The explicit length 19 keeps the embedded zero byte and the four trailing bytes (14 + 1 +
    // 4). The parsed main page must stop at the zero.
    QTest::newRow("main page cut at a zero byte") << QByteArray(
        "<mainpage>" + QByteArray("http://a.test/\0junk", 19).toBase64() + "</mainpage>")
                                                  << "http://a.test/" << QByteArray();
    // A `file:` URL is rejected: the main page comes back empty and a warning is logged.
    QTest::newRow("main page that would start a program")
        << QByteArray("<mainpage>" + QByteArray("file:///usr/bin/xterm").toBase64() + "</mainpage>")
        << "" << QByteArray();
    // The logo is one byte over `maxLogoBytes`, so the parsed logo is empty.
    QTest::newRow("logo above 2 MiB") << QByteArray("<logo><binval>"
        + QByteArray(CompanyInfoIq::maxLogoBytes + 1, 'x').toBase64() + "</binval></logo>")
                                      << "" << QByteArray();
    QTest::newRow("neither") << QByteArray() << "" << QByteArray();
}

// Every field of the record; the main page is Base64 of UTF-8 and opens in a
// browser only, the logo is capped.
void tst_CompanyInfoManager::records()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, mainPage);
    QFETCH(QByteArray, logo);

    // The expected warnings are chosen by matching the row names, so renaming a row in
    // `records_data` also changes which warning is expected.
    if (QByteArray(QTest::currentDataTag()).contains("program"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("main page"));
    if (QByteArray(QTest::currentDataTag()).contains("2 MiB"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("logo"));
    const CompanyInfoIq iq = parsed<CompanyInfoIq>(
        "<iq type='result'><vCard xmlns='vcard-company'><company id='c1'><name>N</name><phone>P"
        "</phone><fax>F</fax><trade>T</trade><address>A</address><zip>Z</zip><webindex>W"
        "</webindex><desc>D</desc><shortname>S</shortname><founddate>2001</founddate><area1>1"
        "</area1><area2>2</area2><area3>3</area3>"
        + extra + "</company></vCard></iq>");
    QCOMPARE(iq.companyId(), "c1");
    QCOMPARE(QStringList({iq.name(), iq.phone(), iq.fax(), iq.trade(), iq.address(), iq.zip(),
                 iq.webindex(), iq.desc(), iq.shortName(), iq.foundDate()}),
        QStringList({"N", "P", "F", "T", "A", "Z", "W", "D", "S", "2001"}));
    QString a1, a2, a3;
    iq.getArea(a1, a2, a3);
    QCOMPARE(QStringList({a1, a2, a3}), QStringList({"1", "2", "3"}));
    QCOMPARE(iq.mainPage(), mainPage);
    QCOMPARE(iq.logo(), logo);
}

// Two ids, two requests, the cache emptied first; a record replaces the one
// held and is announced again; an error replaces nothing.
void tst_CompanyInfoManager::requestsAndReplies()
{
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-company", "id=\"c1\"", companyXml("c1", "First")),
            answer("vcard-company", "id=\"c1\"", companyXml("c1", "Second")),
            answer("vcard-company", "id=\"c1\"", companyXml("c1", "Error", "error")),
            answer("vcard-company", "id=\"c2\"", companyXml("", "No id"))}}}));
    QSignalSpy received(m_companies, &CompanyInfoManager::companyInfoReceived);
    m_companies->requestCompanyInfos({"c1", "c2"});
    QVERIFY(!m_companies->containsCompanyInfo("c1"));
    // Only one announcement arrives because the reply for `c2` carries an empty company id and is
    // not stored.
    QTRY_COMPARE(received.count(), 1);
    QTRY_COMPARE(m_server->receivedContaining("vcard-company").size(), 2);
    // The first request sent asks for `c1` with an empty `<company>` element, in the order the ids
    // were given.
    QVERIFY(m_server->receivedContaining("vcard-company")
                .first()
                .contains("<vcard xmlns=\"vcard-company\"><company id=\"c1\"/></vcard>"));
    QCOMPARE(m_companies->companyInfo("c1").name(), "First");

    m_companies->requestCompanyInfo("c1");
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(m_companies->companyInfo("c1").name(), "Second");
    // The scripted third reply for `c1` is an error. `roundTrip` makes sure it has been processed
    // before the checks that the count stayed at 2 and the name is still "Second".
    m_companies->requestCompanyInfo("c1");
    QTRY_COMPARE(m_server->receivedContaining("vcard-company").size(), 4);
    roundTrip(m_client);
    QCOMPARE(received.count(), 2);
    QCOMPARE(m_companies->companyInfo("c1").name(), "Second");
    QVERIFY(!m_companies->containsCompanyInfo("c2"));
    // An unknown id yields an empty record rather than failing.
    QVERIFY(m_companies->companyInfo("c9").name().isEmpty());
    QVERIFY(m_companies->companyInfo("c9").logo().isEmpty());
}

void tst_CompanyInfoManager::largeLogo_data()
{
    QTest::addColumn<int>("logoBytes");
    QTest::addColumn<bool>("kept");

    // Exactly `maxLogoBytes` is still kept, even though that size exceeds what the stream allows
    // for a stanza parsed into a DOM.
    QTest::newRow("2 MiB, past what a stanza that becomes a DOM may hold")
        << int(CompanyInfoIq::maxLogoBytes) << true;
    QTest::newRow("a byte over the cap") << CompanyInfoIq::maxLogoBytes + 1 << false;
}

// A record whose logo is beyond the stream's caps for a DOM is taken whole,
// the logo up to its own cap; the connection stays up.
void tst_CompanyInfoManager::largeLogo()
{
    QFETCH(int, logoBytes);
    QFETCH(bool, kept);

    QByteArray logo(logoBytes, '\0');
    // Fills the logo with a varying pattern so a truncated or shifted logo changes the hash. For
    // example, i = 1 gives 7, and i = 251 gives 1757 + 1 = 1758, which becomes 222 in a char.
    for (int i = 0; i < logo.size(); ++i)
        logo[i] = char(i * 7 + i / 251);
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a logo"));
    QSignalSpy received(m_companies, &CompanyInfoManager::companyInfoReceived);
    QCOMPARE(m_server->push("alice@corp.test/Velto",
                 companyXml("big", "Big", "result",
                     "<logo><binval>" + logo.toBase64() + "</binval></logo>")),
        1);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(m_companies->companyInfo("big").name(), "Big");
    // Comparing hashes keeps a failure message short instead of printing megabytes of bytes.
    QCOMPARE(qHash(m_companies->companyInfo("big").logo()), qHash(kept ? logo : QByteArray()));
    QVERIFY(m_client->isConnected());
}

// Only the company marked "update" is asked for again, and only when the
// notice comes from the own server; the notice itself is left to the client.
void tst_CompanyInfoManager::changeNotice()
{
    // The scripted entry for `vcard-company` has an empty reply list.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{QJsonObject{{"namespace", "vcard-company"}, {"reply", QJsonArray()}}}}}));
    const QString notice = "<iq type='set' id='n%1' from='%2'><vcard xmlns='vcard-company'><ents>"
                           "<company id='A' type='update'/><company id='B' type='delete'/>"
                           "</ents></vcard></iq>";
    QSignalSpy unclaimed(m_client, &xmpp::QXmppClient::iqReceived);
    m_server->push("alice@corp.test/Velto", notice.arg(1).arg("corp.test"));
    // Of the two companies in the notice, only A (type `update`) is requested again; B (type
    // `delete`) is not.
    QTRY_COMPARE(m_server->receivedContaining("<company id=\"A\"/>").size(), 1);
    QTRY_VERIFY(!m_server->receivedContaining("id=\"n1\"").isEmpty());
    // The client answers the notice itself with an error, since no manager claims it.
    QVERIFY(m_server->receivedContaining("id=\"n1\"").first().contains("type=\"error\""));
    QCOMPARE(m_server->receivedContaining("<company id=\"B\"/>").size(), 0);

    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("ignored a <iq xmlns=\"vcard-company\">"));
    // The same notice, now from a full JID that is not the own server, must be ignored with a
    // warning. The request count for A stays at 1.
    m_server->push("alice@corp.test/Velto", notice.arg(2).arg("bob@corp.test/pc"));
    roundTrip(m_client);
    QCOMPARE(m_server->receivedContaining("<company id=\"A\"/>").size(), 1);
}

void tst_CompanyInfoManager::complete_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("complete");

    // There are eight rows: all seven fields present, then one row per field with that single
    // field blanked.
    const QStringList all{"name", "short", "id", "date", "1", "2", "3"};
    QTest::newRow("all") << all << true;
    for (int i = 0; i < all.size(); ++i) {
        QStringList missing = all;
        missing[i].clear();
        QTest::newRow(qPrintable("without " + all.at(i))) << missing << false;
    }
}

void tst_CompanyInfoManager::complete()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, complete);
    CompanyInfoIq iq;
    // The field order in the list matches these setters: name, short name, id, found date, then
    // the three areas.
    iq.setName(fields.at(0));
    iq.setShortName(fields.at(1));
    iq.setCompanyId(fields.at(2));
    iq.setFoundDate(fields.at(3));
    iq.setArea(fields.at(4), fields.at(5), fields.at(6));
    // Phone is set so the check shows that fields outside the seven do not affect completeness.
    iq.setPhone("not counted");
    QCOMPARE(CompanyInfoManager::isCompanyInfoComplete(iq), complete);
}

void tst_CompanyInfoManager::staffWire()
{
    ContactStaffIq iq;
    QByteArray wire = wireForm(iq);
    // Cuts out the generated ` id="..."` attribute so the rest can be compared exactly. If the
    // attribute starts at index 3 and its closing quote is at index 11, then 11 + 1 − 3 = 9 bytes
    // are removed from index 3.
    wire.remove(wire.indexOf(" id=\""),
        wire.indexOf('"', wire.indexOf(" id=\"") + 5) + 1 - wire.indexOf(" id=\""));
    QCOMPARE(wire, QByteArray("<iq type=\"get\"><query xmlns=\"jabber:iq:contact-staff\"/></iq>"));
}

void tst_CompanyInfoManager::staffReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QStringList>("nicknames");

    QTest::newRow("two with one id: the second wins")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:contact-staff'><contacts>"
                      "<contact id='s1' jid='s1@corp.test' nickname='One'/><contact id='s2' "
                      "jid='s2@corp.test' nickname='Two'/><contact id='s1' jid='x@corp.test' "
                      "nickname='Again'/></contacts></query></iq>")
        << true << QStringList{"Again", "Two"};
    QTest::newRow("no contacts empties the list")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:contact-staff'/></iq>") << true
        << QStringList();
    QTest::newRow("error with the query keeps the list")
        << QByteArray("<iq type='error'><query xmlns='jabber:iq:contact-staff'/></iq>") << false
        << QStringList{"Kept"};
    QTest::newRow("error without the query keeps the list")
        << QByteArray("<iq type='error'><error type='cancel'><item-not-found "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << false << QStringList{"Kept"};
}

void tst_CompanyInfoManager::staffReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, announced);
    QFETCH(QStringList, nicknames);

    // The first scripted reply seeds the list with one contact, "Kept". The second is the row's
    // reply, so each row starts from a known non-empty list.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("jabber:iq:contact-staff", QString(),
                       "<iq type='result'><query xmlns='jabber:iq:contact-staff'><contacts>"
                       "<contact id='k' nickname='Kept'/></contacts></query></iq>"),
            answer("jabber:iq:contact-staff", QString(), reply)}}}));
    QSignalSpy received(m_staff, &ContactStaffManager::contactStaffReceived);
    m_staff->requestContactStaff(QString());
    QTRY_COMPARE(received.count(), 1);
    m_staff->requestContactStaff(QString());
    QTRY_COMPARE(m_server->receivedContaining("jabber:iq:contact-staff").size(), 2);
    // `roundTrip` ensures the second reply has been handled, so a missing second announcement
    // means it was suppressed rather than still pending.
    roundTrip(m_client);
    QCOMPARE(received.count(), announced ? 2 : 1);
    QStringList names;
    // The nicknames come out as "Again", "Two", following the ids s1 and s2. The later s1 entry
    // replaced the earlier one in place instead of being added.
    for (const ContactStaffIq::Contact &contact : m_staff->contacts())
        names << contact.nickname;
    QCOMPARE(names, nicknames);
    // In the duplicate-id row, this checks that the replacing entry's jid was kept, not just its
    // nickname.
    if (!nicknames.isEmpty() && nicknames.first() == "Again")
        QCOMPARE(m_staff->contacts().value("s1").jid, "x@corp.test");
}

QTEST_MAIN(tst_CompanyInfoManager)
#include "tst_companyinfomanager.moc"
