#include "session/passbudget.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QTimer>

namespace {
// Each thread's event loop has passes of its own.
struct PassClock
{
    // Invalid between passes: the time the loop spends waiting is no part's.
    QElapsedTimer clock;
    // Ends the pass when the timers next run. Posted events and socket reads
    // can come more than once between two turns of the timers (Qt's GLib
    // dispatcher, busy, runs its timers only every other time), and the user
    // sees the time between them as one: a pass lasts from its first part to
    // the timers' next turn. A child of the thread's dispatcher, so that it
    // goes with it.
    QPointer<QTimer> end;
};

thread_local PassClock passClock;
} // namespace

qint64 PassBudget::passElapsed()
{
    PassClock &pass = passClock;
    if (!pass.end) {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return 0;
        pass.end = new QTimer(dispatcher);
        pass.end->setSingleShot(true);
        pass.end->setInterval(0);
        QObject::connect(pass.end.data(), &QTimer::timeout, [] { passClock.clock.invalidate(); });
        pass.clock.invalidate();
    }
    if (!pass.clock.isValid()) {
        pass.clock.start();
        pass.end->start();
        return 0;
    }
    return pass.clock.elapsed();
}
