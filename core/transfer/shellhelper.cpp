/*
 * ShellHelper's platform-neutral side turns a platform result code into what the user is told and
 * whether the file's folder is shown instead, and reports each ShellExec through execFinished. A
 * code that checkDocument knows at once is finished on the spot and the signal is queued.
 * Otherwise the desktop is asked, and the answer arrives later from the event loop. Messages go
 * through a replaceable hook.
 */
#include "transfer/shellhelper.h"

#include "transfer/shellhelper_p.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

namespace {

ShellHelper::MessageHook &messageHook()
{
    static ShellHelper::MessageHook hook;
    return hook;
}

// The text is translated only here, since QT_TRANSLATE_NOOP merely marks it. A set hook takes
// precedence; without a QApplication no message box can be built, so the message is logged
// instead.
void tellUser(ShellHelper::MessageIcon icon, const char *text)
{
    const QString title = QCoreApplication::translate("QObject", "Open file error");
    const QString message = QCoreApplication::translate("QObject", text);
    if (messageHook()) {
        messageHook()(icon, title, message);
        return;
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning("ShellHelper::ShellExec: %s", qPrintable(message));
        return;
    }
    QMessageBox box(
        icon == ShellHelper::MessageIcon::Critical ? QMessageBox::Critical : QMessageBox::Warning,
        title, message, QMessageBox::Ok);
    box.exec();
}

} // namespace

void ShellHelper::setMessageHook(const MessageHook &hook)
{
    messageHook() = hook;
}

ShellHelper *ShellHelper::instance()
{
    // Gone with the application, like the other objects of its thread.
    static QPointer<ShellHelper> helper;
    if (!helper) {
        helper = new ShellHelper;
        helper->setParent(QCoreApplication::instance());
    }
    return helper;
}

// The parameters are split with shell-like quoting into separate arguments; the program path gets
// native separators.
bool ShellHelper::ShellOpenApp(const QString &appPath, const QString &parameters)
{
    return shellplatform::startProgram(
        QDir::toNativeSeparators(appPath), QProcess::splitCommand(parameters));
}

bool ShellHelper::ShellOpenExplorer(const QString &filePath)
{
    return shellplatform::showInFileManager(QDir::toNativeSeparators(filePath));
}

bool ShellHelper::ShellExec(const QString &filePath)
{
    ShellHelper *helper = instance();
    const int known = shellplatform::checkDocument(filePath);
    // For example, a missing file gives fileNotFound (2): finishExec tells the user and returns
    // false, and the same false is queued for execFinished.
    if (known != shellplatform::askDesktop) {
        const bool result = finishExec(filePath, known);
        // Whoever waits for the signal hears of this one too, after the call.
        QMetaObject::invokeMethod(
            helper, [helper, filePath, result] { emit helper->execFinished(filePath, result); },
            Qt::QueuedConnection);
        return result;
    }
    // The helper may be deleted before the desktop answers; the file is
    // still opened, or its folder shown, and nobody is told.
    shellplatform::openDocument(
        filePath, [helper = QPointer<ShellHelper>(helper), filePath](int answer) {
            const bool result = finishExec(filePath, answer);
            if (helper)
                emit helper->execFinished(filePath, result);
        });
    // This is true even though the outcome is still to come; openDocument calls done once.
    return true;
}

bool ShellHelper::finishExec(const QString &filePath, int result)
{
    // The codes use the Windows shell numbering from shellplatform. For example, noAssociation
    // (31), given for a runnable received file, shows its folder; opened (33) and any unlisted
    // code fall to the default case.
    switch (result) {
    case 2:
    case 3:
        tellUser(MessageIcon::Critical,
            QT_TRANSLATE_NOOP("QObject", "The specified file/path was not found."));
        return false;
    case 5:
        tellUser(MessageIcon::Warning,
            QT_TRANSLATE_NOOP(
                "QObject", "The operating system denied access to the specified file."));
        return ShellOpenExplorer(filePath);
    case 11:
        tellUser(MessageIcon::Warning,
            QT_TRANSLATE_NOOP("QObject",
                "The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image)."));
        return ShellOpenExplorer(filePath);
    case 26:
        tellUser(
            MessageIcon::Warning, QT_TRANSLATE_NOOP("QObject", "A sharing violation occurred."));
        return ShellOpenExplorer(filePath);
    case 8:
    case 27:
    case 31:
    case 32:
        return ShellOpenExplorer(filePath);
    default:
        return true;
    }
}
