/*
 * Sends user searches and turns every answer into a searchDone signal. search sends a SearchIq and
 * remembers the kind of search under its id. A reply with a search query, whether it comes as a
 * DOM or by the raw route, ends in handleRawIq, which queues its bytes on the parse thread and
 * appends the request's kind to m_readingTypes; onPagesParsed then pairs finished pages with those
 * kinds in order. A reply without a query is reported at once as an empty page. A disconnect stops
 * parsing and forgets the queued kinds.
 */
#include "contacts/searchmanager.h"

#include "contacts/searchiq.h"
#include "contacts/searchuserdata.h"
#include "contacts/searchusers.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

SearchManager::SearchManager()
    : m_parseThread(new xmpp::RawIqParseThread<SearchIq::Page>(
        [](const QByteArray &iqXml, const std::atomic<bool> &stop, SearchIq::Page *page) {
            // Runs on the parse thread; the warning is logged there.
            if (SearchIq::readPage(iqXml, stop, page))
                return true;
            qWarning("SearchManager: dropped a search page that is not well-formed XML");
            return false;
        },
        this))
{
    // The list type is registered so searchDone can travel over queued connections.
    qRegisterMetaType<QList<SearchUserData *>>("QList<SearchUserData*>");
    connect(
        m_parseThread, &xmpp::RawIqParseThreadBase::parsed, this, &SearchManager::onPagesParsed);
}

SearchManager::~SearchManager()
{
    // Parsing is stopped before the manager's members go away.
    m_parseThread->stopParsing();
}

QStringList SearchManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_search)};
}

QStringList SearchManager::rawIqNamespaces() const
{
    return {QString::fromLatin1(xmpp::ns_search)};
}

void SearchManager::setClient(xmpp::QXmppClient *client)
{
    xmpp::QXmppClientExtension::setClient(client);
    connect(client, &xmpp::QXmppClient::disconnected, this, &SearchManager::clientDisconnected);
}

// For example recommend "1" with account "bob" gives Recommended; recommend "0" with account "bob"
// gives ByAccount; recommend "0" with no account gives ByConditions.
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
    // Without a client, or when sending fails, nothing is recorded, so no id is left waiting.
    if (!client() || !client()->sendPacket(iq))
        return;
    addPendingRequest(iq.id());
    m_requestTypes.insert(iq.id(), searchType(recommend, account));
}

int SearchManager::takeRequestType(const QString &id)
{
    // An id seen twice gets ByConditions the second time, since the first take removed it.
    const int type = m_requestTypes.value(id, ByConditions);
    m_requestTypes.remove(id);
    return type;
}

bool SearchManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasQuery = SearchIq::isSearchIq(element);
    if (!claimIq(element, hasQuery))
        return false;
    if (hasQuery) {
        // Only the raw route brings pages; one that came as a DOM is read
        // the same way.
        xmpp::RawIq raw = xmpp::RawIq::fromElement(element);
        raw.payloadNamespace = QString::fromLatin1(xmpp::ns_search);
        return handleRawIq(raw);
    }
    // A reply without a search query, such as an error, still answers its request: an empty page
    // under the kind recorded for its id.
    report(takeRequestType(element.attribute(QStringLiteral("id"))), SearchIq::Page());
    return true;
}

bool SearchManager::handleRawIq(const xmpp::RawIq &iq)
{
    if (iq.payloadNamespace != QLatin1String(xmpp::ns_search))
        return false;
    takePendingRequest(iq.id);
    // Kinds are appended in the same order the bytes are queued, so onPagesParsed pairs them first
    // in, first out.
    m_readingTypes.append(takeRequestType(iq.id));
    m_parseThread->enqueue(iq.xml, 0);
    m_parseThread->startParsing();
    return true;
}

void SearchManager::onPagesParsed()
{
    // The loop ends when either the parsed pages or the queued kinds run out.
    while (m_parseThread->hasParsed() && !m_readingTypes.isEmpty()) {
        bool ok = false;
        const SearchIq::Page page = m_parseThread->takeParsed(nullptr, &ok);
        const int requestType = m_readingTypes.takeFirst();
        // A page dropped as not well-formed still answers its request.
        report(ok ? searchType(page.recommend, page.account) : requestType, page);
    }
}

void SearchManager::report(int searchType, const SearchIq::Page &page)
{
    QList<SearchUserData *> users;
    for (const SearchUserFields &user : page.users)
        users.append(new SearchUserData(user));
    emit searchDone(searchType, page.currentPage, page.totalRows, page.rowsOfPage, users);
    for (SearchUserData *user : qAsConst(users))
        user->deleteLater();
}

void SearchManager::clientDisconnected()
{
    m_parseThread->stopParsing();
    // Cleared together with the stop, so a page from a later connection is not paired with an old
    // kind.
    m_readingTypes.clear();
}
