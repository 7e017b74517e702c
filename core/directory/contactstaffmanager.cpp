/*
 * Requests the user's contact staff and keeps the list from the last reply that carried one,
 * emitting contactStaffReceived each time the list is replaced.
 */
#include "directory/contactstaffmanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

ContactStaffManager::ContactStaffManager() = default;

ContactStaffManager::~ContactStaffManager() = default;

QStringList ContactStaffManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_contact_staff)};
}

void ContactStaffManager::requestContactStaff(const QString &jid)
{
    ContactStaffIq iq(jid);
    if (client() && client()->sendPacket(iq))
        addPendingRequest(iq.id());
}

bool ContactStaffManager::handleStanza(const QDomElement &element)
{
    const bool hasQuery = ContactStaffIq::isContactStaff(element);
    if (!claimIq(element, hasQuery))
        return false;
    // Not data: an error keeps the list held before.
    if (!hasQuery || element.attribute(QStringLiteral("type")) == QLatin1String("error"))
        return true;
    // The whole list is replaced, not merged, and the signal fires even when the list is
    // unchanged.
    ContactStaffIq iq;
    iq.parse(element);
    m_contacts = iq.contacts();
    emit contactStaffReceived();
    return true;
}
