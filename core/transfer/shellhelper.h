#ifndef VELTO_TRANSFER_SHELLHELPER_H
#define VELTO_TRANSFER_SHELLHELPER_H

#include "core_global.h"

#include <QString>

#include <functional>

// Opens local files for the user: a received file with the program that
// handles its kind, a file shown in the desktop's file manager, or a program
// started with parameters. Received files are never run: a program, script or
// desktop entry is shown in its folder instead.
class CORE_EXPORT ShellHelper
{
public:
    enum class MessageIcon { Critical, Warning };
    // Shows the user why a file could not be opened. By default a message box
    // (or a warning when the process has no widgets); tests put their own.
    using MessageHook =
        std::function<void(MessageIcon icon, const QString &title, const QString &text)>;

    static bool ShellOpenApp(const QString &appPath, const QString &parameters);
    static bool ShellOpenExplorer(const QString &filePath);
    static bool ShellExec(const QString &filePath);

    // An empty hook restores the message box.
    static void setMessageHook(const MessageHook &hook);

    ShellHelper &operator=(const ShellHelper &) { return *this; }
};

#endif // VELTO_TRANSFER_SHELLHELPER_H
