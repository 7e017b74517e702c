#include "session/passbudget.h"

#include <QAbstractEventDispatcher>
#include <QPointer>

namespace {
// Each thread's event loop has passes of its own.
struct PassClock
{
    QPointer<QAbstractEventDispatcher> dispatcher;
    // Invalid between passes: the time the loop spends waiting is no part's.
    QElapsedTimer clock;
};

thread_local PassClock passClock;
} // namespace

qint64 PassBudget::passElapsed()
{
    PassClock &pass = passClock;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return 0;
    if (pass.dispatcher != dispatcher) {
        pass.dispatcher = dispatcher;
        pass.clock.invalidate();
        // Both of Qt's Unix dispatchers report waking once per pass: the
        // GLib one after the pass's sources ran, the plain one before; the
        // clock starts again at the pass's first part either way.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
            [] { passClock.clock.invalidate(); });
    }
    if (!pass.clock.isValid()) {
        pass.clock.start();
        return 0;
    }
    return pass.clock.elapsed();
}
