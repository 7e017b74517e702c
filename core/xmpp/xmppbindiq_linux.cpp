#include "xmpp/xmppbindiq.h"

namespace xmpp {

// The server knows the Windows releases by name; every other system is
// reported the way an unknown Windows release is.
QString QXmppBindIq::operatingSystem()
{
    return QStringLiteral("Unknown OS");
}

} // namespace xmpp
