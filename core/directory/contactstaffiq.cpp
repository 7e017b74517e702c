/*
 * Builds the empty contact-staff query and reads the reply's <query><contacts> list into a map of
 * contacts keyed by their id attribute.
 */
#include "directory/contactstaffiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

ContactStaffIq::ContactStaffIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

ContactStaffIq::~ContactStaffIq() = default;

bool ContactStaffIq::isContactStaff(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_contact_staff);
}

void ContactStaffIq::parseElementFromChild(const QDomElement &element)
{
    // A stanza without the query leaves the contacts held before.
    if (!isContactStaff(element))
        return;
    m_contacts.clear();
    const QDomElement contacts = element.firstChildElement(QStringLiteral("query"))
                                     .firstChildElement(QStringLiteral("contacts"));
    for (QDomElement contact = contacts.firstChildElement(QStringLiteral("contact"));
         !contact.isNull(); contact = contact.nextSiblingElement(QStringLiteral("contact"))) {
        Contact entry{contact.attribute(QStringLiteral("id")),
            contact.attribute(QStringLiteral("jid")),
            contact.attribute(QStringLiteral("nickname"))};
        // Keyed by id, so a repeated id keeps its last contact, and a contact without an id is
        // stored under an empty key.
        m_contacts.insert(entry.id, entry);
    }
}

void ContactStaffIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a get writes the empty query.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_contact_staff));
    writer->writeEndElement();
}
