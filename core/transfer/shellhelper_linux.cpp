#include "transfer/shellhelper_p.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

namespace shellplatform {

namespace {

const QString opener = QStringLiteral("xdg-open");
const QString mimeTool = QStringLiteral("xdg-mime");
// The desktop's database answers at once; one that hangs must not keep the
// user interface waiting long.
constexpr int mimeQueryTimeoutMs = 5000;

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

// One line of xdg-mime's answer; empty when it has none or did not answer.
QString askMimeDatabase(const QStringList &arguments)
{
    QProcess query;
    query.start(mimeTool, arguments);
    if (!query.waitForFinished(mimeQueryTimeoutMs)) {
        if (query.state() != QProcess::NotRunning) {
            qWarning("shellplatform::askMimeDatabase: %s %s did not answer", qPrintable(mimeTool),
                qPrintable(arguments.join(QLatin1Char(' '))));
            query.kill();
            query.waitForFinished();
        }
        return QString();
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return QString();
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// xdg-open starts whatever it finds, or fails on its own, after it has been
// started: whether a program is associated is asked first.
bool hasDefaultApplication(const QString &absolutePath)
{
    const QString type =
        askMimeDatabase({QStringLiteral("query"), QStringLiteral("filetype"), absolutePath});
    if (type.isEmpty())
        return false;
    return !askMimeDatabase({QStringLiteral("query"), QStringLiteral("default"), type}).isEmpty();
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
    if (!hasDefaultApplication(file.absoluteFilePath()))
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
