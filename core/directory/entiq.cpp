/*
 * Builds the empty company-list query and reads the reply's <query><ents> into both an ordered id
 * list and a map of name, id and code keyed by id.
 */
#include "directory/entiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>

EntIq::EntIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

bool EntIq::isEntIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_ent);
}

void EntIq::parseElementFromChild(const QDomElement &element)
{
    if (!isEntIq(element))
        return;
    m_companyDatas.clear();
    m_companyIds.clear();
    const QDomElement ents = element.firstChildElement(QStringLiteral("query"))
                                 .firstChildElement(QStringLiteral("ents"));
    for (QDomElement company = ents.firstChildElement(QStringLiteral("company")); !company.isNull();
         company = company.nextSiblingElement(QStringLiteral("company"))) {
        EntData data;
        data.name = company.attribute(QStringLiteral("name"));
        data.id = company.attribute(QStringLiteral("id"));
        data.code = company.attribute(QStringLiteral("code"));
        // The map keeps the last company of a repeated id, while the list keeps every occurrence.
        m_companyDatas.insert(data.id, data);
        m_companyIds.append(data.id);
    }
}

void EntIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // The empty query is written whatever the IQ's type, a result included.
    xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_ent);
}
