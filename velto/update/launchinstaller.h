#ifndef VELTO_VELTO_UPDATE_LAUNCHINSTALLER_H
#define VELTO_VELTO_UPDATE_LAUNCHINSTALLER_H

#include <QString>
#include <QStringList>

// Starts a downloaded full installer (patch false) without arguments, or the
// downloaded patcher (patch true) with the patch, the application folder and
// whether it shows its own dialog, each as "key=value" in UTF-8 and Base64.
// Nothing starts unless the program, and for a patch the patch file, lie in
// their download folder and verify against the signatures kept beside them.
// True when the program was started.
bool launchInstaller(
    const QString &filePath, bool patch, const QString &patcherPath, bool showDialog);

// The patcher's three arguments, in order.
QStringList patcherArguments(const QString &patchFilePath, bool showDialog);

#endif // VELTO_VELTO_UPDATE_LAUNCHINSTALLER_H
