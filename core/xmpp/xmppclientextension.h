#ifndef VELTO_XMPP_XMPPCLIENTEXTENSION_H
#define VELTO_XMPP_XMPPCLIENTEXTENSION_H

#include "core_global.h"
#include "xmpp/rawiq.h"

#include <QPointer>
#include <QSet>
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

    // The raw route, for bulk payloads (organisation chart, member lists,
    // stamps): IQs whose first child element is in one of these namespaces
    // never become a DOM. The stream only tokenises them to find their end
    // (the size, nesting, attribute and node caps still apply) and hands the
    // bytes to handleRawIq() instead of handleStanza(). Read once, when the
    // extension is registered; none by default.
    virtual QStringList rawIqNamespaces() const;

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
    // The same rule, also passing the bare JID of one account of the own
    // domain: the owner of a profile answering a request for it. Nothing more
    // than the rule for an empty account.
    bool isFromOwnServerOrAccount(const QDomElement &stanza, const QString &account);

    // An IQ of one of rawIqNamespaces(), on the main thread, after the session
    // has started and only when it passed the sender rule above. iq.xml is the
    // whole <iq> element in UTF-8; a consumer copies the RawIq into its worker
    // thread and reads it there with QXmlStreamReader. True when taken; an IQ
    // nobody takes is answered (get, set) or emitted as iqReceived (result,
    // error) as an unknown one would be. Not taken by default.
    virtual bool handleRawIq(const RawIq &iq);
    // Whether a raw IQ's sender may be heard at all: the sender rule above
    // unless an extension has a rule of its own, which it then applies in
    // handleRawIq().
    virtual bool acceptsRawIqSender(const RawIq &iq);

    // The ids of requests sent and not yet answered. RFC 6120 lets a server
    // answer with an error that leaves the request's payload out (Prosody
    // does so for namespaces it does not know); the id still says which
    // request it answers, so that no manager waits for ever on it.
    void addPendingRequest(const QString &id);
    // True for an IQ result or error whose id is pending.
    bool isPendingReply(const QDomElement &stanza) const;
    // Forgets the id; true when it was pending.
    bool takePendingRequest(const QString &id);

    // The usual claim of a company manager: an IQ that carries the manager's
    // payload (inNamespace) or answers one of its pending requests, from the
    // own server. A claimed IQ's id is no longer pending.
    bool claimIq(const QDomElement &stanza, bool inNamespace);
    // The claim with the sender rule of isFromOwnServerOrAccount().
    bool claimIq(const QDomElement &stanza, bool inNamespace, const QString &account);

    QXmppClient *client();
    virtual void setClient(QXmppClient *client);

private:
    // The client's one way into handleRawIq(): the sender rule first.
    bool deliverRawIq(const RawIq &iq);
    bool isFromOwnServer(const QString &from, const QString &element, const QString &ns);
    QString ownDomain() const;

    QPointer<QXmppClient> m_client;
    QSet<QString> m_pendingRequests;
    friend class QXmppClient;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCLIENTEXTENSION_H
