#ifndef VELTO_TESTS_SUPPORT_TESTWAIT_H
#define VELTO_TESTS_SUPPORT_TESTWAIT_H

// How long the suite waits for something it expects. The suite runs on
// machines busy with other builds and, in CI, under the sanitizers, where a
// condition that holds in a tenth of a second at rest can take several; a
// wait only ever lasts this long when its condition never comes, so the
// figure is generous and set here once for every test (and for the helper
// programs the tests start). VELTO_TEST_SLOW in the environment multiplies
// it for an even slower machine (see tests/VeltoTesting.cmake for the CTest
// time-outs that follow the same rule).
//
// Every test program is compiled with this header included first (see
// tests/VeltoTesting.cmake), so that QTRY_VERIFY, QTRY_COMPARE and their
// kin, which the suite uses everywhere, wait this long instead of QtTest's
// fixed five seconds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

namespace veltotest {

constexpr int BaseWaitMs = 15000;
// The sanitizers slow a program two to three times.
#ifdef VELTO_TEST_SANITIZED
constexpr int SanitizerFactor = 2;
#else
constexpr int SanitizerFactor = 1;
#endif

// VELTO_TEST_SLOW=N multiplies every wait by N; any other non-empty value
// than a whole number multiplies it by 3.
inline int slowFactor()
{
    const QByteArray value = qgetenv("VELTO_TEST_SLOW").trimmed();
    if (value.isEmpty() || value == "0")
        return 1;
    bool ok = false;
    const int factor = value.toInt(&ok);
    if (!ok)
        return 3;
    return qBound(1, factor, 100);
}

// The longest a test waits for a condition it expects, in milliseconds.
inline int waitTimeout()
{
    static const int ms = BaseWaitMs * SanitizerFactor * slowFactor();
    return ms;
}

// The longest a test waits for a server of its own to come up. Such a start
// runs several programs one after the other (a certificate, the accounts,
// the server itself), each of which a busy machine can hold for seconds: it
// is given several waits, as many as CTest gives the shared Prosody's start
// (tests/support/prosody/CMakeLists.txt).
constexpr int StartWaits = 8;
inline int startTimeout()
{
    return StartWaits * waitTimeout();
}

// Runs the event loop until pred() holds, for at most the suite's time-out
// (or the given one; a negative one waits for ever); the result of the last
// pred(). For the programs and helpers that do not link QtTest; a test can as
// well use QTRY_*.
template<typename Predicate>
bool waitUntil(Predicate pred, int timeoutMs = waitTimeout())
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the loop for conditions that no event of this process announces
    // (a file another program writes, a child's state).
    QTimer tick;
    tick.start(10);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace veltotest

#ifdef QT_TESTLIB_LIB
#include <QtTest/qtestcase.h>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), veltotest::waitTimeout())
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), veltotest::waitTimeout())
#define QTRY_COMPARE(expr, expected)                                                               \
    QTRY_COMPARE_WITH_TIMEOUT((expr), expected, veltotest::waitTimeout())
#endif

#endif // VELTO_TESTS_SUPPORT_TESTWAIT_H
