#ifndef VELTO_CONTACTS_GROUPINFOIQ_H
#define VELTO_CONTACTS_GROUPINFOIQ_H

#include "contacts/groupgetiq.h"
#include "core_global.h"

#include <QStringList>

// Name and description of listed groups ("jabber:iq:group:info"); asked for
// groups the user has just been added to.
class CORE_EXPORT GroupInfoIq : public QXmppIq
{
public:
    explicit GroupInfoIq(const QString &to = QString());

    static bool isGroupInfo(const QDomElement &element);

    QList<GroupGetIq::GroupData> groups() const { return m_groups; }
    void setGroupJids(const QStringList &jids) { m_groupJids = jids; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QList<GroupGetIq::GroupData> m_groups;
    QStringList m_groupJids;
};

#endif // VELTO_CONTACTS_GROUPINFOIQ_H
