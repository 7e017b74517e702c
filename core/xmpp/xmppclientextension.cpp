#include "xmpp/xmppclientextension.h"

#include "xmpp/xmppclient.h"

namespace xmpp {

QXmppClientExtension::QXmppClientExtension() = default;

QXmppClientExtension::~QXmppClientExtension() = default;

QStringList QXmppClientExtension::discoveryFeatures() const
{
    return {};
}

QList<QXmppDiscoveryIq::Identity> QXmppClientExtension::discoveryIdentities() const
{
    return {};
}

QXmppClient *QXmppClientExtension::client()
{
    return m_client;
}

void QXmppClientExtension::setClient(QXmppClient *client)
{
    m_client = client;
}

} // namespace xmpp
