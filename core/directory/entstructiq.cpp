/*
 * Builds the Get request naming the companies whose charts are wanted. Its result is not parsed
 * here: parseElementFromChild reads nothing.
 */
#include "directory/entstructiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>

EntStructIq::EntStructIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

bool EntStructIq::isEntStructIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_ent_struct);
}

void EntStructIq::parseElementFromChild(const QDomElement &)
{}

void EntStructIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a Get carries the query body; any other type writes no child.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_ent_struct));
    // One <company id="…"/> per id, in list order; an empty list gives an empty query.
    for (const QString &id : m_companyIds) {
        writer->writeStartElement(QStringLiteral("company"));
        writer->writeAttribute(QStringLiteral("id"), id);
        writer->writeEndElement();
    }
    writer->writeEndElement();
}
