#include "contacts/searchmanager.h"

#include "contacts/searchiq.h"
#include "contacts/searchuserdata.h"
#include "contacts/searchusers.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

SearchManager::SearchManager()
{
    qRegisterMetaType<QList<SearchUserData *>>("QList<SearchUserData*>");
}

SearchManager::~SearchManager() = default;

QStringList SearchManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_search)};
}

int SearchManager::searchType(const QString &recommend, const QString &account)
{
    if (recommend == QLatin1String("1"))
        return Recommended;
    if (!account.isEmpty())
        return ByAccount;
    return ByConditions;
}

void SearchManager::search(int currentPage, int rowsOfPage, const QString &recommend,
    const QString &account, const QString &nickname, const QString &gender, const QString &age,
    const QString &province, const QString &city, const QString &area, const QString &trade)
{
    SearchIq iq;
    iq.setRequest(currentPage, rowsOfPage, recommend, account, nickname, gender, age, province,
        city, area, trade);
    if (!client() || !client()->sendPacket(iq))
        return;
    addPendingRequest(iq.id());
    m_requestTypes.insert(iq.id(), searchType(recommend, account));
}

bool SearchManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasQuery = SearchIq::isSearchIq(element);
    if (!claimIq(element, hasQuery))
        return false;
    const QString id = element.attribute(QStringLiteral("id"));
    const int requestType = m_requestTypes.value(id, -1);
    m_requestTypes.remove(id);

    int type = requestType < 0 ? int(ByConditions) : requestType;
    QList<SearchUserData *> users;
    int currentPage = 0;
    int totalRows = 0;
    int rowsOfPage = 0;
    if (hasQuery) {
        SearchIq iq;
        iq.parse(element);
        type = searchType(iq.recommend(), iq.account());
        currentPage = iq.users()->currentPage;
        totalRows = iq.users()->totalRows;
        rowsOfPage = iq.users()->rowsOfPage;
        users = iq.users()->takeUsers();
    }
    emit searchDone(type, currentPage, totalRows, rowsOfPage, users);
    for (SearchUserData *user : qAsConst(users))
        user->deleteLater();
    return true;
}
