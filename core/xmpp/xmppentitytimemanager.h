#ifndef VELTO_XMPP_XMPPENTITYTIMEMANAGER_H
#define VELTO_XMPP_XMPPENTITYTIMEMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

#include <QXmppEntityTimeIq.h>

namespace xmpp {

// Entity time (XEP-0202): answers requests and asks other entities.
class CORE_EXPORT QXmppEntityTimeManager : public QXmppClientExtension
{
    Q_OBJECT

public:
    QString requestTime(const QString &jid);

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void timeReceived(const QXmppEntityTimeIq &time);
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPENTITYTIMEMANAGER_H
