// A large file from alice to bob through the SOCKS5 proxy of the throwaway
// Prosody on loopback: with this project's xmpp::QXmppTransferManager on both
// ends, then with QXmpp 1.4's QXmppTransferManager on both ends, in the same
// run. Prints the throughput of each, their ratio, and the longest time the
// main thread's event loop went without turning during each transfer
// (including the MD5 of the whole file that both managers take when a file is
// offered).
//
// Then the same file directly, alice's own SOCKS5 stream host at 127.0.0.1,
// with this project's manager on both ends, beside a plain copy over a Qt
// socket on loopback with the same window (16 KiB read from the file at a
// time, none while more than two blocks wait in the socket) into a file, in
// the same process: nine rounds, each timed from the first byte sent to the
// last one written (the transfer's data phase), with the process's CPU time
// per MiB over it; with --busy N, N processes spin on the machine meanwhile.
//
// Before that, a flood of the local SOCKS5 server, which needs no server:
// from a process of its own, 300 connections that never say a word, then
// 3,000 handshakes naming a stream nobody waits for; the open files, resident
// memory and socket objects of the listening side before, during and after,
// and how long the idle connections stay. Against this project's server
// (while a sent file waits for its target, over a scripted XMPP server on
// loopback) and QXmpp 1.4's (which listens from its construction on). And
// this project's server alone against 200 addresses (127.0.x.y) holding
// connections from another process: one each, silent, or greeting at once
// and saying nothing after, or greeting and opened again whenever dropped,
// or a flood of five each greeting at once and opened again whenever
// dropped: how many of 100 tries of a target get in within the target's
// 3 s, and the listening process's share of a core meanwhile; and 2,000
// addresses, silent and opened again whenever dropped, more than the
// system's queue holds: how many of 60 tries get in; beside them the same 60
// tries with nobody holding (the quiet row).
//
// And offers ended by their peers, which need no server either: 20,000
// pairs of a peer's offer and its unavailable presence over a scripted XMPP
// server on loopback, the listening process's resident memory and the jobs
// left after them, and what 1,000 answers that match no job cost after;
// once with the application deleting each job as it ends, as it does with
// the ones it no longer shows, and once with it keeping them all.
//
// Usage: start a Prosody fixture, then
//   VELTO_PROSODY_INFO=<dir>/info.json bench_transfer [--direct] [--busy N] [megabytes]
// (default 200 MiB). Without the fixture only the floods run; with --direct
// only the direct transfers and the plain copies; with --holders-only [row]
// only the target against holders (one row of them); with --offers-only only
// the offers ended by their peers.

#include "../benchprobe.h"
#include "prosodyinfo.h"
#include "scriptedserver.h"
#include "transfer/xmppsocksserver.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmppClient.h>
#include <QXmppTransferManager.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

using bench::BlockMeter;

struct Result
{
    double seconds = 0;
    double longestBlockMs = 0;
    // The process's CPU time over the same span, every thread of both ends,
    // and the main thread's share of it (the rest is the receiver's digest).
    double cpuSeconds = 0;
    double mainCpuSeconds = 0;
    bool ok = false;
};

// User and system time of the whole process so far, in seconds.
double processCpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

xmpp::QXmppConfiguration ownConfig(const ProsodyInfo &info, int account)
{
    auto config =
        info.configuration<xmpp::QXmppConfiguration>(account, QStringLiteral("bench-own"));
    config.setAutoReconnectionEnabled(false);
    config.setKeepAliveInterval(0);
    return config;
}

QXmppConfiguration stockConfig(const ProsodyInfo &info, int account)
{
    auto config = info.configuration<QXmppConfiguration>(account, QStringLiteral("bench-stock"));
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setAutoReconnectionEnabled(false);
    config.setKeepAliveInterval(0);
    return config;
}

// Through the proxy, timed from sendFile; or direct, through the sender's
// own stream host at 127.0.0.1, timed over the data phase (from the sender's
// TransferState).
Result runOwn(
    const ProsodyInfo &info, const QString &source, const QString &target, bool direct = false)
{
    Result result;
    xmpp::QXmppClient alice;
    xmpp::QXmppClient bob;
    auto *sender = new xmpp::QXmppTransferManager;
    auto *receiver = new xmpp::QXmppTransferManager;
    alice.addExtension(sender);
    bob.addExtension(receiver);
    if (direct) {
        sender->setLocalAddressSource([] { return QList<QHostAddress>{QHostAddress::LocalHost}; });
    } else {
        sender->setProxy(info.proxyJid);
        sender->setProxyOnly(true);
    }
    alice.connectToServer(ownConfig(info, 0), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    bob.connectToServer(ownConfig(info, 1), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
    if (!bench::waitUntil([&] { return alice.isConnected() && bob.isConnected(); }, 20000))
        return result;

    int senderError = -1;
    int receiverError = -1;
    QObject::connect(
        receiver, &xmpp::QXmppTransferManager::fileReceived, [&](xmpp::QXmppTransferJob *job) {
            QObject::connect(
                job, &xmpp::QXmppTransferJob::finished, [&, job] { receiverError = job->error(); });
            job->accept(target);
        });
    BlockMeter meter;
    QElapsedTimer clock;
    double cpuStart = 0;
    double mainCpuStart = 0;
    auto startClock = [&] {
        meter.start();
        clock.start();
        cpuStart = processCpuSeconds();
        mainCpuStart = bench::threadCpuMs();
    };
    if (!direct)
        startClock();
    xmpp::QXmppTransferJob *job = sender->sendFile(bob.configuration().jid(), source);
    QObject::connect(
        job, &xmpp::QXmppTransferJob::stateChanged, [&](xmpp::QXmppTransferJob::State state) {
            if (direct && state == xmpp::QXmppTransferJob::TransferState && !clock.isValid())
                startClock();
        });
    QObject::connect(
        job, &xmpp::QXmppTransferJob::finished, [&, job] { senderError = job->error(); });
    bench::waitUntil([&] { return senderError >= 0 && receiverError >= 0; }, 600000);
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    result.mainCpuSeconds = (bench::threadCpuMs() - mainCpuStart) / 1e3;
    result.seconds = clock.isValid() ? clock.elapsed() / 1000.0 : 0;
    result.longestBlockMs = meter.stop();
    result.ok = senderError == 0 && receiverError == 0 && clock.isValid();
    return result;
}

Result runStock(const ProsodyInfo &info, const QString &source, const QString &target)
{
    Result result;
    QXmppClient alice;
    QXmppClient bob;
    auto *sender = new QXmppTransferManager;
    auto *receiver = new QXmppTransferManager;
    alice.addExtension(sender);
    bob.addExtension(receiver);
    sender->setProxy(info.proxyJid);
    sender->setProxyOnly(true);
    alice.connectToServer(stockConfig(info, 0));
    bob.connectToServer(stockConfig(info, 1));
    if (!bench::waitUntil([&] { return alice.isConnected() && bob.isConnected(); }, 20000))
        return result;

    int senderError = -1;
    int receiverError = -1;
    QObject::connect(receiver, &QXmppTransferManager::fileReceived, [&](QXmppTransferJob *job) {
        QObject::connect(
            job, &QXmppTransferJob::finished, [&, job] { receiverError = job->error(); });
        job->accept(target);
    });
    BlockMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    QXmppTransferJob *job = sender->sendFile(bob.configuration().jid(), source);
    QObject::connect(job, &QXmppTransferJob::finished, [&, job] { senderError = job->error(); });
    bench::waitUntil([&] { return senderError >= 0 && receiverError >= 0; }, 600000);
    result.seconds = clock.elapsed() / 1000.0;
    result.longestBlockMs = meter.stop();
    result.ok = senderError == 0 && receiverError == 0;
    return result;
}

// --- Direct, beside a plain socket copy -------------------------------------

// The sender's window, as the engine has it.
constexpr int copyBlock = 16384;
constexpr qint64 copyWindow = 2 * copyBlock;

// Rounds of the direct transfer, each beside a plain copy: the median of
// their ratios is the figure, a busy machine's noise spread over them.
constexpr int directRounds = 9;

// The same bytes over a Qt socket on loopback with nothing but the window:
// what the engine's data phase is measured against.
Result runPlainCopy(const QString &source, const QString &target)
{
    Result result;
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return result;
    const qint64 size = in.size();
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QTcpSocket sending;
    QTcpSocket *receiving = nullptr;
    qint64 received = 0;
    // The receiver reads into one buffer, as the engine's does.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        receiving = server.nextPendingConnection();
        receiving->setReadBufferSize(buffer.size());
        QObject::connect(receiving, &QIODevice::readyRead, [&] {
            qint64 read = 0;
            while ((read = receiving->read(buffer.data(), buffer.size())) > 0) {
                out.write(buffer.constData(), read);
                received += read;
            }
        });
    });
    auto pump = [&] {
        while (sending.bytesToWrite() <= copyWindow && !in.atEnd()) {
            const QByteArray block = in.read(copyBlock);
            if (block.isEmpty())
                break;
            sending.write(block);
        }
    };
    QObject::connect(&sending, &QTcpSocket::bytesWritten, pump);
    sending.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!bench::waitUntil(
            [&] { return receiving && sending.state() == QAbstractSocket::ConnectedState; }, 10000))
        return result;
    BlockMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    const double cpuStart = processCpuSeconds();
    pump();
    bench::waitUntil([&] { return received >= size; }, 600000);
    out.close();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    result.seconds = clock.elapsed() / 1000.0;
    result.longestBlockMs = meter.stop();
    result.ok = received == size;
    return result;
}

// --- The listener flood ---------------------------------------------------

constexpr int idleConnections = 300;
constexpr int refusedHandshakes = 3000;
// How long the attacker keeps its idle connections open at most.
constexpr int idleWaitMs = 12000;
// This project's handshake time-out, the target for the idle ones.
constexpr int handshakeTimeoutMs = 5000;

// The listeners warn about every connection they drop: counted, not printed.
int floodWarnings = 0;

void countWarning(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++floodWarnings;
}

int openFiles()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

bool waitForBytes(QTcpSocket &socket, int count)
{
    return bench::waitUntil(
               [&] {
                   return socket.bytesAvailable() >= count
                       || socket.state() == QAbstractSocket::UnconnectedState;
               },
               5000)
        && socket.bytesAvailable() >= count;
}

// The attacker, in a process of its own so that its sockets are not counted
// with the listener's. Says what happened on standard output, a line a step.
int attack(quint16 port, const QByteArray &hash)
{
    // Writes to connections the listener already closed are expected.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    int refused = 0;
    const int batch = 10;
    for (int done = 0; done < refusedHandshakes; done += batch) {
        QList<QTcpSocket *> sockets;
        for (int i = 0; i < batch; ++i) {
            auto *socket = new QTcpSocket;
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write(QByteArray::fromHex("050100"));
            sockets << socket;
        }
        for (QTcpSocket *socket : qAsConst(sockets)) {
            if (!waitForBytes(*socket, 2) || socket->read(2) != QByteArray::fromHex("0500")) {
                ++refused;
                continue;
            }
            socket->write(QByteArray::fromHex("0501000328") + hash + QByteArray::fromHex("0000"));
            // Refused: the listener closes the connection, whatever it answered.
            bench::waitUntil(
                [socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, 5000);
            refused += socket->state() == QAbstractSocket::UnconnectedState;
        }
        qDeleteAll(sockets);
    }
    std::printf("refused %d\n", refused);
    std::fflush(stdout);
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    in.readLine();

    // Opened a few at a time, so that the listener's backlog does not turn
    // some away before they are even accepted.
    QList<QTcpSocket *> idle;
    auto settled = [](const QTcpSocket *socket) {
        return socket->state() == QAbstractSocket::ConnectedState
            || socket->state() == QAbstractSocket::UnconnectedState;
    };
    QElapsedTimer idleClock;
    idleClock.start();
    while (idle.size() < idleConnections) {
        const int first = idle.size();
        for (int i = 0; i < 25 && idle.size() < idleConnections; ++i) {
            auto *socket = new QTcpSocket;
            socket->connectToHost(QHostAddress::LocalHost, port);
            idle << socket;
        }
        bench::waitUntil(
            [&] {
                for (int i = first; i < idle.size(); ++i) {
                    if (!settled(idle.at(i)))
                        return false;
                }
                return true;
            },
            10000);
    }
    auto count = [&idle](QAbstractSocket::SocketState state) {
        int result = 0;
        for (const QTcpSocket *socket : qAsConst(idle))
            result += socket->state() == state;
        return result;
    };
    std::printf("idle %d %lld\n", count(QAbstractSocket::ConnectedState),
        static_cast<long long>(idleClock.elapsed()));
    bench::waitUntil([&] { return count(QAbstractSocket::UnconnectedState) == idle.size(); },
        idleWaitMs - int(idleClock.elapsed()));
    std::printf("idle-left %d %lld\n", idle.size() - count(QAbstractSocket::UnconnectedState),
        static_cast<long long>(idleClock.elapsed()));
    qDeleteAll(idle);
    return 0;
}

struct Sample
{
    int files = 0;
    double residentMb = 0;
    int sockets = 0;
};

Sample sample(const QObject *listener)
{
    // What the event loop frees when it next turns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {openFiles(), bench::statusMb("VmRSS:"), listener->findChildren<QTcpSocket *>().size()};
}

void printSample(const char *when, const Sample &s, const Sample &base)
{
    std::printf("    %-34s %5d (%+4d)  %7.1f (%+6.1f)  %6d\n", when, s.files, s.files - base.files,
        s.residentMb, s.residentMb - base.residentMb, s.sockets);
}

// Floods the listener of `owner` at port; prints the samples of its
// process, and whether and when it came back to where it started.
void flood(const char *title, const QObject *owner, quint16 port)
{
    const QByteArray unknown =
        xmpp::QXmppTransferManager::streamAddressHash(QStringLiteral("nobody"),
            QStringLiteral("a@example.org/x"), QStringLiteral("b@example.org/y"))
            .toLatin1();
    QCoreApplication::processEvents();
    const Sample before = sample(owner);
    std::printf("  %s, listening on 127.0.0.1:%u\n", title, unsigned(port));
    std::printf("    %-34s %12s  %16s  %6s\n", "", "open files", "resident MB", "sockets");
    printSample("before", before, before);

    floodWarnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarning);
    QProcess attacker;
    attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    attacker.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--flood-attacker"), QString::number(port), QString::fromLatin1(unknown)});
    auto line = [&attacker](const char *prefix) {
        bench::waitUntil([&] { return attacker.canReadLine(); }, 120000);
        const QByteArray text = attacker.readLine().trimmed();
        return text.startsWith(prefix) ? text.mid(int(qstrlen(prefix))).trimmed() : QByteArray();
    };

    const QByteArray refused = line("refused");
    printSample(qPrintable(QStringLiteral("after %1 handshakes (%2 refused)")
                               .arg(refusedHandshakes)
                               .arg(QString::fromLatin1(refused))),
        sample(owner), before);
    attacker.write("go\n");
    const QList<QByteArray> idleLine = line("idle").split(' ');
    const QByteArray held = idleLine.value(0);
    // Counted from when the attacker began making them.
    const qint64 making = idleLine.value(1).toLongLong();
    printSample(qPrintable(QStringLiteral("with %1 idle connections (%2 connected)")
                               .arg(idleConnections)
                               .arg(QString::fromLatin1(held))),
        sample(owner), before);
    QElapsedTimer clock;
    clock.start();
    // Until the attacker gives up on them and leaves.
    bench::waitUntil(
        [&] { return openFiles() <= before.files + 3 || attacker.canReadLine(); }, idleWaitMs);
    if (openFiles() <= before.files + 3) {
        std::printf(
            "    open files back to %d (and the attacker's 3 pipes) %lld ms after the attacker "
            "began making idle connections (limit: the handshake time-out, %d ms)\n",
            before.files, static_cast<long long>(making + clock.elapsed()), handshakeTimeoutMs);
    } else {
        std::printf("    open files still %d, not back to %d (and the attacker's 3 pipes), %lld ms "
                    "after the attacker began making idle connections (limit: the handshake "
                    "time-out, %d ms)\n",
            openFiles(), before.files, static_cast<long long>(making + clock.elapsed()),
            handshakeTimeoutMs);
    }
    const QList<QByteArray> left = line("idle-left").split(' ');
    const int stillOpen = left.value(0).toInt();
    if (stillOpen == 0) {
        std::printf("    the attacker saw every idle connection closed %s ms after it began "
                    "making them\n",
            left.value(1).constData());
    } else {
        std::printf("    the attacker still held %d idle connections %s ms after it began "
                    "making them\n",
            stillOpen, left.value(1).constData());
    }
    attacker.waitForFinished();
    bench::waitUntil([&] { return openFiles() <= before.files; }, 2000);
    printSample("after the attacker left", sample(owner), before);
    qInstallMessageHandler(previous);
    std::printf("    warnings logged by the listener: %d\n", floodWarnings);
}

// A sent file waiting for its target, so that this project's server listens.
void floodOwn()
{
    Session session;
    if (!session.signIn()) {
        std::printf("  xmpp::QXmppTransferManager: FAILED to sign in to the scripted server\n");
        return;
    }
    auto *manager = new xmpp::QXmppTransferManager;
    manager->setLocalAddressSource([] { return QList<QHostAddress>{QHostAddress::LocalHost}; });
    session.client.addExtension(manager);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("waiting.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, 'w'));
    }
    const QString target = QStringLiteral("bob@example.org/pc");
    manager->sendFile(target, path);
    if (!session.waitFor("http://jabber.org/protocol/si/profile/file-transfer")) {
        std::printf("  xmpp::QXmppTransferManager: FAILED, no offer\n");
        return;
    }
    const int mark = session.server.received.size();
    session.server.send(
        QStringLiteral(
            "<iq type='result' id='%1' from='%2'><si xmlns='http://jabber.org/protocol/si'>"
            "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
            "type='submit'><field var='stream-method'><value>"
            "http://jabber.org/protocol/bytestreams</value></field></x></feature></si></iq>")
            .arg(session.server.lastIqId("http://jabber.org/protocol/si/profile/file-transfer"),
                target)
            .toUtf8());
    if (!session.waitFor("<streamhost", mark)) {
        std::printf("  xmpp::QXmppTransferManager: FAILED, no stream-host offer\n");
        return;
    }
    const QList<QTcpServer *> servers = manager->findChildren<QTcpServer *>();
    quint16 port = 0;
    for (const QTcpServer *server : servers) {
        if (server->isListening())
            port = server->serverPort();
    }
    flood("xmpp::QXmppTransferManager, a sent file waiting for its target", manager, port);
}

void floodStock()
{
    // The manager asks its client for the account's JID: one that is not
    // connected will do.
    QXmppClient client;
    auto *manager = new QXmppTransferManager;
    client.addExtension(manager);
    quint16 port = 0;
    const QList<QTcpServer *> servers = manager->findChildren<QTcpServer *>();
    for (const QTcpServer *server : servers) {
        if (server->isListening() && server->serverAddress() == QHostAddress::AnyIPv4)
            port = server->serverPort();
        if (!port && server->isListening() && server->serverAddress() == QHostAddress::Any)
            port = server->serverPort();
    }
    flood("QXmpp 1.4 QXmppTransferManager, listening since its construction", manager, port);
}

// --- The target against holders ---------------------------------------

// How long the target gives one stream host, as the engine's target does.
constexpr int targetConnectMs = 3000;

// How the holders of a row hold.
struct Holding
{
    const char *name;
    int addresses;
    int perAddress;
    bool greet;
    bool reopen;
    // Tries of the target, and how many must get in.
    int tries;
    int limit;
    // How long they hold before the first try, and between tries: long
    // enough that the silent ones the system held go through their turn.
    int holdMs = 3000;
    int spacingMs = 0;
};

const Holding holdings[] = {
    {"silent, opened again when dropped", 200, 1, false, true, 100, 99},
    {"greeting at once, then nothing", 200, 1, true, false, 100, 99},
    {"greeting at once, opened again when dropped", 200, 1, true, true, 100, 99},
    {"a flood of 5 each greeting at once, opened again when dropped", 200, 5, true, true, 100, 99},
    // More than a queue of 1,024 holds, then more than one of 4,096: past
    // it the system answers with SYN cookies, which skip the deferred
    // accept, and hands the connections over silent. Tried over half a
    // minute, through the turns of the ones the system held.
    {"silent, opened again when dropped", 2000, 1, false, true, 60, 57, 10000, 500},
    {"silent, opened again when dropped", 5000, 1, false, true, 60, 57, 10000, 500},
    // The quiet row: the same tries with nobody holding.
    {"nobody holding (the quiet row)", 0, 0, false, false, 60, 57, 1000, 500},
};

// The holders, in a process of their own: connections from each address
// 127.0.x.y, saying nothing, or the SOCKS5 greeting at once and nothing
// after; opened again as soon as they are dropped, or not. Until standard
// input closes.
int hold(quint16 port, int addresses, const Holding &holding)
{
    QObject owner;
    std::function<void(const QHostAddress &)> open = [&](const QHostAddress &source) {
        auto *socket = new QTcpSocket(&owner);
        QObject::connect(socket, &QAbstractSocket::disconnected, &owner, [&, socket, source] {
            socket->deleteLater();
            if (holding.reopen)
                open(source);
        });
        if (holding.greet) {
            QObject::connect(socket, &QAbstractSocket::connected, socket,
                [socket] { socket->write(QByteArray::fromHex("050100")); });
        }
        socket->bind(source);
        socket->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int a = 0; a < addresses; ++a) {
        for (int i = 0; i < holding.perAddress; ++i)
            open(QHostAddress(QStringLiteral("127.0.%1.%2").arg((a + 2) / 256).arg((a + 2) % 256)));
    }
    std::printf("holding\n");
    QSocketNotifier done(0, QSocketNotifier::Read);
    QObject::connect(&done, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

// One try of a target as the engine's: the greeting once connected, the
// request once answered; true when the server said yes in time.
bool targetGetsIn(quint16 port, const QByteArray &name)
{
    QTcpSocket target;
    target.bind(QHostAddress(QStringLiteral("127.0.0.1")));
    QByteArray received;
    QObject::connect(
        &target, &QAbstractSocket::connected, [&] { target.write(QByteArray::fromHex("050100")); });
    QObject::connect(&target, &QIODevice::readyRead, [&] {
        received += target.readAll();
        if (received == QByteArray::fromHex("0500"))
            target.write(QByteArray::fromHex("0501000328") + name + QByteArray::fromHex("0000"));
    });
    target.connectToHost(QHostAddress::LocalHost, port);
    bench::waitUntil(
        [&] { return received.size() >= 4 || target.state() == QAbstractSocket::UnconnectedState; },
        targetConnectMs);
    const bool in = received.mid(2, 2) == QByteArray::fromHex("0500");
    if (!in)
        std::fprintf(stderr, "try failed: %s, state %d, received %s\n",
            qPrintable(target.errorString()), int(target.state()), received.toHex().constData());
    return in;
}

void targetAgainstHolders(int row)
{
    const Holding &holding = holdings[row];
    const QByteArray name = xmpp::QXmppTransferManager::streamAddressHash(
        QStringLiteral("sid"), QStringLiteral("a@example.org/x"), QStringLiteral("b@example.org/y"))
                                .toLatin1();
    xmpp::QXmppSocksServer server;
    server.listen({QHostAddress::LocalHost});
    const quint16 port = server.serverPort(QHostAddress::LocalHost);
    QObject taken;
    QObject::connect(&server, &xmpp::QXmppSocksServer::newConnection,
        [&](QTcpSocket *socket, const QString &hostName, quint16) {
            if (hostName.toLatin1() == name)
                socket->setParent(&taken);
        });
    const QtMessageHandler previous = qInstallMessageHandler(countWarning);
    QProcess holders;
    holders.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holders.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--holders"), QString::number(port), QString::number(holding.addresses),
            QString::number(row)});
    bench::waitUntil([&] { return holders.canReadLine(); }, 10000);
    // The listener's time while they hold, before any target comes.
    const double cpuStart = processCpuSeconds();
    bench::waitUntil([] { return false; }, holding.holdMs);
    const double cpu = processCpuSeconds() - cpuStart;

    QElapsedTimer clock;
    clock.start();
    const double triesCpuStart = bench::threadCpuMs();
    int gotIn = 0;
    for (int i = 0; i < holding.tries; ++i) {
        if (i > 0 && holding.spacingMs > 0)
            bench::waitUntil([] { return false; }, holding.spacingMs);
        gotIn += targetGetsIn(port, name);
        delete taken.findChild<QTcpSocket *>();
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double triesCpu = (bench::threadCpuMs() - triesCpuStart) / 1000.0;
    holders.closeWriteChannel();
    holders.waitForFinished();
    qInstallMessageHandler(previous);
    std::printf("  against %d addresses holding %d connections, %s: the target got in %d of %d "
                "tries (limit: at least %d) in %.1f s; the listening process used %.1f %% of a "
                "core while they held, over %d ms, and its main thread %.1f s of CPU over the "
                "tries (load %s)\n",
        holding.addresses, holding.addresses * holding.perAddress, holding.name, gotIn,
        holding.tries, holding.limit, seconds, 100 * cpu / (holding.holdMs / 1000.0),
        holding.holdMs, triesCpu, bench::loadAverage().split(' ').value(0).constData());
}

// --- Offers ended by their peers -----------------------------------------

constexpr int endedOffers = 20000;
constexpr int unmatchedAnswers = 1000;

// Each peer offers a file and goes offline before the user answers; the
// engine declines each offer as its job ends. The application deletes each
// ended job, or keeps them all.
void offersEndedByPeers(bool applicationDeletes)
{
    Session session;
    if (!session.signIn()) {
        std::printf("  FAILED to sign in to the scripted server\n");
        return;
    }
    auto *manager = new xmpp::QXmppTransferManager;
    session.client.addExtension(manager);
    QObject::connect(manager, &xmpp::QXmppTransferManager::fileReceived, manager,
        [](xmpp::QXmppTransferJob *) {});
    if (applicationDeletes) {
        QObject::connect(manager, &xmpp::QXmppTransferManager::jobFinished, manager,
            [](xmpp::QXmppTransferJob *job) { job->deleteLater(); });
    }
    auto settle = [&](const QByteArray &lastId) {
        const bool answered = session.waitFor("id=\"" + lastId + "\"");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the client sent and logged is the scripted server's and the
        // harness's to keep, not the client's: it is dropped as it is read.
        session.server.received.clear();
        session.log.clear();
        return answered;
    };
    settle("none");
    const double before = bench::statusMb("VmRSS:");
    const double cpuStart = bench::threadCpuMs();
    constexpr int batch = 500;
    for (int i = 0; i < endedOffers; ++i) {
        const QString from = QStringLiteral("peer%1@example.org/pc").arg(i);
        session.server.send(QStringLiteral(
            "<iq type='set' id='o%1' from='%2'><si xmlns='http://jabber.org/protocol/si' "
            "id='s%1' profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
            "xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.bin' "
            "size='1000'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x "
            "xmlns='jabber:x:data' type='form'><field var='stream-method' "
            "type='list-single'><option><value>http://jabber.org/protocol/bytestreams"
            "</value></option></field></x></feature></si></iq>"
            "<presence type='unavailable' from='%2'/>")
                                .arg(i)
                                .arg(from)
                                .toUtf8());
        if ((i + 1) % batch == 0 && !settle(QStringLiteral("o%1").arg(i).toUtf8())) {
            std::printf("  FAILED: offer %d was not declined\n", i);
            return;
        }
    }
    const double cpu = bench::threadCpuMs() - cpuStart;
    const double after = bench::statusMb("VmRSS:");
    const int left = manager->findChildren<xmpp::QXmppTransferJob *>().size();

    // Answers that match no job, as a peer or the server may send any time:
    // each is looked up among the jobs there are.
    const double answersStart = bench::threadCpuMs();
    for (int i = 0; i < unmatchedAnswers; ++i) {
        session.server.send(
            QStringLiteral("<iq type='result' id='u%1' from='peer%1@example.org/pc'/>")
                .arg(i)
                .toUtf8());
    }
    session.server.send("<iq type='get' id='last' from='peer0@example.org/pc'><ping "
                        "xmlns='urn:xmpp:ping'/></iq>");
    settle("last");
    const double answers = bench::threadCpuMs() - answersStart;
    std::printf("  %d offers, each ended by its peer's unavailable presence, %s: resident "
                "memory %+.1f MB (%.1f to %.1f MB), %d jobs left (expected: %d), main thread %.3f "
                "ms of CPU a pair; then %d answers matching no job: %.3f ms of CPU each (load "
                "%s)\n",
        endedOffers,
        applicationDeletes ? "the application deleting each as it ends"
                           : "the application keeping them all",
        after - before, before, after, left, applicationDeletes ? 0 : endedOffers,
        cpu / endedOffers, unmatchedAnswers, answers / unmatchedAnswers,
        bench::loadAverage().split(' ').value(0).constData());
}

// A busy machine's other work, in a process of its own so that its time is
// not the benchmark's.
[[noreturn]] void spin()
{
    volatile quint64 turns = 0;
    for (;;)
        turns = turns + 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 3 && QByteArray(argv[1]) == "--flood-attacker")
        return attack(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]));

    if (argc > 1 && QByteArray(argv[1]) == "--spin")
        spin();
    if (argc > 4 && QByteArray(argv[1]) == "--holders")
        return hold(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]).toInt(),
            holdings[qBound(0, QByteArray(argv[4]).toInt(), int(std::size(holdings)) - 1)]);
    if (argc > 1 && QByteArray(argv[1]) == "--offers-only") {
        std::printf(
            "Offers ended by their peers (load average %s)\n", bench::loadAverage().constData());
        offersEndedByPeers(true);
        offersEndedByPeers(false);
        return 0;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--holders-only") {
        std::printf("The local SOCKS5 server's target against holders (load average %s)\n",
            bench::loadAverage().constData());
        // One row alone when its number follows.
        const int only = argc > 2 ? QByteArray(argv[2]).toInt() : -1;
        for (int row = 0; row < int(std::size(holdings)); ++row) {
            if (only < 0 || row == only)
                targetAgainstHolders(row);
        }
        return 0;
    }
    const bool directOnly = argc > 1 && QByteArray(argv[1]) == "--direct";
    if (directOnly) {
        --argc;
        ++argv;
    }
    int busy = 0;
    if (argc > 2 && QByteArray(argv[1]) == "--busy") {
        busy = QByteArray(argv[2]).toInt();
        argc -= 2;
        argv += 2;
    }
    if (!directOnly) {
        std::printf("Listener flood: %d idle connections, then %d handshakes naming an unknown "
                    "stream, from another process (load average %s)\n",
            idleConnections, refusedHandshakes, bench::loadAverage().constData());
        floodOwn();
        floodStock();
        std::printf(
            "Offers ended by their peers (load average %s)\n", bench::loadAverage().constData());
        offersEndedByPeers(true);
        offersEndedByPeers(false);
        std::printf("The local SOCKS5 server's target against holders (load average %s)\n",
            bench::loadAverage().constData());
        for (int row = 0; row < int(std::size(holdings)); ++row)
            targetAgainstHolders(row);
    }

    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const ProsodyInfo info = ProsodyInfo::load();
    if (!info.isValid() || info.proxyJid.isEmpty()) {
        std::fprintf(stderr, "no Prosody fixture: set VELTO_PROSODY_INFO\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    const double size = double(megabytes) * 1024 * 1024 / 1e6;

    bool proxyOk = true;
    if (!directOnly) {
        const Result own = runOwn(info, source, dir.filePath(QStringLiteral("own.bin")));
        QFile::remove(dir.filePath(QStringLiteral("own.bin")));
        const Result stock = runStock(info, source, dir.filePath(QStringLiteral("stock.bin")));
        QFile::remove(dir.filePath(QStringLiteral("stock.bin")));

        std::printf("%lld MiB alice -> bob through the loopback SOCKS5 proxy (%s)\n",
            static_cast<long long>(megabytes), qPrintable(info.proxyJid));
        std::printf("  xmpp::QXmppTransferManager (both ends): %s %.1f MB/s, longest main-thread "
                    "block %lld ms\n",
            own.ok ? "ok" : "FAILED", size / own.seconds,
            static_cast<long long>(own.longestBlockMs));
        std::printf("  QXmpp 1.4 QXmppTransferManager (both ends): %s %.1f MB/s, longest "
                    "main-thread block %lld ms\n",
            stock.ok ? "ok" : "FAILED", size / stock.seconds,
            static_cast<long long>(stock.longestBlockMs));
        std::printf("  ratio (project / QXmpp 1.4): %.2f\n", stock.seconds / own.seconds);
        proxyOk = own.ok && stock.ok;
    }

    std::printf("%lld MiB alice -> bob, direct SOCKS5 at 127.0.0.1, data phase, %d rounds side by "
                "side (load average %s)\n",
        static_cast<long long>(megabytes), directRounds, bench::loadAverage().constData());
    std::printf("  CPU: the process's user and system time over the data phase, both ends and "
                "every thread, per MiB\n");
    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.push_back(std::make_unique<QProcess>());
        spinners.back()->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
    }
    if (busy)
        std::printf("  %d processes spinning meanwhile\n", busy);
    bool directOk = true;
    const QString copied = dir.filePath(QStringLiteral("copy.bin"));
    const QString direct = dir.filePath(QStringLiteral("direct.bin"));
    QVector<double> ratios;
    for (int round = 1; round <= directRounds; ++round) {
        const Result plain = runPlainCopy(source, copied);
        QFile::remove(copied);
        const Result engine = runOwn(info, source, direct, true);
        QFile::remove(direct);
        const double ratio = plain.seconds / engine.seconds;
        ratios << ratio;
        std::printf("  round %d: xmpp::QXmppTransferManager (both ends) %s %.1f MB/s, CPU %.2f "
                    "ms/MiB (main thread %.2f, the digest's thread %.2f), longest main-thread "
                    "block %.1f ms; plain Qt socket copy, same window, %s %.1f MB/s, CPU %.2f "
                    "ms/MiB; ratio %.2f (load %s)\n",
            round, engine.ok ? "ok" : "FAILED", size / engine.seconds,
            engine.cpuSeconds * 1000 / double(megabytes),
            engine.mainCpuSeconds * 1000 / double(megabytes),
            (engine.cpuSeconds - engine.mainCpuSeconds) * 1000 / double(megabytes),
            engine.longestBlockMs, plain.ok ? "ok" : "FAILED", size / plain.seconds,
            plain.cpuSeconds * 1000 / double(megabytes), ratio,
            bench::loadAverage().split(' ').value(0).constData());
        directOk = directOk && engine.ok && plain.ok;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  median ratio %.2f (target at least 0.5), %d of %d rounds at 0.5 or more\n",
        ratios.at(ratios.size() / 2),
        int(std::count_if(ratios.cbegin(), ratios.cend(), [](double r) { return r >= 0.5; })),
        int(ratios.size()));
    for (const auto &spinner : spinners) {
        spinner->kill();
        spinner->waitForFinished();
    }
    std::printf("  load average after: %s\n", bench::loadAverage().constData());
    return proxyOk && directOk ? 0 : 1;
}
