/*
 * Checks a downloaded installer or patch, and for a patch also the patcher, against its download
 * folder and the signature kept beside it. Only then does it start the program detached, so the
 * program can outlive this process.
 */
#include "update/launchinstaller.h"

#include "update/updatefiles.h"
#include "update/updatesignature.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace {

QString base64(const QString &text)
{
    // UTF-8 then Base64 keeps any character of a path inside one plain ASCII argument.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

bool trusted(const QString &path, const QString &folder)
{
    // The folder is tested first, so a path elsewhere is refused before any signature file beside
    // it is read.
    if (!isFileInFolder(path, folder)) {
        qWarning("launchInstaller: %s is not a download of the update", qPrintable(path));
        return false;
    }
    if (!UpdateSignature::verifyFileWithKeptSignature(path)) {
        qWarning("launchInstaller: %s does not verify against its signature", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

QStringList patcherArguments(const QString &patchFilePath, bool showDialog)
{
    return {base64(QStringLiteral("patch_file_path=%1").arg(patchFilePath)),
        base64(QStringLiteral("app_dir_path=%1").arg(QCoreApplication::applicationDirPath())),
        base64(QStringLiteral("is_show_dialog=%1")
                   .arg(showDialog ? QStringLiteral("true") : QStringLiteral("false")))};
}

bool launchInstaller(
    const QString &filePath, bool patch, const QString &patcherPath, bool showDialog)
{
    // The update file is checked even for a patch, where only the patcher runs, because the
    // patcher reads it.
    if (!trusted(filePath, updateDirPath()))
        return false;
    if (patch && !trusted(patcherPath, patcherDirPath()))
        return false;
    const QString program = patch ? patcherPath : filePath;
    if (!QFileInfo(program).isExecutable()) {
        qWarning("launchInstaller: %s is not executable", qPrintable(program));
        return false;
    }
    // A full installer gets no arguments; only the patcher is told the patch, the folder and
    // whether to show its dialog.
    const QStringList arguments = patch ? patcherArguments(filePath, showDialog) : QStringList();
    if (!QProcess::startDetached(program, arguments)) {
        qWarning("launchInstaller: %s did not start", qPrintable(program));
        return false;
    }
    return true;
}
