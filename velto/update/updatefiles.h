#ifndef VELTO_VELTO_UPDATE_UPDATEFILES_H
#define VELTO_VELTO_UPDATE_UPDATEFILES_H

#include <QString>

// The folders of the online update, all in the per-user data folder. Each is
// created (owner-only) when missing and ends with the platform's separator.
QString dataDirPath();
QString updateDirPath(); // downloaded installers and patches
QString patcherDirPath(); // the downloaded patcher

// Deletes every "*.zip", "*.exe", "*.sig" and "*.download" in the update
// folder, and every "*.download" in the patcher folder: downloads that no
// pending update refers to any more, their signatures and unfinished ones.
void removeDownloadedFiles();

// Whether path names a file directly inside folder (updateDirPath() or
// patcherDirPath()): absolute, without "." or ".." steps, not a link, and in
// the folder once links in the folders above are resolved. Only such files
// are ever started or handed to the patcher.
bool isFileInFolder(const QString &path, const QString &folder);

// True only when the file reads whole and its MD5, in lower-case hex, is
// exactly the expected text.
bool fileMd5Matches(const QString &path, const QString &expectedMd5);

#endif // VELTO_VELTO_UPDATE_UPDATEFILES_H
