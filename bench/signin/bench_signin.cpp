// A whole sign-in of the session (Core) against the fake company server
// scripted as a large company, in a process of its own on loopback: the time
// from signin() to signined(), the longest main-thread block on the way, the
// main thread's CPU time and the peak memory; then the longest block when the
// server ends the stream, and, after signing in again, the longest block of
// the sign-out up to the session's deletion (the profile caches writing what
// the sign-in fetched, their threads waited for); once with empty profile
// caches and once more over full ones. Each block stands beside the most
// main-thread CPU time in one event, and the peak memory is read after each
// step and at the end, the peak of the whole run.
// Beside them: the targets, and the load average of the machine before and
// after.
//
// Usage: bench_signin [workers] [contacts] [groups] [rooms] [members]
//        (default: 30000 3000 200 100 20; members of each group and room)
// Each sign-in runs in a child process of its own (bench_signin --run ...),
// so that each peak memory is that sign-in's alone.

#include "../../tests/support/orgchart/orgchartgenerator.h"
#include "../avatarpicture.h"
#include "../benchprobe.h"
#include "contacts/groupmanager.h"
#include "contacts/roommanager.h"
#include "directory/avatarmanager.h"
#include "directory/entmanager.h"
#include "directory/stampsiq.h"
#include "directory/stampsmanager.h"
#include "directory/vcardmanager.h"
#include "directory/workeriq.h"
#include "directory/workermanager.h"
#include "fakeserverprocess.h"
#include "httptestserver.h"
#include "scriptedcompany.h"
#include "session/account.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cstdio>
#include <ctime>

namespace {

struct Sizes
{
    int workers = 30000;
    int contacts = 3000;
    int groups = 200;
    int rooms = 100;
    int members = 20;
};

// The company's plan beside the sizes: the chart in the shape of the chart
// benchmark (5 levels of 5 departments, a third of the workers online),
// stamps for every key.
CompanyPlan companyPlan(const Sizes &sizes)
{
    CompanyPlan plan;
    plan.workers = sizes.workers;
    plan.levels = 5;
    plan.fanout = 5;
    plan.contacts = sizes.contacts;
    plan.groups = sizes.groups;
    plan.rooms = sizes.rooms;
    plan.membersPerTeam = sizes.members;
    plan.stamps = true;
    return plan;
}

bool startCompany(FakeServerProcess &server, const Sizes &sizes)
{
    const CompanyPlan plan = companyPlan(sizes);
    const QJsonObject company{{"workers", plan.workers}, {"levels", plan.levels},
        {"fanout", plan.fanout}, {"contacts", plan.contacts}, {"groups", plan.groups},
        {"rooms", plan.rooms}, {"members", plan.membersPerTeam}, {"stamps", 1},
        // No event per stanza: the session sends tens of thousands.
        {"quiet", true}};
    return server.start(QJsonObject{{"domain", plan.domain}, {"company", company}},
        QStringLiteral(VELTO_FAKECOMPANY_PATH));
}
const int signinTimeoutMs = 120000;
// How long the figures keep being taken after signined(): the group member
// lists, the stamps reply and the first profile requests come then.
const int afterSigninMs = 3000;
// Blocks of the sign-out are looked for until this long after it.
const int afterSignoutMs = 500;
// Blocks longer than this are listed with the time they ended.
const double listedBlockMs = 30;

using bench::threadCpuMs;

// The main thread's blocks, each with the moment it ended, so that the long
// ones can be matched with the steps of the sign-in.
class BlockLog
{
public:
    explicit BlockLog(const QElapsedTimer &clock)
        : m_clock(clock)
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    // The longest block that began before the moment (ms since start), and
    // the longest that began after it.
    double longestBefore(double ms) const { return longest(ms, true); }
    double longestAfter(double ms) const { return longest(ms, false); }
    QJsonArray longOnes() const
    {
        QJsonArray list;
        for (const auto &block : m_blocks) {
            if (block.second >= listedBlockMs)
                list.append(QJsonArray{qRound(block.first), qRound(block.second)});
        }
        return list;
    }

private:
    double longest(double ms, bool before) const
    {
        double found = 0;
        for (const auto &block : m_blocks) {
            if ((block.first - block.second < ms) == before)
                found = qMax(found, block.second);
        }
        return found;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double gap = (now - m_last) / 1e6;
        if (gap >= 2)
            m_blocks.append({now / 1e6, gap});
        m_last = now;
    }

    const QElapsedTimer &m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    QVector<QPair<double, double>> m_blocks;
};

using Application = bench::TimedApplication<QGuiApplication>;

// Every delivery of over listedBlockMs: when it ended, its wall time, what
// it went to, its CPU time.
QJsonArray slowDeliveries()
{
    QJsonArray list;
    for (const Application::Delivery &slow : Application::instance()->slow())
        list.append(
            QJsonArray{qRound(slow.endMs), qRound(slow.wallMs), slow.what, qRound(slow.cpuMs)});
    return list;
}

// One sign-in in this process; prints its figures as one JSON line.
int runSignin(const Sizes &sizes, const QString &caches)
{
    bench::quietDebugOutput();

    FakeServerProcess server;
    if (!startCompany(server, sizes)) {
        std::fprintf(stderr, "the company server did not start\n");
        return 1;
    }
    HttpTestServer http;
    // The office-notice counts asked for when the sign-in completes.
    http.setFile(QStringLiteral("/u/default/unreadmsg/index/"),
        "<result><company id=\"c1\"><app id=\"100001\" unreadcount=\"3\"/></company></result>");
    if (!http.listen()) {
        std::fprintf(stderr, "the HTTP server did not start\n");
        return 1;
    }
    Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
    Core::setXmppDomain(server.domain());
    Core::setGroupServiceHost(QStringLiteral("group.") + server.domain());
    Core::setRoomServiceHost(QStringLiteral("room.") + server.domain());
    Core::setFileCacheUrl(http.url());
    Core::setUserCenterUrl(http.url());
    Core *core = Core::instance();
    XmppClient *client = core->client();
    client->configuration().setPort(server.port());
    client->configuration().setCaCertificates(server.caCertificates());
    client->configuration().setKeepAliveInterval(0);

    QElapsedTimer clock;
    Application *app = Application::instance();
    app->setClock(&clock);
    // The event with the most main-thread CPU time since the last call: its
    // CPU and wall time.
    const auto busiest = [app] {
        const Application::Delivery event = app->busiest();
        app->reset();
        return QJsonArray{event.cpuMs, event.wallMs};
    };
    // The peak memory after each step, and the memory held then.
    QJsonObject memory;
    const auto memoryAt = [&memory](const char *step) {
        memory.insert(
            QLatin1String(step), QJsonArray{bench::peakMemoryMb(), bench::statusMb("VmRSS:")});
    };
    QJsonObject steps;
    const auto mark = [&steps, &clock](const char *step) {
        if (!steps.contains(QLatin1String(step)))
            steps.insert(QLatin1String(step), qRound(clock.nsecsElapsed() / 1e6));
    };
    QObject::connect(client, &xmpp::QXmppClient::connected, [&] { mark("connected"); });
    QObject::connect(&client->rosterManager(), &xmpp::QXmppRosterManager::rosterReceived,
        [&] { mark("roster"); });
    QObject::connect(
        client->entManager(), &EntManager::allCompanyReceived, [&] { mark("companies"); });
    QObject::connect(client->entManager(), &EntManager::entStructReceived, [&] { mark("chart"); });
    QObject::connect(client->vcardManager(), &VCardManager::vCardsLoaded, [&] { mark("vCards"); });
    QObject::connect(
        client->avatarManager(), &AvatarManager::avatarsLoaded, [&] { mark("avatars"); });
    QObject::connect(
        client->workerManager(), &WorkerManager::workersLoaded, [&] { mark("workers"); });
    QObject::connect(
        client->stampsManager(), &StampsManager::stampsLoaded, [&] { mark("stamps"); });
    QObject::connect(client->roomManager(), &RoomManager::allRoomReceived, [&] { mark("rooms"); });
    QObject::connect(client->oauthManager(), &OauthManager::oauthReceived, [&] { mark("oauth"); });
    QObject::connect(
        client->groupManager(), &GroupManager::allGroupReceived, [&] { mark("groups"); });
    bool signedIn = false;
    double signinMs = 0;
    double signinCpuMs = 0;
    QJsonArray signinEvent;
    const double cpuBefore = threadCpuMs();
    QObject::connect(core, &Core::signined, [&] {
        // The figures are the first sign-in's; the one after the drop is timed apart.
        if (signinMs == 0) {
            signinMs = clock.nsecsElapsed() / 1e6;
            signinCpuMs = threadCpuMs() - cpuBefore;
            signinEvent = busiest();
        }
        signedIn = true;
    });

    const CompanyPlan plan = companyPlan(sizes);
    Account user;
    user.setAccountName(plan.userName());
    user.setPasswd(plan.password);
    user.setStatus(1);
    BlockLog blocks(clock);
    clock.start();
    blocks.start();
    app->reset();
    core->signin(user);
    if (!bench::waitUntil([&] { return signedIn; }, signinTimeoutMs)) {
        std::fprintf(stderr, "no signined within %d s\n", signinTimeoutMs / 1000);
        return 1;
    }
    bench::waitUntil([] { return false; }, afterSigninMs);
    blocks.stop();
    const QJsonArray afterEvent = busiest();
    memoryAt("signin");

    // The server ends the stream, as at its restart: the session's handling
    // of the end, watched as the sign-out below is.
    bool gone = false;
    QObject::connect(client, &xmpp::QXmppClient::disconnected, [&gone] { gone = true; });
    BlockLog dropBlocks(clock);
    dropBlocks.start();
    // The company server reads the stamps request of the sign-in for seconds
    // (stock QXmpp parses a stanza again at every read): the drop is asked
    // for once the server answers again.
    server.command(QJsonObject{{"cmd", "jids"}}, signinTimeoutMs);
    const double dropStart = clock.nsecsElapsed() / 1e6;
    server.command(QJsonObject{{"cmd", "disconnect"}}, signinTimeoutMs);
    bench::waitUntil([&gone] { return gone; }, 10000);
    bench::waitUntil([] { return false; }, afterSignoutMs);
    dropBlocks.stop();
    const double dropBlockMs = dropBlocks.longestAfter(dropStart);
    const QJsonArray dropEvent = busiest();
    memoryAt("end");

    // Signed in again at once (the session's own loop would wait), so that
    // the sign-out below ends a live session.
    signedIn = false;
    const double againStart = clock.nsecsElapsed() / 1e6;
    BlockLog againBlocks(clock);
    againBlocks.start();
    core->signin(user);
    // The figures taken so far are printed even when this one fails.
    double againMs = -1;
    if (bench::waitUntil([&] { return signedIn; }, signinTimeoutMs))
        againMs = clock.nsecsElapsed() / 1e6 - againStart;
    else
        std::fprintf(stderr, "no signined again within %d s\n", signinTimeoutMs / 1000);
    bench::waitUntil([] { return false; }, afterSigninMs);
    againBlocks.stop();
    const QJsonArray againEvent = busiest();
    memoryAt("again");

    // What the sign-in fetched goes to the caches, as at any sign-out, while
    // the main thread goes on; then the session goes, before the
    // application, waiting for its threads (the caches' writes among them).
    gone = false;
    BlockLog signoutBlocks(clock);
    const double signoutStart = clock.nsecsElapsed() / 1e6;
    signoutBlocks.start();
    QTimer::singleShot(0, core, [core] { core->signout(); });
    bench::waitUntil([&gone] { return gone; }, 10000);
    bench::waitUntil([] { return false; }, afterSignoutMs);
    signoutBlocks.stop();
    QJsonArray signoutEvent = busiest();
    QElapsedTimer deletion;
    deletion.start();
    const double deleteCpuBefore = threadCpuMs();
    delete core;
    const double deleteMs = deletion.nsecsElapsed() / 1e6;
    const double deleteCpuMs = threadCpuMs() - deleteCpuBefore;
    const double signoutBlockMs = qMax(signoutBlocks.longestAfter(signoutStart), deleteMs);
    if (deleteCpuMs > signoutEvent.at(0).toDouble())
        signoutEvent = QJsonArray{deleteCpuMs, deleteMs};
    // The peak of the whole run: the session's threads are done.
    memoryAt("exit");

    const QJsonObject result{{"caches", caches}, {"signinMs", signinMs},
        {"signinCpuMs", signinCpuMs}, {"blockMs", blocks.longestBefore(signinMs)},
        {"blockAfterMs", blocks.longestAfter(signinMs)}, {"signoutBlockMs", signoutBlockMs},
        {"deleteMs", deleteMs}, {"dropBlockMs", dropBlockMs}, {"againMs", againMs},
        {"processCpuMs", bench::processCpuMs()},
        {"againBlockMs", againBlocks.longestAfter(againStart)}, {"memory", memory},
        {"events",
            QJsonObject{{"signin", signinEvent}, {"after", afterEvent}, {"drop", dropEvent},
                {"again", againEvent}, {"signout", signoutEvent}}},
        {"steps", steps}, {"longBlocks", blocks.longOnes()}, {"slowDeliveries", slowDeliveries()},
        // The moment signin() was called on the monotonic clock, in ms: the
        // times above can then be matched with a profiler's samples taken on
        // the same clock (perf record -k CLOCK_MONOTONIC).
        {"clockOrigin", double(clock.msecsSinceReference())}};
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// The caches of a session that has seen the whole company: the vCard,
// avatar and staff record of every worker as the company gives them, and
// the stamps that say they are current, so that the second sign-in asks for
// nothing. Written in the data folder of this process.
int fillCaches(const Sizes &sizes)
{
    const CompanyPlan plan = companyPlan(sizes);
    const QString account = plan.userName();
    QVector<QByteArray> pictures;
    for (int i = 0; i < 64; ++i)
        pictures.append(bench::avatarJpeg(i));
    const QString avatarDir = AvatarManager::avatarDir(account);
    StampsIq::Stamps users;
    StampsIq::Stamps workers;
    for (int i = 0; i < plan.workers; ++i) {
        const QString user = OrgChart::userName(i);
        VCardManager::_VCard card;
        card.name = OrgChart::workerName(i);
        card.nickname = card.name;
        card.gender = 1;
        card.signature = user + QStringLiteral(" at work");
        VCardManager::save(user, card, account);
        QFile avatar(avatarDir + QLatin1Char('/') + user + QStringLiteral(".avatar"));
        if (!avatar.open(QIODevice::WriteOnly)
            || avatar.write(pictures.at(i % pictures.size())) < 0)
            return 1;
        WorkerIq worker;
        worker.setWorkerId(OrgChart::workerId(i));
        worker.setUserName(user);
        worker.setCompanyId(QStringLiteral("c1"));
        worker.setName(card.name);
        worker.setGender(i % 2);
        worker.setJob(QStringLiteral("工程师"));
        worker.setPhone(QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')));
        worker.setEmail(user + QLatin1Char('@') + plan.domain);
        if (!worker.save(WorkerManager::workerFilename(account, worker.workerId())))
            return 1;
        users.insert(user, plan.profileStamp);
        workers.insert(worker.workerId(), plan.profileStamp);
    }
    // The stamp files as the stamps manager writes them.
    const auto writeStamps = [&](const char *file, const char *root, const char *child,
                                 const StampsIq::Stamps &stamps) {
        QByteArray bytes;
        QXmlStreamWriter writer(&bytes);
        writer.setAutoFormatting(true);
        writer.writeStartElement(QLatin1String(root));
        for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
            writer.writeEmptyElement(QLatin1String(child));
            writer.writeAttribute(QStringLiteral("id"), it.key());
            writer.writeAttribute(QStringLiteral("stamp"), QString::number(it.value()));
        }
        writer.writeEndElement();
        QFile out(StampsManager::stampsDir(account) + QLatin1Char('/') + QLatin1String(file));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    return writeStamps("vcards.xml", "vcards", "vcard", users)
            && writeStamps("avatars.xml", "avatars", "avatar", users)
            && writeStamps("workers.xml", "workers", "worker", workers)
        ? 0
        : 1;
}

QJsonObject runChild(const QString &program, const QStringList &arguments, const QString &dataHome)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return QJsonObject();
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// One row of a block: its wall time beside the most main-thread CPU time in
// one event of that step, and the target.
void printBlock(const char *what, double ms, const QJsonValue &event)
{
    bench::printBlock(QByteArray("  ").append(what).constData(), ms,
        event.toArray().at(0).toDouble(), "target no event over 50 ms of CPU");
}

void printRun(const char *what, const QJsonObject &run)
{
    std::printf("\n%s\n", what);
    if (run.isEmpty()) {
        std::printf("  FAILED (see above)\n");
        return;
    }
    const QJsonObject events = run.value("events").toObject();
    std::printf("  %-50s %8.0f ms   target within 3000 ms\n", "signin() to signined()",
        run.value("signinMs").toDouble());
    std::printf(
        "  %-50s %8.0f ms\n", "main thread CPU on the way", run.value("signinCpuMs").toDouble());
    printBlock("longest main-thread block on the way", run.value("blockMs").toDouble(),
        events.value("signin"));
    printBlock("longest block in the 3 s after signined", run.value("blockAfterMs").toDouble(),
        events.value("after"));
    printBlock("longest block when the server ends the stream", run.value("dropBlockMs").toDouble(),
        events.value("drop"));
    if (run.value("againMs").toDouble() < 0)
        std::printf("  %-50s   did not complete\n", "signing in again after that");
    else
        std::printf("  %-50s %8.0f ms   target within 3000 ms\n", "signing in again after that",
            run.value("againMs").toDouble());
    printBlock("  its longest block, 3 s after it included", run.value("againBlockMs").toDouble(),
        events.value("again"));
    printBlock("longest block of the sign-out, deletion included",
        run.value("signoutBlockMs").toDouble(), events.value("signout"));
    std::printf("  %-50s %8.1f ms\n", "  of it the session's deletion (delete core)",
        run.value("deleteMs").toDouble());
    // Against the same run over tcmalloc preloaded (bench/README.md).
    std::printf("  %-50s %8.1f s\n", "the session's CPU, every thread, the whole run",
        run.value("processCpuMs").toDouble() / 1000);
    const QJsonObject memory = run.value("memory").toObject();
    const auto printMemory = [&memory](const char *what, const char *step, bool target) {
        const QJsonArray at = memory.value(QLatin1String(step)).toArray();
        std::printf("  %-50s %8.0f MB   held then %.0f MB%s\n", what, at.at(0).toDouble(),
            at.at(1).toDouble(), target ? "   target under 400 MB" : "");
    };
    printMemory("peak memory (VmHWM) 3 s after signined", "signin", false);
    printMemory("  after the server ended the stream", "end", false);
    printMemory("  3 s after signing in again", "again", false);
    printMemory("  of the whole run, at its end", "exit", true);
    QStringList steps;
    const QJsonObject stepTimes = run.value("steps").toObject();
    for (auto it = stepTimes.begin(); it != stepTimes.end(); ++it)
        steps.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value().toInt()));
    std::printf("  steps (ms after signin()): %s\n", qPrintable(steps.join(QStringLiteral(", "))));
    QStringList blocks;
    for (const QJsonValue &block : run.value("longBlocks").toArray())
        blocks.append(QStringLiteral("%1 ms ending at %2")
                          .arg(block.toArray().at(1).toInt())
                          .arg(block.toArray().at(0).toInt()));
    if (!blocks.isEmpty())
        std::printf("  blocks over %.0f ms: %s\n", listedBlockMs,
            qPrintable(blocks.join(QStringLiteral(", "))));
    for (const QJsonValue &slow : run.value("slowDeliveries").toArray())
        std::printf("    %5d ms (CPU %d ms) ending at %5d: %s\n", slow.toArray().at(1).toInt(),
            slow.toArray().at(3).toInt(), slow.toArray().at(0).toInt(),
            qPrintable(slow.toArray().at(2).toString()));
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString caches;
    if (arguments.value(0) == QLatin1String("--run")) {
        caches = arguments.value(1);
        arguments = arguments.mid(2);
    }
    Sizes sizes;
    int *fields[] = {&sizes.workers, &sizes.contacts, &sizes.groups, &sizes.rooms, &sizes.members};
    for (int i = 0; i < arguments.size() && i < 5; ++i)
        *fields[i] = arguments.at(i).toInt();

    if (!caches.isEmpty()) {
        Application app(argc, argv, listedBlockMs);
        return caches == QLatin1String("fill") ? fillCaches(sizes) : runSignin(sizes, caches);
    }

    QCoreApplication app(argc, argv);
    const QString program = QCoreApplication::applicationFilePath();
    const QString sizeArguments[] = {QString::number(sizes.workers),
        QString::number(sizes.contacts), QString::number(sizes.groups),
        QString::number(sizes.rooms), QString::number(sizes.members)};
    QStringList passed(std::begin(sizeArguments), std::end(sizeArguments));
    // The caches live under the data folder: a fresh one beside the program,
    // so on the build's disk.
    QTemporaryDir dataHome(
        QFileInfo(program).absolutePath() + QStringLiteral("/bench_signin-XXXXXX"));
    const QByteArray loadBefore = bench::loadAverage();
    const QJsonObject empty =
        runChild(program, QStringList{"--run", "empty"} + passed, dataHome.path());
    std::printf("writing the profile caches of %d workers ...\n", sizes.workers);
    std::fflush(stdout);
    runChild(program, QStringList{"--run", "fill"} + passed, dataHome.path());
    const QJsonObject full =
        runChild(program, QStringList{"--run", "full"} + passed, dataHome.path());

    std::printf("\nsign-in: %d workers, %d contacts, %d groups and %d rooms of %d members, stamps "
                "for all; the server in a process of its own\n",
        sizes.workers, sizes.contacts, sizes.groups, sizes.rooms, sizes.members);
    std::printf("load average before %s, after %s\n", loadBefore.constData(),
        bench::loadAverage().constData());
    std::printf("memory allocator: %s\n", bench::allocatorName().constData());
    printRun("empty profile caches", empty);
    printRun("full profile caches (the second sign-in)", full);
    return empty.isEmpty() || full.isEmpty() ? 1 : 0;
}
