// Another program holding a hotkey: registers the key sequence given on the
// command line, prints "registered" or "failed", then "activated" on each
// press until it is ended.
#include "qxtglobalshortcut.h"

#include <QApplication>

#include <cstdio>

namespace {
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QxtGlobalShortcut shortcut;
    QObject::connect(&shortcut, &QxtGlobalShortcut::activated, [] { say("activated"); });
    say(shortcut.setShortcut(QKeySequence(QCoreApplication::arguments().value(1))) ? "registered"
                                                                                   : "failed");
    return app.exec();
}
