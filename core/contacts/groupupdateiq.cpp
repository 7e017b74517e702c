/*
 * Binds TeamUpdateIq to the group update namespace, the "groups"/"group" names and the group form.
 */
#include "contacts/groupupdateiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

GroupUpdateIq::GroupUpdateIq(const QString &to)
    : TeamUpdateIq(to, xmpp::ns_group_update, "groups", "group", GroupForm)
{}

bool GroupUpdateIq::isGroupUpdate(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_group_update);
}
