#ifndef VELTO_TRANSFER_SHELLHELPER_P_H
#define VELTO_TRANSFER_SHELLHELPER_P_H

// What ShellHelper asks of the platform: one implementation per platform
// (shellhelper_linux.cpp).

#include "core_global.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace shellplatform {

// Results of opening a document, in the Windows shell's numbering that
// ShellHelper's rules are written in: above 32 is success.
constexpr int fileNotFound = 2;
constexpr int accessDenied = 5;
constexpr int noAssociation = 31;
constexpr int opened = 33;
// Not a result: the desktop has to be asked.
constexpr int askDesktop = -1;

// What can be told of the document at once: a result, or askDesktop.
int checkDocument(const QString &path);
// How long each question to the desktop may take before the document's
// folder is shown instead, in milliseconds. Tests on a busy machine, where
// the desktop's tools take seconds to run, wait longer.
CORE_EXPORT void setDesktopQueryTimeout(int ms);
// Opens a document that checkDocument left to the desktop with the program
// the desktop associates with its kind. Never waits: done gets the result
// from the event loop, once.
void openDocument(const QString &path, const std::function<void(int result)> &done);
// Shows the file's folder in the desktop's file manager.
bool showInFileManager(const QString &path);
bool startProgram(const QString &program, const QStringList &arguments);

} // namespace shellplatform

#endif // VELTO_TRANSFER_SHELLHELPER_P_H
