/*
 * Declares the room-creation IQ and its room-type numbers. The setters fill the request
 * RoomManager::createRoom sends, and after parse() the getters give what the reply named. jid()
 * has no setter because only a reply fills it. RoomType is made by casting TeamXml's type number,
 * so its values must keep matching that mapping.
 */
#ifndef VELTO_CONTACTS_ROOMCREATEIQ_H
#define VELTO_CONTACTS_ROOMCREATEIQ_H

#include "contacts/roommemberiq.h"
#include "core_global.h"

#include <QXmppIq.h>

// Creates a chat room ("jabber:iq:room:create") with its creator as owner;
// the result names the room's JID and icon.
class CORE_EXPORT RoomCreateIq : public QXmppIq
{
public:
    // strToRoomType casts TeamXml's number straight to this enum, so these values must equal
    // TeamXml's numbering.
    enum RoomType { NoneType = 0, CompanyType = 1, RoomRoomType = 2 };

    explicit RoomCreateIq(const QString &to = QString());

    static bool isRoomCreate(const QDomElement &element);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    RoomType roomType() const { return m_roomType; }
    void setRoomType(RoomType type) { m_roomType = type; }
    QString jid() const { return m_jid; }
    QString iconUrl() const { return m_iconUrl; }
    void setIconUrl(const QString &url) { m_iconUrl = url; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    RoomMemberIq::MemberData member() const { return m_member; }
    void setMember(const RoomMemberIq::MemberData &member) { m_member = member; }

protected:
    static RoomType strToRoomType(const QString &text);
    static QString roomTypeToStr(RoomType type);

    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_name;
    // Stays NoneType until it is set or a reply gives a type.
    RoomType m_roomType = NoneType;
    QString m_jid;
    QString m_iconUrl;
    QString m_description;
    // The creator on a request; after parse() it holds the reply's first member element.
    RoomMemberIq::MemberData m_member;
};

// Lets the type be stored in a QVariant, for example when roomCreated is queued.
Q_DECLARE_METATYPE(RoomCreateIq::RoomType)

#endif // VELTO_CONTACTS_ROOMCREATEIQ_H
