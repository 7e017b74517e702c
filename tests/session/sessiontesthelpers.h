#ifndef VELTO_TESTS_SESSION_SESSIONTESTHELPERS_H
#define VELTO_TESTS_SESSION_SESSIONTESTHELPERS_H

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// The permission bits of a file or folder, -1 when it is missing.
inline int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

inline QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Every entry below root, sorted: compared before and after a call, it shows
// that nothing was made or left anywhere.
inline QStringList treeOf(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    entries.sort();
    return entries;
}

// The folder that holds this test's own HOME, XDG folders and temp folder.
inline QString testRoot()
{
    return QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).path();
}

#endif // VELTO_TESTS_SESSION_SESSIONTESTHELPERS_H
