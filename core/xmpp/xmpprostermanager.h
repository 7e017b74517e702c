#ifndef VELTO_XMPP_XMPPROSTERMANAGER_H
#define VELTO_XMPP_XMPPROSTERMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmpppresence.h"

#include <QMap>
#include <QXmppRosterIq.h>

namespace xmpp {

// The roster (RFC 6121 section 2): fetched when the client connects, kept
// current by the server's pushes, and the resources each contact has online.
class CORE_EXPORT QXmppRosterManager : public QXmppClientExtension
{
    Q_OBJECT

public:
    explicit QXmppRosterManager(QXmppClient *client);

    bool isRosterReceived() const { return m_rosterReceived; }
    QStringList getRosterBareJids() const { return m_entries.keys(); }
    // An empty item when the bare JID is not in the roster.
    QXmppRosterIq::Item getRosterEntry(const QString &bareJid) const;
    // An entry the session added itself, before the server's push.
    void insertRosterEntry(const QXmppRosterIq::Item &item);

    QStringList getResources(const QString &bareJid) const;
    QMap<QString, QXmppPresence> getAllPresencesForBareJid(const QString &bareJid) const;

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void rosterReceived();
    // The server answered the roster request of this connection with an
    // error: no roster comes on it.
    void rosterRequestFailed();
    void rosterChanged(const QString &bareJid);

private slots:
    void _q_connected();
    void _q_disconnected();
    void _q_presenceReceived(const xmpp::QXmppPresence &presence);

private:
    QMap<QString, QXmppRosterIq::Item> m_entries;
    QMap<QString, QMap<QString, QXmppPresence>> m_presences;
    bool m_rosterReceived = false;
    QString m_requestId;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPROSTERMANAGER_H
