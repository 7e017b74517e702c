#ifndef VELTO_SESSION_XMPPCLIENT_H
#define VELTO_SESSION_XMPPCLIENT_H

#include "core_global.h"
#include "xmpp/xmppclient.h"

#include <QString>

class Account;
class Core;
class PresenceManager;

// The session's XMPP client: builds every protocol manager, registers those
// that take stanzas as extensions (an element is offered to them in
// registration order), fixes the connection settings, and offers the
// sign-in, subscription, roster, search and binding operations.
class CORE_EXPORT XmppClient : public xmpp::QXmppClient
{
    Q_OBJECT

public:
    explicit XmppClient(Core *core);
    ~XmppClient() override;

    void signin(const Account &account);

    void subscribe(const QString &jid, const QString &text);
    void subscribed(const QString &jid);
    void unsubscribe(const QString &jid);
    void unsubscribed(const QString &jid, const QString &text);

    void setRosterNoteName(const QString &bareJid, const QString &name);
    void updateRoster(const QString &bareJid, const QString &name, const QString &group);
    void moveRosterTo(const QString &bareJid, const QString &group);

    PresenceManager *presenceManager() const { return m_presenceManager; }
    Core *core() const { return m_core; }

private:
    // Builds and registers the managers; the one place their order is kept.
    void createManagers();
    void sendSubscription(const QString &jid, int type, const QString &text);
    void sendRosterItem(const QString &bareJid, const QString *name, const QString *group);

    // One per manager, in the order they are built.
    PresenceManager *m_presenceManager = nullptr;
    Core *m_core;
};

#endif // VELTO_SESSION_XMPPCLIENT_H
