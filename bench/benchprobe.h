#ifndef VELTO_BENCH_BENCHPROBE_H
#define VELTO_BENCH_BENCHPROBE_H

// What every benchmark measures beside its own figures: how long the main
// thread's event loop went without turning, the process's memory, and how
// busy the shared machine was.

#include "../tests/support/testwait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <functional>

namespace bench {

// The longest time the event loop went without running a 1 ms timer. A
// block still going on when it is read counts too.
class BlockMeter
{
public:
    BlockMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = qMax(m_longest, m_clock.nsecsElapsed());
            m_clock.restart();
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    // The longest block so far; the meter goes on.
    double longestMs() const { return qMax(m_longest, m_clock.nsecsElapsed()) / 1e6; }
    // The longest block, and the meter stops.
    double stop()
    {
        m_timer.stop();
        const double longest = longestMs();
        m_longest = 0;
        return longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// A field of a process's /proc status in MB (this process's by default):
// "VmHWM:" for the peak resident memory, "VmRSS:" for the current one. -1
// when unknown.
inline double statusMb(
    const char *field, const QString &statusFile = QStringLiteral("/proc/self/status"))
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

inline double peakMemoryMb()
{
    return statusMb("VmHWM:");
}

// The 1, 5 and 15 minute load averages.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

// Runs the event loop until done() holds; false when timeoutMs passed first
// (a negative timeout waits for ever). The loop sleeps between events, as
// the tests' wait does.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = -1)
{
    return veltotest::waitUntil(done, timeoutMs);
}

} // namespace bench

#endif // VELTO_BENCH_BENCHPROBE_H
