#ifndef VELTO_XMPP_XMPPDISCOVERYMANAGER_H
#define VELTO_XMPP_XMPPDISCOVERYMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

#include <QXmppDiscoveryIq.h>

namespace xmpp {

// Service discovery (XEP-0030): answers with the features of every registered
// extension, which is also what the presence's capabilities hash (XEP-0115)
// stands for.
class CORE_EXPORT QXmppDiscoveryManager : public QXmppClientExtension
{
    Q_OBJECT

public:
    QXmppDiscoveryManager();

    // The info answer about this client.
    QXmppDiscoveryIq capabilities();

    QString requestInfo(const QString &jid, const QString &node = QString());
    QString requestItems(const QString &jid, const QString &node = QString());

    QString clientCapabilitiesNode() const { return m_node; }
    void setClientCapabilitiesNode(const QString &node) { m_node = node; }
    QString clientCategory() const { return m_category; }
    void setClientCategory(const QString &category) { m_category = category; }
    QString clientType() const { return m_type; }
    void setClientType(const QString &type) { m_type = type; }
    QString clientName() const { return m_name; }
    void setClientName(const QString &name) { m_name = name; }

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void infoReceived(const QXmppDiscoveryIq &iq);
    void itemsReceived(const QXmppDiscoveryIq &iq);

private:
    QString request(QXmppDiscoveryIq::QueryType type, const QString &jid, const QString &node);

    QString m_node;
    QString m_category;
    QString m_type;
    QString m_name;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPDISCOVERYMANAGER_H
