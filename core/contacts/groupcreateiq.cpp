/*
 * Builds a group-creation set request carrying name, type and description, and parses the reply
 * back into the same fields plus the new group's JID. Type names are converted to and from text
 * through TeamXml.
 */
#include "contacts/groupcreateiq.h"

#include "contacts/teamxml.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

GroupCreateIq::GroupCreateIq(const QString &to)
    : QXmppIq(QXmppIq::Set)
{
    setTo(to);
}

bool GroupCreateIq::isGroupCreate(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_group_create);
}

GroupCreateIq::GroupType GroupCreateIq::strToGroupType(const QString &text)
{
    return GroupType(TeamXml::typeFromString(text));
}

QString GroupCreateIq::groupTypeToStr(GroupType type)
{
    return TeamXml::typeToString(type);
}

void GroupCreateIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement group = element.firstChildElement(QStringLiteral("query"))
                                  .firstChildElement(QStringLiteral("group"));
    // A reply without query/group, such as a bare error, leaves every field at its previous value.
    if (group.isNull())
        return;
    m_name = group.attribute(QStringLiteral("name"));
    m_jid = group.attribute(QStringLiteral("jid"));
    m_groupType = strToGroupType(group.attribute(QStringLiteral("type")));
    m_description = TeamXml::childText(group, QStringLiteral("description"));
}

void GroupCreateIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a request carries a payload; a result or error built from this object writes no query.
    if (type() != QXmppIq::Set)
        return;
    TeamXml::writeQueryStart(writer, xmpp::ns_group_create);
    writer->writeStartElement(QStringLiteral("group"));
    writer->writeAttribute(QStringLiteral("name"), m_name);
    writer->writeAttribute(QStringLiteral("type"), groupTypeToStr(m_groupType));
    writer->writeTextElement(QStringLiteral("description"), m_description);
    writer->writeEndElement();
    // Closes the query opened by writeQueryStart. The JID is not written; only parsing fills it
    // in.
    writer->writeEndElement();
}
