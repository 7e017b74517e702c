#include "session/xmppclient.h"

#include "contacts/groupmanager.h"
#include "contacts/roommanager.h"
#include "contacts/searchmanager.h"
#include "directory/avatarmanager.h"
#include "directory/companyinfomanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "directory/stampsmanager.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "media/unhandleoaappmanager.h"
#include "messaging/historymessagemanager.h"
#include "session/account.h"
#include "session/bindmanager.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/personalsettingsmanager.h"
#include "session/presencemanager.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmpprostermanager.h"

#include <QXmppRosterIq.h>

namespace {

// What the client announces as its resource, and the default resource of the
// presence store.
const char clientResource[] = "Velto";
const int initialPresencePriority = 8;
const int keepAliveIntervalSecs = 30;
const int keepAliveTimeoutSecs = 20;

} // namespace

XmppClient::XmppClient(Core *core)
    : xmpp::QXmppClient(core)
    , m_core(core)
{
    createManagers();

    // The host and domain are settings of the deployment, read from the one
    // place Core keeps them.
    xmpp::QXmppConfiguration &config = configuration();
    config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
    config.setHost(Core::xmppServerHost());
    config.setDomain(Core::xmppDomain());
    config.setResource(QString::fromLatin1(clientResource));
    config.setAutoReconnectionEnabled(true);
    config.setKeepAliveInterval(keepAliveIntervalSecs);
    config.setKeepAliveTimeout(keepAliveTimeoutSecs);

    // The bound JID may name the domain differently from the setting; the
    // JIDs the session builds must use the server's.
    connect(this, &xmpp::QXmppClient::connected, this, [this] {
        const QString domain = configuration().domain();
        if (!domain.isEmpty() && domain != Core::xmppDomain())
            Core::setXmppDomain(domain);
    });
}

XmppClient::~XmppClient() = default;

// Extensions see an element in the order they were registered, so this order
// is part of the protocol: after the library's roster, version, entity-time
// and discovery managers come transfer, avatar, enterprise, vCard, worker,
// OAuth, company information, group, room, search, personal settings, contact
// staff, history message and stamps; a bind manager, while one exists, last.
// Each manager's log lines reach the client's logger through the QXmppLoggable
// parent, so no manager is linked to the logger again.
void XmppClient::createManagers()
{
    // 1. Presence tracking: not an extension, it sees no stanzas itself.
    m_presenceManager = new PresenceManager(this);
    // 2. Direct file transfer.
    m_transferManager = new xmpp::QXmppTransferManager;
    addExtension(m_transferManager);
    // 3.
    m_avatarManager = new AvatarManager(this);
    addExtension(m_avatarManager);
    // 4. EntManager
    m_entManager = new EntManager(this);
    addExtension(m_entManager);
    // 5.
    m_vcardManager = new VCardManager(this);
    addExtension(m_vcardManager);
    // 6.
    m_workerManager = new WorkerManager(this);
    addExtension(m_workerManager);
    // 7.
    m_oauthManager = new OauthManager;
    addExtension(m_oauthManager);
    // 8.
    m_companyInfoManager = new CompanyInfoManager;
    addExtension(m_companyInfoManager);
    // 9.
    m_groupManager = new GroupManager(this);
    addExtension(m_groupManager);
    // 10.
    m_roomManager = new RoomManager(this);
    addExtension(m_roomManager);
    // 11. presenceChanged to the chart's workerPresenceChanged. The bind
    //     manager stays null until a binding request.
    m_transferManager->setProxy(Core::socks5ProxyHost());
    m_transferManager->setProxyPublicAddress(Core::proxyPublicAddress());
    connect(m_presenceManager, &PresenceManager::presenceChanged, m_entManager->entStructModel(),
        &EntStructModel::workerPresenceChanged);
    // The chart's rows follow the bulk loads of presences, part by part.
    connect(m_presenceManager, &PresenceManager::availabilityChanged,
        m_entManager->entStructModel(), &EntStructModel::availabilityChanged);
    // 12.
    m_searchManager = new SearchManager;
    addExtension(m_searchManager);
    connect(m_searchManager, &SearchManager::searchDone, this, &XmppClient::searchComplete,
        Qt::DirectConnection);
    // 13.
    m_personalSettingsManager = new PersonalSettingsManager;
    addExtension(m_personalSettingsManager);
    // 14.
    m_contactStaffManager = new ContactStaffManager;
    addExtension(m_contactStaffManager);
    // 15.
    m_historyMessageManager = new HistoryMessageManager(this);
    addExtension(m_historyMessageManager);
    // 16.
    m_stampsManager = new StampsManager(this);
    addExtension(m_stampsManager);
    // 17. Office-notice counts come over HTTP: a child, not an extension.
    m_unhandleOaAppManager = new UnhandleOaAppManager(this);

    // A binding request the connection ends without an answer to (the server
    // let it pass its limit, the user signed out) ends as a refusal would.
    connect(this, &xmpp::QXmppClient::disconnected, this, [this] {
        if (m_bindManager)
            bindDone(false, tr("The account binding was not answered"));
    });
}

void XmppClient::signin(const Account &account)
{
    xmpp::QXmppConfiguration config = configuration();
    config.setUser(account.accountName());
    config.setPassword(account.passwd());
    xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available);
    presence.status().setType(xmpp::QXmppPresence::Status::Type(account.status()));
    presence.status().setPriority(initialPresencePriority);
    connectToServer(config, presence);
}

void XmppClient::sendSubscription(const QString &jid, int type, const QString &text)
{
    xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available);
    presence.setTo(jid);
    presence.setType(xmpp::QXmppPresence::Type(type));
    presence.setContent(text);
    sendPacket(presence);
}

void XmppClient::subscribe(const QString &jid, const QString &text)
{
    sendSubscription(jid, xmpp::QXmppPresence::Subscribe, text);
}

void XmppClient::subscribed(const QString &jid)
{
    sendSubscription(jid, xmpp::QXmppPresence::Subscribed, QString());
}

void XmppClient::unsubscribe(const QString &jid)
{
    sendSubscription(jid, xmpp::QXmppPresence::Unsubscribe, QString());
}

void XmppClient::unsubscribed(const QString &jid, const QString &text)
{
    sendSubscription(jid, xmpp::QXmppPresence::Unsubscribed, text);
}

// A null name or group keeps the item's own. The item goes out with its JID,
// name and groups only: the subscription state is the server's to say.
void XmppClient::sendRosterItem(const QString &bareJid, const QString *name, const QString *group)
{
    const QXmppRosterIq::Item current = rosterManager().getRosterEntry(bareJid);
    QXmppRosterIq::Item item;
    // RFC 6121 has no item without a JID; a contact not yet in the roster is
    // named by the JID the caller gave.
    item.setBareJid(current.bareJid().isEmpty() ? bareJid : current.bareJid());
    item.setName(name ? *name : current.name());
    if (group) {
        // RFC 6121 forbids an empty group: clearing the group sends none.
        item.setGroups(group->isEmpty() ? QSet<QString>() : QSet<QString>{*group});
    } else {
        item.setGroups(current.groups());
    }
    QXmppRosterIq iq;
    iq.setType(QXmppIq::Set);
    iq.addItem(item);
    sendPacket(iq);
}

void XmppClient::setRosterNoteName(const QString &bareJid, const QString &name)
{
    sendRosterItem(bareJid, &name, nullptr);
}

void XmppClient::updateRoster(const QString &bareJid, const QString &name, const QString &group)
{
    sendRosterItem(bareJid, &name, &group);
}

void XmppClient::moveRosterTo(const QString &bareJid, const QString &group)
{
    sendRosterItem(bareJid, nullptr, &group);
}

void XmppClient::searchUser(int currentPage, int rowsOfPage, const QString &recommend,
    const QString &account, const QString &nickname, const QString &gender, const QString &age,
    const QString &province, const QString &city, const QString &area, const QString &trade)
{
    m_searchManager->search(currentPage, rowsOfPage, recommend, account, nickname, gender, age,
        province, city, area, trade);
}

void XmppClient::bind(const QString &workerAccount, const QString &workerPassword,
    const QString &userAccount, const QString &userPassword, bool needCreate)
{
    if (!m_bindManager) {
        m_bindManager = new BindManager;
        connect(m_bindManager, &BindManager::bindDone, this, &XmppClient::bindDone);
        addExtension(m_bindManager);
    }
    m_bindManager->bind(workerAccount, workerPassword, userAccount, userPassword, needCreate);
}

void XmppClient::bindDone(bool bSuccess, const QString &info)
{
    if (m_bindManager) {
        disconnect(m_bindManager, &BindManager::bindDone, this, &XmppClient::bindDone);
        // Deleted later: the manager may be inside its own handleStanza.
        removeExtension(m_bindManager);
        m_bindManager = nullptr;
    }
    emit bindComplete(bSuccess, info);
}
