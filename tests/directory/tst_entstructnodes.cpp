/*
 * Tests the chart's node classes without the model: companies parsed from fixture XML, their
 * department and worker nodes, item roles, lookup maps, and the count texts that presences drive.
 * Each test owns its parsed company through a unique_ptr and feeds presences straight to the
 * company. Further tests cover parsing a single worker's presences, refused elements, the
 * department depth limit, the cost of deep chains, removing a worker and copying one. Helpers
 * build presences from raw enum integers, print stored presences as "resource=type/status/text",
 * and count every item below a node.
 */
#include "chartfixture.h"

#include <QtTest>

#include <memory>

using Presence = PresenceManager::_Presence;

namespace {

// Raw integers are cast straight into the presence enums, so tests write their expected values as
// the same numbers that describe prints back.
Presence presence(int type, int statusType, const QString &text = QString())
{
    Presence p;
    p.type = xmpp::QXmppPresence::Type(type);
    p.statusType = xmpp::QXmppPresence::Status::Type(statusType);
    p.status = text;
    return p;
}

// "resource=type/status/text" per stored presence, in resource order.
QStringList describe(const QMap<QString, Presence> &presences)
{
    // QMap iterates in key order, and upper-case letters sort before lower-case, so the "Velto"
    // entry is listed before "pc", "a" or "b".
    QStringList out;
    for (auto it = presences.cbegin(); it != presences.cend(); ++it)
        out << QString("%1=%2/%3/%4")
                   .arg(it.key())
                   .arg(int(it.value().type))
                   .arg(int(it.value().statusType))
                   .arg(it.value().status);
    return out;
}

// This presence makes a worker count as available, as the count texts in availabilityCounts show.
const Presence online = presence(1, 1);

// The count covers every descendant at every depth but not the item itself.
int itemCount(const QStandardItem *item)
{
    int count = item->rowCount();
    for (int row = 0; row < item->rowCount(); ++row)
        count += itemCount(item->child(row));
    return count;
}

} // namespace

// The chart's nodes as the parse builds them: rows, copies, roles, lookup
// maps, and the availability counts that presences drive.
class tst_EntStructNodes : public QObject
{
    Q_OBJECT

private slots:
    void rowsAndCopies();
    void rolesAndLookups();
    void availabilityCounts();
    void workerPresences_data();
    void workerPresences();
    void refusedElements();
    void deepNestingRefused();
    void deepChainCostsItsWorkers();
    void removeWorker();
    void workerCopy();
};

// A company's own department shows its own workers, then for each
// sub-department copies of everyone in it (ascending worker id) followed by
// the sub-department; the departments below it show only their own rows.
void tst_EntStructNodes::rowsAndCopies()
{
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(fixtureCompanyXml()));
    QVERIFY(company);
    // Entries read "w:" for worker rows and "d:" for department rows; the ones ending in "*" are
    // the copies the company's own department keeps.
    QCOMPARE(rowsOf(company.get()), QStringList({"w:w0", "d:dev", "d:empty", "d:contacts-c1"}));
    EntStructDeptNode *dev = company->dept("dev");
    QVERIFY(dev);
    QCOMPARE(rowsOf(dev),
        QStringList({"w:w1", "w:w2", "w:w4*", "w:w5*", "w:w6*", "d:a", "w:w3*", "w:w7*", "d:b"}));
    EntStructDeptNode *a = dev->childDept("a");
    // a lists its own w5 and w4 and then a1, with no copy of a1's w6: only dev, the company's own
    // department, keeps copies.
    QCOMPARE(rowsOf(a), QStringList({"w:w5", "w:w4", "d:a1"}));
    QCOMPARE(rowsOf(dev->childDept("b")), QStringList({"w:w3", "w:w7"}));
    // Only direct children are in a department's own map.
    QVERIFY(!dev->containsDept("a1"));
    QVERIFY(a->containsDept("a1"));
    QCOMPARE(rowsOf(company->dept("contacts-c1")), QStringList({"w:w4"}));
    // Ids and names come in row order, and the Contacts department takes its name from its own
    // kind, not from any department in the XML.
    QCOMPARE(company->topDeptIds(), QStringList({"dev", "empty", "contacts-c1"}));
    QCOMPARE(company->topDeptNames(), QStringList({"Dev", "Empty", "Contacts"}));
}

void tst_EntStructNodes::rolesAndLookups()
{
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(fixtureCompanyXml()));
    QCOMPARE(company->data(EntStructNode::IdRole).toString(), QString("c1"));
    QCOMPARE(company->data(EntStructNode::NameRole).toString(), QString("Acme"));
    // The three node kinds answer 1 for the company, 2 for a department and 3 for a worker.
    QCOMPARE(company->data(EntStructNode::NodeTypeRole).toInt(), 1);
    QCOMPARE(company->data(EntStructNode::CodeRole).toString(), QString("AC"));
    // A company has no display text, even after parsing.
    QVERIFY(!company->data(Qt::DisplayRole).isValid());

    EntStructDeptNode *dev = company->dept("dev");
    QCOMPARE(dev->data(EntStructNode::NodeTypeRole).toInt(), 2);
    QCOMPARE(dev->data(EntStructNode::ParentIdRole).toString(), QString("c1"));
    QCOMPARE(dev->orderby(), 3);
    QCOMPARE(dev->childDept("b")->orderby(), 0);
    QCOMPARE(dev->childDept("a")->orderby(), 0);
    QCOMPARE(company->dept("empty")->orderby(), -2);
    QCOMPARE(dev->childDept("a")->parentId(), QString("dev"));
    QCOMPARE(dev->childDept("a")->parentName(), QString("Dev"));
    // The Contacts department's parent is the company itself.
    QCOMPARE(company->dept("contacts-c1")->parentId(), QString("c1"));

    EntStructWorkerNode *fay = dev->childDept("a")->childDept("a1")->workerById("w6");
    QCOMPARE(fay->data(EntStructNode::NodeTypeRole).toInt(), 3);
    QCOMPARE(fay->data(EntStructNode::UserNameRole).toString(), QString("fay"));
    QCOMPARE(fay->parentId(), QString("a1"));

    // The company's maps cover everyone; a worker in Contacts is its copy.
    QCOMPARE(company->workerCount(), 9);
    QCOMPARE(
        company->allWorkerUsernames(), QStringList({"ann", "boss", "cat", "dan", "eve", "fay"}));
    QCOMPARE(company->workerByUserName("dan")->parentId(), QString("contacts-c1"));
    QCOMPARE(company->workerById("w4")->parentNode(), company->dept("contacts-c1"));
    // The later of two workers of one user wins the user-name key.
    QCOMPARE(company->workerByUserName("ann")->id(), QString("w7"));
    // An unbound user name such as "0" never becomes a map key.
    QVERIFY(!company->contiansWorkerByUsername("0"));
    QVERIFY(company->contiansWorkerById("w2"));
    // Flat view: the rows a top-level department shows for each user.
    QCOMPARE(company->bigAvatarWorkerByUserName("fay")->parentNode(), dev);
    QCOMPARE(company->bigAvatarWorkerByUserName("boss")->parentNode(), company.get());
    QCOMPARE(dev->allWorkerUserNames(), QStringList({"ann", "cat", "dan", "eve", "fay"}));
    // dev's count covers its whole subtree: w1 and w2 plus w3 to w7 below it.
    QCOMPARE(dev->workerCount(), 7);
}

// "Name [available/total]": availability by user name, the total by worker
// id; a presence reaches only the node the company's user-name map holds.
void tst_EntStructNodes::availabilityCounts()
{
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(fixtureCompanyXml()));
    EntStructDeptNode *dev = company->dept("dev");
    EntStructDeptNode *a = dev->childDept("a");
    EntStructDeptNode *b = dev->childDept("b");
    EntStructDeptNode *contacts = company->dept("contacts-c1");
    // Count texts stay empty until the company's presences are read, which also writes "[0/total]"
    // into each bound department.
    QCOMPARE(dev->text(), QString());

    const auto all = company->getAllWorkerPresences();
    QCOMPARE(all.keys(), QStringList({"ann", "boss", "cat", "dan", "eve", "fay"}));
    QCOMPARE(dev->text(), QString("Dev [0/7]"));
    QCOMPARE(a->text(), QString("A [0/3]"));
    QCOMPARE(b->text(), QString("B [0/2]"));
    QCOMPARE(contacts->text(), QString("Contacts [0/1]"));
    // No bound worker: no update ever reaches it.
    QCOMPARE(company->dept("empty")->text(), QString());

    // ann's entry in the user-name map is w7 in b, so b and dev count her, and a, which holds no
    // ann, stays at 0.
    company->workerPresenceChanged("ann", online, "pc");
    QCOMPARE(dev->text(), QString("Dev [1/7]"));
    QCOMPARE(b->text(), QString("B [1/2]"));
    QCOMPARE(a->text(), QString("A [0/3]"));
    // A second resource of ann's arrives while she is already available, so no count moves.
    company->workerPresenceChanged("ann", presence(1, 2), "phone");
    QCOMPARE(dev->text(), QString("Dev [1/7]"));
    QCOMPARE(company->availableWorkerCount(), 1);

    // A presence with an empty resource is stored under "Velto". dan's Contacts node gets it, and
    // the counts of a, dev and Contacts rise.
    company->workerPresenceChanged("dan", online, "");
    QCOMPARE(dev->text(), QString("Dev [2/7]"));
    QCOMPARE(a->text(), QString("A [1/3]"));
    QCOMPARE(contacts->text(), QString("Contacts [1/1]"));
    QCOMPARE(describe(company->workerByUserName("dan")->presences()), QStringList({"Velto=1/1/"}));
    // a's own w4 node keeps the default offline entry, because the presence reaches only the node
    // in the user-name map, though a's count still rose.
    QCOMPARE(describe(a->workerById("w4")->presences()), QStringList({"Velto=2/0/"}));

    // Unavailable on one resource, still available on the other.
    company->workerPresenceChanged("ann", presence(2, 1), "pc");
    QCOMPARE(dev->text(), QString("Dev [2/7]"));
    company->workerPresenceChanged("ann", presence(2, 1), "phone");
    QCOMPARE(dev->text(), QString("Dev [1/7]"));
    QCOMPARE(b->text(), QString("B [0/2]"));

    // Unknown users, "0" and "" change nothing.
    for (const QString &user : {QString("nobody"), QString("0"), QString()})
        company->workerPresenceChanged(user, online, "x");
    QCOMPARE(dev->text(), QString("Dev [1/7]"));
    QCOMPARE(company->availableWorkerCount(), 1);
}

void tst_EntStructNodes::workerPresences_data()
{
    QTest::addColumn<QByteArray>("presences");
    QTest::addColumn<QStringList>("expected");

    // Every parsed worker starts with this offline entry under "Velto"; a presence without a
    // resource replaces it instead of being added.
    const QString offline = "Velto=2/0/";
    QTest::newRow("none") << QByteArray() << QStringList{offline};
    QTest::newRow("one resource, show dnd")
        << QByteArray("<presence><status>busy</status><show>dnd</show>"
                      "<jid>ann@corp.test/pc</jid></presence>")
        << QStringList{offline, "pc=1/4/busy"};
    QTest::newRow("bare JID goes to Velto")
        << QByteArray("<presence><show>away</show><jid>ann@corp.test</jid></presence>")
        << QStringList{"Velto=1/2/"};
    QTest::newRow("empty show is online, unknown show offline")
        << QByteArray("<presence><show/><jid>ann@corp.test/a</jid></presence>"
                      "<presence><show>bogus</show><jid>ann@corp.test/b</jid></presence>")
        << QStringList{offline, "a=1/1/", "b=1/0/"};
    // A presence whose JID names another user, or no user, is dropped.
    QTest::newRow("another user's JID is ignored")
        << QByteArray("<presence><jid>eve@corp.test/pc</jid></presence>"
                      "<presence><jid>corp.test/pc</jid></presence>")
        << QStringList{offline};
    QTest::newRow("same resource twice: the later wins")
        << QByteArray("<presence><show>xa</show><jid>ann@corp.test/pc</jid></presence>"
                      "<presence><show>chat</show><jid>ann@corp.test/pc</jid></presence>")
        << QStringList{offline, "pc=1/5/"};
    QTest::newRow("other children skipped")
        << QByteArray("<x/><presence><foo/><show>xa</show><jid>ann@corp.test/pc</jid></presence>")
        << QStringList{offline, "pc=1/3/"};
}

// The reader must stand on the worker's start element; after parse it stands on the matching end
// element, so a caller can go on with the next sibling.
void tst_EntStructNodes::workerPresences()
{
    QFETCH(QByteArray, presences);
    QFETCH(QStringList, expected);
    QXmlStreamReader reader("<worker workerid='w1' name='Ann' id='ann'><presences>" + presences
        + "</presences></worker>");
    reader.readNextStartElement();
    std::unique_ptr<EntStructWorkerNode> worker(EntStructWorkerNode::parse(reader));
    QVERIFY(worker);
    QCOMPARE(describe(worker->presences()), expected);
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QString("worker"));
}

void tst_EntStructNodes::refusedElements()
{
    // A company without an id is refused, and so is a root element that is not a company.
    QVERIFY(
        !parseCompany("<company name='no id'><workers><worker workerid='w'/></workers></company>"));
    QVERIFY(!parseCompany("<dept id='d'/>"));
    std::unique_ptr<EntStructCompanyNode> bare(parseCompany("<company id='c'/>"));
    QVERIFY(bare);
    QCOMPARE(bare->rowCount(), 0);
    // A Contacts list without a usable contact still makes the department.
    std::unique_ptr<EntStructCompanyNode> contacts(
        parseCompany("<company id='c'><contacts><contact workerid='x'/></contacts></company>"));
    QCOMPARE(rowsOf(contacts.get()), QStringList({"d:contacts-c"}));
    // Unbound workers stay in the tree, outside every user-name map.
    std::unique_ptr<EntStructCompanyNode> unbound(parseCompany(
        "<company id='c'><workers><worker workerid='w' id='0'/><worker workerid='v'/></workers>"
        "</company>"));
    QCOMPARE(rowsOf(unbound.get()), QStringList({"w:w", "w:v"}));
    QVERIFY(unbound->allWorkerUsernames().isEmpty());
    QCOMPARE(unbound->workerCount(), 2);
}

// A department tree deeper than any company's is cut at the limit with one
// warning, instead of recursing as deep as a hostile result likes.
void tst_EntStructNodes::deepNestingRefused()
{
    // The warning fixes the limit at 100, so 102 levels are built. d1 to d100 are kept with one
    // worker each, giving a count of 100, and d101 and d102 go with a single warning that names
    // d101.
    const int levels = EntStructDeptNode::MaxDepth + 2;
    QByteArray xml = "<company id='c'><depts>";
    for (int level = 1; level <= levels; ++level)
        xml += QString("<dept id='d%1'><workers><worker workerid='w%1' id='u%1'/></workers><depts>")
                   .arg(level)
                   .toUtf8();
    for (int level = 1; level <= levels; ++level)
        xml += "</depts></dept>";
    xml += "</depts></company>";
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("EntStructDeptNode::parse: department d101 is nested deeper than 100"));
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(xml));
    QVERIFY(company);
    QCOMPARE(company->workerCount(), EntStructDeptNode::MaxDepth);
    EntStructDeptNode *dept = company->dept("d1");
    for (int level = 2; level <= EntStructDeptNode::MaxDepth; ++level)
        dept = dept->childDept(QString("d%1").arg(level));
    QVERIFY(dept);
    // The deepest kept department keeps its worker, but no row for the department that was cut
    // below it.
    QCOMPARE(rowsOf(dept), QStringList({"w:w100"}));
}

// A chain of departments as deep as the chart takes: every worker is one
// row and one copy in its company's own department, not a copy and map
// entries in each department above it; the counts of each department still
// cover its whole subtree, and presences keep them up to date.
void tst_EntStructNodes::deepChainCostsItsWorkers()
{
    // The chain is 100 levels of 3 workers each, 300 workers in all; only the first worker of each
    // level has a presence in the XML.
    const int levels = EntStructDeptNode::MaxDepth;
    const int perDept = 3;
    QByteArray xml = "<company id='c'><depts>";
    for (int level = 1; level <= levels; ++level) {
        xml += QString("<dept id='d%1' name='D%1'><workers>").arg(level).toUtf8();
        for (int i = 0; i < perDept; ++i) {
            const QString user = QString("u%1x%2").arg(level).arg(i);
            xml +=
                QString("<worker workerid='w%1x%2' id='%3'>").arg(level).arg(i).arg(user).toUtf8();
            if (i == 0)
                xml += "<presences><presence><jid>" + user.toUtf8()
                    + "@corp.test/pc</jid></presence></presences>";
            xml += "</worker>";
        }
        xml += "</workers><depts>";
    }
    for (int level = 1; level <= levels; ++level)
        xml += "</depts></dept>";
    xml += "</depts></company>";
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(xml));
    QVERIFY(company);
    const int workers = levels * perDept;
    QCOMPARE(company->workerCount(), workers);
    const int items = itemCount(company.get());
    // The bound is one row per worker, one copy per worker in d1 and one row per department: 2 ×
    // 300 + 100 = 700 items.
    QVERIFY2(items <= 2 * workers + levels, qPrintable(QString("%1 items").arg(items)));

    // The leading null makes depts.at(level) line up with the level number.
    QVector<EntStructDeptNode *> depts{nullptr};
    depts << company->dept("d1");
    for (int level = 2; level <= levels; ++level)
        depts << depts.last()->childDept(QString("d%1").arg(level));
    QVERIFY(depts.last());
    company->getAllWorkerPresences();
    auto text = [&](int level, int available) {
        // Level L holds the (100 − L + 1) levels below it, 3 workers each, with one available
        // worker per level; for example D50 reads "D50 [51/153]".
        return QString("D%1 [%2/%3]").arg(level).arg(available).arg((levels - level + 1) * perDept);
    };
    for (int level : {1, 2, 50, 51, 100})
        QCOMPARE(depts.at(level)->text(), text(level, levels - level + 1));

    // One user going offline counts in every department above the user.
    company->workerPresenceChanged("u50x0", presence(2, 0), "pc");
    for (int level : {1, 2, 50})
        QCOMPARE(depts.at(level)->text(), text(level, levels - level));
    QCOMPARE(depts.at(51)->text(), text(51, levels - 50));
    QCOMPARE(depts.at(50)->availableWorkerCount(), levels - 50);
    // u50x1 coming online brings the count of d2 back up to 99.
    company->workerPresenceChanged("u50x1", online, "pc");
    QCOMPARE(depts.at(2)->text(), text(2, levels - 1));

    // A deep department answers for its whole subtree.
    EntStructDeptNode *middle = depts.at(50);
    // d50's subtree is levels 50 to 100: 51 levels × 3 = 153 workers.
    QCOMPARE(middle->workerCount(), (levels - 49) * perDept);
    QCOMPARE(middle->workerByUserName("u100x1"), depts.at(100)->workerByUserName("u100x1"));
    QCOMPARE(middle->workerByUserName("u100x1")->parentNode(), depts.at(100));
    QCOMPARE(middle->workerById("w70x2")->userName(), QString("u70x2"));
    QVERIFY(middle->contiansWorkerByUsername("u50x2"));
    // Level 49 lies above the middle department, so its users and worker ids are not in d50's
    // maps.
    QVERIFY(!middle->contiansWorkerByUsername("u49x2"));
    QVERIFY(!middle->contiansWorkerById("w49x2"));
    QCOMPARE(middle->allWorkerUserNames().size(), (levels - 49) * perDept);
    QCOMPARE(middle->allWorkers().size(), (levels - 49) * perDept);
    // The company's own department has a copy of each, for the flat view.
    QCOMPARE(depts.at(1)->rowCount(), perDept + (levels - 1) * perDept + 1);
    QCOMPARE(company->bigAvatarWorkerByUserName("u100x1")->parentNode(), depts.at(1));
}

void tst_EntStructNodes::removeWorker()
{
    std::unique_ptr<EntStructCompanyNode> company(parseCompany(fixtureCompanyXml()));
    company->getAllWorkerPresences();
    EntStructDeptNode *dev = company->dept("dev");
    company->workerPresenceChanged("eve", online, "pc");
    QCOMPARE(dev->availableWorkerCount(), 1);
    // eve is w5, a worker of a, and the only available user in dev when she is removed.
    EntStructWorkerNode *eve = dev->childDept("a")->workerById("w5");
    // Removing her takes her out of dev's id and user-name maps and out of its available and total
    // counts, dropping them from 1 to 0 and from 7 to 6.
    dev->removeWorker(eve);
    QVERIFY(!dev->workerById("w5"));
    QVERIFY(!dev->workerByUserName("eve"));
    // The flat view's row for eve is dev's copy, which stays.
    QCOMPARE(dev->allBigAvatarWorkers().value("eve")->parentNode(), dev);
    QCOMPARE(dev->availableWorkerCount(), 0);
    QCOMPARE(dev->workerCount(), 6);
    // The rows and the shown counts stay.
    QCOMPARE(dev->rowCount(), 9);
    QCOMPARE(dev->text(), QString("Dev [1/7]"));
}

void tst_EntStructNodes::workerCopy()
{
    // The arguments are the worker id, the name and the user name.
    EntStructWorkerNode worker("w1", "Ann", "ann");
    worker.setParentId("d");
    worker.setPresence(online, "pc");
    worker.setText("shown");
    worker.setData(42, Qt::UserRole + 50);
    // The copy keeps id, name, user name, parent id and presences, but neither the display text
    // nor the data set under a custom role.
    EntStructWorkerNode copy(worker);
    QCOMPARE(copy.id(), QString("w1"));
    QCOMPARE(copy.name(), QString("Ann"));
    QCOMPARE(copy.userName(), QString("ann"));
    QCOMPARE(copy.parentId(), QString("d"));
    QCOMPARE(copy.nodeType(), EntStructNode::Worker);
    QCOMPARE(describe(copy.presences()), describe(worker.presences()));
    QVERIFY(!copy.data(Qt::DisplayRole).isValid());
    QVERIFY(!copy.data(Qt::UserRole + 50).isValid());
    // A worker counts as bound unless its user name is "0" or empty.
    QVERIFY(copy.isBinded());
    QVERIFY(!EntStructWorkerNode("w", "n", "0").isBinded());
    QVERIFY(!EntStructWorkerNode("w", "n", "").isBinded());
}

// Each test file builds its own executable around this main.
QTEST_MAIN(tst_EntStructNodes)
#include "tst_entstructnodes.moc"
