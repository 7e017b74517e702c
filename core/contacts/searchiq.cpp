/*
 * Builds the search request and reads the page the server answers with. setRequest only stores the
 * criteria, and toXmlElementFromChild writes them out for a Get. A reply is read by readPage, one
 * streaming pass over the bytes of the whole <iq> that fills a plain Page; parseElementFromChild
 * turns a DOM reply back into bytes and feeds the same reader, then wraps each user in a
 * SearchUserData owned by a fresh SearchUsers. The helpers in the anonymous namespace each read
 * one element's children and leave the reader at that element's end, so the caller's loop goes on
 * with the next sibling.
 */
#include "contacts/searchiq.h"

#include "contacts/searchuserdata.h"
#include "contacts/searchusers.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include "contacts/teammemberiq.h"
#include "xmpp/rawiq.h"

#include <QDomElement>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <iterator>

// m_users starts as an empty page, so users() has something to return before any reply is parsed.
SearchIq::SearchIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
    , m_users(new SearchUsers)
{
    setTo(jid);
}

SearchIq::~SearchIq() = default;

bool SearchIq::isSearchIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_search);
}

void SearchIq::setRequest(int currentPage, int rowsOfPage, const QString &recommend,
    const QString &account, const QString &nickname, const QString &gender, const QString &age,
    const QString &province, const QString &city, const QString &area, const QString &trade)
{
    m_currentPage = currentPage;
    m_rowsOfPage = rowsOfPage;
    m_recommend = recommend;
    m_account = account;
    m_nickname = nickname;
    m_gender = gender;
    m_age = age;
    m_province = province;
    m_city = city;
    m_area = area;
    m_trade = trade;
}

void SearchIq::parseElementFromChild(const QDomElement &element)
{
    // reset drops only this IQ's share of the old page; the old one lives on in any copy still
    // holding it.
    m_users.reset(new SearchUsers);
    // The DOM route cannot be cancelled, so readPage gets a flag that is never set.
    const std::atomic<bool> never{false};
    Page page;
    // When the reply is not well-formed, readPage leaves page at its defaults, so the echoed
    // criteria become empty and the page has zero numbers and no users.
    readPage(xmpp::RawIq::elementBytes(element), never, &page);
    m_recommend = page.recommend;
    m_account = page.account;
    m_users->currentPage = page.currentPage;
    m_users->rowsOfPage = page.rowsOfPage;
    m_users->totalRows = page.totalRows;
    // Each user becomes a SearchUserData held by m_users, which deletes it unless it is taken
    // first.
    for (const SearchUserFields &user : qAsConst(page.users))
        m_users->users.append(new SearchUserData(user));
}

namespace {

// The text of the current element, its descendants' included.
QString textOf(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

// The texts of the first child elements of these names; the rest skipped.
void readFirstChildren(
    QXmlStreamReader &reader, std::initializer_list<std::pair<QLatin1String, QString *>> wanted)
{
    // Keyed by the output pointer, so only the first child of each wanted name counts: with two
    // <type> children the first one's text is kept and the second is skipped.
    QSet<QString *> read;
    while (reader.readNextStartElement()) {
        const auto match = std::find_if(wanted.begin(), wanted.end(),
            [&reader](const std::pair<QLatin1String, QString *> &entry) {
                return reader.name() == entry.first;
            });
        if (match != wanted.end() && !read.contains(match->second)) {
            *match->second = textOf(reader);
            read.insert(match->second);
        } else {
            reader.skipCurrentElement();
        }
    }
}

void readUser(QXmlStreamReader &reader, SearchUserFields *user)
{
    // The attributes are copied before any child is read, because reading moves the reader off the
    // <user> start element.
    const QXmlStreamAttributes attributes = reader.attributes();
    user->id = attributes.value(QLatin1String("id")).toString();
    user->jid = attributes.value(QLatin1String("jid")).toString();
    user->nickname = attributes.value(QLatin1String("nickname")).toString();
    user->presence = attributes.value(QLatin1String("presence")).toString();
    user->gender = attributes.value(QLatin1String("gender")).toString();
    user->tradeName = attributes.value(QLatin1String("tradename")).toString();
    // A later child of the same name replaces an earlier one.
    const std::pair<QLatin1String, QString *> texts[] = {
        {QLatin1String("birthday"), &user->birthday}, {QLatin1String("province"), &user->province},
        {QLatin1String("city"), &user->city}, {QLatin1String("signature"), &user->signature},
        {QLatin1String("friendscount"), &user->friendsCount}};
    while (reader.readNextStartElement()) {
        const auto text = std::find_if(std::cbegin(texts), std::cend(texts),
            [&reader](const std::pair<QLatin1String, QString *> &entry) {
                return reader.name() == entry.first;
            });
        if (text != std::cend(texts)) {
            *text->second = textOf(reader);
        } else if (reader.name() == QLatin1String("avatar")) {
            // The avatar's id comes from its attribute; its type and data come from children,
            // where the first of each name wins, unlike the texts above.
            user->avatarId = reader.attributes().value(QLatin1String("id")).toString();
            QString type;
            QString binval;
            readFirstChildren(
                reader, {{QLatin1String("type"), &type}, {QLatin1String("binval"), &binval}});
            user->avatarType = type;
            // Base64 is ASCII, so toLatin1 loses nothing; an avatar without <binval> gives an
            // empty byte array.
            user->avatar = QByteArray::fromBase64(binval.toLatin1());
        } else {
            reader.skipCurrentElement();
        }
    }
}

} // namespace

bool SearchIq::readPage(const QByteArray &iqXml, const std::atomic<bool> &stop, Page *page)
{
    // Everything is built in a local Page and copied out at the end, so the caller's page changes
    // only on success without a stop.
    Page read;
    QXmlStreamReader reader(iqXml);
    // When the root is missing or its <query> child cannot be entered, nothing is read; unless the
    // reader met an error, an empty page is still stored and true returned.
    if (reader.readNextStartElement() && TeamReader::enterChild(reader, QLatin1String("query"))) {
        while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("search")) {
                // A later <search> clears what an earlier one set, so the two echoed criteria
                // never mix elements.
                read.recommend.clear();
                read.account.clear();
                readFirstChildren(reader,
                    {{QLatin1String("recommend"), &read.recommend},
                        {QLatin1String("account"), &read.account}});
            } else if (reader.name() == QLatin1String("users")) {
                // The last <users> wins.
                const QXmlStreamAttributes attributes = reader.attributes();
                read.currentPage = attributes.value(QLatin1String("currentpage")).toInt();
                read.rowsOfPage = attributes.value(QLatin1String("rowsofpage")).toInt();
                read.totalRows = attributes.value(QLatin1String("totalrows")).toInt();
                // Users from an earlier <users> are dropped, so only those of the last one are
                // kept.
                read.users.clear();
                while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
                    if (reader.name() != QLatin1String("user")) {
                        reader.skipCurrentElement();
                        continue;
                    }
                    SearchUserFields user;
                    readUser(reader, &user);
                    read.users.append(user);
                }
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Malformed XML and a document cut short both set the reader's error.
    if (reader.hasError())
        return false;
    // A stopped read still returns true but leaves the page untouched, so the caller can tell a
    // stop from bad XML.
    if (!stop.load(std::memory_order_relaxed))
        *page = read;
    return true;
}

void SearchIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a request carries a payload; a result or error serialises as a bare IQ.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QString::fromLatin1(xmpp::ns_search));
    writer->writeStartElement(QStringLiteral("search"));
    // The page numbers are always sent, even when they are 0.
    writer->writeAttribute(QStringLiteral("currentpage"), QString::number(m_currentPage));
    writer->writeAttribute(QStringLiteral("rowsofpage"), QString::number(m_rowsOfPage));
    // The order of this table is the order of the elements in the request.
    const std::pair<const char *, const QString *> criteria[] = {{"recommend", &m_recommend},
        {"account", &m_account}, {"nickname", &m_nickname}, {"gender", &m_gender}, {"age", &m_age},
        {"province", &m_province}, {"city", &m_city}, {"area", &m_area}, {"trade", &m_trade}};
    for (const auto &criterion : criteria) {
        if (!criterion.second->isEmpty())
            writer->writeTextElement(QString::fromLatin1(criterion.first), *criterion.second);
    }
    // Closes <search>, then <query>.
    writer->writeEndElement();
    writer->writeEndElement();
}
