// Group messages in a signed-in session (Core) against the fake company
// server, in a process of its own on loopback: the longest time the main
// thread went without turning while
// - a held replay of 4,000 group stanzas (received while the group's members
//   were still coming) is handled once the members are in, and
// - one history page of 8,000 group messages is handled,
// each beside the 50 ms target and the main thread's CPU time in its busiest
// event, with the time until the last message was
// announced; and beside them the store's bare insert time (the same number of
// group messages queued and written, no look-up) and the same with the
// look-up of each message's key. The message sound is on, as by default.
// Then history pages of a few large messages (100 of 64 KiB, 60 of 256 KiB,
// 101 of 64 KiB): the main thread's CPU time in its busiest event beside the
// 50 ms target. And the process's first sound: the main thread's CPU time in
// the call.
//
// Usage: bench_groupmessages [replayed] [page]   (default: 4000 8000)

#include "../benchprobe.h"
#include "contacts/groupmanager.h"
#include "fakeserverprocess.h"
#include "messaging/db.h"
#include "messaging/historymessagemanager.h"
#include "session/account.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamWriter>

#include <cstdio>
#include <iterator>

namespace {

const char kGroup[] = "g1@group.corp.test";
using Application = bench::TimedApplication<QGuiApplication>;

const double kTargetMs = 50;
const int kTimeoutMs = 600000;
// The queue's timers go on writing after the last message is announced.
const int kAfterLastMs = 1500;

// Canned answers to the sign-in's requests; the group's member list and the
// history are answered by the benchmark when it is ready.
QJsonArray signinReplies()
{
    const auto reply = [](const char *ns, const QString &query) {
        return QJsonObject{{"namespace", ns}, {"type", "get"},
            {"reply", QStringLiteral("<iq type='result'>%1</iq>").arg(query)}};
    };
    return QJsonArray{reply("jabber:iq:ent",
                          "<query xmlns='jabber:iq:ent'><ents><company id='c1' name='Corp' "
                          "code='X'/></ents></query>"),
        reply("jabber:iq:ent-struct",
            "<query xmlns='jabber:iq:ent-struct'><ents><company id='c1' name='Corp'><depts>"
            "<dept id='d1' name='Dev'><workers><worker workerid='w1' name='Carol' "
            "id='carol'/></workers></dept></depts></company></ents></query>"),
        reply("jabber:iq:room:get", "<query xmlns='jabber:iq:room:get'/>"),
        reply("jabber:iq:group:get",
            QStringLiteral("<query xmlns='jabber:iq:group:get'><groups><group jid='%1' "
                           "name='Team' type='2'/></groups></query>")
                .arg(kGroup)),
        reply("jabber:iq:oauth",
            "<query xmlns='jabber:iq:oauth'><oauth><authtoken>t</authtoken>"
            "<tokensecret>s</tokensecret></oauth></query>"),
        QJsonObject{{"namespace", "jabber:iq:group:member"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:history-message"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:personal:settings"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:contact-staff"}, {"reply", QJsonArray{}}}};
}

// A message of about textBytes of text (a few words when 0).
ChatMessage groupMessage(const QString &sender, qint64 stamp, int i, int textBytes = 0)
{
    ChatMessage chat(
        QStringLiteral("%1/%2").arg(kGroup, sender), QDateTime::fromMSecsSinceEpoch(stamp));
    QString text = QStringLiteral("message %1 of the benchmark, with some words").arg(i);
    const QString word = QStringLiteral(" words");
    if (textBytes > text.size())
        text += word.repeated((textBytes - text.size()) / word.size());
    chat << ChatMessage::_ChatMessagePart{false, text};
    return chat;
}

// A group chat stanza as the wire carries it.
QString groupStanza(qint64 stamp, int i, int textBytes = 0)
{
    const QString sender = QStringLiteral("user%1").arg(i % 20);
    xmpp::QXmppMessage stanza;
    stanza.setFrom(QStringLiteral("%1/%2").arg(kGroup, sender));
    stanza.setTo(QStringLiteral("alice@corp.test"));
    stanza.setType(xmpp::QXmppMessage::GroupChat);
    stanza.setMessageBody(groupMessage(sender, stamp, i, textBytes).clone());
    QString xml;
    QXmlStreamWriter writer(&xml);
    stanza.toXml(&writer);
    return xml;
}

// A history page of count group messages, the first at firstStamp, 10 ms
// apart, numbered from firstIndex.
QString historyPage(int count, qint64 firstStamp, int firstIndex, int textBytes = 0)
{
    QString page = QStringLiteral("<query xmlns='jabber:iq:history-message'><messages jid='%1' "
                                  "earlier='1' later='2' rowsofpage='%2' more='true'>")
                       .arg(kGroup)
                       .arg(count);
    for (int i = 0; i < count; ++i)
        page += groupStanza(firstStamp + i * 10, firstIndex + i, textBytes);
    return page + QStringLiteral("</messages></query>");
}

// The id of the client's last request of the namespace.
QString lastRequestId(const FakeServerProcess &server, const QString &ns)
{
    const QStringList sent = server.receivedContaining(ns);
    if (sent.isEmpty())
        return QString();
    QDomDocument document;
    document.setContent(sent.last());
    return document.documentElement().attribute(QStringLiteral("id"));
}

void row(const char *what, double ms, const char *beside)
{
    std::printf("%-62s %10.1f ms  %s\n", what, ms, beside);
    std::fflush(stdout);
}

// The store alone: count group messages queued and written in one go, each
// through the key's look-up or not.
double storeInserts(int count, bool lookUp)
{
    const QString account = lookUp ? QStringLiteral("storekeyed") : QStringLiteral("storebare");
    DB *db = DB::create(account);
    if (!db)
        return -1;
    QVector<ChatMessage> messages;
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i)
        messages.append(groupMessage(QStringLiteral("user%1").arg(i % 20), stamp + i, i));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (lookUp)
            db->insertNewGroupChatMsg(messages[i], stamp + i);
        else
            db->insertGroupChatMsg(messages[i]);
    }
    const int rows = db->groupMsgCount(QString::fromLatin1(kGroup));
    const double ms = timer.nsecsElapsed() / 1e6;
    if (rows != count)
        std::fprintf(stderr, "%s: %d rows of %d\n", qPrintable(account), rows, count);
    db->close();
    delete db;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The sounds play through GStreamer's pipeline into a sink that needs no
    // sound server.
    if (qEnvironmentVariableIsEmpty("QT_GSTREAMER_PLAYBIN_AUDIOSINK"))
        qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    Application app(argc, argv);
    bench::quietDebugOutput();
    const QStringList arguments = QCoreApplication::arguments();
    const int replayed = arguments.size() > 1 ? arguments[1].toInt() : 4000;
    const int paged = arguments.size() > 2 ? arguments[2].toInt() : 8000;
    std::printf("load average before: %s\n", bench::loadAverage().constData());

    FakeServerProcess server;
    if (!server.start(QJsonObject{{"domain", "corp.test"},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
            {"replies", signinReplies()}})) {
        std::fprintf(stderr, "the fake server did not start\n");
        return 1;
    }
    Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
    Core::setXmppDomain(server.domain());
    Core::setGroupServiceHost(QStringLiteral("group.corp.test"));
    Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
    Core *core = Core::instance();
    XmppClient *client = core->client();
    client->configuration().setPort(server.port());
    client->configuration().setCaCertificates(server.caCertificates());
    client->configuration().setKeepAliveInterval(0);
    // As the instance program does.
    QObject::connect(client->historyMessageManager(),
        SIGNAL(historyMessageReceived(QString, bool, qint64, qint64)), core,
        SLOT(onHistoryMessageReceived(QString, bool, qint64, qint64)));
    int announced = 0;
    QObject::connect(core, &Core::chatMessageRecieved, [&announced] { ++announced; });
    bool tip = false;
    QObject::connect(core, &Core::transferTipRecieved, [&tip] { tip = true; });

    Account user;
    user.setAccountName(QStringLiteral("alice"));
    user.setPasswd(QStringLiteral("pw"));
    user.setStatus(1);
    bool signedIn = false;
    QObject::connect(core, &Core::signined, [&signedIn] { signedIn = true; });
    core->signin(user);
    if (!bench::waitUntil(
            [&] { return signedIn && !lastRequestId(server, "jabber:iq:group:member").isEmpty(); },
            kTimeoutMs)) {
        std::fprintf(stderr, "no sign-in\n");
        return 1;
    }
    core->settings()->setPlaySound(true);
    core->settings()->setSoundMsg(true);
    // The process's first sound sets up the media back end and loads the
    // file: a cost of its own, once.
    QElapsedTimer firstSound;
    firstSound.start();
    const double firstSoundCpu = bench::threadCpuMs();
    core->settings()->playSoundMsg();
    const double firstSoundCpuMs = bench::threadCpuMs() - firstSoundCpu;
    const double firstSoundMs = firstSound.nsecsElapsed() / 1e6;
    bench::waitUntil([] { return false; }, 200);
    const QString jid = client->configuration().jid();
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;

    // The held replay: the stanzas come while the members are still asked
    // for, and a one-to-one tip after them tells that all are held.
    const int perPush = 500;
    for (int first = 0; first < replayed; first += perPush) {
        QString xml;
        for (int i = first; i < qMin(replayed, first + perPush); ++i)
            xml += groupStanza(base + i * 10, i);
        server.push(jid, xml);
    }
    server.push(jid,
        "<message type='chat' from='carol@corp.test/pc' to='alice@corp.test'>"
        "<body type='6' sid='s-1' tip_type='1' stamp='1'>cancel</body></message>");
    if (!bench::waitUntil([&] { return tip; }, kTimeoutMs) || announced != 0) {
        std::fprintf(stderr, "the stanzas were not held (%d announced)\n", announced);
        return 1;
    }
    bench::BlockMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    server.push(jid,
        QStringLiteral("<iq type='result' id='%1' from='group.corp.test' to='%2'>"
                       "<query xmlns='jabber:iq:group:member'/></iq>")
            .arg(lastRequestId(server, "jabber:iq:group:member"), jid));
    bench::waitUntil([&] { return announced >= replayed; }, kTimeoutMs);
    const double replayMs = clock.nsecsElapsed() / 1e6;
    bench::waitUntil([] { return false; }, kAfterLastMs);
    const double replayBlock = meter.stop();
    const double replayCpu = meter.stoppedEventCpuMs();
    if (announced != replayed)
        std::fprintf(stderr, "replay: %d of %d announced\n", announced, replayed);

    // A history page, asked for and answered: its longest main-thread block,
    // the main thread's CPU time in its busiest event (and that event's wall
    // time), and the time until its last message was announced.
    struct PageFigures
    {
        double blockMs = 0;
        double blockCpuMs = 0;
        double busiestCpuMs = 0;
        double busiestWallMs = 0;
        double untilLastMs = 0;
        int announced = 0;
    };
    auto runPage = [&](int count, const QString &page) {
        server.clearReceived();
        client->historyMessageManager()->getEarlierMessage(QString::fromLatin1(kGroup), 0, count);
        bench::waitUntil(
            [&] { return !lastRequestId(server, "jabber:iq:history-message").isEmpty(); },
            kTimeoutMs);
        const int before = announced;
        // Timed from the push's first turn of the event loop: the push writes
        // the page to the server process as JSON first, on this thread, which
        // is the benchmark's own work and comes before the client can read
        // anything.
        QTimer::singleShot(0, [&] {
            meter.start();
            clock.restart();
        });
        server.push(jid,
            QStringLiteral("<iq type='result' id='%1' to='%2'>%3</iq>")
                .arg(lastRequestId(server, "jabber:iq:history-message"), jid, page));
        PageFigures figures;
        bench::waitUntil(
            [&] { return announced >= before + count || !client->isConnected(); }, kTimeoutMs);
        figures.untilLastMs = clock.nsecsElapsed() / 1e6;
        bench::waitUntil([] { return false; }, kAfterLastMs);
        figures.blockMs = meter.stop();
        figures.blockCpuMs = meter.stoppedCpuMs();
        figures.busiestCpuMs = meter.stoppedEventCpuMs();
        figures.busiestWallMs = bench::EventTimes::current()->busiest().wallMs;
        figures.announced = announced - before;
        if (figures.announced != count)
            std::fprintf(stderr, "page of %d: %d announced%s\n", count, figures.announced,
                client->isConnected() ? "" : ", the connection ended");
        return figures;
    };

    const PageFigures longPage = runPage(paged, historyPage(paged, base + 600000, replayed));
    const int rows = core->db() ? core->db()->groupMsgCount(QString::fromLatin1(kGroup)) : 0;
    if (rows != replayed + paged)
        std::fprintf(stderr, "%d rows stored of %d\n", rows, replayed + paged);

    // Pages of a few large messages, each newer than the last.
    struct LargePage
    {
        int count;
        int textBytes;
    };
    const LargePage largePages[] = {{100, 64 * 1024}, {60, 256 * 1024}, {101, 64 * 1024}};
    QVector<PageFigures> large;
    qint64 largeStamp = base + 1200000;
    int largeIndex = replayed + paged;
    for (const LargePage &shape : largePages) {
        if (!client->isConnected())
            break;
        large.append(runPage(
            shape.count, historyPage(shape.count, largeStamp, largeIndex, shape.textBytes)));
        largeStamp += shape.count * 10 + 1000;
        largeIndex += shape.count;
    }

    const double bare = storeInserts(paged, false);
    const double keyed = storeInserts(paged, true);

    char target[64];
    std::snprintf(target, sizeof target, "(target under %.0f ms)", kTargetMs);
    std::printf("\n");
    const QByteArray replayLabel =
        QStringLiteral("held replay of %1 group stanzas, longest main-thread block")
            .arg(replayed)
            .toUtf8();
    bench::printBlock(replayLabel.constData(), replayBlock, replayCpu, target);
    row("  until the last was announced", replayMs, "");
    const QByteArray pageLabel =
        QStringLiteral("history page of %1 group messages, longest main-thread block")
            .arg(paged)
            .toUtf8();
    bench::printBlock(pageLabel.constData(), longPage.blockMs, longPage.busiestCpuMs, target);
    row("    the main thread's CPU in it", longPage.blockCpuMs, "");
    row("  from the page's push until the last was announced", longPage.untilLastMs, "");
    for (int i = 0; i < large.size(); ++i) {
        const QByteArray label =
            QStringLiteral("history page of %1 messages of %2 KiB (%3 MB), "
                           "main-thread CPU in the busiest event")
                .arg(largePages[i].count)
                .arg(largePages[i].textBytes / 1024)
                .arg(largePages[i].count * largePages[i].textBytes / 1e6, 0, 'f', 1)
                .toUtf8();
        row(label.constData(), large[i].busiestCpuMs, target);
        row("  that event's wall time", large[i].busiestWallMs, "");
        row("  longest main-thread block", large[i].blockMs, target);
        row("    the main thread's CPU in it", large[i].blockCpuMs, "");
        char announcedText[64];
        std::snprintf(announcedText, sizeof announcedText, "(%d of %d announced)",
            large[i].announced, largePages[i].count);
        row("  from the page's push until the last was announced", large[i].untilLastMs,
            announcedText);
    }
    if (large.size() < int(std::size(largePages)))
        std::printf("the connection ended before the large pages were all asked for\n");
    row("the process's first message sound: main-thread CPU in the call", firstSoundCpuMs, target);
    row("  the call's wall time", firstSoundMs, "");
    const QByteArray bareLabel =
        QStringLiteral("store: %1 group messages queued and written, bare").arg(paged).toUtf8();
    row(bareLabel.constData(), bare, "");
    const QByteArray keyedLabel =
        QStringLiteral("store: the same through the key's look-up").toUtf8();
    row(keyedLabel.constData(), keyed, "");
    std::printf("load average after: %s\n", bench::loadAverage().constData());

    core->signout();
    bench::waitUntil([client] { return !client->isConnected(); }, 10000);
    delete core;
    return 0;
}
