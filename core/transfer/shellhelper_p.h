#ifndef VELTO_TRANSFER_SHELLHELPER_P_H
#define VELTO_TRANSFER_SHELLHELPER_P_H

// What ShellHelper asks of the platform: one implementation per platform
// (shellhelper_linux.cpp).

#include <QString>
#include <QStringList>

namespace shellplatform {

// Results of opening a document, in the Windows shell's numbering that
// ShellHelper's rules are written in: above 32 is success.
constexpr int fileNotFound = 2;
constexpr int accessDenied = 5;
constexpr int noAssociation = 31;
constexpr int opened = 33;

// Opens the document with the program the desktop associates with its kind.
int openDocument(const QString &path);
// Shows the file's folder in the desktop's file manager.
bool showInFileManager(const QString &path);
bool startProgram(const QString &program, const QStringList &arguments);

} // namespace shellplatform

#endif // VELTO_TRANSFER_SHELLHELPER_P_H
