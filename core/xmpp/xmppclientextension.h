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

protected:
    QXmppClient *client();
    virtual void setClient(QXmppClient *client);

private:
    QPointer<QXmppClient> m_client;
    friend class QXmppClient;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCLIENTEXTENSION_H
