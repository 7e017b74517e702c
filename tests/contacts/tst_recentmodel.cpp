/*
 * Tests RecentModel's ordering of recent users on its own and as part of a session. init loads a
 * list keeping each name once; insertRecent moves a name, or adds a new one, to the front;
 * clientDisconnected empties the rows and the membership lookup. The model tester checks the
 * model's signals throughout.
 */
#include "contacts/recentmodel.h"
#include "session/clientsettings.h"
#include "session/core.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

// Texts of the top-level rows in order, the form each expected list is written in.
QStringList rows(const QStandardItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.item(row)->text();
    return texts;
}

} // namespace

// The recent list: newest first, one row per user.
class tst_RecentModel : public QObject
{
    Q_OBJECT

private slots:
    void insertRecent_data()
    {
        QTest::addColumn<QStringList>("initial");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("expected");

        // init keeps a name where it first appears: {a, b, a} gives {a, b}.
        QTest::newRow("init keeps the first of a name")
            << QStringList{"a", "b", "a"} << QStringList{} << QStringList{"a", "b"};
        QTest::newRow("an existing name to the front")
            << QStringList{"a", "b", "c"} << QStringList{"b"} << QStringList{"b", "a", "c"};
        QTest::newRow("the front stays the front")
            << QStringList{"a", "b"} << QStringList{"a"} << QStringList{"a", "b"};
        QTest::newRow("a new name at the front")
            << QStringList{"a", "b"} << QStringList{"x"} << QStringList{"x", "a", "b"};
        // The empty string is treated as a name: two inserts give one row, placed in front.
        QTest::newRow("the empty name too")
            << QStringList{"a"} << QStringList{"", ""} << QStringList{"", "a"};
        // Trace: {a, b, c}; inserting c gives {c, a, b}; inserting b then gives {b, c, a}.
        QTest::newRow("the last to the front, twice")
            << QStringList{"a", "b", "c"} << QStringList{"c", "b"} << QStringList{"b", "c", "a"};
    }
    void insertRecent()
    {
        QFETCH(QStringList, initial);
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, expected);

        RecentModel model(nullptr, nullptr);
        // Reports any inconsistent model signal during init and the inserts as a test failure.
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.init(initial);
        for (const QString &name : qAsConst(inserted))
            model.insertRecent(name);
        QCOMPARE(rows(model), expected);
        for (const QString &name : qAsConst(expected))
            QVERIFY(model.isContain(name));
        // Rows are flat: the first item has neither columns nor children.
        QCOMPARE(model.item(0)->columnCount(), 0);
        QVERIFY(!model.item(0)->hasChildren());

        model.clientDisconnected();
        QCOMPARE(model.rowCount(), 0);
        for (const QString &name : qAsConst(expected))
            QVERIFY(!model.isContain(name));
        // After a disconnect, a new init fills the model again.
        model.init(initial);
        QVERIFY(model.rowCount() > 0);
    }

    // The session's model follows the settings' recent list.
    void followsTheSettings()
    {
        // Core creates the model itself, with the core as parent and sharing the core's client.
        Core core;
        RecentModel *model = core.recentModel();
        QVERIFY(model);
        QCOMPARE(model->core(), &core);
        QCOMPARE(model->client(), core.client());
        QCOMPARE(model->parent(), &core);
        QAbstractItemModelTester tester(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        emit core.settings()->recentChanged(QStringLiteral("bob"));
        emit core.settings()->recentChanged(QStringLiteral("carol"));
        // bob comes back to the front instead of gaining a second row, so the rows end as {bob,
        // carol}.
        emit core.settings()->recentChanged(QStringLiteral("bob"));
        QCOMPARE(rows(*model), (QStringList{"bob", "carol"}));
    }
};

QTEST_MAIN(tst_RecentModel)
#include "tst_recentmodel.moc"
