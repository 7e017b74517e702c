/*
 * Checks the four organisation-chart IQ classes against their XML: the request each one writes,
 * the namespace tests that pick a class for an incoming element, and how company-list and
 * update-push replies parse. Every check is data-driven. Each _data slot builds rows that carry
 * the expected value, and its matching slot fetches a row and compares. wireForm, elementOf and
 * parsed come from the shared stanza helpers.
 */
#include "../xmpp/stanzautil.h"
#include "directory/entcontactsiq.h"
#include "directory/entiq.h"
#include "directory/entstructiq.h"
#include "directory/entupdateiq.h"

#include <QtTest>

// The four organisation-chart IQs on the wire and back.
class tst_EntIq : public QObject
{
    Q_OBJECT

private slots:
    void requestsOnTheWire_data();
    void requestsOnTheWire();
    void namespaceTests_data();
    void namespaceTests();
    void companyList_data();
    void companyList();
    void updatePush_data();
    void updatePush();
};

void tst_EntIq::requestsOnTheWire_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("expected");

    // No recipient is set, so the written IQ has no to attribute.
    EntIq ents;
    ents.setId("e1");
    QTest::newRow("company list, no recipient") << wireForm(
        ents) << QByteArray("<iq id=\"e1\" type=\"get\"><query xmlns=\"jabber:iq:ent\"/></iq>");

    EntStructIq structure(QStringLiteral("alice@corp.test"));
    structure.setId("s1");
    // The ids are set as c2 then c1 and must come out in that order, not sorted.
    structure.setCompanyIds({"c2", "c1"});
    QTest::newRow("structure, ids in list order")
        << wireForm(structure)
        << QByteArray(
               "<iq id=\"s1\" to=\"alice@corp.test\" type=\"get\">"
               "<query xmlns=\"jabber:iq:ent-struct\"><company id=\"c2\"/><company id=\"c1\"/>"
               "</query></iq>");
    // Only a get carries the query child; set and result are written as an empty iq. The row name
    // uses the enum's integer value.
    for (QXmppIq::Type type : {QXmppIq::Set, QXmppIq::Result}) {
        EntStructIq other;
        other.setId("s2");
        other.setType(type);
        other.setCompanyIds({"c1"});
        QTest::addRow("structure of type %d has no child", int(type))
            << wireForm(other)
            << QByteArray("<iq id=\"s2\" type=\"") + (type == QXmppIq::Set ? "set" : "result")
                + "\"/>";
    }

    for (bool flag : {true, false}) {
        EntContactsIq contacts;
        contacts.setId("k1");
        // The boolean flag goes on the wire as "1" or "0".
        contacts.setContact("c1", "w7", flag);
        QTest::addRow("contacts edit, flag %d", int(flag))
            << wireForm(contacts)
            << QByteArray("<iq id=\"k1\" type=\"set\"><query xmlns=\"jabber:iq:ent-contacts\">"
                          "<contacts companyid=\"c1\"><contact workerid=\"w7\" flag=\"")
                + (flag ? "1" : "0") + "\"/></contacts></query></iq>";
    }
    // A contacts edit is a set by default, as the rows above show; forced to get, it loses its
    // child.
    EntContactsIq getContacts;
    getContacts.setId("k2");
    getContacts.setType(QXmppIq::Get);
    getContacts.setContact("c1", "w7", true);
    QTest::newRow("contacts edit of type get has no child")
        << wireForm(getContacts) << QByteArray("<iq id=\"k2\" type=\"get\"/>");
}

void tst_EntIq::requestsOnTheWire()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, expected);
    QCOMPARE(wire, expected);
}

void tst_EntIq::namespaceTests_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("matches");

    QTest::newRow("list") << QByteArray("<iq><query xmlns='jabber:iq:ent'/></iq>") << "ent";
    QTest::newRow("structure") << QByteArray("<iq><query xmlns='jabber:iq:ent-struct'/></iq>")
                               << "struct";
    QTest::newRow("push") << QByteArray("<iq><query xmlns='jabber:iq:ent:update'/></iq>")
                          << "update";
    QTest::newRow("contacts") << QByteArray("<iq><query xmlns='jabber:iq:ent-contacts'/></iq>")
                              << "contacts";
    // The namespace has to match exactly, so an upper-case variant matches no class.
    QTest::newRow("case differs") << QByteArray("<iq><query xmlns='jabber:iq:ENT'/></iq>") << "";
    // The child has to be named query; an ents element with the right namespace matches none of
    // the classes.
    QTest::newRow("no query") << QByteArray("<iq><ents xmlns='jabber:iq:ent'/></iq>") << "";
    // Only the first query child is examined, so a roster query placed in front hides the chart
    // query.
    QTest::newRow("only the first query counts")
        << QByteArray("<iq><query xmlns='jabber:iq:roster'/><query xmlns='jabber:iq:ent'/></iq>")
        << "";
}

void tst_EntIq::namespaceTests()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, matches);
    const QDomElement element = elementOf(xml);
    // A row expects at most one of the four tests to be true; an empty matches string expects all
    // four to be false.
    QCOMPARE(EntIq::isEntIq(element), matches == "ent");
    QCOMPARE(EntStructIq::isEntStructIq(element), matches == "struct");
    QCOMPARE(EntUpdateIq::isEntUpdateIq(element), matches == "update");
    QCOMPARE(EntContactsIq::isEntContactsIq(element), matches == "contacts");
}

void tst_EntIq::companyList_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");

    // The other element is skipped, and missing attributes read as empty strings. Names come from
    // the map in key order, c1 before c2, so the empty name comes first.
    QTest::newRow("in order, missing attributes empty")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:ent'><ents>"
                      "<company name='甲公司' id='c2' code='A'/><other id='x'/><company id='c1'/>"
                      "</ents></query></iq>")
        << QStringList{"c2", "c1"} << QStringList{"", "甲公司"};
    // companyIds keeps every occurrence, while companyDatas is a map, so the second company
    // overwrites the first under c1.
    QTest::newRow("duplicate id: listed twice, second data kept") << QByteArray(
        "<iq type='result'><query xmlns='jabber:iq:ent'><ents>"
        "<company name='First' id='c1'/><company name='Second' id='c1'/>"
        "</ents></query></iq>") << QStringList{"c1", "c1"} << QStringList{"Second"};
    QTest::newRow("ents without companies")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:ent'><ents/></query></iq>")
        << QStringList() << QStringList();
    // An error reply without ents parses to empty id and data lists.
    QTest::newRow("no ents") << QByteArray("<iq type='error'><query xmlns='jabber:iq:ent'/></iq>")
                             << QStringList() << QStringList();
}

void tst_EntIq::companyList()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    const EntIq iq = parsed<EntIq>(xml);
    QCOMPARE(iq.companyIds(), ids);
    QStringList actualNames;
    // QMap iterates in key order, so the names follow the sorted ids, not the order on the wire.
    const QMap<QString, EntIq::EntData> datas = iq.companyDatas();
    for (auto it = datas.cbegin(); it != datas.cend(); ++it) {
        QCOMPARE(it.value().id, it.key());
        actualNames << it.value().name;
    }
    QCOMPARE(actualNames, names);
    // Only the first row has a code worth checking.
    if (ids == QStringList{"c2", "c1"})
        QCOMPARE(datas.value("c2").code, QString("A"));
}

void tst_EntIq::updatePush_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("all six attributes") << QByteArray(
        "<iq type='set'><query xmlns='jabber:iq:ent:update'><ents>"
        "<company name='N' shortname='S' id='c1' code='C' stamp='12' type='t'/>"
        "</ents></query></iq>") << QStringList{"c1"};
    // A missing id reads as empty, so both companies land under the "" key and the later one, b,
    // wins.
    QTest::newRow("companies without id share the key \"\"")
        << QByteArray("<iq type='set'><query xmlns='jabber:iq:ent:update'><ents>"
                      "<company name='a'/><company name='b'/></ents></query></iq>")
        << QStringList{""};
    QTest::newRow("no company") << QByteArray(
        "<iq type='set'><query xmlns='jabber:iq:ent:update'><ents/></query></iq>")
                                << QStringList();
}

void tst_EntIq::updatePush()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, keys);
    const EntUpdateIq iq = parsed<EntUpdateIq>(xml);
    // keys() comes back sorted, and each key appears once.
    QCOMPARE(iq.companies().keys(), keys);
    if (keys == QStringList{"c1"}) {
        const EntUpdateIq::UpdateData data = iq.companies().value("c1");
        QCOMPARE(
            QStringList({data.name, data.shortName, data.id, data.code, data.stamp, data.type}),
            QStringList({"N", "S", "c1", "C", "12", "t"}));
    }
    if (keys == QStringList{""})
        QCOMPARE(iq.companies().value("").name, QString("b"));
}

QTEST_MAIN(tst_EntIq)
#include "tst_entiq.moc"
