// The organisation chart of a large company delivered through the real XMPP
// stream on loopback: how long until the chart is in (entStructReceived), how
// long the main thread is blocked on the way (beside the most main-thread
// CPU time in one event), the cost of a burst of presence
// changes in the tree view and in the flat view, and the peak memory. Beside
// them: the targets, and what QXmlStreamReader alone takes to read the same
// structure result in memory (no chart can be had faster), with the load
// average of the machine before and after.
//
// Usage: bench_entstruct [workers] [presences]   (default: 30000 10000)
//
// A second row comes from a child process of its own (its peak memory is its
// own): a chart of 20,000 workers in one chain of departments a hundred deep,
// the most the chart takes, until entStructReceived.
// The child's form: bench_entstruct --chart <workers> <levels> <fanout>

#include "../tests/support/orgchart/orgchartgenerator.h"
#include "../tests/xmppclient/scriptedserver.h"
#include "benchprobe.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "directory/entstructsortfiltermodel.h"
#include "session/core.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

using bench::BlockMeter;
using bench::loadAverage;
using bench::peakMemoryMb;
using bench::printBlock;
using bench::waitUntil;

constexpr int Piece = 16 * 1024;

// The floor: reading every token of the structure result, building nothing.
double tokeniseMs(const QByteArray &bytes)
{
    QElapsedTimer timer;
    timer.start();
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd())
        reader.readNext();
    return timer.nsecsElapsed() / 1e6;
}

// What a tree view with the companies and their top-level departments open
// asks of the proxy after each change of its layout.
void touchVisibleRows(QAbstractItemModel *proxy)
{
    for (int company = 0; company < proxy->rowCount(); ++company) {
        const QModelIndex companyIndex = proxy->index(company, 0);
        for (int row = 0; row < proxy->rowCount(companyIndex); ++row) {
            const QModelIndex index = proxy->index(row, 0, companyIndex);
            index.data();
            for (int child = 0; child < qMin(50, proxy->rowCount(index)); ++child)
                proxy->index(child, 0, index).data();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench::TimedApplication<QCoreApplication> app(argc, argv);
    bench::quietDebugOutput();
    OrgChart chart;
    chart.domain = QStringLiteral("example.org");
    const bool chartOnly = argc > 4 && QByteArray(argv[1]) == "--chart";
    if (chartOnly) {
        chart.workers = QByteArray(argv[2]).toInt();
        chart.levels = QByteArray(argv[3]).toInt();
        chart.fanout = QByteArray(argv[4]).toInt();
    } else if (argc > 1) {
        chart.workers = QByteArray(argv[1]).toInt();
    }
    const int presenceCount = !chartOnly && argc > 2 ? QByteArray(argv[2]).toInt() : 10000;

    const QByteArray loadBefore = loadAverage();
    XmppClient *client = Core::instance()->client();
    EntManager *manager = client->entManager();
    EntStructModel *model = manager->entStructModel();
    EntStructSortFilterModel *proxy = model->sortFilterModel();
    proxy->sort(0, Qt::DescendingOrder);
    // A view repaints once per pass of the event loop, whatever changed.
    bool repaintPending = false;
    auto repaint = [proxy, &repaintPending] {
        if (repaintPending)
            return;
        repaintPending = true;
        QTimer::singleShot(0, proxy, [proxy, &repaintPending] {
            repaintPending = false;
            touchVisibleRows(proxy);
        });
    };
    QObject::connect(proxy, &QAbstractItemModel::layoutChanged, repaint);
    QObject::connect(proxy, &QAbstractItemModel::rowsInserted, repaint);
    QObject::connect(proxy, &QAbstractItemModel::rowsRemoved, repaint);
    QObject::connect(proxy, &QAbstractItemModel::dataChanged, repaint);
    QObject::connect(proxy, &QAbstractItemModel::modelReset, repaint);
    // The session hands every received presence to the presence manager;
    // a second hand would store each twice and count each burst done at
    // half of it.

    ScriptedServer server;
    if (!server.signIn(*client)) {
        std::fprintf(stderr, "sign-in against the loopback server failed\n");
        return 1;
    }

    const QByteArray structure = chart.query();
    BlockMeter meter;
    bool received = false;
    QElapsedTimer sinceLastByte;
    double toReceived = 0;
    QObject::connect(manager, &EntManager::entStructReceived, [&] {
        toReceived = sinceLastByte.nsecsElapsed() / 1e6;
        // What the session does when the chart is in.
        client->presenceManager()->setPresences(model->getAllWorkerPresences());
        received = true;
    });

    const int mark = server.received.size();
    manager->requestEnts();
    // The client writes its attributes in double quotes; the closing quote
    // tells the company list from the structure request.
    if (!server.waitFor("\"jabber:iq:ent\"", mark)) {
        std::fprintf(stderr, "the client did not ask for the company list\n");
        return 1;
    }
    server.send("<iq type='result' id='" + server.lastIqId("jabber:iq:ent").toUtf8()
        + "'><query xmlns='jabber:iq:ent'><ents><company id='" + chart.companyId.toUtf8()
        + "' name='c'/></ents></query></iq>");
    if (!server.waitFor("jabber:iq:ent-struct", mark)) {
        std::fprintf(stderr, "the client did not ask for the structure\n");
        return 1;
    }
    const QByteArray iq = "<iq type='result' id='"
        + server.lastIqId("jabber:iq:ent-struct").toUtf8() + "'>" + structure + "</iq>";

    for (int pos = 0; pos < iq.size(); pos += Piece)
        server.peer->write(iq.mid(pos, Piece));
    // From when the server has queued its bytes: queuing 8.9 MB is tens of
    // milliseconds of the server's, in this process only.
    meter.start();
    waitUntil([&] { return server.peer->bytesToWrite() == 0; });
    sinceLastByte.start();
    waitUntil([&] { return received; });
    // The presences the chart brought are stored, and the rows they move
    // placed, a part per pass after it.
    waitUntil([&] { return !client->presenceManager()->isLoading() && !model->isUpdatePending(); });
    // The first sort and the views' first look follow the chart.
    QCoreApplication::processEvents();
    const double chartBlock = meter.longestMs();
    const double chartCpu = BlockMeter::eventCpuMs();
    if (chartOnly) {
        std::printf("chart %.0f %.1f %.0f %.2f %.0f %.1f\n", toReceived, chartBlock, peakMemoryMb(),
            iq.size() / 1e6, tokeniseMs(structure), chartCpu);
        return 0;
    }

    // Presence changes: half of them change a worker's availability.
    int changes = 0;
    QObject::connect(
        client->presenceManager(), &PresenceManager::presenceChanged, [&changes] { ++changes; });
    struct Burst
    {
        double ms = 0;
        double longestBlock = 0;
        double eventCpu = 0;
    };
    auto burst = [&](int round) {
        QByteArray presences;
        for (int i = 0; i < presenceCount; ++i) {
            const QString user = OrgChart::userName((i * 7919 + round) % chart.workers);
            presences +=
                ((i + round) % 2 ? "<presence from='" : "<presence type='unavailable' from='")
                + user.toUtf8() + "@example.org/pc'/>";
        }
        changes = 0;
        QElapsedTimer timer;
        timer.start();
        for (int pos = 0; pos < presences.size(); pos += Piece)
            server.peer->write(presences.mid(pos, Piece));
        meter.start();
        // The rows of the users whose availability changed move in the
        // passes after their presences.
        waitUntil([&] { return changes >= presenceCount && !model->isUpdatePending(); });
        QCoreApplication::processEvents();
        return Burst{timer.nsecsElapsed() / 1e6, meter.longestMs(), BlockMeter::eventCpuMs()};
    };
    const Burst tree = burst(0);
    // The flat view shows every worker of a top-level department, thousands,
    // where the tree shows a department's own few; the switch places them a
    // part per pass of the event loop.
    meter.start();
    QElapsedTimer switchTimer;
    switchTimer.start();
    proxy->setAvatarType(EntStructSortFilterModel::BigAvatar);
    waitUntil([&] { return !proxy->isSwitching(); });
    QCoreApplication::processEvents();
    const double switchMs = switchTimer.nsecsElapsed() / 1e6;
    const double switchBlock = meter.longestMs();
    const double switchCpu = BlockMeter::eventCpuMs();
    const Burst flat = burst(1);

    std::printf("organisation chart: %d workers, %d departments, %.1f MB on the wire; "
                "%d presence changes per burst\n",
        chart.workers, chart.deptCount(), iq.size() / 1e6, presenceCount);
    std::printf(
        "load average before %s, after %s\n", loadBefore.constData(), loadAverage().constData());
    std::printf("%-52s %10s   %s\n", "what", "figure", "target / limit");
    // Blocks stand beside the CPU in one event: on a shared machine their
    // wall time also holds the waits for a core.
    const char *const target = "target no block over 50 ms, no event over 50 ms of CPU";
    std::printf("%-52s %7.0f ms   under 1000 ms; QXmlStreamReader alone reads it in %.0f ms\n",
        "last byte of the structure to entStructReceived", toReceived, tokeniseMs(structure));
    printBlock("longest main-thread block, chart", chartBlock, chartCpu, target);
    std::printf("%-52s %7.0f ms\n", "presence changes applied, tree view", tree.ms);
    printBlock("longest main-thread block, presences, tree view", tree.longestBlock, tree.eventCpu,
        target);
    std::printf("%-52s %7.0f ms\n", "switch from the tree to the flat view", switchMs);
    printBlock("longest main-thread block, switch", switchBlock, switchCpu, target);
    std::printf("%-52s %7.0f ms\n", "presence changes applied, flat view", flat.ms);
    printBlock("longest main-thread block, presences, flat view", flat.longestBlock, flat.eventCpu,
        target);
    std::printf("%-52s %7.0f MB   under 250 MB\n", "peak memory", peakMemoryMb());

    const QStringList deep{QStringLiteral("--chart"), QStringLiteral("20000"),
        QStringLiteral("100"), QStringLiteral("1")};
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), deep);
    child.waitForFinished(-1);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || figures.size() != 7 || figures.first() != "chart") {
        std::fprintf(stderr, "the chart a hundred departments deep failed\n");
        return 1;
    }
    std::printf("chart of 20,000 workers in a chain of 100 departments, %s MB on the wire:\n",
        figures.at(4).constData());
    std::printf("%-52s %7s ms   under 1000 ms; QXmlStreamReader alone reads it in %s ms\n",
        "  last byte to entStructReceived", figures.at(1).constData(), figures.at(5).constData());
    printBlock("  longest main-thread block, chart", figures.at(2).toDouble(),
        figures.at(6).toDouble(), target);
    std::printf("%-52s %7s MB   under 150 MB\n", "  peak memory", figures.at(3).constData());
    return 0;
}
