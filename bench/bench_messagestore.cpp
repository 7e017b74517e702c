// Message store figures: writes of one-to-one and queued group messages to a
// fresh store, pages of a 100,000-message conversation read from the end, and a
// keyword count over it.
//
//   bench_messagestore [messages]      (default 100000)
//
// The store goes into a fresh folder under TMPDIR; run it once with TMPDIR on
// a disk and once on a memory file system (/dev/shm) to see what the disk's
// flushes cost: every one-to-one message is committed on its own.

#include "messaging/chatmessage.h"
#include "messaging/db.h"
#include "session/core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {
ChatMessage message(const QString &friendName, int i, const QDateTime &stamp)
{
    ChatMessage chat(friendName, stamp);
    chat << ChatMessage::_ChatMessagePart{
        false, QStringLiteral("message %1 of the benchmark, with some words to search").arg(i)};
    if (i % 10 == 0)
        chat << ChatMessage::_ChatMessagePart{true, QStringLiteral("picture%1.png").arg(i)};
    return chat;
}

void print(const char *what, double value, const char *unit)
{
    std::printf("%-48s %12.2f %s\n", what, value, unit);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    const int total = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    std::printf("store folder: %s\nmessages: %d\n", qPrintable(Core::settingsDir("bench")), total);

    DB *db = DB::create(QStringLiteral("bench"));
    if (!db)
        return 1;
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));

    // Built beforehand, so that the figures are the store's own.
    QVector<ChatMessage> direct;
    QVector<ChatMessage> group;
    direct.reserve(total);
    group.reserve(total);
    for (int i = 0; i < total; ++i) {
        direct.append(message(QStringLiteral("peer"), i, start.addSecs(i)));
        group.append(message(QStringLiteral("team@group.host/peer"), i, start.addSecs(i)));
    }

    QElapsedTimer timer;
    timer.start();
    for (const ChatMessage &chat : qAsConst(direct))
        db->insertChatMsg(chat);
    print(
        "one-to-one messages written", total * 1000.0 / qMax<qint64>(1, timer.elapsed()), "msg/s");

    timer.restart();
    for (const ChatMessage &chat : qAsConst(group))
        db->insertChatMsg(chat);
    const qint64 enqueued = timer.elapsed();
    const int groupRows = db->groupMsgCount(QStringLiteral("team@group.host"));
    const qint64 flushed = timer.elapsed();
    if (groupRows != total)
        std::fprintf(stderr, "group rows: %d\n", groupRows);
    print("group messages queued", total * 1000.0 / qMax<qint64>(1, enqueued), "msg/s");
    print("group messages queued and written", total * 1000.0 / qMax<qint64>(1, flushed), "msg/s");
    timer.restart();
    QCoreApplication::processEvents();
    while (QCoreApplication::hasPendingEvents() || timer.elapsed() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    print("surplus queue timers expired", timer.elapsed(), "ms");

    const QString peer = QStringLiteral("peer");
    timer.restart();
    QList<Message *> page = db->getMessage(peer, 20, -1);
    print("first page of 20 from the end", timer.nsecsElapsed() / 1e6, "ms");
    qDeleteAll(page);

    timer.restart();
    for (int k = 0; k < 200; ++k)
        qDeleteAll(db->getMessage(peer, 20, -1));
    print("last page of 20, read again (mean)", timer.nsecsElapsed() / 1e6 / 200, "ms/page");

    const int pages = qMin(500, total / 20);
    timer.restart();
    for (int k = 1; k <= pages; ++k) {
        page = db->getMessage(peer, 20, total - 20 * k);
        qDeleteAll(page);
    }
    print("pages of 20 walking back from the end (mean)", timer.nsecsElapsed() / 1e6 / pages,
        "ms/page");

    timer.restart();
    page = db->getMessage(peer, 20, 0);
    print("page of 20 at the start", timer.nsecsElapsed() / 1e6, "ms");
    qDeleteAll(page);

    timer.restart();
    const int found = db->msgCount(peer, start, start.addYears(1), QStringLiteral("message 4242"));
    print("keyword count over the conversation", timer.nsecsElapsed() / 1e6, "ms");
    if (found < 1)
        std::fprintf(stderr, "keyword count found %d\n", found);

    timer.restart();
    const int all = db->msgCount(peer, start, start.addYears(1), QStringLiteral("words"));
    print("keyword count matching every row", timer.nsecsElapsed() / 1e6, "ms");
    if (all != total)
        std::fprintf(stderr, "keyword count found %d of %d\n", all, total);

    db->close();
    delete db;
    return 0;
}
