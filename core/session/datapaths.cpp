/*
 * Builds the per-user data folders in three levels: a base folder under the generic data location,
 * an account's folder inside it, and named sub-folders inside that. Each level creates its folder
 * owner-only before returning it, with the native separator at the end, so callers can append
 * names directly. An account name must pass the leaf-name and XML-text checks; a rejected name
 * gives an empty string, and that empty string carries through to any sub-folder asked for.
 */
#include "session/datapaths.h"

#include "session/fileutils.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString organisationAndApplication = QStringLiteral("Velto");

QString withSeparator(const QString &path)
{
    // Slashes become native before the separator is added, so the whole path uses one separator
    // style.
    return QDir::toNativeSeparators(path) + QDir::separator();
}

} // namespace

QString DataPaths::dataDir()
{
    // Built from the generic location rather than the application's own one,
    // which would follow whatever name the running program has set.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1Char('/') + organisationAndApplication + QLatin1Char('/')
        + organisationAndApplication;
    FileUtils::makeOwnerOnlyDir(path);
    return withSeparator(path);
}

QString DataPaths::accountDir(const QString &accountName)
{
    // An empty name maps to the data folder itself, so accountSubDir("", "logs") gives a "logs"
    // folder directly in the data folder.
    if (accountName.isEmpty())
        return dataDir();
    if (!isAccountFolderName(accountName)) {
        qWarning("DataPaths::accountDir: refused an account name that cannot be a folder name");
        return QString();
    }
    const QString path = dataDir() + accountName;
    FileUtils::makeOwnerOnlyDir(path);
    return path + QDir::separator();
}

QString DataPaths::accountSubDir(const QString &accountName, const QString &subDir)
{
    const QString base = accountDir(accountName);
    if (base.isEmpty())
        return QString();
    const QString path = base + subDir;
    FileUtils::makeOwnerOnlyDir(path);
    return path + QDir::separator();
}

bool DataPaths::isAccountFolderName(const QString &accountName)
{
    return FileUtils::isSafeLeafName(accountName) && FileUtils::isXmlText(accountName);
}
