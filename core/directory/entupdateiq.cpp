/*
 * Parses the server's company-update push into a map of company attributes keyed by company id.
 * Only the IQ envelope is ever written back.
 */
#include "directory/entupdateiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>

EntUpdateIq::EntUpdateIq(const QString &jid)
    : QXmppIq(QXmppIq::Result)
{
    setTo(jid);
}

bool EntUpdateIq::isEntUpdateIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_ent_update);
}

void EntUpdateIq::parseElementFromChild(const QDomElement &element)
{
    if (!isEntUpdateIq(element))
        return;
    // Cleared first, so parsing a second element replaces the companies instead of merging them.
    m_companies.clear();
    const QDomElement ents = element.firstChildElement(QStringLiteral("query"))
                                 .firstChildElement(QStringLiteral("ents"));
    // Reads each <company> under query/ents. Missing attributes become empty strings, and of two
    // companies with the same id only the later one is kept.
    for (QDomElement company = ents.firstChildElement(QStringLiteral("company")); !company.isNull();
         company = company.nextSiblingElement(QStringLiteral("company"))) {
        UpdateData data;
        data.name = company.attribute(QStringLiteral("name"));
        data.shortName = company.attribute(QStringLiteral("shortname"));
        data.id = company.attribute(QStringLiteral("id"));
        data.code = company.attribute(QStringLiteral("code"));
        data.stamp = company.attribute(QStringLiteral("stamp"));
        data.type = company.attribute(QStringLiteral("type"));
        m_companies.insert(data.id, data);
    }
}

// Writes no child elements.
void EntUpdateIq::toXmlElementFromChild(QXmlStreamWriter *) const
{}
