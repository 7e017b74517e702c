#include "contacts/searchiq.h"

#include "contacts/searchuserdata.h"
#include "contacts/searchusers.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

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
    m_users.reset(new SearchUsers);
    const QDomElement query = element.firstChildElement(QStringLiteral("query"));
    for (QDomElement child = query.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("search")) {
            m_recommend = child.firstChildElement(QStringLiteral("recommend")).text();
            m_account = child.firstChildElement(QStringLiteral("account")).text();
        } else if (child.tagName() == QLatin1String("users")) {
            // The last <users> wins.
            m_users->clear();
            m_users->currentPage = child.attribute(QStringLiteral("currentpage")).toInt();
            m_users->rowsOfPage = child.attribute(QStringLiteral("rowsofpage")).toInt();
            m_users->totalRows = child.attribute(QStringLiteral("totalrows")).toInt();
            for (QDomElement user = child.firstChildElement(QStringLiteral("user")); !user.isNull();
                 user = user.nextSiblingElement(QStringLiteral("user"))) {
                auto *data = new SearchUserData;
                data->parse(user);
                m_users->users.append(data);
            }
        }
    }
}

void SearchIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QString::fromLatin1(xmpp::ns_search));
    writer->writeStartElement(QStringLiteral("search"));
    writer->writeAttribute(QStringLiteral("currentpage"), QString::number(m_currentPage));
    writer->writeAttribute(QStringLiteral("rowsofpage"), QString::number(m_rowsOfPage));
    const std::pair<const char *, const QString *> criteria[] = {{"recommend", &m_recommend},
        {"account", &m_account}, {"nickname", &m_nickname}, {"gender", &m_gender}, {"age", &m_age},
        {"province", &m_province}, {"city", &m_city}, {"area", &m_area}, {"trade", &m_trade}};
    for (const auto &criterion : criteria) {
        if (!criterion.second->isEmpty())
            writer->writeTextElement(QString::fromLatin1(criterion.first), *criterion.second);
    }
    writer->writeEndElement();
    writer->writeEndElement();
}
