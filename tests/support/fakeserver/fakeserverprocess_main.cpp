/*
 * Runs the fake server as a child process that speaks newline-delimited JSON. The arguments choose
 * the script and the port, and the script and the optional setup configure the server before it
 * listens. Server signals become stream, received, connected and disconnected events on stdout.
 * Each command read from stdin is dispatched by runCommand and answered with an ack that carries
 * the command's id. "ready" is emitted only after the connections and the stdin notifier are in
 * place, so nothing the test triggers afterwards is missed.
 */
#include "fakeserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <unistd.h>

namespace {

void emitEvent(const QJsonObject &event)
{
    // One QFile wraps stdout for the whole process. Flushing after every line lets the parent,
    // which reads a pipe, see each event at once.
    static QFile out;
    if (!out.isOpen())
        out.open(stdout, QIODevice::WriteOnly);
    out.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    out.flush();
}

QJsonObject runCommand(FakeServer &server, const QJsonObject &command)
{
    // A missing or unknown cmd still gets a result, with an error field, so the caller's wait ends
    // with an ack.
    const QString cmd = command.value(QStringLiteral("cmd")).toString();
    QJsonObject result;
    if (cmd == QLatin1String("push")) {
        result.insert(QStringLiteral("sent"),
            server.push(command.value(QStringLiteral("to")).toString(),
                command.value(QStringLiteral("xml")).toString().toUtf8()));
    } else if (cmd == QLatin1String("disconnect")) {
        result.insert(QStringLiteral("closed"),
            server.disconnectClients(command.value(QStringLiteral("jid")).toString()));
    } else if (cmd == QLatin1String("stop")) {
        // stop adds no fields; the ack alone tells the caller that it is done.
        server.stop();
    } else if (cmd == QLatin1String("listen")) {
        // This reuses the domain and port of the first start, so clients reconnect to the same
        // address.
        result.insert(QStringLiteral("ok"), server.start(server.domain(), server.port()));
    } else if (cmd == QLatin1String("script")) {
        result.insert(QStringLiteral("ok"),
            server.applyScript(command.value(QStringLiteral("script")).toObject()));
    } else if (cmd == QLatin1String("jids")) {
        result.insert(QStringLiteral("jids"), QJsonArray::fromStringList(server.connectedJids()));
    } else {
        qWarning("fakeserver: unknown command %s", qPrintable(cmd));
        result.insert(QStringLiteral("error"), QStringLiteral("unknown command"));
    }
    return result;
}

} // namespace

int runFakeServerProcess(int argc, char **argv, const std::function<void(FakeServer &)> &setup)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QJsonObject script;
    quint16 port = 0;
    // Arguments are read in pairs from index 1. A trailing option without a value is ignored, and
    // an unknown option is skipped together with the word after it.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--script")) {
            QFile file(args.at(i + 1));
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning("fakeserver: cannot read %s", qPrintable(args.at(i + 1)));
                return 2;
            }
            // Text that is not a JSON object yields an empty object, which is then handed to
            // applyScript.
            script = QJsonDocument::fromJson(file.readAll()).object();
        } else if (args.at(i) == QLatin1String("--port")) {
            // Text that is not a number gives 0, meaning any free port.
            port = quint16(args.at(i + 1).toUInt());
        }
    }

    FakeServer server;
    // Exit code 2 marks script problems and 3 a failure to listen; either way the parent sees the
    // process end without "ready".
    if (!server.applyScript(script))
        return 2;
    if (setup)
        setup(server);
    // The domain defaults to "corp.test" when the script has none.
    if (!server.start(
            script.value(QStringLiteral("domain")).toString(QStringLiteral("corp.test")), port))
        return 3;

    QObject::connect(&server, &FakeServer::streamOpened, [](const QString &to, const QString &v) {
        emitEvent({{QStringLiteral("event"), QStringLiteral("stream")}, {QStringLiteral("to"), to},
            {QStringLiteral("version"), v}});
    });
    QObject::connect(
        &server, &FakeServer::elementReceived, [](const QString &jid, const QString &xml) {
            emitEvent({{QStringLiteral("event"), QStringLiteral("received")},
                {QStringLiteral("jid"), jid}, {QStringLiteral("xml"), xml}});
        });
    QObject::connect(&server, &FakeServer::clientConnected, [](const QString &jid) {
        emitEvent(
            {{QStringLiteral("event"), QStringLiteral("connected")}, {QStringLiteral("jid"), jid}});
    });
    QObject::connect(&server, &FakeServer::clientDisconnected, [](const QString &jid) {
        emitEvent({{QStringLiteral("event"), QStringLiteral("disconnected")},
            {QStringLiteral("jid"), jid}});
    });

    // Commands arrive one JSON object per line; end of input ends the server,
    // so a test that dies takes its server with it.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        // Each notification takes at most 64 KiB, so a longer line builds up in pending over
        // several reads.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // 0 means end of input, because the parent closed stdin or died, and a negative value
        // means an error; both stop the server. Disabling the notifier keeps it from firing again
        // before quit takes effect.
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, int(n));
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (line.trimmed().isEmpty())
                continue;
            // A line that is not a JSON object becomes an empty command, which is answered as
            // unknown. The undefined id is then left out of the ack, so it never matches a waiter
            // whose id starts at 1.
            const QJsonObject command = QJsonDocument::fromJson(line).object();
            QJsonObject ack = runCommand(server, command);
            ack.insert(QStringLiteral("event"), QStringLiteral("ack"));
            ack.insert(QStringLiteral("id"), command.value(QStringLiteral("id")));
            emitEvent(ack);
        }
    });

    emitEvent({{QStringLiteral("event"), QStringLiteral("ready")},
        {QStringLiteral("port"), server.port()}, {QStringLiteral("domain"), server.domain()},
        {QStringLiteral("certificate"), server.certificatePath()}});
    // Runs until stdin reaches its end.
    return app.exec();
}
