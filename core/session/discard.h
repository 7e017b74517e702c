#ifndef VELTO_SESSION_DISCARD_H
#define VELTO_SESSION_DISCARD_H

#include "core_global.h"

#include <QStandardItem>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QStandardItemModel;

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

// A value let go of: its only reference, so that the worker that drops it
// frees it.
using Held = std::shared_ptr<void>;

// Frees the value on a worker (see discardOffThread()).
CORE_EXPORT void release(Held held);

} // namespace discard_detail

// Lets go of a large value (a company's names gathered for the sign-in, a
// whole presence map) on a worker of the global pool, leaving it empty:
// freeing tens of thousands of nodes costs the main thread tens of
// milliseconds it need not wait for. What it holds must be safe to release
// on any thread: plain data and Qt's implicitly shared values, whose counts
// are atomic, never a QObject.
//
// What the main thread lets go of in one event goes to the worker in one
// task once the event is over (a disconnection lets go of a dozen values,
// one after another); what another thread lets go of goes at once. One
// worker frees at a time, in the order values were let go of: a
// reconnection lets go of the last connection's loads on several threads
// at once, while its own loads and parse need the cores.
template<class T>
void discardOffThread(T &value)
{
    if (discard_detail::isEmpty(value))
        return;
    discard_detail::Held held = std::make_shared<T>(std::move(value));
    value = T();
    discard_detail::release(std::move(held));
}

using TakenItems = std::vector<std::unique_ptr<QStandardItem>>;

// Takes every row out of the model as clear() would, without a signal: the
// caller tells the views, inside the model's reset or by deleting it. The
// items are then in no model and can go to discardOffThread() when all they
// hold is plain data (no icon: a pixmap is freed on the main thread only).
CORE_EXPORT void takeAllRows(QStandardItemModel *model, TakenItems &taken);

#endif // VELTO_SESSION_DISCARD_H
