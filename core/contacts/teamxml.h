#ifndef VELTO_CONTACTS_TEAMXML_H
#define VELTO_CONTACTS_TEAMXML_H

#include "core_global.h"

#include <QDomElement>
#include <QString>
#include <QStringList>

class QXmlStreamWriter;

// Groups and chat rooms are twins on the wire: the same query shapes under
// "groups"/"group" or "rooms"/"room". What both read and write lives here
// once; each IQ class adds only what differs.

// One member of a group or room, as a member list or an update carries it.
template<typename Role>
struct TeamMemberData
{
    TeamMemberData() = default;
    TeamMemberData(const QString &jid, const QString &nickname, Role role)
        : jid(jid)
        , nickname(nickname)
        , role(role)
    {}

    bool operator==(const TeamMemberData &other) const
    {
        return jid == other.jid && nickname == other.nickname && role == other.role;
    }

    // As the server gives it.
    QString jid;
    QString nickname;
    Role role = Role(0);
};

// Name, JID, description and type of one group or room in a list.
struct CORE_EXPORT TeamItemData
{
    // From a <group> or <room> element of a list.
    static TeamItemData read(const QDomElement &item);

    QString name;
    QString jid;
    QString description;
    // The "type" attribute as a decimal integer, 0 when absent or not one.
    int type = 0;
};

namespace TeamXml {

// Group and room types share their wire words: "room" 2, "company" 1, any
// other text 0; written, 2 is "room" and everything else "company".
CORE_EXPORT int typeFromString(const QString &text);
CORE_EXPORT QString typeToString(int type);

// <query xmlns="ns">, left open.
CORE_EXPORT void writeQueryStart(QXmlStreamWriter *writer, const char *ns);
// <container><item jid="..."/>...</container>, also when jids is empty.
CORE_EXPORT void writeJidList(QXmlStreamWriter *writer, const QString &container,
    const QString &item, const QStringList &jids);

// The first <container> of the IQ's first <query>; null when either is
// missing.
CORE_EXPORT QDomElement itemsOf(const QDomElement &iq, const QString &container);
// The text of the element's first child of that name, empty when there is
// none.
CORE_EXPORT QString childText(const QDomElement &element, const QString &name);
// The attribute read as a decimal integer; 0 when absent or not a number.
CORE_EXPORT int decimalAttribute(const QDomElement &element, const QString &name);

// The element as XML text without added whitespace, for the readers that
// work on bytes.
CORE_EXPORT QByteArray toBytes(const QDomElement &element);

// The name a member is listed under, as every sender is named
// (Core::nameOfJid): a user of the own server by the user name, anyone else
// by the bare JID, so that nobody elsewhere is listed as, or replaces, the
// colleague of that name; empty for a server or what is no address. A text
// without "@" is a user name already.
CORE_EXPORT QString userPart(const QString &jid);
// The user name of a member of the own server; empty for anyone else.
CORE_EXPORT QString localPart(const QString &jid);

// A <member> element's "jid", "nickname" and "role" (read with Roles'
// words).
template<class Roles>
TeamMemberData<typename Roles::MemberRole> readMember(const QDomElement &member)
{
    return TeamMemberData<typename Roles::MemberRole>(member.attribute(QStringLiteral("jid")),
        member.attribute(QStringLiteral("nickname")),
        Roles::strToMemberRole(member.attribute(QStringLiteral("role"))));
}

} // namespace TeamXml

#endif // VELTO_CONTACTS_TEAMXML_H
