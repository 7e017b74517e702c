#ifndef VELTO_VELTO_USERLOCALSOCKET_H
#define VELTO_VELTO_USERLOCALSOCKET_H

#include <QString>

class QLocalServer;

// Where this user's local sockets and lock files live, and the checks that
// keep them this user's own. A bare socket name would land in the shared
// temp folder, where another user could take or reach it; every socket of
// the manager is therefore a full path in a folder only this user can enter.
class UserLocalSocket
{
public:
    // $XDG_RUNTIME_DIR when set, else "velto-<uid>" in the temp folder,
    // created with mode 0700. Empty when no such folder can be had safely.
    static QString runtimeDirectory();
    // The full path for the socket or lock called name; empty on failure.
    static QString path(const QString &name);
    // True when the process at the other end of the connected local socket
    // runs under this process's effective user id.
    static bool peerIsCurrentUser(qintptr socketDescriptor);
    // Listens on path(name) with user-only access. A socket file left by a
    // process that died is removed first; one that still answers is left
    // alone and the listen fails.
    static bool listen(QLocalServer *server, const QString &name);
};

#endif // VELTO_VELTO_USERLOCALSOCKET_H
