// XML documents from outside through the one bounded reader, on the main
// thread as the client reads them: a peer's older-form message body (read as
// the session reads a received body, once), and the user centre's reply, a
// settings file or a manifest (FileUtils::parseDocument). First the hostile
// documents that the unbounded readers took seconds to minutes on, then
// documents at the reader's caps, the costliest it takes. Each is timed
// alone, the best of three runs, beside the limit: the main thread held
// under 50 ms.
//
// Usage: bench_documents

#include "benchprobe.h"
#include "media/unhandleoaappmanager.h"
#include "messaging/chatmessage.h"
#include "session/fileutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr double LimitMs = 50;

QByteArray attributes(const QByteArray &root, int count)
{
    QByteArray xml = "<" + root + " type=\"1\"";
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"\"";
    return xml + "/>";
}

QByteArray attributeDefinitions(const QByteArray &root, int count)
{
    QByteArray xml = "<!DOCTYPE " + root + " [<!ATTLIST " + root;
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + " CDATA \"1\"";
    return xml + ">]><" + root + " type=\"1\"/>";
}

QByteArray entityDeclarations(const QByteArray &root, int count)
{
    QByteArray xml = "<!DOCTYPE " + root + " [";
    for (int i = 0; i < count; ++i)
        xml += "<!ENTITY e" + QByteArray::number(i) + " \"x\">";
    return xml + "]><" + root + "/>";
}

// The <body> of a stanza whose text is the document, as the stream hands it on.
QDomElement bodyCarrying(const QByteArray &document)
{
    QDomDocument stanza;
    QDomElement body = stanza.createElement(QStringLiteral("body"));
    stanza.appendChild(body);
    body.appendChild(stanza.createTextNode(QString::fromUtf8(document)));
    return body;
}

double bestOfThree(const std::function<void()> &run)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double ms = timer.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : qMin(best, ms);
    }
    return best;
}

void row(const char *what, const QByteArray &document, const std::function<bool()> &read)
{
    bool taken = false;
    const double ms = bestOfThree([&] { taken = read(); });
    std::printf("%-58s %-8.3f %-9.2f %-8s %.0f\n", what, document.size() / 1e6, ms,
        taken ? "read" : "refused", LimitMs);
    std::fflush(stdout);
}

void messageRow(const char *what, const QByteArray &document)
{
    const QDomElement body = bodyCarrying(document);
    row(what, document, [&body] {
        const Message::Payload payload(body);
        ChatMessage chat;
        return chat.parsePayload(payload);
    });
}

void documentRow(const char *what, const QByteArray &document, const FileUtils::DocumentCaps &caps)
{
    row(what, document, [&] {
        QDomDocument read;
        return FileUtils::parseDocument(document, &read, "bench_documents", caps);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The refusals' warnings are what the reader is meant to do; one line
    // each would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    std::printf("Load average before: %s\n\n", bench::loadAverage().constData());
    std::printf("%-58s %-8s %-9s %-8s %s\n", "document", "MB", "ms", "outcome", "limit ms");

    messageRow("body: a tag of 24,000 attributes", attributes("message", 24000));
    messageRow(
        "body: a DTD of 24,000 attribute definitions", attributeDefinitions("message", 24000));
    messageRow(
        "body: a DTD of 96,000 attribute definitions", attributeDefinitions("message", 96000));
    messageRow("body at the caps: 1,000 nodes",
        "<message type=\"1\">" + QByteArray("<a b='' c='' d=''/>").repeated(249) + "</message>");
    messageRow("body at the caps: a text of 0.5 MB",
        "<message type=\"1\">" + QByteArray(500 * 1000, 'x') + "</message>");

    const FileUtils::DocumentCaps reply = UnhandleOaAppManager::replyCaps;
    documentRow("user-centre reply: a tag of 12,000 attributes", attributes("r", 12000), reply);
    documentRow(
        "user-centre reply: 12,000 entity declarations", entityDeclarations("r", 12000), reply);
    documentRow(
        "user-centre reply: 50,000 entity declarations", entityDeclarations("r", 50000), reply);
    documentRow("user-centre reply at the caps: 20,000 nodes",
        "<r>" + QByteArray("<a b=''/>").repeated(reply.maxNodes / 2 - 1) + "</r>", reply);

    const FileUtils::DocumentCaps file = FileUtils::fileCaps;
    documentRow("settings file at the node cap",
        "<s>" + QByteArray("<a b=''/>").repeated(file.maxNodes / 2 - 1) + "</s>", file);
    std::printf("\nLoad average after: %s\n", bench::loadAverage().constData());
    return 0;
}
