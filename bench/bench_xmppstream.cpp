// One large organisation-chart IQ through the stream, each case in a process
// of its own so that its peak memory is its own:
//  - QXmlStreamReader alone reading the same bytes from the same socket reads,
//    the limit the raw route is measured against (and, for scale, from memory);
//  - "raw": xmpp::QXmppStream handing the IQ on as bytes (the raw route);
//  - "dom": xmpp::QXmppStream building the DOM that handleStanza() receives;
//  - "qxmpp": QXmpp 1.4's own QXmppStream, which decodes and re-parses its
//    whole buffer on every read.
// The streams read the IQ over loopback in 16 KiB pieces, each a read of its
// own, the way a slow link delivers them. Then a stanza at each of the DOM
// route's caps goes through it, to show its time and peak, and stanzas at
// the caps that route had before are refused by it; and a start tag of 1 MB
// and a document type of 1.6 MB are refused beside the tokeniser reading
// them. Each row gives, beside the time from the first piece, the longest
// event of the main thread: its wall time and the processor time the main
// thread spent in the busiest one.
//
// Usage: bench_xmppstream [--qxmpp-all] [--refusals-only] [entries...]
//   default entries: 39000 156000 (about 2.5 and 10 MB); QXmpp 1.4 runs only
//   for sizes up to 39000 entries unless --qxmpp-all is given (it is
//   quadratic: minutes at 10 MB).
//   --refusals-only runs only the start tag and the document type refused.

#include "benchprobe.h"
#include "messaging/chatmessage.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppstream.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QXmppStream.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <type_traits>

namespace {

using Application = bench::TimedApplication<QCoreApplication>;

constexpr int Piece = 16 * 1024;
constexpr double MiB = 1024.0 * 1024.0;
// The largest chart QXmpp 1.4's stream reads without --qxmpp-all.
constexpr int QXmppMaxEntries = 39000;
// What one hostile stanza may cost the main thread at most.
constexpr double TargetEventCpuMs = 50;
constexpr double TargetPeakMiB = 50;

const QByteArray streamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='b1' from='corp.test' version='1.0'>";
const QString chartNamespace = QStringLiteral("jabber:iq:ent-struct");

const QByteArray markerStanza = "<message id='marker'/>";

QByteArray organisationChart(int entries)
{
    QByteArray iq = "<iq type='result' id='chart1' to='alice@corp.test/Velto'>"
                    "<query xmlns='jabber:iq:ent-struct'>";
    for (int i = 0; i < entries; ++i) {
        iq += "<worker id='" + QByteArray::number(100000 + i) + "' name='"
            + QString::fromUtf8("张伟%1").arg(i).toUtf8() + "' dept='" + QByteArray::number(i % 97)
            + "' job='" + QString::fromUtf8("工程师").toUtf8() + "'/>";
    }
    // The small stanza after it is handed on alone when the stream drops the
    // chart (the DOM route).
    return iq + "</query></iq>" + markerStanza;
}

// The nodes of the IQ around a cap stanza's body: <iq> with its two
// attributes, and <query> (a namespace declaration is no attribute).
constexpr int WrapperNodes = 4;

// The node cap, and the stanza size, that every stanza had before the DOM
// route got caps of its own: the hostile stanzas the route now refuses.
constexpr int FormerNodeCap = 800000;

// Stanzas at the DOM route's caps ("cap:"), or at the caps it had before
// ("former:"), each with as many nodes as the node cap allows in the shape
// that costs a DOM the most of that kind.
QByteArray capStanza(const QByteArray &shape, bool former)
{
    const int nodes = (former ? FormerNodeCap : xmpp::QXmppStream::MaxStanzaNodes) - WrapperNodes;
    const qint64 size =
        former ? xmpp::QXmppStream::DefaultMaxStanzaSize : xmpp::QXmppStream::MaxDomStanzaSize;
    QByteArray body;
    if (shape == "elements") {
        body = QByteArray("<a/>").repeated(nodes);
    } else if (shape == "attributes") {
        QByteArray element = "<a";
        for (int i = 0; i < xmpp::QXmppStream::MaxElementAttributes; ++i)
            element += " a" + QByteArray::number(i) + "=''";
        element += "/>";
        body = element.repeated(nodes / (xmpp::QXmppStream::MaxElementAttributes + 1));
    } else if (shape == "text") {
        body = QByteArray("<a/>x").repeated(nodes / 2);
    } else if (shape == "size") {
        body = QByteArray(int(size) - 1024, 'x');
    } else if (shape == "tag") {
        body = "<a";
        for (int i = 0; body.size() < 1000 * 1000; ++i)
            body += " a" + QByteArray::number(i) + "=''";
        body += "/>";
    }
    // A small stanza after it: handed on alone when the stream drops the one
    // before.
    return "<iq type='result' id='cap1'><query xmlns='urn:example:cap'>" + body + "</query></iq>"
        + (shape == "tag" ? QByteArray() : markerStanza);
}

// A chat message of exactly the given size: a body of one text, or of the
// text given; attributes go on the body, extensions before it.
QByteArray chatStanza(int size, const QByteArray &bodyAttributes = QByteArray(),
    const QByteArray &text = QByteArray(), const QByteArray &extensions = QByteArray())
{
    const QByteArray open = "<message type='chat' from='bob@corp.test/pc' to='alice@corp.test'>"
        + extensions + "<body type='1' style='Arial,#000000,10'" + bodyAttributes + ">";
    const QByteArray close = "</body></message>";
    return open + (size > 0 ? QByteArray(size - open.size() - close.size(), 'x') : text) + close;
}

// An IQ of the raw route of exactly the given size.
QByteArray rawIqOfSize(int size)
{
    const QByteArray open = "<iq type='result' id='chart2'><query xmlns='jabber:iq:ent-struct'>";
    const QByteArray close = "</query></iq>";
    return open + QByteArray(size - open.size() - close.size(), 'x') + close;
}

// 150 unknown children of 32 attributes of 200 characters each: within both
// of the DOM route's caps.
QByteArray extensionElements()
{
    QByteArray elements;
    for (int i = 0; i < 150; ++i) {
        elements += "<x xmlns='urn:example:e" + QByteArray::number(i) + "'";
        for (int a = 0; a < xmpp::QXmppStream::MaxElementAttributes; ++a)
            elements += " a" + QByteArray::number(a) + "='" + QByteArray(200, 'v') + "'";
        elements += "/>";
    }
    return elements;
}

// Stanzas as the session gets them ("session:"), with how many of them the
// stream is to hand on: two just under a cap, back to back; a message past
// the DOM route's cap and a small one after it; picture-name lists and
// unknown extensions of about 1 MB.
QByteArray sessionStanzas(const QByteArray &shape, int *expected)
{
    const int domSize = int(xmpp::QXmppStream::MaxDomStanzaSize);
    const int streamSize = int(xmpp::QXmppStream::DefaultMaxStanzaSize);
    *expected = 1;
    if (shape == "pair-dom") {
        *expected = 2;
        return chatStanza(domSize - 500) + chatStanza(domSize - 500);
    }
    if (shape == "pair-raw") {
        *expected = 2;
        return rawIqOfSize(streamSize - 500) + rawIqOfSize(streamSize - 500);
    }
    if (shape == "over")
        return chatStanza(3 * 1024 * 1024) + chatStanza(0, QByteArray(), "after");
    if (shape == "commas")
        return chatStanza(0, " img='" + QByteArray(1000000, ',') + "'", "hi");
    if (shape == "placeholder")
        return chatStanza(
            0, " img='x" + QByteArray(",n").repeated(200000) + "'", QByteArray(400000, 'x'));
    if (shape == "big-tag")
        // One start tag that closes itself, its attribute of 15 MiB: the
        // parser holds a tag whole before it reports it.
        return "<presence from='bob@corp.test/pc' a='" + QByteArray(15 * 1024 * 1024, 'v') + "'/>"
            + markerStanza;
    if (shape == "tag-attributes")
        // A message whose extension has more attributes than the bound on
        // the bytes allows, then the small one.
        return chatStanza(0, QByteArray(), "hi",
                   "<x xmlns='urn:example:e'" + QByteArray(" a=''").repeated(100000) + "/>")
            + markerStanza;
    if (shape == "long-placeholder")
        // A placeholder that matches the text everywhere but at its first
        // character: a search from the needle's end moves on by one.
        return chatStanza(0, " img='b" + QByteArray(400000, 'a') + ",x'", QByteArray(500000, 'a'));
    if (shape == "older-form") {
        // The same list in a body of the older form, its document as text.
        const QByteArray document =
            "&lt;message type='1' img='" + QByteArray(500000, ',') + "'&gt;hi&lt;/message&gt;";
        return "<message type='chat' from='bob@corp.test/pc'><body>" + document
            + "</body></message>";
    }
    if (shape == "extensions-message")
        return chatStanza(0, QByteArray(), "hi", extensionElements());
    if (shape == "extensions-presence")
        return "<presence from='bob@corp.test/pc'>" + extensionElements() + "</presence>";
    return QByteArray();
}

// The XML declaration the document-type case starts with, in place of the
// stream header.
const QByteArray xmlDeclaration = "<?xml version='1.0'?>";

// A document type whose one attribute-list declaration defines 96,000
// attributes (1.6 MB) before the stream element: QXmlStreamReader's time on
// it grows with their square.
QByteArray documentType()
{
    QByteArray dtd = "<!DOCTYPE stream:stream [<!ATTLIST stream:stream";
    for (int i = 0; i < 96000; ++i)
        dtd += " a" + QByteArray::number(i) + " CDATA '1'";
    return dtd + ">]>" + streamHeader.mid(xmlDeclaration.size());
}

// Resident memory now, in MiB; the high-water mark (bench::peakMemoryMb())
// starts again from it, so that what built a case's input is not counted as
// the case's.
double residentNowFromHere()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096 / MiB;
}

// The same receiver on either stream base.
template<typename Base>
class Receiver : public Base
{
public:
    Receiver()
        : Base(nullptr)
    {
        this->setSocket(new QSslSocket(this));
    }
    QSslSocket *sock() const { return this->socket(); }
    bool done = false;
    qint64 size = 0;
    // Stanzas to be handed on before the case is done.
    static inline int expected = 1;
    int count = 0;

protected:
    void handleStream(const QDomElement &) override {}
    void handleStanza(const QDomElement &element) override
    {
        if (count == 0 && element.attribute(QStringLiteral("id")) == QLatin1String("marker"))
            dropped = true;
        size = element.firstChildElement().childNodes().count();
        done = ++count >= expected;
    }

public:
    // The stanza before the marker was dropped, the stream kept.
    bool dropped = false;
};

// What the session does on the main thread with what the stream hands on,
// short of the store's writing and the signals: a message or presence
// parsed, a chat body read and written in the store's form.
class SessionReceiver : public Receiver<xmpp::QXmppStream>
{
public:
    SessionReceiver() { setRawIqNamespaces({chartNamespace}); }

protected:
    void handleStanza(const QDomElement &element) override
    {
        if (element.tagName() == QLatin1String("message")) {
            xmpp::QXmppMessage message;
            message.parse(element);
            const Message::Payload payload(message.bodyElement());
            ChatMessage chat;
            if (payload.type() == Message::TypeChat && chat.parsePayload(payload))
                size += chat.toStream().size() + chat.parts().size();
        } else if (element.tagName() == QLatin1String("presence")) {
            xmpp::QXmppPresence presence;
            presence.parse(element);
            size += presence.extensions().size();
        }
        done = ++count >= expected;
    }
    void handleRawIq(const xmpp::RawIq &iq) override
    {
        size += iq.xml.size();
        done = ++count >= expected;
    }
};

class RawReceiver : public Receiver<xmpp::QXmppStream>
{
public:
    RawReceiver() { setRawIqNamespaces({chartNamespace}); }

protected:
    void handleRawIq(const xmpp::RawIq &iq) override
    {
        size = iq.xml.size();
        done = ++count >= expected;
    }
};

// QXmlStreamReader alone on the same socket reads: the transport's share of
// the time without any of the stream's work.
class SocketTokeniser
{
public:
    SocketTokeniser()
    {
        QObject::connect(&socket, &QIODevice::readyRead, [this] {
            reader.addData(socket.readAll());
            while (!done) {
                const auto token = reader.readNext();
                if (token == QXmlStreamReader::DTD)
                    done = true; // the reader has taken the whole subset
                else if (token == QXmlStreamReader::StartElement)
                    ++depth;
                else if (token == QXmlStreamReader::EndElement && --depth == 1)
                    done = true;
                else if (token == QXmlStreamReader::Invalid)
                    break;
            }
        });
    }
    QTcpSocket *sock() { return &socket; }
    bool done = false;

private:
    QTcpSocket socket;
    QXmlStreamReader reader;
    int depth = 0;
};

using bench::waitUntil;

// The stream error the stream sent its peer, if it ended the stream.
QByteArray streamError(const QByteArray &fromStream)
{
    const int at = fromStream.indexOf("<stream:error>");
    if (at < 0)
        return QByteArray();
    const int start = fromStream.indexOf('<', at + 14);
    int end = start + 1;
    while (end < fromStream.size() && fromStream.at(end) != ' ' && fromStream.at(end) != '/'
        && fromStream.at(end) != '>')
        ++end;
    return start < 0 ? QByteArray("unknown") : fromStream.mid(start + 1, end - start - 1);
}

// Milliseconds from the first piece until the stream handed the IQ on, or
// until it ended the stream instead (refusal then names the stream error).
template<typename Stream>
double throughStream(
    const QByteArray &opening, const QByteArray &iq, QByteArray *refusal, bool *dropped = nullptr)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    Stream stream;
    int reads = 0;
    QObject::connect(stream.sock(), &QIODevice::readyRead, [&reads] { ++reads; });
    stream.sock()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    server.waitForNewConnection(-1);
    QTcpSocket *peer = server.nextPendingConnection();
    QByteArray fromStream;
    QObject::connect(peer, &QIODevice::readyRead, [&] { fromStream += peer->readAll(); });
    waitUntil([&] { return stream.sock()->state() == QAbstractSocket::ConnectedState; });
    peer->write(opening);
    waitUntil([&] { return reads > 0; });

    Application::instance()->reset();
    QElapsedTimer timer;
    timer.start();
    for (int pos = 0; pos < iq.size() && stream.sock()->state() == QAbstractSocket::ConnectedState;
         pos += Piece) {
        const int before = reads;
        peer->write(iq.mid(pos, Piece));
        peer->flush();
        waitUntil([&] {
            return reads > before || stream.sock()->state() != QAbstractSocket::ConnectedState;
        });
    }
    waitUntil(
        [&] { return stream.done || stream.sock()->state() != QAbstractSocket::ConnectedState; });
    const double ms = timer.nsecsElapsed() / 1e6;
    if constexpr (std::is_base_of_v<Receiver<xmpp::QXmppStream>, Stream>) {
        if (dropped)
            *dropped = stream.dropped;
    }
    if (!stream.done) {
        waitUntil([&] { return peer->state() != QAbstractSocket::ConnectedState; }, 5000);
        const QByteArray error = streamError(fromStream);
        *refusal = error.isEmpty() ? QByteArray("closed") : error;
    }
    return ms;
}

double tokenise(const QByteArray &opening, const QByteArray &iq)
{
    QElapsedTimer timer;
    timer.start();
    QXmlStreamReader reader;
    reader.addData(opening);
    int elements = 0;
    for (int pos = 0; pos < iq.size(); pos += Piece) {
        reader.addData(iq.mid(pos, Piece));
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::DTD)
                ++elements;
        }
    }
    if (elements < 2)
        std::fprintf(stderr, "tokeniser read nothing\n");
    return timer.nsecsElapsed() / 1e6;
}

// Runs one case in this process; prints "ms baseline-MiB peak-MiB bytes
// event-wall-ms event-cpu-ms outcome", the outcome "handed-on" or the stream
// error that refused it.
int runCase(const QByteArray &name, const QByteArray &argument)
{
    const bool doctype = argument == "doctype";
    const QByteArray opening = doctype ? xmlDeclaration : streamHeader;
    int expected = 1;
    const QByteArray iq = doctype         ? documentType()
        : argument.startsWith("cap:")     ? capStanza(argument.mid(4), false)
        : argument.startsWith("former:")  ? capStanza(argument.mid(7), true)
        : argument.startsWith("session:") ? sessionStanzas(argument.mid(8), &expected)
                                          : organisationChart(argument.toInt());
    Receiver<xmpp::QXmppStream>::expected = expected;
    // The TLS library, which the stream's socket loads, is not the stanza's.
    QSslSocket::supportsSsl();
    const double baseline = residentNowFromHere();
    double ms = 0;
    QByteArray refusal;
    bool dropped = false;
    if (name == "tokeniser")
        ms = tokenise(opening, iq);
    else if (name == "socket")
        ms = throughStream<SocketTokeniser>(opening, iq, &refusal);
    else if (name == "raw")
        ms = throughStream<RawReceiver>(opening, iq, &refusal);
    else if (name == "dom")
        ms = throughStream<Receiver<xmpp::QXmppStream>>(opening, iq, &refusal, &dropped);
    else if (name == "qxmpp")
        ms = throughStream<Receiver<::QXmppStream>>(opening, iq, &refusal);
    else if (name == "session")
        ms = throughStream<SessionReceiver>(opening, iq, &refusal);
    // The tokeniser in memory runs no event loop: no event to show.
    const Application *app = Application::instance();
    std::printf("%.1f %.1f %.1f %d %.1f %.1f %s\n", ms, baseline, bench::peakMemoryMb(),
        int(iq.size()), app->longest().wallMs, app->busiest().cpuMs,
        !refusal.isEmpty() ? refusal.constData()
            : dropped      ? "dropped"
                           : "handed-on");
    return 0;
}

struct Result
{
    double ms = 0;
    double peak = 0; // growth of the resident high-water mark, MiB
    // The main thread's longest event (wall) and the processor time of its
    // busiest.
    double eventMs = 0;
    double eventCpuMs = 0;
    // Over repeated runs: the figures above are the medians, this the most.
    double maxEventCpuMs = 0;
    int bytes = 0;
    bool ok = false;
    // The stream error with which the stream refused the stanza; empty when
    // it handed the stanza on.
    QByteArray refusal;
};

Result runChild(const QString &name, const QString &argument)
{
    QProcess child;
    // What the case warns about belongs beside its figures.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--case", name, argument});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    Result result;
    if (fields.size() == 7) {
        result.ms = fields[0].toDouble();
        result.peak = fields[2].toDouble() - fields[1].toDouble();
        result.bytes = fields[3].toInt();
        result.eventMs = fields[4].toDouble();
        result.eventCpuMs = fields[5].toDouble();
        result.ok = true;
        if (fields[6] != "handed-on")
            result.refusal = fields[6];
    }
    return result;
}

// A hostile stanza's case run `runs` times: the medians of each figure, and
// the most processor time one event took. On a machine shared with other
// work the processor time of a block varies severalfold between runs (most
// of it goes to the first touch of fresh memory).
Result runRepeated(const QString &name, const QString &argument, int runs)
{
    QList<Result> results;
    for (int i = 0; i < runs; ++i) {
        const Result r = runChild(name, argument);
        if (!r.ok)
            return r;
        results << r;
    }
    const auto median = [&results](double Result::*field) {
        QList<double> values;
        for (const Result &r : qAsConst(results))
            values << r.*field;
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    Result result = results.first();
    result.ms = median(&Result::ms);
    result.peak = median(&Result::peak);
    result.eventMs = median(&Result::eventMs);
    result.eventCpuMs = median(&Result::eventCpuMs);
    for (const Result &r : qAsConst(results))
        result.maxEventCpuMs = qMax(result.maxEventCpuMs, r.eventCpuMs);
    return result;
}

// The main thread's longest event (wall) and the processor time of its
// busiest.
QByteArray eventColumns(const Result &r)
{
    return QByteArray::number(r.eventMs, 'f', 1).leftJustified(10) + ' '
        + QByteArray::number(r.eventCpuMs, 'f', 1).leftJustified(10);
}

// A hostile stanza's row: its medians, the most CPU of one event, the peak
// and, for the stream (judged), how the medians stand against the target;
// the tokeniser beside it only reads.
void printHostileRow(const QString &what, const Result &r, bool judged)
{
    if (!r.ok) {
        std::printf("%-28s failed\n", qPrintable(what));
        return;
    }
    const bool met = r.eventCpuMs < TargetEventCpuMs && r.peak < TargetPeakMiB;
    const QByteArray limit = QByteArray::number(TargetEventCpuMs, 'f', 0) + " ms";
    std::printf("%-28s %-7.2f %-9.1f %s %-8.1f %-8s %-8.1f %-6s %s\n", qPrintable(what),
        r.bytes / 1e6, r.ms, eventColumns(r).constData(), r.maxEventCpuMs,
        judged ? limit.constData() : "", r.peak, judged ? (met ? "met" : "OVER") : "",
        r.refusal == "dropped"     ? "dropped, stream kept"
            : !r.refusal.isEmpty() ? ("refused: " + r.refusal).constData()
            : judged               ? "handed on"
                                   : "read");
    std::fflush(stdout);
}

void printHostileHeader(const char *first)
{
    std::printf("%-28s %-7s %-9s %-10s %-10s %-8s %-8s %-8s %-6s %s\n", first, "MB", "ms",
        "event ms", "CPU ms", "CPU max", "CPU lim", "peak MiB", "target", "outcome");
}

} // namespace

int main(int argc, char **argv)
{
    Application app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--case")
        return runCase(args[2].toUtf8(), args[3].toUtf8());

    bool qxmppAll = false;
    bool refusalsOnly = false;
    // Runs of each hostile stanza.
    constexpr int Runs = 5;
    QList<int> sizes;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--qxmpp-all")
            qxmppAll = true;
        else if (args[i] == "--refusals-only")
            refusalsOnly = true;
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {39000, 156000};
    if (refusalsOnly)
        sizes.clear();

    std::printf("Load average before: %s\n", bench::loadAverage().constData());
    std::printf("Event: the main thread's longest event (wall ms) and the processor time of its "
                "busiest (CPU ms).\n\n");
    if (!sizes.isEmpty()) {
        std::printf(
            "Organisation-chart IQ, read in %d-byte pieces; time until handed on, and the\n"
            "growth of the process's resident peak while it went through (MiB).\n"
            "Limits: raw route within 2x of QXmlStreamReader on the same socket reads; peak of "
            "the stream under 40 MiB\n"
            "for the 10 MB IQ.\n\n",
            Piece);
        std::printf("%-9s %-9s %-28s %-12s %-10s %-8s %-10s %s\n", "entries", "MB", "case", "ms",
            "peak MiB", "ratio", "event ms", "event CPU ms");
    }
    for (const int entries : sizes) {
        const QString argument = QString::number(entries);
        const Result tokeniser = runChild("socket", argument);
        const QList<QPair<QString, QString>> cases = {{"memory", "QXmlStreamReader, in memory"},
            {"socket", "QXmlStreamReader, socket"}, {"raw", "xmpp::QXmppStream, raw"},
            {"dom", "xmpp::QXmppStream, DOM"}, {"qxmpp", "QXmpp 1.4 QXmppStream"}};
        for (const auto &entry : cases) {
            if (entry.first == "qxmpp" && entries > QXmppMaxEntries && !qxmppAll) {
                std::printf("%-9d %-9.1f %-28s (left out: quadratic, minutes; --qxmpp-all)\n",
                    entries, tokeniser.bytes / 1e6, qPrintable(entry.second));
                continue;
            }
            const Result r = entry.first == "socket"
                ? tokeniser
                : runChild(
                    entry.first == "memory" ? QStringLiteral("tokeniser") : entry.first, argument);
            if (!r.ok) {
                std::printf("%-9d %-28s failed\n", entries, qPrintable(entry.second));
                continue;
            }
            if (r.refusal == "dropped") {
                std::printf("%-9d %-9.1f %-28s dropped by the stream, stream kept, after %.1f ms; "
                            "event %.1f ms, CPU %.1f ms\n",
                    entries, r.bytes / 1e6, qPrintable(entry.second), r.ms, r.eventMs,
                    r.eventCpuMs);
                continue;
            }
            if (!r.refusal.isEmpty()) {
                std::printf("%-9d %-9.1f %-28s refused by the stream (%s) after %.1f ms; event "
                            "%.1f ms, CPU %.1f ms\n",
                    entries, r.bytes / 1e6, qPrintable(entry.second), r.refusal.constData(), r.ms,
                    r.eventMs, r.eventCpuMs);
                continue;
            }
            std::printf("%-9d %-9.1f %-28s %-12.1f %-10.1f %-8.2f %s\n", entries, r.bytes / 1e6,
                qPrintable(entry.second), r.ms, r.peak, r.ms / tokeniser.ms,
                entry.first == "memory" ? "(no event loop)" : eventColumns(r).constData());
            std::fflush(stdout);
        }
    }

    const QList<QPair<QString, QString>> shapes = {{"elements", QStringLiteral("empty elements")},
        {"attributes",
            QStringLiteral("elements of %1 attributes")
                .arg(xmpp::QXmppStream::MaxElementAttributes)},
        {"text", QStringLiteral("element and text pairs")}, {"size", QStringLiteral("one text")}};
    const QList<QPair<QString, QString>> capSets = {
        {"cap",
            QStringLiteral("A stanza at the DOM route's caps (%1 nodes, %2 MiB), the costliest.")
                .arg(xmpp::QXmppStream::MaxStanzaNodes)
                .arg(xmpp::QXmppStream::MaxDomStanzaSize / MiB)},
        {"former",
            QStringLiteral("A stanza at the caps every stanza had before (%1 nodes, %2 MiB): "
                           "dropped on the DOM route, a small stanza after it handed on.")
                .arg(FormerNodeCap)
                .arg(xmpp::QXmppStream::DefaultMaxStanzaSize / MiB)}};
    for (const auto &set : refusalsOnly ? QList<QPair<QString, QString>>() : capSets) {
        std::printf("\n%s\nTarget: under %.0f ms of the main thread's CPU in one event and under "
                    "%.0f MiB (medians of %d runs).\n",
            qPrintable(set.second), TargetEventCpuMs, TargetPeakMiB, Runs);
        printHostileHeader("stanza");
        for (const auto &shape : shapes)
            printHostileRow(
                shape.second, runRepeated("dom", set.first + ":" + shape.first, Runs), true);
    }

    const QList<QPair<QString, QString>> sessionShapes = {
        {"pair-dom", "two messages 500 B under 1 MiB"},
        {"pair-raw", "two raw IQs 500 B under 16 MiB"}, {"over", "a message of 3 MiB, a small one"},
        {"commas", "img of 1,000,000 commas"}, {"placeholder", "1-char placeholder x 200,000"},
        {"long-placeholder", "placeholder of 400,000 chars"},
        {"big-tag", "start tag of 15 MiB, then one"},
        {"tag-attributes", "tag of 100,000 attributes, one"},
        {"older-form", "older form, 500,000 commas"},
        {"extensions-message", "message, 150 x 32 x 200 B"},
        {"extensions-presence", "presence, 150 x 32 x 200 B"}};
    if (!refusalsOnly) {
        std::printf("\nStanzas as the session gets them, back to back in one write, parsed as the "
                    "session parses them\n(message or presence, a chat body read and written in "
                    "the store's form); time until the last\nis handed on.\nTarget: under %.0f ms "
                    "of the main thread's CPU in one event and under %.0f MiB (medians of %d "
                    "runs).\n",
            TargetEventCpuMs, TargetPeakMiB, Runs);
        printHostileHeader("stanzas");
        for (const auto &shape : sessionShapes)
            printHostileRow(
                shape.second, runRepeated("session", "session:" + shape.first, Runs), true);
    }

    const QList<QPair<QString, QString>> refused = {
        {"cap:tag", "One start tag of 1 MB (attributes)"},
        {"doctype", "A document type of 1.6 MB (96,000 attribute-list definitions)"}};
    for (const auto &bytes : refused) {
        std::printf("\n%s, in %d-byte pieces: the stream refuses it from the bytes\n(target: "
                    "under %.0f ms of the main thread's CPU in one event and under %.0f MiB, "
                    "medians of %d runs),\nbeside QXmlStreamReader alone reading it from the same "
                    "socket reads (one run).\n",
            qPrintable(bytes.second), Piece, TargetEventCpuMs, TargetPeakMiB, Runs);
        printHostileHeader("case");
        printHostileRow(
            QStringLiteral("xmpp::QXmppStream"), runRepeated("dom", bytes.first, Runs), true);
        printHostileRow(QStringLiteral("QXmlStreamReader, socket"),
            runRepeated("socket", bytes.first, 1), false);
    }
    std::printf("\nLoad average after: %s\n", bench::loadAverage().constData());
    return 0;
}
