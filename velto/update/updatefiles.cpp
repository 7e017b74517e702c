/*
 * Builds the online-update folders under the per-user data folder, creating each owner-only on
 * every call, and clears stale downloads from them. It also checks a file's MD5 against expected
 * hex text and decides whether a path is a plain file directly inside one of the update folders.
 */
#include "update/updatefiles.h"

#include "session/datapaths.h"
#include "session/fileutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString dataSubDir(const QString &name)
{
    const QString path = DataPaths::dataDir() + name;
    FileUtils::makeOwnerOnlyDir(path);
    return path + QDir::separator();
}

void removeFiles(const QString &folder, const QStringList &patterns)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // QDir::Hidden also matches dot-named files; a file that cannot be removed only warns, and the
    // loop goes on with the rest.
    const QStringList names = dir.entryList(patterns, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (!dir.remove(name))
            qWarning("removeDownloadedFiles: cannot remove %s", qPrintable(dir.filePath(name)));
    }
}

} // namespace

QString dataDirPath()
{
    return DataPaths::dataDir();
}

QString updateDirPath()
{
    return dataSubDir(QStringLiteral("update"));
}

QString patcherDirPath()
{
    return dataSubDir(QStringLiteral("patcher"));
}

void removeDownloadedFiles()
{
    // Signatures kept beside downloads and unfinished downloads go with
    // them.
    removeFiles(updateDirPath(),
        {QStringLiteral("*.zip"), QStringLiteral("*.exe"), QStringLiteral("*.sig"),
            QStringLiteral("*.download")});
    // The patcher itself stays for the next update, which checks it again.
    removeFiles(patcherDirPath(), {QStringLiteral("*.download")});
}

bool fileMd5Matches(const QString &path, const QString &expectedMd5)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return false;
    // toHex yields lower-case digits, so an upper-case expected text never matches.
    return QString::fromLatin1(hash.result().toHex()) == expectedMd5;
}

bool isFileInFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString normal = QDir::fromNativeSeparators(path);
    // Any "." or ".." step or doubled separator changes the cleaned text, so "/a/./b" becomes
    // "/a/b" and is refused.
    if (QDir::cleanPath(normal) != normal)
        return false;
    const QFileInfo info(normal);
    if (info.isSymLink() || !FileUtils::isSafeLeafName(info.fileName()))
        return false;
    // A missing folder has an empty canonical path, which refuses every path.
    const QString folderPath = QFileInfo(folder).canonicalFilePath();
    return !folderPath.isEmpty()
        && QFileInfo(info.absolutePath()).canonicalFilePath() == folderPath;
}
