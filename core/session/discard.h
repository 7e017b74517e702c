#ifndef VELTO_SESSION_DISCARD_H
#define VELTO_SESSION_DISCARD_H

#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace discard_detail {

template<class T, class = void>
struct HasIsEmpty : std::false_type
{
};
template<class T>
struct HasIsEmpty<T, std::void_t<decltype(std::declval<const T &>().isEmpty())>> : std::true_type
{
};
template<class T, class = void>
struct HasEmpty : std::false_type
{
};
template<class T>
struct HasEmpty<T, std::void_t<decltype(std::declval<const T &>().empty())>> : std::true_type
{
};

// An empty container has nothing to free: no task is posted for it (a
// disconnection lets go of a dozen, most of them often empty).
template<class T>
bool isEmpty(const T &value)
{
    if constexpr (HasIsEmpty<T>::value)
        return value.isEmpty();
    else if constexpr (HasEmpty<T>::value)
        return value.empty();
    else
        return false;
}

} // namespace discard_detail

// Lets go of a large value (a company's names gathered for the sign-in, a
// whole presence map) on a worker of the global pool, leaving it empty:
// freeing tens of thousands of nodes costs the main thread tens of
// milliseconds it need not wait for. What it holds must be safe to release
// on any thread: plain data and Qt's implicitly shared values, whose counts
// are atomic, never a QObject.
template<class T>
void discardOffThread(T &value)
{
    if (discard_detail::isEmpty(value))
        return;
    auto held = std::make_shared<T>(std::move(value));
    value = T();
    // The only reference moves into the task, so the last release, and the
    // freeing, happen on the worker.
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

#endif // VELTO_SESSION_DISCARD_H
