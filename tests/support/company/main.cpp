#include "fakeserver.h"
#include "scriptedcompany.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdlib>

// The fake server's process with a whole company installed; the company's
// sizes come from the "company" object of the script and then from the
// command line (see scriptedcompany.h).
int main(int argc, char **argv)
{
    return runFakeServerProcess(argc, argv, [](FakeServer &server) {
        const QStringList arguments = QCoreApplication::arguments();
        CompanyPlan plan;
        QJsonObject fromScript;
        const int script = arguments.indexOf(QStringLiteral("--script"));
        if (script > 0 && script + 1 < arguments.size()) {
            QFile file(arguments.at(script + 1));
            if (file.open(QIODevice::ReadOnly))
                fromScript = QJsonDocument::fromJson(file.readAll())
                                 .object()
                                 .value(QStringLiteral("company"))
                                 .toObject();
        }
        if (!plan.readJson(fromScript) || !plan.readArguments(arguments))
            std::exit(2);
        // Lives as long as the process.
        auto *company = new ScriptedCompany(plan, &server);
        company->install(server);
        if (fromScript.value(QStringLiteral("quiet")).toBool()
            || arguments.value(arguments.indexOf(QStringLiteral("--quiet")) + 1)
                == QLatin1String("1"))
            server.blockSignals(true);
    });
}
