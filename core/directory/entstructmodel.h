#ifndef VELTO_DIRECTORY_ENTSTRUCTMODEL_H
#define VELTO_DIRECTORY_ENTSTRUCTMODEL_H

#include "core_global.h"
#include "session/discard.h"
#include "session/presencemanager.h"

#include <QMap>
#include <QSet>
#include <QStandardItemModel>
#include <QStringList>

#include <functional>

class EntStructCompanyNode;
class EntStructDeptNode;
class EntStructNode;
class EntStructSortFilterModel;
class EntStructWorkerNode;
class XmppClient;

// The organisation chart: one top-level row per company, in the order the
// manager appends them, with indexes of the companies and of every user name
// for the lookups of the session and the contact picker.
class CORE_EXPORT EntStructModel : public QStandardItemModel
{
    Q_OBJECT

public:
    typedef QMap<QString, PresenceManager::_Presence> Presences;

    explicit EntStructModel(QObject *parent = nullptr);
    ~EntStructModel() override;

    XmppClient *client() const { return m_client; }
    void setClient(XmppClient *client) { m_client = client; }
    EntStructSortFilterModel *sortFilterModel() const { return m_sortFilterModel; }

    void reset();
    // Takes every company row out of the model without freeing it, and
    // empties the indexes as reset() does; the caller owns the nodes.
    TakenItems takeCompanies();
    // Takes the node when the id is new; otherwise the caller keeps it.
    bool appendCompany(const QString &companyId, EntStructCompanyNode *company);

    static QString makeContactDeptId(const QString &companyId);
    static bool isContactDept(const QString &id);

    EntStructNode *nodeFromProxyIndex(const QModelIndex &proxyIndex) const;

    EntStructCompanyNode *company(const QString &id) const { return m_companies.value(id); }
    int companyCount() const { return m_companyIds.size(); }
    QStringList allCompanyIds() const { return m_companyIds; }
    QString companyName(const QString &id) const;
    QStringList companyNames() const;

    bool isContainUsername(const QString &userName) const;
    QStringList allWorkerUsernames() const;
    QStringList getAllWorkersUsername() const { return allWorkerUsernames(); }
    QStringList allWorkerIds() const;
    EntStructWorkerNode *workerById(const QString &workerId) const;
    EntStructWorkerNode *anyWorker(const QString &userName) const;
    EntStructWorkerNode *anyBigAvatarWorker(const QString &userName) const;
    EntStructCompanyNode *workerCompany(const QString &workerId) const;
    EntStructCompanyNode *deptCompany(const QString &deptId) const;
    void userWorkerInfo(
        const QString &userName, QStringList &companyIds, QStringList &workerIds) const;
    QStringList myWorkerId() const;

    EntStructWorkerNode *workerByUsername(const QString &userName, const QString &companyId) const;
    EntStructWorkerNode *bigAvatarWorkerByUserName(
        const QString &userName, const QString &companyId) const;
    QString workerName(const QString &userName, const QString &companyId) const;
    QString workerName(const QString &userName) const;

    QMap<QString, Presences> getAllWorkerPresences();

    // Places the rows of these users again where their availability in the
    // presence manager puts them: the users whose availability a load of
    // presences changed (PresenceManager::availabilityChanged).
    void availabilityChanged(const QStringList &userNames);
    // Tells the views that these rows below the item may now be shown or
    // hidden (the sort/filter model's change of view).
    void refilterRows(const QStandardItem *parent, int first, int last);
    // Whether moved rows or changed department texts still wait to be told.
    bool isUpdatePending() const { return !m_pendingUsers.isEmpty() || !m_pendingTexts.isEmpty(); }

signals:
    void newCompanyAdded(QString companyId);

public slots:
    void workerPresenceChanged(const QString &userName, const PresenceManager::Presence &presence,
        const QString &resource);

private:
    friend class EntStructDeptNode;

    // The first company in model order for which holds() is true.
    EntStructCompanyNode *firstCompany(
        const std::function<bool(const EntStructCompanyNode *)> &holds) const;
    // A department's text changed (without a signal, see
    // EntStructDeptNode::availabilityShown).
    void deptTextChanged(EntStructDeptNode *dept);
    // Queues the user's rows when their order no longer shows what the
    // presence manager says.
    void noteAvailability(const QString &userName);
    bool isUserAvailable(const QString &userName) const;
    void scheduleUpdate();
    void applyUpdates();
    void forgetUpdates();
    // That list of every company in model order, each value once.
    QStringList collect(QStringList (EntStructCompanyNode::*list)() const) const;

    QStringList m_companyIds;
    QMap<QString, EntStructCompanyNode *> m_companies;
    // Put together when first asked for after a change: with one company it
    // is that company's own sorted list, which the parse thread has made.
    // Lookups go to the companies' hashed maps instead.
    mutable QStringList m_allUserNames;
    mutable bool m_allUserNamesValid = true;
    XmppClient *m_client = nullptr;
    EntStructSortFilterModel *m_sortFilterModel;
    // What the views are still to be told, a pass of the event loop at a
    // time: the users whose rows move, the departments whose text changed.
    QSet<QString> m_pendingUsers;
    QSet<EntStructDeptNode *> m_pendingTexts;
    bool m_updateScheduled = false;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTMODEL_H
