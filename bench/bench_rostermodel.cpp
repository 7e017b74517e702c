// The contact list loading a large roster: every contact offline, sorted by
// display name, in one group or spread over friend groups. The roster comes
// the whole road: a loopback server in this process writes the roster
// result (or the pushes) to the session's client, whose stream reads and
// parses it, the roster manager takes it and the session's contact list
// places it. Timed from the server's write until every contact has its row,
// with the longest main-thread block meanwhile. The whole roster as it
// arrives after sign-in stands beside the same entries sent as one push
// each, the way a contact added later is placed. Every contact's card and
// picture are in the profile caches, as after they are read at sign-in, so
// that a push costs its placing alone: a push of an unknown contact also
// asks for its profile.
//
// Usage: bench_rostermodel [contacts]   (default: 3000; targets: the first
// roster of 3000 within 1 s, no block over 50 ms)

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

#include <cstdio>

namespace {

// Each push walks its group: past a few thousand the walk is the whole story.
const int maxTimedPushes = 5000;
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

struct Timing
{
    double ms = 0;
    double blockMs = 0;
    // Until the roster manager has taken the roster (the stanza read and
    // parsed), and the longest block until then.
    double parsedMs = 0;
    double parseBlockMs = 0;
};

// The contacts with a row, whatever the model counts as in the list.
int placedRows(const RosterModel *model)
{
    int rows = 0;
    for (int group = 0; group < model->rowCount(); ++group)
        rows += model->item(group)->rowCount();
    return rows;
}

// Signs a fresh session in, answers its roster request with the first
// roster's items, then writes what follows and waits for every contact.
Timing deliver(int contacts, int groups, bool asPushes)
{
    Core core;
    XmppClient *client = core.client();
    // The contact list and the roster alone: the session's own connection
    // handling (the message store, the chart's request...) is not timed.
    QObject::disconnect(client, &xmpp::QXmppClient::connected, &core, nullptr);
    const QImage picture(1, 1, QImage::Format_RGB32);
    for (int i = 0; i < contacts; ++i) {
        VCardManager::_VCard card;
        card.userName = QStringLiteral("u%1").arg(i);
        client->vcardManager()->setVCard(card, false);
        client->avatarManager()->setAvatar(card.userName, picture, false);
    }

    ScriptedServer server;
    if (!server.signIn(*client) || !server.waitFor("jabber:iq:roster")) {
        std::fprintf(stderr, "sign-in against the loopback server failed\n");
        return Timing();
    }
    const QByteArray requestId = server.lastIqId("jabber:iq:roster").toUtf8();
    QByteArray data;
    if (asPushes) {
        server.send(
            "<iq type='result' id='" + requestId + "'><query xmlns='jabber:iq:roster'/></iq>");
        if (!bench::waitUntil(
                [client] { return client->rosterManager().isRosterReceived(); }, waitMs))
            return Timing();
        for (int i = 0; i < contacts; ++i)
            data += "<iq type='set' id='push" + QByteArray::number(i)
                + "'><query xmlns='jabber:iq:roster'>" + rosterItem(i, groups) + "</query></iq>";
    } else {
        data = "<iq type='result' id='" + requestId + "'><query xmlns='jabber:iq:roster'>";
        for (int i = 0; i < contacts; ++i)
            data += rosterItem(i, groups);
        data += "</query></iq>";
    }

    RosterModel *model = core.rosterModel();
    bench::BlockMeter meter;
    QElapsedTimer timer;
    Timing timing;
    QObject::connect(&client->rosterManager(), &xmpp::QXmppRosterManager::rosterReceived, [&] {
        timing.parsedMs = timer.nsecsElapsed() / 1e6;
        // The contact list's part starts here, within the block that
        // handles the stanza.
        timing.parseBlockMs = meter.stop();
        meter.start();
    });
    meter.start();
    timer.start();
    server.send(data);
    const bool placed =
        bench::waitUntil([model, contacts] { return placedRows(model) == contacts; }, waitMs);
    timing.ms = timer.nsecsElapsed() / 1e6;
    timing.blockMs = meter.stop();
    if (timing.parsedMs == 0)
        timing.parseBlockMs = timing.blockMs;
    if (!placed)
        std::printf("only %d of %d contacts placed\n", placedRows(model), contacts);
    return timing;
}

void load(int contacts, int groups)
{
    const Timing first = deliver(contacts, groups, false);
    std::printf("%8d contacts, %3d friend groups | first roster %9.1f ms, longest block %6.1f ms "
                "(stream and roster manager: parsed at %.1f ms, longest block %.1f ms; "
                "then the contact list: longest block %.1f ms) ",
        contacts, groups, first.ms, qMax(first.blockMs, first.parseBlockMs), first.parsedMs,
        first.parseBlockMs, first.blockMs);
    if (contacts <= maxTimedPushes) {
        const Timing pushes = deliver(contacts, groups, true);
        std::printf("| one push each %9.1f ms, longest block %6.1f ms ", pushes.ms,
            qMax(pushes.blockMs, pushes.parseBlockMs));
    } else {
        std::printf("| one push each (not timed) ");
    }
    std::printf("| targets: first roster of 3000 within 1000 ms, no block over 50 ms\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    Core::setXmppDomain(QStringLiteral("example.org"));
    const int contacts = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
    std::printf("load average before: %s\n", bench::loadAverage().constData());
    load(contacts, 0);
    load(contacts, 20);
    std::printf("load average after: %s\n", bench::loadAverage().constData());
    return 0;
}
