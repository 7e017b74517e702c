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
#include <QThread>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <ctime>
#include <functional>

namespace bench {

// The calling thread's CPU time in ms: on a machine shared with other work
// a block's wall time says more about the load than about the code.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Debug and info lines go nowhere, warnings still to stderr: the lines the
// code measured prints would hide the figures and cost the main thread the
// time the figures count.
inline void quietDebugOutput()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

// What the event loop of a TimedApplication (below) measured: the wall time
// and the CPU time of every event it delivered on the main thread (the
// outermost delivery only). It keeps the event with the most CPU and the one with the
// most wall time since the last reset(), and lists every delivery of over
// listedMs with its receiver's class (and its parent's), so that a long
// block can be put down to a handler without a profiler.
class EventTimes
{
public:
    struct Delivery
    {
        // When it ended, in ms on the clock given (0 without one).
        double endMs = 0;
        double wallMs = 0;
        double cpuMs = 0;
        QString what;
    };

    // The application's, or null when it is not a TimedApplication.
    static EventTimes *current() { return s_current; }

    // The clock the listed deliveries' ends are read on.
    void setClock(const QElapsedTimer *clock) { m_clock = clock; }
    void reset()
    {
        m_busiest = Delivery();
        m_longest = Delivery();
    }
    // The delivery with the most CPU time since reset(), and the longest.
    Delivery busiest() const { return m_busiest; }
    Delivery longest() const { return m_longest; }
    QVector<Delivery> slow() const { return m_slow; }

protected:
    explicit EventTimes(double listedMs)
        : m_listedMs(listedMs)
    {
        s_current = this;
    }
    ~EventTimes() { s_current = nullptr; }

    template<class Deliver>
    bool timed(QObject *receiver, QEvent *event, const Deliver &deliver)
    {
        if (m_depth > 0)
            return deliver();
        // Names from the classes' static data: the receiver may be gone after.
        const char *className = receiver->metaObject()->className();
        const char *parentName =
            receiver->parent() ? receiver->parent()->metaObject()->className() : nullptr;
        const int type = event->type();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        ++m_depth;
        const bool result = deliver();
        --m_depth;
        Delivery delivery;
        delivery.cpuMs = threadCpuMs() - cpuBefore;
        delivery.wallMs = timer.nsecsElapsed() / 1e6;
        if (delivery.cpuMs <= m_busiest.cpuMs && delivery.wallMs <= m_longest.wallMs
            && delivery.wallMs < m_listedMs)
            return result;
        delivery.endMs = m_clock && m_clock->isValid() ? m_clock->nsecsElapsed() / 1e6 : 0;
        delivery.what = QString::fromLatin1(className);
        if (parentName)
            delivery.what += QLatin1Char('/') + QLatin1String(parentName);
        delivery.what += QStringLiteral(" event %1").arg(type);
        if (delivery.cpuMs > m_busiest.cpuMs)
            m_busiest = delivery;
        if (delivery.wallMs > m_longest.wallMs)
            m_longest = delivery;
        if (delivery.wallMs >= m_listedMs)
            m_slow.append(delivery);
        return result;
    }

private:
    inline static EventTimes *s_current = nullptr;
    double m_listedMs;
    int m_depth = 0;
    const QElapsedTimer *m_clock = nullptr;
    Delivery m_busiest;
    Delivery m_longest;
    QVector<Delivery> m_slow;
};

// An application whose event loop times every event it delivers on the
// main thread.
template<class Application>
class TimedApplication : public Application, public EventTimes
{
public:
    TimedApplication(int &argc, char **argv, double listedMs = 30)
        : Application(argc, argv)
        , EventTimes(listedMs)
    {}

    static TimedApplication *instance()
    {
        return static_cast<TimedApplication *>(QCoreApplication::instance());
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads' deliveries hold no one up, and would race on what is
        // kept here.
        if (QThread::currentThread() != this->thread())
            return Application::notify(receiver, event);
        return timed(receiver, event, [&] { return Application::notify(receiver, event); });
    }
};

// The longest time the event loop went without running a 1 ms timer, the
// processor time the thread ran within that block (on a busy machine the
// block also holds the time the thread waited for a core), and, in a
// TimedApplication, the most CPU time the main thread spent in one event
// meanwhile: the figure a block is judged by on a shared machine. A block
// still going on when it is read counts too. start() resets the
// application's EventTimes.
class BlockMeter
{
public:
    BlockMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            if (m_clock.nsecsElapsed() > m_longest) {
                m_longest = m_clock.nsecsElapsed();
                m_longestCpu = cpu - m_cpu;
            }
            m_clock.restart();
            m_cpu = cpu;
        });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_cpu = threadCpuMs();
        if (EventTimes::current())
            EventTimes::current()->reset();
        m_clock.start();
        m_timer.start();
    }
    // The longest block so far; the meter goes on.
    double longestMs() const { return qMax(m_longest, m_clock.nsecsElapsed()) / 1e6; }
    // The processor time within that block.
    double longestCpuMs() const
    {
        return m_clock.nsecsElapsed() > m_longest ? threadCpuMs() - m_cpu : m_longestCpu;
    }
    // The most CPU time in one event since start(); -1 outside a
    // TimedApplication.
    static double eventCpuMs()
    {
        return EventTimes::current() ? EventTimes::current()->busiest().cpuMs : -1;
    }
    // The longest block, and the meter stops.
    double stop()
    {
        m_timer.stop();
        const double longest = longestMs();
        m_stoppedCpu = longestCpuMs();
        m_stoppedEventCpu = eventCpuMs();
        m_longest = 0;
        return longest;
    }
    // longestCpuMs() and eventCpuMs() as they were when the meter stopped.
    double stoppedCpuMs() const { return m_stoppedCpu; }
    double stoppedEventCpuMs() const { return m_stoppedEventCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    double m_cpu = 0;
    double m_longestCpu = 0;
    double m_stoppedCpu = 0;
    double m_stoppedEventCpu = -1;
};

// A row that reports a main-thread block: its wall time beside the most CPU
// time the main thread spent in one event of the same stretch (the target
// is on the CPU: on a shared machine the wall time also holds the waits for
// a core), then what it stands beside.
inline void printBlock(const char *what, double wallMs, double eventCpuMs, const char *beside = "")
{
    std::printf(
        "%-52s %8.1f ms, most CPU in one event %6.1f ms   %s\n", what, wallMs, eventCpuMs, beside);
}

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

// The whole process's CPU time in ms, every thread's, user and system.
inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The memory allocator this process runs on: the file of the allocator
// library it loaded (linked or preloaded), or glibc's.
inline QByteArray allocatorName()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QByteArray file = line.mid(line.lastIndexOf('/') + 1);
        if (file.startsWith("libtcmalloc") || file.startsWith("libjemalloc"))
            return file;
    }
    return "glibc";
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
