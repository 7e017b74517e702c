// A manager-like process for the single-instance tests. The first one to
// start prints "primary" and serves; later ones print "running" and pass
// their first argument (default "new Mainwindow") to it, printing "sent" or
// "unsent". The serving one prints "newMainWindow" each time that slot runs.
#include "qtsingleapplication.h"

#include <cstdio>

namespace {
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Probe : public QtSingleApplication
{
public:
    using QtSingleApplication::QtSingleApplication;
    QWidget *newMainWindow() override
    {
        say("newMainWindow");
        return QtSingleApplication::newMainWindow();
    }
};
} // namespace

int main(int argc, char *argv[])
{
    Probe app(QStringLiteral("veltomanager"), argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (app.isRunning()) {
        say("running");
        say(app.sendMessage(args.value(1, QStringLiteral("new Mainwindow"))) ? "sent" : "unsent");
        return 0;
    }
    say("primary");
    return app.exec();
}
