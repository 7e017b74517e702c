#ifndef VELTO_CONTACTS_ROOMGETIQ_H
#define VELTO_CONTACTS_ROOMGETIQ_H

#include "contacts/roommemberiq.h"
#include "core_global.h"

#include <QList>
#include <QXmppIq.h>

#include <atomic>

// Rooms with their members ("jabber:iq:room:get"): an empty query asks for
// the user's own rooms, a list of room JIDs for those rooms. A reply lists
// every member of every room, thousands for a user of many large rooms, so
// it is read from its bytes by a stream reader that can be told to stop
// (readRooms, which builds no IQ); the DOM form only feeds the same reader.
class CORE_EXPORT RoomGetIq : public QXmppIq
{
public:
    struct RoomData : TeamItemData
    {
        QString icon;
        QList<RoomMemberIq::MemberData> members;
    };

    explicit RoomGetIq(const QString &to = QString());

    static bool isRoomGet(const QDomElement &element);

    QList<RoomData> rooms() const { return m_rooms; }
    void setRoomJids(const QStringList &jids) { m_roomJids = jids; }

    // Appends the rooms of a reply, read from the bytes of its whole <iq>,
    // on any thread. The stop flag is read before each room and each member;
    // once it is set nothing more is appended. False when the reply is not
    // well-formed; nothing is appended then either.
    static bool readRooms(
        const QByteArray &iqXml, const std::atomic<bool> &stop, QList<RoomData> *rooms);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QList<RoomData> m_rooms;
    QStringList m_roomJids;
};

Q_DECLARE_METATYPE(RoomGetIq::RoomData)

#endif // VELTO_CONTACTS_ROOMGETIQ_H
