#include "xmpp/socketsendqueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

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

} // namespace xmpp
