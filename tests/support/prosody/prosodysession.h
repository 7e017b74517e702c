#ifndef VELTO_TESTS_PROSODY_PROSODYSESSION_H
#define VELTO_TESTS_PROSODY_PROSODYSESSION_H

#include "prosodyinfo.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

// A session aimed at a test Prosody: the deployment's hosts are the
// server's, and the client trusts its certificate and sends no keep-alive.
// Other tests sign the same accounts in as "Velto", hence a resource of the
// test's own.
inline Core *newProsodySession(const ProsodyInfo &prosody, const QString &resource, QObject *parent)
{
    Core::setXmppServerHost(prosody.host);
    Core::setXmppDomain(prosody.domain);
    Core::setGroupServiceHost("group." + prosody.domain);
    Core::setRoomServiceHost("room." + prosody.domain);
    auto *core = new Core(parent);
    xmpp::QXmppConfiguration &config = core->client()->configuration();
    config.setPort(prosody.port);
    config.setCaCertificates(prosody.caCertificates);
    config.setKeepAliveInterval(0);
    config.setResource(resource);
    return core;
}

// The server's account at that position, signing in as Online.
inline Account prosodyAccount(const ProsodyInfo &prosody, int index)
{
    Account account;
    account.setAccountName(prosody.accounts.at(index).user);
    account.setPasswd(prosody.accounts.at(index).password);
    account.setStatus(1);
    return account;
}

// Signs a plain client in to the server's account at that position with a
// resource of its own, the way a second user (a forger, a peer) comes in;
// the caller waits for it to connect.
inline void connectProsodyClient(
    xmpp::QXmppClient *client, const ProsodyInfo &prosody, int index, const QString &resource)
{
    auto config = prosody.configuration<xmpp::QXmppConfiguration>(index, resource);
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
    config.setKeepAliveInterval(0);
    client->connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
}

#endif // VELTO_TESTS_PROSODY_PROSODYSESSION_H
