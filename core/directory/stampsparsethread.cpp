#include "directory/stampsparsethread.h"

#include "session/discard.h"

#include <QScopeGuard>

StampsParseThread::StampsParseThread(QObject *parent)
    : RawIqParseThread([this](const QByteArray &iqXml, const std::atomic<bool> &stop,
                           StampsIq::Lists *changed) { return read(iqXml, stop, changed); },
        parent)
{}

StampsParseThread::~StampsParseThread()
{
    stop();
    wait();
}

void StampsParseThread::setHeld(const StampsIq::Lists &held, const QString &ownUser)
{
    QMutexLocker locker(&m_heldMutex);
    m_held = held;
    m_ownUser = ownUser;
}

void StampsParseThread::releaseHeld()
{
    // Only references go here: the maps are the main thread's.
    QMutexLocker locker(&m_heldMutex);
    m_held = StampsIq::Lists();
}

StampsIq::Stamps StampsParseThread::changedEntries(
    const StampsIq::Stamps &received, const StampsIq::Stamps &saved, const QString *skipped)
{
    StampsIq::Stamps changed;
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        if (it.key() == QLatin1String("0") || (skipped && it.key() == *skipped))
            continue;
        const auto held = saved.constFind(it.key());
        // In key order: each goes in at the end, without a search.
        if (held == saved.cend() || *held != it.value())
            changed.insert(changed.cend(), it.key(), it.value());
    }
    return changed;
}

bool StampsParseThread::read(
    const QByteArray &iqXml, const std::atomic<bool> &stop, StampsIq::Lists *changed)
{
    StampsIq::Lists received;
    // A company's stamps, read here and let go of whatever the outcome, go
    // to the one freeing worker, which sorts what it frees: freed on this
    // thread, their blocks were left for the main thread's next
    // allocations to sort.
    const auto letGo = qScopeGuard([&received] {
        discardOffThread(received.vcards);
        discardOffThread(received.avatars);
        discardOffThread(received.workers);
    });
    if (!StampsIq::readRaw(iqXml, &received, &stop)) {
        if (!stop.load(std::memory_order_relaxed))
            qWarning("StampsParseThread::read: dropped a stamps reply that is not well-formed");
        return false;
    }
    // The comparison of a company's worth is not begun for a reply given up.
    if (stop.load(std::memory_order_relaxed))
        return false;
    // Taken after the reading, as late as can be: what the main thread
    // confirms from here on it reconciles itself when the result arrives.
    StampsIq::Lists held;
    QString own;
    {
        QMutexLocker locker(&m_heldMutex);
        held = m_held;
        own = m_ownUser;
    }
    changed->vcards = changedEntries(received.vcards, held.vcards, &own);
    changed->avatars = changedEntries(received.avatars, held.avatars, &own);
    changed->workers = changedEntries(received.workers, held.workers, nullptr);
    return true;
}
