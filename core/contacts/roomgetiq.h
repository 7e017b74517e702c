#ifndef VELTO_CONTACTS_ROOMGETIQ_H
#define VELTO_CONTACTS_ROOMGETIQ_H

#include "contacts/roommemberiq.h"
#include "core_global.h"

#include <QList>
#include <QXmppIq.h>

// Rooms with their members ("jabber:iq:room:get"): an empty query asks for
// the user's own rooms, a list of room JIDs for those rooms.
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

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QList<RoomData> m_rooms;
    QStringList m_roomJids;
};

Q_DECLARE_METATYPE(RoomGetIq::RoomData)

#endif // VELTO_CONTACTS_ROOMGETIQ_H
