#ifndef VELTO_SESSION_DATAPATHS_H
#define VELTO_SESSION_DATAPATHS_H

#include "core_global.h"

#include <QString>

// The per-user data folder and the folder of each account inside it. Every
// folder returned here exists (when it could be made), is private to the user
// and ends with the platform's separator.
class CORE_EXPORT DataPaths
{
public:
    // The per-user data folder of "Velto" (organisation and application name),
    // the same for the manager program and every instance program whatever
    // name they give themselves.
    static QString dataDir();

    // The folder of an account; the data folder itself for an empty name, and
    // an empty string (with a warning) for a name that could reach outside it.
    static QString accountDir(const QString &accountName);

    // A named sub-folder of an account's folder; empty when the account's is.
    static QString accountSubDir(const QString &accountName, const QString &subDir);

    // Whether a name can serve as an account's folder and be stored in XML.
    static bool isAccountFolderName(const QString &accountName);
};

#endif // VELTO_SESSION_DATAPATHS_H
