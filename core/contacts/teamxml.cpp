/*
 * Reads group and room items from DOM elements and writes the query element shared by their IQs,
 * with small helpers for type names, child text and JIDs. Missing elements or attributes give
 * empty strings or 0 rather than failing, so one bad item never stops a list.
 */
#include "contacts/teamxml.h"

#include "session/core.h"
#include "xmpp/rawiq.h"

#include <QXmlStreamWriter>

TeamItemData TeamItemData::read(const QDomElement &item)
{
    TeamItemData data;
    data.name = item.attribute(QStringLiteral("name"));
    data.jid = item.attribute(QStringLiteral("jid"));
    data.description = TeamXml::childText(item, QStringLiteral("description"));
    // toInt gives 0 for a missing or non-numeric attribute.
    data.type = TeamXml::decimalAttribute(item, QStringLiteral("type"));
    return data;
}

namespace TeamXml {

int typeFromString(const QString &text)
{
    // Anything else, empty included, gives 0.
    if (text == QLatin1String("room"))
        return 2;
    if (text == QLatin1String("company"))
        return 1;
    return 0;
}

QString typeToString(int type)
{
    // Every type but 2 is written as "company", so 0 read from an unknown string is written back
    // as "company".
    return type == 2 ? QStringLiteral("room") : QStringLiteral("company");
}

void writeQueryStart(QXmlStreamWriter *writer, const char *ns)
{
    writer->writeStartElement(QStringLiteral("query"));
    // The query is left open; the caller writes its content and closes it.
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns));
}

void writeJidList(QXmlStreamWriter *writer, const QString &container, const QString &item,
    const QStringList &jids)
{
    writer->writeStartElement(container);
    for (const QString &jid : jids) {
        writer->writeStartElement(item);
        writer->writeAttribute(QStringLiteral("jid"), jid);
        writer->writeEndElement();
    }
    writer->writeEndElement();
}

QDomElement itemsOf(const QDomElement &iq, const QString &container)
{
    // A missing query or container gives a null element, whose children loops then find none.
    return iq.firstChildElement(QStringLiteral("query")).firstChildElement(container);
}

QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

int decimalAttribute(const QDomElement &element, const QString &name)
{
    return element.attribute(name).toInt();
}

QByteArray toBytes(const QDomElement &element)
{
    return xmpp::RawIq::elementBytes(element);
}

QString userPart(const QString &jid)
{
    // A bare user name is returned as it is: "alice" stays "alice".
    if (!jid.contains(QLatin1Char('@')))
        return jid;
    // Lists of thousands: a member of another server is no fault to warn of.
    return Core::nameOfJid(jid, nullptr, Core::AnyServer);
}

QString localPart(const QString &jid)
{
    return Core::nameOfJid(jid, nullptr, Core::OwnUsersOnly);
}

} // namespace TeamXml
