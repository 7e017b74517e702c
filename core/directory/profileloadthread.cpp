#include "directory/profileloadthread.h"

#include "directory/profilesavethread.h"
#include "session/discard.h"
#include "session/fileutils.h"

#include <QDir>
#include <QDirIterator>

#include <thread>
#include <vector>

namespace {

// Opening and parsing tens of thousands of small files is bound by system
// calls and parsing, not by the disk: a few threads share the folder. Two:
// the vCard and staff-record caches load at once beside the chart's parse
// thread, and each more thread takes a memory arena of its own (at 90,000
// workers four readers a cache peaked 30 to 80 MB higher than two).
const int maxReaders = 2;
// Below this a single thread is quicker than starting more.
const int filesPerReader = 512;

} // namespace

ProfileLoadThread::ProfileLoadThread(QObject *parent)
    : QThread(parent)
{}

ProfileLoadThread::~ProfileLoadThread()
{
    stop();
    wait();
}

void ProfileLoadThread::setAccount(const QString &account)
{
    Q_ASSERT(!isRunning());
    m_account = account;
}

int ProfileLoadThread::startRun()
{
    Q_ASSERT(!isRunning());
    const int run = m_run.load() + 1;
    m_run = run;
    m_completedRun = 0;
    // Cleared here rather than in run(), so that a stop right after the start
    // is not lost.
    m_stop = false;
    start(QThread::InheritPriority);
    return run;
}

bool ProfileLoadThread::hasCompleted(int run) const
{
    return run > 0 && m_completedRun.load() == run;
}

int ProfileLoadThread::restart(const QString &account)
{
    stop();
    wait();
    setAccount(account);
    return startRun();
}

bool ProfileLoadThread::takeCompleted(int *run)
{
    if (!hasCompleted(*run))
        return false;
    // The run has emitted its last signal; only its return is left.
    wait();
    *run = 0;
    return true;
}

void ProfileLoadThread::stop()
{
    m_stop = true;
    ProfileSaveThread::wakeRetiredWaiters();
}

// No pause between files: with tens of thousands of colleagues any pause per
// file would hold the end of sign-in back for minutes.
void ProfileLoadThread::run()
{
    // The records of the last load, let go of at a reconnection: freed by
    // the one freeing worker, beside this load.
    clearLoaded();
    if (m_account.isEmpty())
        return;
    // The writes an earlier session of the account left land first: read
    // meanwhile, the folder could hold the stamps of records still queued.
    ProfileSaveThread::waitForRetired(m_account, [this] { return isStopped(); });
    const QString dir = isStopped() ? QString() : folder(m_account);
    if (!dir.isEmpty() && QDir(dir).exists()) {
        // Neither sorted nor looked at one by one: the order of reading does
        // not matter, and sorting 90,000 names a cache cost a tenth of the
        // reading threads' time. Each name is cut to its key in place, so
        // that the string listed is the one the record is kept under: no
        // second string a record, and no list of names freed among the
        // records when the load ends.
        const QString suffix = nameFilter().mid(1);
        QStringList keys;
        QDirIterator entries(dir, QStringList{nameFilter()}, QDir::Files);
        while (entries.hasNext()) {
            entries.next();
            QString name = entries.fileName();
            name.truncate(name.size() - suffix.size());
            keys.append(name);
        }
        expect(keys.size());
        const int readers = qBound(1, qMin(QThread::idealThreadCount(), maxReaders),
            qMax(1, int(keys.size() / filesPerReader)));
        std::vector<std::thread> helpers;
        for (int i = 1; i < readers; ++i)
            helpers.emplace_back([this, &dir, &keys, &suffix, i, readers] {
                readKeys(dir, keys, suffix, i, readers);
            });
        readKeys(dir, keys, suffix, 0, readers);
        for (std::thread &helper : helpers)
            helper.join();
    }
    if (!isStopped())
        m_completedRun = m_run.load();
    emit completed();
    m_stop = true;
    qDebug("%s", loadedLine());
}

void ProfileLoadThread::readKeys(
    const QString &dir, const QStringList &keys, const QString &suffix, int first, int step)
{
    for (int i = first; i < keys.size(); i += step) {
        if (isStopped())
            return;
        const QString &key = keys.at(i);
        if (FileUtils::isSafeFileKey(key))
            readFile(dir + QLatin1Char('/') + key + suffix, key);
    }
}
