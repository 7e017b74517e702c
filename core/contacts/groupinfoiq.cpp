/*
 * Asks for the details of the JIDs given to setGroupJids, and reads the reply's groups with
 * GroupGetIq::readGroups into the same item form.
 */
#include "contacts/groupinfoiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

GroupInfoIq::GroupInfoIq(const QString &to)
    : QXmppIq(QXmppIq::Get)
{
    setTo(to);
}

bool GroupInfoIq::isGroupInfo(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_group_info);
}

void GroupInfoIq::parseElementFromChild(const QDomElement &element)
{
    GroupGetIq::readGroups(element, &m_groups);
}

void GroupInfoIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    TeamXml::writeQueryStart(writer, xmpp::ns_group_info);
    TeamXml::writeJidList(writer, QStringLiteral("groups"), QStringLiteral("group"), m_groupJids);
    // Closes the query element opened by writeQueryStart; an IQ that is not a Get writes no
    // payload at all.
    writer->writeEndElement();
}
