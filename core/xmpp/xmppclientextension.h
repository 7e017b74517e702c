#ifndef VELTO_XMPP_XMPPCLIENTEXTENSION_H
#define VELTO_XMPP_XMPPCLIENTEXTENSION_H

#include "core_global.h"

#include <QPointer>
#include <QXmppDiscoveryIq.h>
#include <QXmppLogger.h>

class QDomElement;

namespace xmpp {

class QXmppClient;

// Base of every protocol manager that joins the client: it is offered each
// incoming element and announces the namespaces it serves.
class CORE_EXPORT QXmppClientExtension : public QXmppLoggable
{
    Q_OBJECT

public:
    QXmppClientExtension();
    ~QXmppClientExtension() override;

    virtual QStringList discoveryFeatures() const;
    virtual QList<QXmppDiscoveryIq::Identity> discoveryIdentities() const;
    // True when the extension took the element.
    virtual bool handleStanza(const QDomElement &stanza) = 0;

    // The one sender rule for IQs in the company's own namespaces. Any account
    // can address an IQ to the user's full JID, so such an IQ counts only when
    // it comes from the user's own server: no "from", the XMPP domain, the
    // user's own bare JID, or one of the service hosts (group and room
    // service). Domains and the local part compare without regard to case.
    static bool isOwnServerJid(const QString &from, const QString &domain, const QString &user,
        const QStringList &serviceHosts);

protected:
    // The rule above with this client's domain and user and the deployment's
    // service hosts. A stanza from anyone else gets one warning naming the
    // extension; the caller then leaves it unclaimed, so the client answers
    // it as for an unknown namespace.
    bool isFromOwnServer(const QDomElement &stanza);

    QXmppClient *client();
    virtual void setClient(QXmppClient *client);

private:
    QPointer<QXmppClient> m_client;
    friend class QXmppClient;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCLIENTEXTENSION_H
