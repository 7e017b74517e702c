/*
 * Sends the empty group-list query and reads a result's group entries through readGroups, which
 * GroupInfoIq also uses.
 */
#include "contacts/groupgetiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

GroupGetIq::GroupGetIq(const QString &to)
    : QXmppIq(QXmppIq::Get)
{
    setTo(to);
}

bool GroupGetIq::isGroupGet(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_group_get);
}

void GroupGetIq::readGroups(const QDomElement &iq, QList<GroupData> *groups)
{
    const QDomElement items = TeamXml::itemsOf(iq, QStringLiteral("groups"));
    // Entries are appended without clearing groups. If the groups element is absent, the null
    // element has no children and nothing is added.
    for (QDomElement group = items.firstChildElement(QStringLiteral("group")); !group.isNull();
         group = group.nextSiblingElement(QStringLiteral("group")))
        groups->append(GroupData::read(group));
}

void GroupGetIq::parseElementFromChild(const QDomElement &element)
{
    readGroups(element, &m_groups);
}

void GroupGetIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // A result or error writes nothing.
    if (type() == QXmppIq::Get)
        xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_group_get);
}
