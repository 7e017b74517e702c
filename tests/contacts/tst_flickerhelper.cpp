/*
 * Tests FlickerHelper's blink timer against a counting view. The timer is reached through the
 * private m_timer member, so each test can check whether it runs and at what interval while names
 * are added, removed and cleared. Ticks are driven by the event loop or, for the wrap-around case,
 * by calling flickerTimeout directly.
 */
#include "contacts/flickerhelper.h"

#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// Counts its repaints.
class View : public QWidget
{
public:
    // Reset by the tests before measuring, because showing the window already paints it.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

// Blinking names: the timer runs exactly while names blink, and each tick
// repaints the view.
class tst_FlickerHelper : public QObject
{
    Q_OBJECT

private:
    // Exposes the helper's own timer so that its activity and interval can be checked directly.
    static QTimer *timer(FlickerHelper &helper) { return helper.m_timer; }

private slots:
    void timerFollowsTheNames()
    {
        View view;
        FlickerHelper helper(&view, nullptr);
        QCOMPARE(helper.flickerInterval(), 200);
        QVERIFY(!timer(helper)->isActive());

        helper.addFlickerUserName(QString());
        QVERIFY(!timer(helper)->isActive());
        helper.addFlickerUserName("bob");
        // The second add of the same name is not counted: the single removal below stops the
        // timer.
        helper.addFlickerUserName("bob");
        QVERIFY(timer(helper)->isActive());
        QVERIFY(helper.isUserNameFlicker("bob"));
        // Removing a name that never blinked leaves the timer running.
        helper.removeFlickerUserName("carol");
        QVERIFY(timer(helper)->isActive());
        helper.removeFlickerUserName("bob");
        QVERIFY(!timer(helper)->isActive());
        QVERIFY(!helper.isUserNameFlicker("bob"));

        helper.addFlickerUserName("bob");
        helper.addFlickerUserName("carol");
        // The timer stays on while any name is left and stops only when the last one goes.
        helper.removeFlickerUserName("bob");
        QVERIFY(timer(helper)->isActive());
        helper.clearFlickerUsers();
        QVERIFY(!timer(helper)->isActive());
        QVERIFY(!helper.isUserNameFlicker("carol"));
    }

    // Each tick counts and repaints; a new interval waits for the next start.
    void ticks()
    {
        View view;
        // Shown and exposed so that the helper's repaint requests turn into paint events.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FlickerHelper helper(&view, nullptr);
        helper.setFlickerInterval(10);
        helper.addFlickerUserName("bob");
        QCOMPARE(timer(helper)->interval(), 10);
        view.paints = 0;
        QTRY_VERIFY(helper.flickerIndex() >= 3);
        QTRY_VERIFY(view.paints >= 1);

        helper.setFlickerInterval(500);
        QCOMPARE(helper.flickerInterval(), 500);
        // A new interval is only stored; the running timer keeps its old one of 10 ms.
        QCOMPARE(timer(helper)->interval(), 10);
        const int index = helper.flickerIndex();
        QTRY_VERIFY(helper.flickerIndex() > index);

        helper.clearFlickerUsers();
        const int stopped = helper.flickerIndex();
        helper.addFlickerUserName("bob");
        // Restarting after a clear is what applies the stored 500 ms.
        QCOMPARE(timer(helper)->interval(), 500);
        // The index goes on counting from where it was.
        QCOMPARE(helper.flickerIndex(), stopped);
    }

    void wrapsAfterTheLargestIndex()
    {
        View view;
        FlickerHelper helper(&view, nullptr);
        helper.addFlickerUserName("bob");
        // At the largest int, one tick yields 1 rather than overflowing, and the next yields 2.
        helper.m_flickerIndex = std::numeric_limits<int>::max();
        helper.flickerTimeout();
        QCOMPARE(helper.flickerIndex(), 1);
        helper.flickerTimeout();
        QCOMPARE(helper.flickerIndex(), 2);
    }

    // Without a view, or once the view is gone, ticks change nothing and
    // touch nothing.
    void withoutAView()
    {
        // With no view the timer still starts, but its ticks leave the index at 0.
        FlickerHelper none(nullptr, nullptr);
        none.setFlickerInterval(5);
        none.addFlickerUserName("bob");
        QVERIFY(timer(none)->isActive());
        QSignalSpy ticks(timer(none), &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(none.flickerIndex(), 0);

        auto view = std::make_unique<View>();
        FlickerHelper helper(view.get(), nullptr);
        helper.setFlickerInterval(5);
        helper.addFlickerUserName("bob");
        QTRY_VERIFY(helper.flickerIndex() >= 1);
        // Once the view is destroyed, later ticks leave the index where it was.
        view.reset();
        const int index = helper.flickerIndex();
        QSignalSpy later(timer(helper), &QTimer::timeout);
        QTRY_VERIFY(later.count() >= 3);
        QCOMPARE(helper.flickerIndex(), index);
    }
};

QTEST_MAIN(tst_FlickerHelper)
#include "tst_flickerhelper.moc"
