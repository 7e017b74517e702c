#ifndef VELTO_TRANSFER_XMPPSTREAMINITIATIONIQ_H
#define VELTO_TRANSFER_XMPPSTREAMINITIATIONIQ_H

#include "core_global.h"

#include <QXmppElement.h>
#include <QXmppIq.h>

namespace xmpp {

// A stream-initiation IQ (XEP-0095): the <si> element with its id, profile and
// MIME type, and its free-form items (the file description and the feature
// negotiation form), kept as generic elements.
class CORE_EXPORT QXmppStreamInitiationIq : public QXmppIq
{
public:
    QString mimeType() const { return m_mimeType; }
    void setMimeType(const QString &mimeType) { m_mimeType = mimeType; }
    // The profile namespace, such as XEP-0096's file transfer.
    QString profile() const { return m_profile; }
    void setProfile(const QString &profile) { m_profile = profile; }
    QString siId() const { return m_siId; }
    void setSiId(const QString &id) { m_siId = id; }
    QXmppElementList siItems() const { return m_siItems; }
    void setSiItems(const QXmppElementList &items) { m_siItems = items; }

    static bool isStreamInitiationIq(const QDomElement &element);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_mimeType;
    QString m_profile;
    QString m_siId;
    QXmppElementList m_siItems;
};

} // namespace xmpp

#endif // VELTO_TRANSFER_XMPPSTREAMINITIATIONIQ_H
