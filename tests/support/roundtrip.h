#ifndef VELTO_TESTS_SUPPORT_ROUNDTRIP_H
#define VELTO_TESTS_SUPPORT_ROUNDTRIP_H

#include "xmpp/xmppclient.h"

#include <QObject>
#include <QXmppPingIq.h>
#include <QtTest>

// Everything the server sent before now has been handled once the answer to
// a ping sent now is in. The client usually outlives the caller: the
// connection ends with this function (also when a check below gives up
// early), so that no later stanza reaches the locals.
inline void roundTrip(xmpp::QXmppClient *client)
{
    QXmppPingIq ping;
    bool answered = false;
    QObject scope;
    QObject::connect(client, &xmpp::QXmppClient::iqReceived, &scope,
        [&](const QXmppIq &iq) { answered |= iq.id() == ping.id(); });
    QVERIFY(client->sendPacket(ping));
    QTRY_VERIFY(answered);
}

#endif // VELTO_TESTS_SUPPORT_ROUNDTRIP_H
