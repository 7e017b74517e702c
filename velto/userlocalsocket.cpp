/*
 * Places the manager's local sockets under a per-user runtime folder and guards them with POSIX
 * checks. runtimeDirectory prefers XDG_RUNTIME_DIR; otherwise it creates or vets a "velto-<uid>"
 * folder in the temp path. path joins a name onto that folder, and listen uses the result after
 * removing a socket file nobody answers on. peerIsCurrentUser reads the peer's credentials from a
 * connected socket, so a server can refuse other users.
 */
#include "userlocalsocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fallback folder sits in a world-writable place, so whatever is found
// under its name must be a real folder of ours before anything goes in it.
bool ensurePrivateFolder(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    // EEXIST is accepted so a folder from an earlier run is reused, but it must then still pass
    // the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("UserLocalSocket::runtimeDirectory: cannot create %s: %s", native.constData(),
            std::strerror(errno));
        return false;
    }
    struct stat st;
    // lstat rather than stat, so a symbolic link under this name fails the folder test instead of
    // being followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning("UserLocalSocket::runtimeDirectory: %s is not a folder of this user",
            native.constData());
        return false;
    }
    // An existing folder with any group or other permission bits is tightened; for example, mode
    // 0755 becomes 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        qWarning("UserLocalSocket::runtimeDirectory: cannot restrict %s", native.constData());
        return false;
    }
    return true;
}

} // namespace

QString UserLocalSocket::runtimeDirectory()
{
    const QString xdg = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    // For the XDG folder only its being a directory is checked, not its owner or mode.
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;
    const QString dir = QDir::tempPath() + QStringLiteral("/velto-") + QString::number(::geteuid());
    return ensurePrivateFolder(dir) ? dir : QString();
}

QString UserLocalSocket::path(const QString &name)
{
    const QString dir = runtimeDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
}

bool UserLocalSocket::peerIsCurrentUser(qintptr socketDescriptor)
{
    struct ucred cred;
    socklen_t length = sizeof(cred);
    // SO_PEERCRED with struct ucred is Linux-specific; a failed query counts as another user.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool UserLocalSocket::listen(QLocalServer *server, const QString &name)
{
    const QString fullPath = path(name);
    if (fullPath.isEmpty())
        return false;
    struct stat st;
    // Any existing entry at the path, socket or not, is probed before listening.
    if (::lstat(QFile::encodeName(fullPath).constData(), &st) == 0) {
        QLocalSocket probe;
        probe.connectToServer(fullPath);
        // Waits up to one second for an answer.
        if (probe.waitForConnected(1000)) {
            probe.abort();
            qWarning(
                "UserLocalSocket::listen: %s is served by another process", qPrintable(fullPath));
            return false;
        }
        // Nothing answers: a process that held it has died.
        QLocalServer::removeServer(fullPath);
    }
    // UserAccessOption limits access to the socket to the user who created it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(fullPath)) {
        qWarning("UserLocalSocket::listen: cannot listen on %s: %s", qPrintable(fullPath),
            qPrintable(server->errorString()));
        return false;
    }
    return true;
}
