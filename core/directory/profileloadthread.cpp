#include "directory/profileloadthread.h"

#include "session/fileutils.h"

#include <QDir>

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
}

// No pause between files: with tens of thousands of colleagues any pause per
// file would hold the end of sign-in back for minutes.
void ProfileLoadThread::run()
{
    clearLoaded();
    if (m_account.isEmpty())
        return;
    const QString dir = folder(m_account);
    if (!dir.isEmpty() && QDir(dir).exists()) {
        const QStringList names = QDir(dir).entryList(QStringList{nameFilter()});
        for (const QString &name : names) {
            if (isStopped())
                break;
            const QString key = FileUtils::fileKey(name);
            if (FileUtils::isSafeFileKey(key))
                readFile(dir + QLatin1Char('/') + name, key);
        }
    }
    if (!isStopped())
        m_completedRun = m_run.load();
    emit completed();
    m_stop = true;
    qDebug("%s", loadedLine());
}
