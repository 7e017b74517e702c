#include "transfer/shellhelper_p.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

namespace shellplatform {

namespace {

const QString opener = QStringLiteral("xdg-open");

// Kinds that the desktop would run rather than show: opening one of these
// from a received file would run the sender's code.
bool isRunnable(const QFileInfo &file)
{
    if (file.isDir())
        return false;
    if (file.isExecutable())
        return true;
    static const QStringList suffixes = {QStringLiteral("desktop"), QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("csh"), QStringLiteral("run"), QStringLiteral("bin"),
        QStringLiteral("appimage"), QStringLiteral("exe"), QStringLiteral("com"),
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("msi"), QStringLiteral("jar"),
        QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("rb"), QStringLiteral("js"),
        QStringLiteral("vbs"), QStringLiteral("ps1"), QStringLiteral("deb"), QStringLiteral("rpm")};
    if (suffixes.contains(file.suffix().toLower()))
        return true;
    static const QStringList kinds = {QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"), QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-java-archive"),
        QStringLiteral("text/x-python"), QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const QString &kind : kinds) {
        if (type.inherits(kind))
            return true;
    }
    return false;
}

} // namespace

int openDocument(const QString &path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return fileNotFound;
    if (!file.isReadable())
        return accessDenied;
    if (isRunnable(file))
        return noAssociation;
    // The path is one argument of its own, never part of a command line, and
    // absolute, so that it cannot pass for an option.
    if (!QProcess::startDetached(opener, {file.absoluteFilePath()}))
        return noAssociation;
    return opened;
}

bool showInFileManager(const QString &path)
{
    return QProcess::startDetached(opener, {QFileInfo(path).absolutePath()});
}

bool startProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace shellplatform
