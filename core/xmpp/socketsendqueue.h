#ifndef VELTO_XMPP_SOCKETSENDQUEUE_H
#define VELTO_XMPP_SOCKETSENDQUEUE_H

#include <QtGlobal>

namespace xmpp {

// Bytes the system has taken from the socket for sending that the peer has
// not yet acknowledged: lost if the connection is aborted now. -1 when the
// system does not tell.
qint64 socketUnacknowledgedBytes(qintptr descriptor);

// Closing the socket drops what the peer has not acknowledged and resets
// the connection, instead of the system sending it on after the close.
void discardUnsentOnClose(qintptr descriptor);

} // namespace xmpp

#endif // VELTO_XMPP_SOCKETSENDQUEUE_H
