#ifndef VELTO_SESSION_DISCARD_H
#define VELTO_SESSION_DISCARD_H

#include <QThreadPool>

#include <memory>
#include <utility>

// Lets go of a large value (a company's names gathered for the sign-in, a
// whole presence map) on a worker of the global pool, leaving it empty:
// freeing tens of thousands of nodes costs the main thread tens of
// milliseconds it need not wait for. What it holds must be safe to release
// on any thread: plain data and Qt's implicitly shared values, whose counts
// are atomic, never a QObject.
template<class T>
void discardOffThread(T &value)
{
    auto held = std::make_shared<T>(std::move(value));
    value = T();
    // The only reference moves into the task, so the last release, and the
    // freeing, happen on the worker.
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

#endif // VELTO_SESSION_DISCARD_H
