/*
 * Declares the presence stanza and its nested Status, both value types whose accessors only store
 * and return fields. Status holds the show, status text, priority and stamp part; the presence
 * adds its type plus optional photo hash, capabilities, MUC item and codes, and content. Filling
 * and writing happen in parse() and toXml(). The enum values index name tables used there, so
 * their order must not change.
 */
#ifndef VELTO_XMPP_XMPPPRESENCE_H
#define VELTO_XMPP_XMPPPRESENCE_H

#include "core_global.h"

#include <QStringList>
#include <QXmppMucIq.h>
#include <QXmppStanza.h>

namespace xmpp {

// A <presence> stanza (RFC 6121) with the company's two additions: a plain
// <content> text carrying the request text of a subscription request or
// refusal, and a <stamp> carrying the account's settings time stamp.
class CORE_EXPORT QXmppPresence : public QXmppStanza
{
public:
    // Error is 0 and is also what an unknown type string becomes.
    enum Type : int {
        Error = 0,
        Available,
        Unavailable,
        Subscribe,
        Subscribed,
        Unsubscribe,
        Unsubscribed,
        Probe
    };

    // XEP-0153 update state.
    enum VCardUpdateType : int {
        // None writes no update element, NoPhoto an empty <photo/>, ValidPhoto the hash in hex,
        // NotReady the element without <photo>.
        VCardUpdateNone = 0,
        VCardUpdateNoPhoto,
        VCardUpdateValidPhoto,
        VCardUpdateNotReady
    };

    class CORE_EXPORT Status
    {
    public:
        // Also the status of an account; Offline is local only and never read
        // from the wire.
        enum Type : int { Offline = 0, Online, Away, XA, DND, Chat };

        // The defaults give Online with no text and priority 0, which toXml() writes as no
        // children at all.
        Status(Type type = Online, const QString &statusText = QString(), int priority = 0);

        Type type() const { return m_type; }
        void setType(Type type) { m_type = type; }
        QString getTypeStr() const;
        void setTypeFromStr(const QString &str);

        QString statusText() const { return m_statusText; }
        void setStatusText(const QString &text) { m_statusText = text; }
        int priority() const { return m_priority; }
        void setPriority(int priority) { m_priority = priority; }
        // 0 means none; written but never read back.
        quint64 stamp() const { return m_stamp; }
        void setStamp(quint64 stamp) { m_stamp = stamp; }

        void parse(const QDomElement &element);
        void toXml(QXmlStreamWriter *writer) const;

    private:
        Type m_type;
        QString m_statusText;
        int m_priority;
        quint64 m_stamp = 0;
    };

    // The defaults make a plain available presence with no type attribute.
    QXmppPresence(Type type = Available, const Status &status = Status());
    ~QXmppPresence() override;

    Type type() const { return m_type; }
    void setType(Type type) { m_type = type; }
    QString getTypeStr() const;
    void setTypeFromStr(const QString &str);

    // By reference, so callers change the status type and stamp in place.
    Status &status() { return m_status; }
    const Status &status() const { return m_status; }
    void setStatus(const Status &status) { m_status = status; }

    // Raw bytes; hex only on the wire.
    QByteArray photoHash() const { return m_photoHash; }
    void setPhotoHash(const QByteArray &hash) { m_photoHash = hash; }
    VCardUpdateType vCardUpdateType() const { return m_vCardUpdateType; }
    void setVCardUpdateType(VCardUpdateType type) { m_vCardUpdateType = type; }

    QString capabilityHash() const { return m_capabilityHash; }
    void setCapabilityHash(const QString &hash) { m_capabilityHash = hash; }
    QString capabilityNode() const { return m_capabilityNode; }
    void setCapabilityNode(const QString &node) { m_capabilityNode = node; }
    // Decoded bytes; base64 only on the wire.
    QByteArray capabilityVer() const { return m_capabilityVer; }
    void setCapabilityVer(const QByteArray &ver) { m_capabilityVer = ver; }
    // No setter: filled only by parse() and never written out.
    QStringList capabilityExt() const { return m_capabilityExt; }

    QXmppMucItem mucItem() const { return m_mucItem; }
    void setMucItem(const QXmppMucItem &item) { m_mucItem = item; }
    QList<int> mucStatusCodes() const { return m_mucStatusCodes; }
    void setMucStatusCodes(const QList<int> &codes) { m_mucStatusCodes = codes; }

    QString content() const { return m_content; }
    void setContent(const QString &content) { m_content = content; }

    bool isXmppStanza() const override { return true; }
    void parse(const QDomElement &element) override;
    void toXml(QXmlStreamWriter *writer) const override;

private:
    Type m_type;
    Status m_status;
    QByteArray m_photoHash;
    VCardUpdateType m_vCardUpdateType = VCardUpdateNone;
    QString m_capabilityHash;
    QString m_capabilityNode;
    QByteArray m_capabilityVer;
    QStringList m_capabilityExt;
    QXmppMucItem m_mucItem;
    QList<int> m_mucStatusCodes;
    QString m_content;
};

} // namespace xmpp

// Lets the presence travel in QVariant and queued signal connections.
Q_DECLARE_METATYPE(xmpp::QXmppPresence)

#endif // VELTO_XMPP_XMPPPRESENCE_H
