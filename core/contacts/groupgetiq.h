#ifndef VELTO_CONTACTS_GROUPGETIQ_H
#define VELTO_CONTACTS_GROUPGETIQ_H

#include "contacts/teamxml.h"
#include "core_global.h"

#include <QList>
#include <QXmppIq.h>

// The user's own group list ("jabber:iq:group:get"): an empty query asks,
// the result lists the groups.
class CORE_EXPORT GroupGetIq : public QXmppIq
{
public:
    using GroupData = TeamItemData;

    explicit GroupGetIq(const QString &to = QString());

    static bool isGroupGet(const QDomElement &element);
    // The <group> entries of a list or info result, in document order,
    // appended to groups.
    static void readGroups(const QDomElement &iq, QList<GroupData> *groups);

    QList<GroupData> groups() const { return m_groups; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QList<GroupData> m_groups;
};

Q_DECLARE_METATYPE(GroupGetIq::GroupData)

#endif // VELTO_CONTACTS_GROUPGETIQ_H
