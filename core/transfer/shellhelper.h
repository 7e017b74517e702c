#ifndef VELTO_TRANSFER_SHELLHELPER_H
#define VELTO_TRANSFER_SHELLHELPER_H

#include "core_global.h"

#include <QObject>
#include <QString>

#include <functional>

// Opens local files for the user: a received file with the program that
// handles its kind, a file shown in the desktop's file manager, or a program
// started with parameters. Received files are never run: a program, script or
// desktop entry is shown in its folder instead.
class CORE_EXPORT ShellHelper : public QObject
{
    Q_OBJECT

public:
    enum class MessageIcon { Critical, Warning };
    // Shows the user why a file could not be opened. By default a message box
    // (or a warning when the process has no widgets); tests put their own.
    using MessageHook =
        std::function<void(MessageIcon icon, const QString &title, const QString &text)>;

    static bool ShellOpenApp(const QString &appPath, const QString &parameters);
    static bool ShellOpenExplorer(const QString &filePath);
    // Asking the desktop which program opens a file takes a while, so the
    // outcome of opening one comes later, by execFinished, from the event
    // loop. Returns false at once when the file is not there, or the desktop
    // need not be asked and the file cannot be opened; true when the outcome
    // is still to come or the file was opened.
    static bool ShellExec(const QString &filePath);

    // The one object that emits execFinished.
    static ShellHelper *instance();

    // An empty hook restores the message box.
    static void setMessageHook(const MessageHook &hook);

    ShellHelper &operator=(const ShellHelper &) { return *this; }

signals:
    // The outcome of one ShellExec: whether the file, or its folder in the
    // file manager, was opened; false when it was not found.
    void execFinished(const QString &filePath, bool result);

private:
    ShellHelper() = default;
    // What the desktop's answer means for the user; the result of ShellExec.
    static bool finishExec(const QString &filePath, int result);
};

#endif // VELTO_TRANSFER_SHELLHELPER_H
