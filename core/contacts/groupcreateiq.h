/*
 * Declares the group-creation IQ, whose type enum and fields map onto the group element of the
 * request and the attributes of the reply.
 */
#ifndef VELTO_CONTACTS_GROUPCREATEIQ_H
#define VELTO_CONTACTS_GROUPCREATEIQ_H

#include "core_global.h"

#include <QXmppIq.h>

// Creates a group ("jabber:iq:group:create"); the result names the new
// group's JID.
class CORE_EXPORT GroupCreateIq : public QXmppIq
{
public:
    // strToGroupType casts TeamXml's integer straight into this enum, so these values must match
    // TeamXml's numbering.
    enum GroupType { NoneType = 0, CompanyType = 1, RoomType = 2 };

    explicit GroupCreateIq(const QString &to = QString());

    static bool isGroupCreate(const QDomElement &element);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    GroupType groupType() const { return m_groupType; }
    void setGroupType(GroupType type) { m_groupType = type; }
    // No setter: the JID comes only from a parsed reply.
    QString jid() const { return m_jid; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }

protected:
    static GroupType strToGroupType(const QString &text);
    static QString groupTypeToStr(GroupType type);

    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_name;
    GroupType m_groupType = NoneType;
    QString m_jid;
    QString m_description;
};

// Lets GroupType be stored in a QVariant, as Qt metatypes require.
Q_DECLARE_METATYPE(GroupCreateIq::GroupType)

#endif // VELTO_CONTACTS_GROUPCREATEIQ_H
