#include "directory/profileloadthread.h"

#include "directory/profilesavethread.h"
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
        // reading threads' time.
        QStringList names;
        QDirIterator entries(dir, QStringList{nameFilter()}, QDir::Files);
        while (entries.hasNext()) {
            entries.next();
            names.append(entries.fileName());
        }
        const int readers = qBound(1, qMin(QThread::idealThreadCount(), maxReaders),
            qMax(1, int(names.size() / filesPerReader)));
        std::vector<std::thread> helpers;
        for (int i = 1; i < readers; ++i)
            helpers.emplace_back(
                [this, &dir, &names, i, readers] { readNames(dir, names, i, readers); });
        readNames(dir, names, 0, readers);
        for (std::thread &helper : helpers)
            helper.join();
    }
    if (!isStopped())
        m_completedRun = m_run.load();
    emit completed();
    m_stop = true;
    qDebug("%s", loadedLine());
}

void ProfileLoadThread::readNames(const QString &dir, const QStringList &names, int first, int step)
{
    for (int i = first; i < names.size(); i += step) {
        if (isStopped())
            return;
        const QString key = FileUtils::fileKey(names.at(i));
        if (FileUtils::isSafeFileKey(key))
            readFile(dir + QLatin1Char('/') + names.at(i), key);
    }
}
