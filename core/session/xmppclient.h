#ifndef VELTO_SESSION_XMPPCLIENT_H
#define VELTO_SESSION_XMPPCLIENT_H

#include "contacts/searchuserdata.h"
#include "core_global.h"
#include "xmpp/xmppclient.h"

#include <QList>
#include <QString>

class Account;
class AvatarManager;
class BindManager;
class CompanyInfoManager;
class ContactStaffManager;
class Core;
class EntManager;
class GroupManager;
class HistoryMessageManager;
class OauthManager;
class PersonalSettingsManager;
class PresenceManager;
class RoomManager;
class SearchManager;
class StampsManager;
class UnhandleOaAppManager;
class VCardManager;
class WorkerManager;

namespace xmpp {
class QXmppTransferManager;
}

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

    // One page of a user search; the page arrives as searchComplete.
    void searchUser(int currentPage, int rowsOfPage, const QString &recommend,
        const QString &account, const QString &nickname, const QString &gender, const QString &age,
        const QString &province, const QString &city, const QString &area, const QString &trade);

    // Account binding: the first call makes a bind manager, later calls before
    // its reply reuse it; the reply ends it.
    void bind(const QString &workerAccount, const QString &workerPassword,
        const QString &userAccount, const QString &userPassword, bool needCreate);

    xmpp::QXmppTransferManager *transferManager() const { return m_transferManager; }
    OauthManager *oauthManager() const { return m_oauthManager; }
    PresenceManager *presenceManager() const { return m_presenceManager; }
    PersonalSettingsManager *personalSettingsManager() const { return m_personalSettingsManager; }
    HistoryMessageManager *historyMessageManager() const { return m_historyMessageManager; }
    AvatarManager *avatarManager() const { return m_avatarManager; }
    EntManager *entManager() const { return m_entManager; }
    VCardManager *vcardManager() const { return m_vcardManager; }
    GroupManager *groupManager() const { return m_groupManager; }
    RoomManager *roomManager() const { return m_roomManager; }
    WorkerManager *workerManager() const { return m_workerManager; }
    SearchManager *searchManager() const { return m_searchManager; }
    UnhandleOaAppManager *unhandleOaAppManager() const { return m_unhandleOaAppManager; }
    StampsManager *stampsManager() const { return m_stampsManager; }
    CompanyInfoManager *companyInfoManager() const { return m_companyInfoManager; }
    ContactStaffManager *contactStaffManager() const { return m_contactStaffManager; }
    Core *core() const { return m_core; }

signals:
    void bindComplete(bool bSuccess, const QString &info);
    // SearchManager::searchDone, relayed as it is emitted.
    void searchComplete(int searchType, int currentPage, int totalRows, int rowsOfPage,
        QList<SearchUserData *> users);

public slots:
    void bindDone(bool bSuccess, const QString &info);

private:
    // Builds and registers the managers; the one place their order is kept.
    void createManagers();
    void sendSubscription(const QString &jid, int type, const QString &text);
    void sendRosterItem(const QString &bareJid, const QString *name, const QString *group);

    // One per manager, in the order of the construction table.
    PresenceManager *m_presenceManager = nullptr;
    xmpp::QXmppTransferManager *m_transferManager = nullptr;
    AvatarManager *m_avatarManager = nullptr;
    VCardManager *m_vcardManager = nullptr;
    WorkerManager *m_workerManager = nullptr;
    OauthManager *m_oauthManager = nullptr;
    // Only while a binding request waits for its reply.
    BindManager *m_bindManager = nullptr;
    PersonalSettingsManager *m_personalSettingsManager = nullptr;
    HistoryMessageManager *m_historyMessageManager = nullptr;
    EntManager *m_entManager = nullptr;
    GroupManager *m_groupManager = nullptr;
    RoomManager *m_roomManager = nullptr;
    SearchManager *m_searchManager = nullptr;
    UnhandleOaAppManager *m_unhandleOaAppManager = nullptr;
    StampsManager *m_stampsManager = nullptr;
    CompanyInfoManager *m_companyInfoManager = nullptr;
    ContactStaffManager *m_contactStaffManager = nullptr;
    Core *m_core;
};

#endif // VELTO_SESSION_XMPPCLIENT_H
