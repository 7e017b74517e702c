#include "xmpp/socketsendqueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace xmpp {

qint64 socketUnacknowledgedBytes(qintptr descriptor)
{
    // SIOCOUTQ counts what was sent and not acknowledged as well as what
    // still waits to be sent.
    int queued = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

void discardUnsentOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    const linger reset{1, 0};
    if (::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
        qWarning("QXmppStream: the socket's unsent bytes cannot be dropped at its close");
}

} // namespace xmpp
