#ifndef VELTO_SESSION_PASSBUDGET_H
#define VELTO_SESSION_PASSBUDGET_H

#include "core_global.h"

#include <QElapsedTimer>

// Work done a part per pass of the event loop (a whole roster placed, a
// company's keys looked through, a history page read and walked, a burst of
// stanzas parsed, queued rows written): a part ends once it has taken about
// this long, so that on a slow or busy machine the parts get smaller rather
// than the event loop's blocks longer.
//
// The time is the pass's, not the part's: parts that come due in the same
// pass (the stream's read, the page it brings, the session's walk of it, the
// store's writes) draw on one budget, so that together they stay within it.
// The pass's clock starts with the pass's first part and stops when the
// event loop's timers next run. A part always does its first item, so none
// starves behind the others.
class CORE_EXPORT PassBudget
{
public:
    // A few milliseconds: the event loop's other work of the pass fits
    // beside it well within the 50 ms a user notices.
    static constexpr int partMs = 8;
    // The clock is read once per so many items: reading it costs more than
    // one cheap item.
    static constexpr int itemsPerClockRead = 32;

    // itemsPerRead is 1 for items that each cost far more than a clock read
    // (a stanza handled, a row written).
    explicit PassBudget(int itemsPerRead = itemsPerClockRead)
        : m_itemsPerRead(itemsPerRead)
    {
        // A part that begins the pass begins its clock.
        passElapsed();
        m_clock.start();
    }

    // Counts one item; true once the pass's time is used.
    bool used()
    {
        if (++m_items % m_itemsPerRead != 0)
            return false;
        return qMax(m_clock.elapsed(), passElapsed()) >= partMs;
    }

    // Whether the parts of the current pass have used its time; for a part
    // that counts its items itself (one per read of the socket, say).
    static bool passUsed() { return passElapsed() >= partMs; }

    // Milliseconds since the first part of the current pass of this thread's
    // event loop began (starting the pass's clock when none has yet); 0 on a
    // thread without an event loop.
    static qint64 passElapsed();

private:
    QElapsedTimer m_clock;
    int m_items = 0;
    int m_itemsPerRead;
};

#endif // VELTO_SESSION_PASSBUDGET_H
