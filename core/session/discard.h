#ifndef VELTO_SESSION_DISCARD_H
#define VELTO_SESSION_DISCARD_H

#include "core_global.h"

#include <QStandardItem>

#include <functional>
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

template<class T, class = void>
struct IsKeyed : std::false_type
{
};
template<class T>
struct IsKeyed<T,
    std::void_t<typename T::key_type, decltype(std::declval<const T &>().isDetached()),
        decltype(std::declval<T &>().erase(std::declval<T &>().begin()))>> : std::true_type
{
};

// A value let go of, and how to free a part of it.
struct Held
{
    std::shared_ptr<void> value;
    // Frees a part of the value; true once all of it is.
    bool (*freePart)(void *value) = nullptr;
};

// Entries a part frees: the blocks of a few thousand, merged before the
// next part, are sorted in well under a millisecond by whichever thread
// sorts them.
constexpr int PartEntries = 512;

// A keyed container of Qt's (a presence map, a cache's records) is freed
// from its front a part at a time; anything else at once. One still shared
// with another holder frees nothing yet: its reference goes at once.
template<class T>
struct Parts
{
    explicit Parts(T &&taken)
        : value(std::move(taken))
    {}
    T value;
    typename T::iterator next;
    bool started = false;

    static bool freePart(void *held)
    {
        auto *parts = static_cast<Parts *>(held);
        T &value = parts->value;
        if (!value.isDetached()) {
            value = T();
            return true;
        }
        if (!parts->started) {
            parts->next = value.begin();
            parts->started = true;
        }
        for (int i = 0; i < PartEntries && parts->next != value.end(); ++i)
            parts->next = value.erase(parts->next);
        return parts->next == value.end();
    }
};

// Frees the value on a worker (see discardOffThread()).
CORE_EXPORT void release(Held held);

} // namespace discard_detail

// The sign-in's cache loads, the chart's parse and the pool's frees run on
// threads of their own, and glibc gives threads memory arenas of their own
// (up to eight a core): what one connection's threads freed stayed in their
// arenas while the next connection's threads filled others. With 90,000
// workers' caches the process held 560 MB after signing in again where its
// heap never passed 220 MB; with two arenas 340 to 450 MB, as the second
// connection's loads happened to overlap the first one's frees. In one arena
// every thread reuses what any other freed (300 MB). A MALLOC_ARENA_MAX
// given to the process decides instead.
//
// Called again, it merges the blocks freed since: glibc keeps small freed
// blocks on fast lists and merges them all the next time any thread asks for
// a large block, or at any mallopt().
CORE_EXPORT void keepOneMemoryArena();

// Merges the blocks freed since (keepOneMemoryArena()) and sorts them into
// glibc's lists by size, on this thread. Merged blocks wait unsorted until an
// allocation finds no free block of its size, and that allocation sorts ten
// thousand of them: after a worker freed a company's chart, the main thread's
// allocations in the next connection's TLS handshake sorted them, 40 ms of
// one event.
CORE_EXPORT void mergeFreedBlocks();

// Runs free() on this thread, the blocks it frees merged and sorted every
// millisecond meanwhile and at its end (mergeFreedBlocks()): in the one
// arena, a worker freeing a company's records left hundreds of thousands of
// blocks for the main thread's next allocations to merge and sort, 30 to
// 60 ms at once.
CORE_EXPORT void freeMerging(const std::function<void()> &free);

// Lets go of a large value (a company's names gathered for the sign-in, a
// whole presence map) on a worker of the global pool, leaving it empty:
// freeing tens of thousands of nodes costs the main thread tens of
// milliseconds it need not wait for. What it holds must be safe to release
// on any thread: plain data and Qt's implicitly shared values, whose counts
// are atomic, never a QObject.
//
// What the main thread lets go of is freed once the event that let go of it
// is over, all of it in one task (freeMerging()): in the one memory arena,
// blocks a worker frees while the main thread goes on are merged by the main
// thread's next large allocation, 20 to 60 ms at once in the handling of a
// disconnection that let go of a company's maps one by one. What another
// thread lets go of is freed at once. One worker frees at a time, in the
// order values were let go of, a keyed container a part at a time, each
// part's blocks merged and sorted before the next.
template<class T>
void discardOffThread(T &value)
{
    if (discard_detail::isEmpty(value))
        return;
    discard_detail::Held held;
    if constexpr (discard_detail::IsKeyed<T>::value) {
        using Parts = discard_detail::Parts<T>;
        held.value = std::make_shared<Parts>(std::move(value));
        held.freePart = &Parts::freePart;
    } else {
        held.value = std::make_shared<T>(std::move(value));
    }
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
