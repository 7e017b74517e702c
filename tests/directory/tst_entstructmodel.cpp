/*
 * Tests the chart model and its sort/filter proxy, both taken from the shared client singleton in
 * initTestCase and guarded there by fatal model testers for the whole run. Companies are parsed
 * from fixture XML and appended in build, and presences are driven by pairing the presence
 * manager's stored map with the model's change call. init puts the proxy back to the tree view in
 * source order, and cleanup empties the model and the stored presences, so each test starts from
 * an empty chart. Recursive helpers list, trace or find proxy rows by IdRole, and several tests
 * compare the shared proxy with a fresh proxy sorted from scratch over the same model.
 */
#include "../xmpp/stanzautil.h"
#include "chartfixture.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "directory/entstructsortfiltermodel.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Presence = PresenceManager::_Presence;

namespace {

// Both the type and the status follow the one flag, and no status text is set, so a worker reads
// either fully available or fully offline.
Presence presenceOf(bool available)
{
    Presence p;
    p.type = available ? xmpp::QXmppPresence::Available : xmpp::QXmppPresence::Unavailable;
    p.statusType =
        available ? xmpp::QXmppPresence::Status::Online : xmpp::QXmppPresence::Status::Offline;
    return p;
}

// A second company c2 whose one department x holds a worker for ann under workerid w1, an id the
// fixture company also uses, and zed under v2. Lookups across companies can then show which
// company answers for a shared user or worker id.
const QByteArray secondCompanyXml = QByteArrayLiteral(
    "<company id='c2' name='Beta'><depts><dept id='x' name='X'><workers>"
    "<worker workerid='w1' name='Ann B' id='ann'/><worker workerid='v2' name='Zed' id='zed'/>"
    "</workers></dept></depts></company>");

// Company rows and departments of every shape the sort orders.
const QByteArray sortCompanyXml = QByteArrayLiteral(
    "<company id='s' name='Sort'>"
    "<workers><worker workerid='w1' id='u1'/><worker workerid='w2' id='u2'/>"
    "<worker workerid='w3' id='u3'/></workers>"
    "<depts><dept id='p5' name='P5' orderby='5'/><dept id='y' name='Y'/>"
    "<dept id='fake' name='Contacts'/><dept id='p3' name='P3' orderby='3'/>"
    "<dept id='zjb' name='ZJB'/><dept id='n2' name='N2' orderby='-2'/><dept id='x' name='X'/>"
    "<dept id='q3' name='Q3' orderby='3'/>"
    "</depts><contacts/></company>");

// Only the direct children of parent, in column 0 and in proxy row order, are listed; an invalid
// parent lists the top-level company rows.
QStringList proxyIds(const QAbstractItemModel *proxy, const QModelIndex &parent)
{
    QStringList ids;
    for (int row = 0; row < proxy->rowCount(parent); ++row)
        ids << proxy->index(row, 0, parent).data(EntStructNode::IdRole).toString();
    return ids;
}

// Every row the proxy shows below parent, in depth, as its path of ids
// and its text.
QStringList proxyTree(const QAbstractItemModel *proxy, const QModelIndex &parent = QModelIndex(),
    const QString &path = QString())
{
    // Rows come in pre-order, each row followed at once by its whole subtree, so comparing two
    // results checks structure, order and shown text together.
    QStringList rows;
    for (int row = 0; row < proxy->rowCount(parent); ++row) {
        const QModelIndex index = proxy->index(row, 0, parent);
        // The path keeps equal ids at different levels apart; for example w4 under dev and under
        // contacts-c1 become "/c1/dev/w4" and "/c1/contacts-c1/w4".
        const QString here = path + "/" + index.data(EntStructNode::IdRole).toString();
        rows << here + " " + index.data().toString() << proxyTree(proxy, index, here);
    }
    return rows;
}

// The proxy index of the node with this id below parent, searched in depth.
QModelIndex findProxy(
    const QAbstractItemModel *proxy, const QString &id, const QModelIndex &parent = QModelIndex())
{
    // The first match in pre-order wins, which matters in the flat view, where a worker id can
    // appear both as a copy and in Contacts. An id found nowhere makes the search visit every row
    // at every level.
    for (int row = 0; row < proxy->rowCount(parent); ++row) {
        const QModelIndex index = proxy->index(row, 0, parent);
        if (index.data(EntStructNode::IdRole).toString() == id)
            return index;
        const QModelIndex found = findProxy(proxy, id, index);
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}

} // namespace

// The chart model, its lookups over several companies, and the sort/filter
// model's two views and order, with Qt's model tester watching both.
class tst_EntStructModel : public QObject
{
    Q_OBJECT

private:
    // These pointers are not owned: they point into the objects of the Core singleton, are set
    // once in initTestCase and are shared by every test.
    XmppClient *m_client = nullptr;
    EntStructModel *m_model = nullptr;
    EntStructSortFilterModel *m_proxy = nullptr;

    // Each call passes setPresences a map holding only this user's one "pc" resource, unlike the
    // accumulating lambda in flatViewOrderAfterBurst. The stored presence is set before the model
    // hears of the change.
    void setAvailable(const QString &user, bool available)
    {
        QMap<QString, QMap<QString, Presence>> presences;
        presences[user]["pc"] = presenceOf(available);
        m_client->presenceManager()->setPresences(presences);
        m_model->workerPresenceChanged(user, presenceOf(available), "pc");
    }

    // The reset comes first, so a build replaces every company the model had. Each company's
    // presences are read before it is appended, which fills its departments' count texts.
    void build(const QList<QByteArray> &companies)
    {
        m_model->reset();
        for (const QByteArray &xml : companies) {
            // When the append is refused, the caller still holds the node, as appendTwice shows by
            // freeing it itself.
            EntStructCompanyNode *company = parseCompany(xml);
            company->getAllWorkerPresences();
            QVERIFY(m_model->appendCompany(company->id(), company));
        }
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buildPresencesRebuildReset();
    void lookupsOverCompanies();
    void appendTwice();
    void contactDeptIds_data();
    void contactDeptIds();
    void filterModes();
    void sortOrder();
    void presenceMovesOnlyItsRows_data();
    void presenceMovesOnlyItsRows();
    void flatViewOrderAfterBurst();
    void switchInParts();
    void rowsAttachedInParts();
};

void tst_EntStructModel::initTestCase()
{
    // initTestCase checks the wiring once: the client's manager owns the model, the model owns the
    // proxy, and the proxy re-sorts and re-filters on its own when the source changes.
    m_client = Core::instance()->client();
    m_model = m_client->entManager()->entStructModel();
    m_proxy = m_model->sortFilterModel();
    QCOMPARE(m_model->client(), m_client);
    QCOMPARE(m_proxy->sourceModel(), m_model);
    QVERIFY(m_proxy->dynamicSortFilter());
    // The testers are children of the test object and live for the whole run; in Fatal mode the
    // first inconsistent signal sequence from either model ends the run.
    new QAbstractItemModelTester(
        m_model, QAbstractItemModelTester::FailureReportingMode::Fatal, this);
    new QAbstractItemModelTester(
        m_proxy, QAbstractItemModelTester::FailureReportingMode::Fatal, this);
}

void tst_EntStructModel::init()
{
    m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);
    // A sort column of -1 puts the proxy back to the source model's order, so a test that does not
    // sort sees rows as the model holds them.
    m_proxy->sort(-1);
}

void tst_EntStructModel::cleanup()
{
    m_model->reset();
    // Clearing the stored presences means the next test starts with every user offline.
    m_client->presenceManager()->setPresences({});
}

// Both models stay consistent through a build, presence changes, a rebuild
// and the reset of a disconnect, in both views and sorted.
void tst_EntStructModel::buildPresencesRebuildReset()
{
    QSignalSpy added(m_model, &EntStructModel::newCompanyAdded);
    // Sorting before the build makes the inserts land in an already sorted proxy, which the
    // testers then check row by row.
    m_proxy->sort(0, Qt::DescendingOrder);
    build({fixtureCompanyXml(), secondCompanyXml});
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).toString(), QString("c2"));
    QCOMPARE(m_model->allCompanyIds(), QStringList({"c1", "c2"}));
    QCOMPARE(m_model->companyNames(), QStringList({"Acme", "Beta"}));

    for (const char *user : {"ann", "dan", "zed", "fay"})
        setAvailable(user, true);
    // QTRY is needed because the proxy catches up after the change calls. ann's worker in b is w7,
    // so being available puts it ahead of w3 in descending order.
    QTRY_COMPARE(proxyIds(m_proxy, findProxy(m_proxy, "b")), QStringList({"w7", "w3"}));
    // Dev counts users by name over its subtree: ann, dan and fay of its five users are available,
    // out of 7 workers; zed belongs to c2.
    QCOMPARE(m_model->company("c1")->dept("dev")->text(), QString("Dev [3/7]"));
    m_proxy->setAvatarType(EntStructSortFilterModel::BigAvatar);
    setAvailable("dan", false);
    // With dan offline, the flat view leads with the available rows w1 and w7 (both ann's) and w6
    // (fay's), then the rest in row order: w2, w4, w5, w3.
    QTRY_COMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")),
        QStringList({"w1", "w6", "w7", "w2", "w4", "w5", "w3"}));

    // A rebuild with c2 alone drops c1 and its user boss.
    build({secondCompanyXml});
    QCOMPARE(m_model->allCompanyIds(), QStringList({"c2"}));
    QVERIFY(!m_model->isContainUsername("boss"));
    m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);
    setAvailable("zed", false);
    // Waiting zero milliseconds lets the pending updates from the rebuild and the presence change
    // run before the disconnect.
    QTest::qWait(0);

    // A disconnect through the manager leaves the model with no rows, no companies and no workers.
    m_client->entManager()->clientDisconnected();
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->companyCount(), 0);
    QVERIFY(m_model->allWorkerUsernames().isEmpty());
    QVERIFY(!m_model->anyWorker("zed"));
}

void tst_EntStructModel::lookupsOverCompanies()
{
    build({fixtureCompanyXml(), secondCompanyXml});
    EntStructCompanyNode *c1 = m_model->company("c1");
    EntStructCompanyNode *c2 = m_model->company("c2");

    // User names come from both companies merged into one sorted list, so ann, who is in both,
    // appears once.
    QCOMPARE(m_model->allWorkerUsernames(),
        QStringList({"ann", "boss", "cat", "dan", "eve", "fay", "zed"}));
    QCOMPARE(m_model->getAllWorkersUsername(), m_model->allWorkerUsernames());
    QVERIFY(m_model->isContainUsername("zed"));
    QVERIFY(!m_model->isContainUsername("Zed"));
    // Worker ids list c1's ids first and then only the ids c2 adds, so the shared w1 is listed
    // once and v2 comes last.
    QCOMPARE(m_model->allWorkerIds(),
        QStringList({"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "v2"}));
    // The first company in model order answers.
    QCOMPARE(m_model->workerById("w1"), c1->workerById("w1"));
    QCOMPARE(m_model->workerById("v2"), c2->workerById("v2"));
    QCOMPARE(m_model->anyWorker("ann"), c1->workerByUserName("ann"));
    QCOMPARE(m_model->anyBigAvatarWorker("zed"), c2->bigAvatarWorkerByUserName("zed"));
    QVERIFY(!m_model->anyWorker("nobody"));
    // Like workerById, workerCompany takes the first company that has the id, so w1 gives c1.
    QCOMPARE(m_model->workerCompany("w1"), c1);
    QCOMPARE(m_model->workerCompany("v2"), c2);
    QCOMPARE(m_model->deptCompany("dev"), c1);
    // A Contacts department id counts as a department of its company.
    QCOMPARE(m_model->deptCompany("contacts-c1"), c1);
    QCOMPARE(m_model->deptCompany("x"), c2);
    // Only top-level department ids are found: a sits under dev and gives null.
    QVERIFY(!m_model->deptCompany("a"));

    QStringList companies{"kept"};
    QStringList workers{"kept"};
    // userWorkerInfo appends to the lists it is given rather than clearing them, one company id
    // and one worker id for each company that has the user, in model order; ann is w7 in c1 and w1
    // in c2.
    m_model->userWorkerInfo("ann", companies, workers);
    QCOMPARE(companies, QStringList({"kept", "c1", "c2"}));
    QCOMPARE(workers, QStringList({"kept", "w7", "w1"}));

    QCOMPARE(m_model->workerByUsername("ann", "c2"), c2->workerByUserName("ann"));
    QVERIFY(!m_model->workerByUsername("ann", "nope"));
    // boss exists only in c1, so asking c2 for boss gives null, and workerName for a company
    // without the user gives an empty string.
    QVERIFY(!m_model->workerByUsername("boss", "c2"));
    QCOMPARE(m_model->workerName("zed", "c2"), QString("Zed"));
    QCOMPARE(m_model->workerName("zed", "c1"), QString());
    QCOMPARE(m_model->companyName("c2"), QString("Beta"));
    // companyName takes a company id; a department id gives an empty string.
    QCOMPARE(m_model->companyName("dev"), QString());

    // No default company: the last company that has the user names it.
    QCOMPARE(m_model->workerName("ann"), QString("Ann B"));
    // After this result the manager reports c1 as the default company, and workerName then prefers
    // c1's ann over the last company's.
    m_client->entManager()->handleStanza(
        elementOf("<iq type='result'><query xmlns='jabber:iq:ent'><ents>"
                  "<company id='c1'/><company id='c2'/></ents></query></iq>"));
    QCOMPARE(m_client->entManager()->defaultCompany(), QString("c1"));
    QCOMPARE(m_model->workerName("ann"), QString("Ann again"));
    // zed is not in the default company, so the name still comes from c2; an unknown user gives an
    // empty string.
    QCOMPARE(m_model->workerName("zed"), QString("Zed"));
    QCOMPARE(m_model->workerName("nobody"), QString());

    // Later companies replace earlier ones user by user.
    setAvailable("ann", true);
    // Only ann's presence is stored, so she reads available and zed, never set, does not.
    const auto presences = m_model->getAllWorkerPresences();
    QCOMPARE(presences.keys(), m_model->allWorkerUsernames());
    QVERIFY(PresenceManager::isAvailable(presences.value("ann")));
    QVERIFY(!PresenceManager::isAvailable(presences.value("zed")));
}

void tst_EntStructModel::appendTwice()
{
    // A second append under an id the model already has is refused: no row is added, no signal is
    // sent, and the unique_ptr frees the refused node.
    build({secondCompanyXml});
    QSignalSpy added(m_model, &EntStructModel::newCompanyAdded);
    std::unique_ptr<EntStructCompanyNode> again(parseCompany(secondCompanyXml));
    QVERIFY(!m_model->appendCompany("c2", again.get()));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(added.count(), 0);
}

// The rows show that the Contacts prefix is matched case-sensitively and that an empty company id
// still makes a Contacts id.
void tst_EntStructModel::contactDeptIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("isContacts");
    QTest::newRow("made from a company id") << EntStructModel::makeContactDeptId("c1") << true;
    QTest::newRow("empty company id") << QString("contacts-") << true;
    QTest::newRow("prefix in another case") << QString("Contacts-c1") << false;
    QTest::newRow("a department") << QString("dev") << false;
}

void tst_EntStructModel::contactDeptIds()
{
    QFETCH(QString, id);
    QFETCH(bool, isContacts);
    QCOMPARE(EntStructModel::isContactDept(id), isContacts);
}

// The tree hides the copies a department keeps of its sub-departments'
// workers; the flat view shows them and hides the sub-departments.
void tst_EntStructModel::filterModes()
{
    build({fixtureCompanyXml()});
    QSignalSpy changed(m_proxy, &EntStructSortFilterModel::avatarTypeChanged);
    // In source order the company shows its own worker w0 and then its top-level departments,
    // Contacts last.
    QCOMPARE(proxyIds(m_proxy, QModelIndex()), QStringList({"c1"}));
    const QModelIndex company = m_proxy->index(0, 0);
    QCOMPARE(proxyIds(m_proxy, company), QStringList({"w0", "dev", "empty", "contacts-c1"}));
    // In the tree dev shows its own w1 and w2 and its sub-departments; the copies of w4, w5, w6,
    // w3 and w7 that it keeps are filtered out.
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")), QStringList({"w1", "w2", "a", "b"}));
    // Rows keep source order here: a lists w5 before w4, with no sort by id.
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "a")), QStringList({"w5", "w4", "a1"}));
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "contacts-c1")), QStringList({"w4"}));
    // nodeFromProxyIndex maps a proxy index back to the model's node, and an invalid index gives
    // null.
    QCOMPARE(m_model->nodeFromProxyIndex(findProxy(m_proxy, "a1"))->parentName(), QString("A"));
    QVERIFY(!m_model->nodeFromProxyIndex(QModelIndex()));

    // avatarTypeChanged is sent only when the type really changes: setting the current tree view
    // again sends nothing.
    m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);
    QCOMPARE(changed.count(), 0);
    m_proxy->setAvatarType(EntStructSortFilterModel::BigAvatar);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<EntStructSortFilterModel::AvatarType>(),
        EntStructSortFilterModel::BigAvatar);
    // The company level looks the same in both views; only the department levels differ.
    QCOMPARE(proxyIds(m_proxy, m_proxy->index(0, 0)),
        QStringList({"w0", "dev", "empty", "contacts-c1"}));
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")),
        QStringList({"w1", "w2", "w4", "w5", "w6", "w3", "w7"}));
    // With sub-departments hidden, a and everything below it cannot be reached at all in the flat
    // view.
    QVERIFY(!findProxy(m_proxy, "a").isValid());
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "contacts-c1")), QStringList({"w4"}));
    // The copy of fay's w6 sits under dev in the model but keeps the parentId a1 of the original,
    // so parentNode and parentId differ for copies.
    const EntStructNode *copy = m_model->nodeFromProxyIndex(findProxy(m_proxy, "w6"));
    QCOMPARE(copy->parentNode()->id(), QString("dev"));
    QCOMPARE(copy->parentId(), QString("a1"));
}

// Descending, as the views sort: available workers, then the Contacts list
// (known by its id, not its name), then departments by rank with the
// unranked ones at 0, "ZJB" first among those.
void tst_EntStructModel::sortOrder()
{
    build({sortCompanyXml});
    setAvailable("u2", true);
    m_proxy->sort(0, Qt::DescendingOrder);
    // Worked order: the available w2 leads, then w1 and w3 in row order, then contacts-s, then n2
    // at -2, then the unranked zjb, y, fake, x, then p3 and q3 at 3, then p5 at 5. fake is named
    // Contacts but still sorts with the departments.
    QTRY_COMPARE(proxyIds(m_proxy, m_proxy->index(0, 0)),
        QStringList(
            {"w2", "w1", "w3", "contacts-s", "n2", "zjb", "y", "fake", "x", "p3", "q3", "p5"}));
    setAvailable("u3", true);
    setAvailable("u2", false);
    // After u3 comes online and u2 goes offline, w3 leads and w1, w2 follow in row order.
    QTRY_COMPARE(
        proxyIds(m_proxy, m_proxy->index(0, 0)).mid(0, 3), QStringList({"w3", "w1", "w2"}));
    m_proxy->sort(0, Qt::AscendingOrder);
    // Ascending turns the ranking around but not the ties: p3 stays before q3, y, fake, x keep row
    // order, and the available w3 comes last.
    QCOMPARE(proxyIds(m_proxy, m_proxy->index(0, 0)),
        QStringList(
            {"p5", "p3", "q3", "y", "fake", "x", "zjb", "n2", "contacts-s", "w1", "w2", "w3"}));
}

// A presence that changes a worker's availability moves that worker's rows,
// each in its own level, and nothing else is sorted again; one that changes
// no availability (a second resource) moves nothing.
void tst_EntStructModel::presenceMovesOnlyItsRows_data()
{
    QTest::addColumn<EntStructSortFilterModel::AvatarType>("view");
    QTest::addColumn<QStringList>("levels");
    // Both views expect the same set of parents: dev and b in c1 and x in c2, where ann's workers
    // sit.
    QTest::newRow("tree") << EntStructSortFilterModel::SmallAvatar << QStringList{"dev", "b", "x"};
    QTest::newRow("flat") << EntStructSortFilterModel::BigAvatar << QStringList{"dev", "b", "x"};
}

void tst_EntStructModel::presenceMovesOnlyItsRows()
{
    QFETCH(EntStructSortFilterModel::AvatarType, view);
    QFETCH(QStringList, levels);
    build({fixtureCompanyXml(), secondCompanyXml});
    // Everyone goes offline first, so that making ann available really changes her availability.
    for (const char *user : {"ann", "eve", "fay", "dan", "cat", "boss", "zed"})
        setAvailable(user, false);
    m_proxy->setAvatarType(view);
    m_proxy->sort(0, Qt::DescendingOrder);
    // Waiting for no pending update and no view switch keeps the layout spy below from catching
    // earlier work.
    QTRY_VERIFY(!m_model->isUpdatePending() && !m_proxy->isSwitching());
    // Every level a view could show is looked at once.
    QVERIFY(findProxy(m_proxy, "nothing") == QModelIndex());

    // QSignalSpy can store layoutAboutToBeChanged's arguments only when these types are
    // registered.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    QSignalSpy layouts(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged);
    setAvailable("ann", true);
    QTRY_VERIFY(!m_model->isUpdatePending());
    QVERIFY(layouts.count() > 0);
    QStringList moved;
    for (const QList<QVariant> &signal : qAsConst(layouts)) {
        const auto parents = signal.at(0).value<QList<QPersistentModelIndex>>();
        // An empty parents list means a layout change of the whole model, which the test refuses.
        QVERIFY2(!parents.isEmpty(), "a layout change of the whole model");
        for (const QPersistentModelIndex &parent : parents)
            moved << parent.data(EntStructNode::IdRole).toString();
    }
    // Each moved parent is named once and must be one of the expected levels; levels that did not
    // move are not required.
    moved.removeDuplicates();
    moved.sort();
    for (const QString &id : moved)
        QVERIFY2(levels.contains(id), qPrintable(id));
    // ann's rows lead their levels; in the flat view dev shows her twice.
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")).first(), QString("w1"));
    if (view == EntStructSortFilterModel::SmallAvatar)
        QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "b")), QStringList({"w7", "w3"}));
    else
        QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")).mid(0, 2), QStringList({"w1", "w7"}));

    // A second available resource for ann leaves her availability unchanged. Events are processed
    // twice so that work queued by the first round also runs before the count is checked.
    layouts.clear();
    QMap<QString, QMap<QString, Presence>> second;
    second["ann"]["pc"] = presenceOf(true);
    second["ann"]["phone"] = presenceOf(true);
    m_client->presenceManager()->setPresences(second);
    m_model->workerPresenceChanged("ann", presenceOf(true), "phone");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(layouts.count(), 0);
}

// The flat view re-placed after a burst of presences and opened over a
// sorted tree shows the order a sort from scratch gives: available workers
// first, the rest of each group in row order, in both directions.
void tst_EntStructModel::flatViewOrderAfterBurst()
{
    build({fixtureCompanyXml(), secondCompanyXml});
    const QStringList users = {"ann", "eve", "fay", "dan", "cat", "boss", "zed"};
    QMap<QString, QMap<QString, Presence>> presences;
    // This lambda hides the member setAvailable and keeps every user's latest presence in one
    // growing map, so earlier users stay stored across calls.
    auto setAvailable = [&](const QString &user, bool available) {
        presences[user]["pc"] = presenceOf(available);
        m_client->presenceManager()->setPresences(presences);
        m_model->workerPresenceChanged(user, presenceOf(available), "pc");
    };
    for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
        m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);
        m_proxy->sort(0, order);
        // Reaching a1, the deepest level, makes the tree proxy map every level before the
        // presences and the switch to the flat view.
        QVERIFY(findProxy(m_proxy, "a1").isValid());
        setAvailable("fay", true);
        setAvailable("cat", true);
        QCoreApplication::processEvents();
        m_proxy->setAvatarType(EntStructSortFilterModel::BigAvatar);
        // The fresh proxy is built straight in the flat view and sorted once; it gives the
        // from-scratch order that the switched proxy must match.
        EntStructSortFilterModel fresh;
        fresh.setSourceModel(m_model);
        fresh.setAvatarType(EntStructSortFilterModel::BigAvatar);
        fresh.sort(0, order);
        const QStringList flatDev = proxyIds(&fresh, findProxy(&fresh, "dev"));
        QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "dev")), flatDev);
        QCOMPARE(flatDev.size(), 7);

        // The index (i*3)%7 walks the users as ann, dan, zed, fay, boss, eve, cat and so on, and
        // (i/3)%2 flips availability every three calls: calls 0 to 2 go offline, 3 to 5 go online.
        for (int i = 0; i < 40; ++i)
            setAvailable(users.at((i * 3) % users.size()), (i / 3) % 2);
        QTRY_VERIFY(!m_model->isUpdatePending());
        // invalidate re-sorts the fresh proxy over the current presences. The inequality check
        // then shows the burst did change dev's order, so the comparisons below test something.
        fresh.invalidate();
        const QStringList expectedDev = proxyIds(&fresh, findProxy(&fresh, "dev"));
        QVERIFY(expectedDev != flatDev);
        for (const QString &id : QStringList({"c1", "c2", "dev", "x", "contacts-c1"}))
            QCOMPARE(
                proxyIds(m_proxy, findProxy(m_proxy, id)), proxyIds(&fresh, findProxy(&fresh, id)));
        QCOMPARE(proxyIds(m_proxy, QModelIndex()), proxyIds(&fresh, QModelIndex()));
        // Everyone goes offline again, so the ascending pass starts from the same presences as the
        // descending one.
        for (const QString &user : users)
            setAvailable(user, false);
        QCoreApplication::processEvents();
    }
}

// Switching a large company's view places the rows of each department in
// parts, never tens of thousands in one step, and ends in the order a sort
// from scratch gives.
void tst_EntStructModel::switchInParts()
{
    // Ten thousand workers sit in sub under top, and every tenth one carries a presence in the
    // XML.
    const int workers = 10000;
    QByteArray xml = "<company id='big' name='Big'><depts><dept id='top' name='Top'><depts>"
                     "<dept id='sub' name='Sub'><workers>";
    for (int i = 0; i < workers; ++i) {
        xml += QString("<worker workerid='w%1' id='u%1'>").arg(i).toUtf8();
        if (i % 10 == 0)
            xml +=
                QString("<presences><presence><jid>u%1@corp.test/pc</jid></presence></presences>")
                    .arg(i)
                    .toUtf8();
        xml += "</worker>";
    }
    xml += "</workers></dept></depts></dept></depts></company>";
    build({xml});
    m_proxy->sort(0, Qt::DescendingOrder);
    const QModelIndex top = findProxy(m_proxy, "top");
    QCOMPARE(proxyIds(m_proxy, top), QStringList{"sub"});

    QList<int> batches;
    // The lambda's connection dies with this receiver, so counting stops at its reset, before the
    // switch back to the tree view.
    auto counting = std::make_unique<QObject>();
    connect(m_proxy, &QAbstractItemModel::rowsInserted, counting.get(),
        [&](const QModelIndex &, int first, int last) { batches << last - first + 1; });
    // In the flat view top hides sub and shows copies of all ten thousand workers, so its
    // insertions must add up to exactly that many rows.
    m_proxy->setAvatarType(EntStructSortFilterModel::BigAvatar);
    QTRY_VERIFY(!m_proxy->isSwitching());
    counting.reset();
    int inserted = 0;
    for (int batch : qAsConst(batches)) {
        // Each single insert of rows may hold at most 8192 rows.
        QVERIFY2(batch <= 8192, qPrintable(QString("%1 rows in one step").arg(batch)));
        inserted += batch;
    }
    QCOMPARE(inserted, workers);
    EntStructSortFilterModel fresh;
    fresh.setSourceModel(m_model);
    fresh.setAvatarType(EntStructSortFilterModel::BigAvatar);
    // A fresh proxy can also switch in parts, so it must settle before it is sorted.
    QTRY_VERIFY(!fresh.isSwitching());
    fresh.sort(0, Qt::DescendingOrder);
    QCOMPARE(proxyIds(m_proxy, top), proxyIds(&fresh, findProxy(&fresh, "top")));

    // Back in the tree view top shows only sub again, and sub still holds all ten thousand rows of
    // its own.
    m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);
    QTRY_VERIFY(!m_proxy->isSwitching());
    QCOMPARE(proxyIds(m_proxy, top), QStringList{"sub"});
    QCOMPARE(proxyIds(m_proxy, findProxy(m_proxy, "sub")).size(), workers);
}

// A company whose rows the parse thread took out joins the model without
// them and gets them back a part at a time, the views following each part,
// and ends as the company appended whole: the same rows, order and texts in
// both views. Rows never put back go with the company.
void tst_EntStructModel::rowsAttachedInParts()
{
    m_proxy->sort(0, Qt::DescendingOrder);
    // Each call parses a new copy of the fixture company with its presences read and its worker
    // rows indexed, so every pass starts from an equal company.
    auto parsed = [] {
        EntStructCompanyNode *company = parseCompany(fixtureCompanyXml());
        company->getAllWorkerPresences();
        company->indexWorkerRows();
        return company;
    };
    QMap<int, QStringList> expected;
    EntStructCompanyNode *whole = parsed();
    const QStringList wholeRows = rowsOf(whole);
    const QStringList deptIds = whole->topDeptIds();
    QVERIFY(m_model->appendCompany(whole->id(), whole));
    // The reference trees come from the company appended whole, one per view, with the same
    // descending sort.
    for (const auto type :
        {EntStructSortFilterModel::SmallAvatar, EntStructSortFilterModel::BigAvatar}) {
        m_proxy->setAvatarType(type);
        QTRY_VERIFY(!m_proxy->isSwitching());
        expected[type] = proxyTree(m_proxy);
    }
    m_model->reset();
    m_proxy->setAvatarType(EntStructSortFilterModel::SmallAvatar);

    for (const auto type :
        {EntStructSortFilterModel::SmallAvatar, EntStructSortFilterModel::BigAvatar}) {
        m_model->reset();
        m_proxy->setAvatarType(type);
        QTRY_VERIFY(!m_proxy->isSwitching());
        EntStructCompanyNode *company = parsed();
        // detachRows leaves the company with no rows but with its top-level department ids.
        company->detachRows();
        QCOMPARE(company->rowCount(), 0);
        QVERIFY(company->hasDetachedRows());
        QCOMPARE(company->topDeptIds(), deptIds);
        QVERIFY(m_model->appendCompany(company->id(), company));
        QVERIFY(findProxy(m_proxy, "c1").isValid());
        int parts = 0;
        while (company->hasDetachedRows()) {
            const int before = company->rowCount();
            // Each call puts back at least one row and the company's count grows by exactly one,
            // so the number of parts equals the number of rows the whole company has.
            QVERIFY(company->attachRows(1) >= 1);
            QCOMPARE(company->rowCount(), before + 1);
            ++parts;
            // What a view looks at after each part.
            proxyTree(m_proxy);
        }
        QCOMPARE(parts, wholeRows.size());
        QCOMPARE(rowsOf(company), wholeRows);
        QCOMPARE(company->topDeptIds(), deptIds);
        QCOMPARE(proxyTree(m_proxy), expected.value(type));
    }

    // Freed with the company (the sanitizers watch).
    EntStructCompanyNode *dropped = parsed();
    dropped->detachRows();
    dropped->attachRows(1);
    delete dropped;
}

// Each test file builds its own executable around this main.
QTEST_MAIN(tst_EntStructModel)
#include "tst_entstructmodel.moc"
