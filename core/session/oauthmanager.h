#ifndef VELTO_SESSION_OAUTHMANAGER_H
#define VELTO_SESSION_OAUTHMANAGER_H

#include "core_global.h"
#include "session/oauth.h"
#include "session/oauthiq.h"
#include "xmpp/xmppclientextension.h"

// Asks the server for the OAuth token pair of the company's HTTP services
// once the connection is up; its answer is one of the things sign-in waits
// for.
class CORE_EXPORT OauthManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    OauthManager();

    void requestOauth();
    bool isOauthReceived() const { return m_received; }

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void oauthReceived(const Oauth &oauth);

private:
    OauthIq m_lastIq;
    bool m_received = false;
};

#endif // VELTO_SESSION_OAUTHMANAGER_H
