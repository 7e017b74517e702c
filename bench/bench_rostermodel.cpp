// The contact list loading a large roster and taking pushes into it: every
// contact offline, sorted by display name, in one group or spread over
// friend groups. The roster comes the whole road: a loopback server in this
// process writes the roster result, then one push for each of 1,000 more
// contacts, to the session's client, whose stream reads and parses them,
// the roster manager takes them and the session's contact list places them.
// Each is timed from the server's write until every contact has its row,
// with the longest main-thread block meanwhile and the most main-thread CPU
// time in one event. Every contact's card and picture are in the profile
// caches, as after they are read at sign-in, so that a push costs its
// placing alone: a push of an unknown contact also asks for its profile.
//
// Beside them, the baseline: the same rows put into a bare
// QStandardItemModel, the whole roster sorted by name and appended group by
// group, and each pushed contact inserted where halving its group's names
// puts it: what the item model costs without the session.
//
// Usage: bench_rostermodel [contacts]   (default: 3000; targets: the first
// roster of 3000 within 1 s, no event over 50 ms of main-thread CPU)

#include "../tests/xmppclient/scriptedserver.h"
#include "benchprobe.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmpprostermanager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>

namespace {

using Application = bench::TimedApplication<QGuiApplication>;

const int pushes = 1000;
const int waitMs = 600000;

// Names that repeat and share long prefixes, as real note names do.
QString noteName(int i)
{
    static const char *const family[] = {"Wang", "Li", "Zhang", "Liu", "Chen", "Yang", "Zhao"};
    return QStringLiteral("%1 %2").arg(QLatin1String(family[i % 7])).arg(i * 7919 % 1000);
}

QByteArray rosterItem(int i, int groups)
{
    QByteArray item = "<item jid='u" + QByteArray::number(i)
        + "@example.org' subscription='both' name='" + noteName(i).toUtf8() + "'>";
    if (groups)
        item += "<group>G" + QByteArray::number(i % groups) + "</group>";
    return item + "</item>";
}

QString contactName(int i)
{
    return QStringLiteral("u%1").arg(i);
}

struct Timing
{
    double ms = 0;
    double blockMs = 0;
    // The event with the most main-thread CPU time: its CPU and wall time.
    Application::Delivery busiest;
};

// The contacts with a row, whatever the model counts as in the list.
int placedRows(const RosterModel *model)
{
    int rows = 0;
    for (int group = 0; group < model->rowCount(); ++group)
        rows += model->item(group)->rowCount();
    return rows;
}

// Writes the data and waits until the model has that many rows.
Timing placeAll(ScriptedServer &server, const QByteArray &data, const RosterModel *model, int rows)
{
    bench::BlockMeter meter;
    QElapsedTimer timer;
    meter.start();
    timer.start();
    server.send(data);
    const bool placed =
        bench::waitUntil([model, rows] { return placedRows(model) == rows; }, waitMs);
    Timing timing;
    timing.ms = timer.nsecsElapsed() / 1e6;
    timing.blockMs = meter.stop();
    timing.busiest = Application::instance()->busiest();
    if (!placed)
        std::printf("only %d of %d contacts placed\n", placedRows(model), rows);
    return timing;
}

// Signs a fresh session in, answers its roster request with the roster,
// then pushes the further contacts into it.
QPair<Timing, Timing> deliver(int contacts, int groups)
{
    Core core;
    XmppClient *client = core.client();
    // The contact list and the roster alone: the session's own connection
    // handling (the message store, the chart's request...) is not timed.
    QObject::disconnect(client, &xmpp::QXmppClient::connected, &core, nullptr);
    const QImage picture(1, 1, QImage::Format_RGB32);
    for (int i = 0; i < contacts + pushes; ++i) {
        VCardManager::_VCard card;
        card.userName = contactName(i);
        client->vcardManager()->setVCard(card, false);
        client->avatarManager()->setAvatar(card.userName, picture, false);
    }

    ScriptedServer server;
    if (!server.signIn(*client) || !server.waitFor("jabber:iq:roster")) {
        std::fprintf(stderr, "sign-in against the loopback server failed\n");
        return {};
    }
    QByteArray roster = "<iq type='result' id='" + server.lastIqId("jabber:iq:roster").toUtf8()
        + "'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < contacts; ++i)
        roster += rosterItem(i, groups);
    roster += "</query></iq>";
    QByteArray pushed;
    for (int i = contacts; i < contacts + pushes; ++i)
        pushed += "<iq type='set' id='push" + QByteArray::number(i)
            + "'><query xmlns='jabber:iq:roster'>" + rosterItem(i, groups) + "</query></iq>";

    RosterModel *model = core.rosterModel();
    const Timing first = placeAll(server, roster, model, contacts);
    return {first, placeAll(server, pushed, model, contacts + pushes)};
}

// The same rows in a bare item model: the whole roster appended by groups in
// name order, then each pushed contact inserted at its place. Returns the
// two times in ms.
QPair<double, double> baseline(int contacts, int groups)
{
    QVector<QVector<QPair<QString, QString>>> byGroup(qMax(groups, 1));
    for (int i = 0; i < contacts; ++i)
        byGroup[groups ? i % groups : 0].append({noteName(i), contactName(i)});
    QStandardItemModel model;
    QElapsedTimer timer;
    timer.start();
    for (auto &members : byGroup) {
        std::stable_sort(members.begin(), members.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<QStandardItem *> rows;
        for (const auto &member : qAsConst(members))
            rows.append(new QStandardItem(member.second));
        auto *group = new QStandardItem(QStringLiteral("G"));
        model.appendRow(group);
        group->appendRows(rows);
    }
    const double firstMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (int i = contacts; i < contacts + pushes; ++i) {
        const int group = groups ? i % groups : 0;
        auto &members = byGroup[group];
        const QPair<QString, QString> member{noteName(i), contactName(i)};
        const auto at = std::upper_bound(members.begin(), members.end(), member,
            [](const auto &a, const auto &b) { return a.first < b.first; });
        model.item(group)->insertRow(int(at - members.begin()), new QStandardItem(member.second));
        members.insert(at, member);
    }
    return {firstMs, timer.nsecsElapsed() / 1e6};
}

void load(int contacts, int groups)
{
    const QPair<Timing, Timing> timings = deliver(contacts, groups);
    const QPair<double, double> bare = baseline(contacts, groups);
    const auto print = [](const char *what, const Timing &timing, double bareMs) {
        std::printf("  %-26s %9.1f ms, longest block %6.1f ms, most main-thread CPU in one event "
                    "%5.1f ms (its wall time %.1f ms) | bare item model %7.1f ms\n",
            what, timing.ms, timing.blockMs, timing.busiest.cpuMs, timing.busiest.wallMs, bareMs);
    };
    std::printf("%d contacts, %d friend groups\n", contacts, groups);
    print("first roster", timings.first, bare.first);
    print(qPrintable(QStringLiteral("%1 pushes into it").arg(pushes)), timings.second, bare.second);
    std::printf("  targets: first roster of 3000 within 1000 ms, no event over 50 ms of "
                "main-thread CPU\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    bench::quietDebugOutput();
    Core::setXmppDomain(QStringLiteral("example.org"));
    const int contacts = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
    std::printf("load average before: %s\n", bench::loadAverage().constData());
    load(contacts, 0);
    load(contacts, 20);
    std::printf("load average after: %s\n", bench::loadAverage().constData());
    return 0;
}
