#ifndef VELTO_SESSION_PASSBUDGET_H
#define VELTO_SESSION_PASSBUDGET_H

#include <QElapsedTimer>

// Work done a part per pass of the event loop (a whole roster placed, a
// company's keys looked through): a part ends once it has taken about this
// long, so that on a slow or busy machine the parts get smaller rather than
// the event loop's blocks longer.
class PassBudget
{
public:
    // A few milliseconds: the event loop's other work of the pass fits
    // beside it well within the 50 ms a user notices.
    static constexpr int partMs = 8;
    // The clock is read once per so many items: reading it costs more than
    // one cheap item.
    static constexpr int itemsPerClockRead = 32;

    PassBudget() { m_clock.start(); }

    // Counts one item; true once the part's time is used.
    bool used()
    {
        if (++m_items % itemsPerClockRead != 0)
            return false;
        return m_clock.elapsed() >= partMs;
    }

private:
    QElapsedTimer m_clock;
    int m_items = 0;
};

#endif // VELTO_SESSION_PASSBUDGET_H
