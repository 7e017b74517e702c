/*
 * Builds a set IQ carrying one worker's flag for one company, as stored by setContact. It also
 * reads a reply's <contacts> list into a map keyed by worker id.
 */
#include "directory/entcontactsiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>

EntContactsIq::EntContactsIq(const QString &jid)
    : QXmppIq(QXmppIq::Set)
{
    setTo(jid);
}

bool EntContactsIq::isEntContactsIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_ent_contacts);
}

void EntContactsIq::setContact(const QString &companyId, const QString &workerId, bool flag)
{
    m_companyId = companyId;
    m_workerId = workerId;
    m_flag = flag;
}

void EntContactsIq::parseElementFromChild(const QDomElement &element)
{
    if (!isEntContactsIq(element))
        return;
    m_contacts.clear();
    const QDomElement contacts = element.firstChildElement(QStringLiteral("query"))
                                     .firstChildElement(QStringLiteral("contacts"));
    // The company id sits once on <contacts> and is copied into every contact read.
    const QString companyId = contacts.attribute(QStringLiteral("companyid"));
    for (QDomElement contact = contacts.firstChildElement(QStringLiteral("contact"));
         !contact.isNull(); contact = contact.nextSiblingElement(QStringLiteral("contact"))) {
        ContactData data;
        data.workerId = contact.attribute(QStringLiteral("workerid"));
        data.companyId = companyId;
        // Only the exact text "1" sets the flag; a missing attribute or any other text reads
        // false.
        data.flag = contact.attribute(QStringLiteral("flag")) == QLatin1String("1");
        // A repeated worker id keeps its last entry.
        m_contacts.insert(data.workerId, data);
    }
}

void EntContactsIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a set writes <query><contacts companyid><contact workerid flag/></contacts></query>,
    // with the flag written as "1" or "0".
    if (type() != QXmppIq::Set)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_ent_contacts));
    writer->writeStartElement(QStringLiteral("contacts"));
    writer->writeAttribute(QStringLiteral("companyid"), m_companyId);
    writer->writeStartElement(QStringLiteral("contact"));
    writer->writeAttribute(QStringLiteral("workerid"), m_workerId);
    writer->writeAttribute(
        QStringLiteral("flag"), m_flag ? QStringLiteral("1") : QStringLiteral("0"));
    writer->writeEndElement();
    writer->writeEndElement();
    writer->writeEndElement();
}
