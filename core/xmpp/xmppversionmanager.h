/*
 * Declares the extension that serves and sends software-version queries. The three client fields
 * are what replies carry; they start as the constructor sets them and can be changed at any time.
 * requestVersion returns the id to match against the IQ that versionReceived delivers.
 */
#ifndef VELTO_XMPP_XMPPVERSIONMANAGER_H
#define VELTO_XMPP_XMPPVERSIONMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

#include <QXmppVersionIq.h>

namespace xmpp {

// Software version (XEP-0092): answers requests and asks other entities.
class CORE_EXPORT QXmppVersionManager : public QXmppClientExtension
{
    Q_OBJECT

public:
    QXmppVersionManager();

    QString requestVersion(const QString &jid);

    QString clientName() const { return m_name; }
    void setClientName(const QString &name) { m_name = name; }
    QString clientVersion() const { return m_version; }
    void setClientVersion(const QString &version) { m_version = version; }
    QString clientOs() const { return m_os; }
    void setClientOs(const QString &os) { m_os = os; }

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void versionReceived(const QXmppVersionIq &version);

private:
    QString m_name;
    QString m_version;
    QString m_os;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPVERSIONMANAGER_H
