#include "fuzzsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

// The gates' warnings on bad input are what they should do; they are kept
// out of the fuzzer's output unless VELTO_FUZZ_VERBOSE is set.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

__attribute__((weak)) void veltofuzz::setUp()
{}

__attribute__((weak)) QCoreApplication *veltofuzz::makeApplication(int &argc, char **argv)
{
    return new QCoreApplication(argc, argv);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("VELTO_FUZZ_VERBOSE"))
        qInstallMessageHandler(quiet);
    static QTemporaryDir home;
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QDir(home.path()).filePath(QString::fromLatin1(variable)).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    veltofuzz::makeApplication(*argc, *argv);
    veltofuzz::setUp();
    return 0;
}
