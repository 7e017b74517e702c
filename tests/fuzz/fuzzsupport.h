#ifndef VELTO_TESTS_FUZZSUPPORT_H
#define VELTO_TESTS_FUZZSUPPORT_H

// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput();
// it runs under libFuzzer in a VELTO_FUZZ build and under replay.cpp's main
// in every build. Before the first input, the application is made (in a
// home folder of the run's own, so that the gates that keep files keep them
// there) and the target's setUp() runs.

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace veltofuzz {

// What the target needs beyond the application, made once; nothing unless
// the target defines it.
void setUp();
// The application: a QCoreApplication unless the target defines it (a
// QApplication for a gate that shows widgets, say).
QCoreApplication *makeApplication(int &argc, char **argv);

// The input as a byte array, without a copy: it lives for one call.
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
}

// A broken promise of the gate: reported like a crash, so that libFuzzer
// keeps the input and the replay fails on it.
[[noreturn]] inline void broken(const char *what, const QByteArray &detail = QByteArray())
{
    std::fprintf(
        stderr, "broken promise: %s\n%.*s\n", what, int(detail.size()), detail.constData());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool holds, const char *what, const QByteArray &detail = QByteArray())
{
    if (!holds)
        broken(what, detail);
}

} // namespace veltofuzz

#endif // VELTO_TESTS_FUZZSUPPORT_H
