#include "session/passbudget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

namespace {

// Counts items on the budget until it reports the time used.
void useUp(PassBudget *budget)
{
    while (!budget->used()) {}
}

} // namespace

// The time of one pass of the event loop is shared by every part done in it,
// and a new pass starts with the whole budget.
class tst_PassBudget : public QObject
{
    Q_OBJECT

private slots:
    // A part that starts after another used the pass's time stops after its
    // first clock read, however fresh its own clock is: the parts of one pass
    // together stay within one budget.
    void partsOfOnePassShareItsTime()
    {
        QCoreApplication::processEvents();
        PassBudget first;
        useUp(&first);
        QVERIFY(PassBudget::passUsed());
        PassBudget second(1);
        QVERIFY(second.used());
    }

    // The event loop's next pass, after the timers ran, starts its clock with
    // its first part, so that neither the time the loop waited nor the last
    // pass's parts count.
    void nextPassStartsAfresh()
    {
        QCoreApplication::processEvents();
        PassBudget budget;
        useUp(&budget);
        QCoreApplication::processEvents();
        QCOMPARE(PassBudget::passElapsed(), qint64(0));
    }

    // Work that comes due together runs in one pass: the second part finds
    // the time the first used.
    void timersOfOnePassShareItsTime()
    {
        QEventLoop loop;
        bool secondFoundItUsed = false;
        QTimer::singleShot(0, &loop, [&] {
            PassBudget budget;
            useUp(&budget);
        });
        QTimer::singleShot(0, &loop, [&] {
            secondFoundItUsed = PassBudget::passUsed();
            loop.quit();
        });
        loop.exec();
        QVERIFY(secondFoundItUsed);
    }

    // So too in a running event loop, where the dispatcher waits for more:
    // a timer's next turn starts a pass of its own.
    void nextTimerTurnStartsAfresh()
    {
        QEventLoop loop;
        QTimer next;
        next.setSingleShot(true);
        qint64 atNextTurn = -1;
        QObject::connect(&next, &QTimer::timeout, [&] {
            atNextTurn = PassBudget::passElapsed();
            loop.quit();
        });
        QTimer first;
        first.setSingleShot(true);
        QObject::connect(&first, &QTimer::timeout, [&] {
            PassBudget budget;
            useUp(&budget);
            next.start(0);
        });
        first.start(0);
        loop.exec();
        QCOMPARE(atNextTurn, qint64(0));
    }

    // Each part's first item is done whatever the others used.
    void firstItemAlwaysCounted()
    {
        QCoreApplication::processEvents();
        PassBudget first;
        useUp(&first);
        int items = 0;
        PassBudget second;
        do
            ++items;
        while (!second.used());
        QCOMPARE(items, PassBudget::itemsPerClockRead);
    }
};

QTEST_GUILESS_MAIN(tst_PassBudget)
#include "tst_passbudget.moc"
