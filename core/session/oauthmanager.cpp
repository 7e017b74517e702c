#include "session/oauthmanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

OauthManager::OauthManager()
{
    qRegisterMetaType<Oauth>("Oauth");
}

QStringList OauthManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_oauth)};
}

void OauthManager::requestOauth()
{
    m_lastIq = OauthIq();
    m_received = false;
    addPendingRequest(m_lastIq.id());
    if (client())
        client()->sendPacket(m_lastIq);
}

bool OauthManager::handleStanza(const QDomElement &element)
{
    const bool hasQuery = OauthIq::isOauthIq(element);
    if (!claimIq(element, hasQuery))
        return false;

    const bool isError = element.attribute(QStringLiteral("type")) == QLatin1String("error");
    m_received = true;
    // An error counts as the answer but carries no token: the pair received
    // before stays (empty when none came).
    if (!isError && hasQuery)
        m_lastIq.parse(element);
    emit oauthReceived(Oauth{m_lastIq.token(), m_lastIq.secret()});
    return true;
}
