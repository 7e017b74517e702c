#ifndef VELTO_CONTACTS_ROOMMODEL_H
#define VELTO_CONTACTS_ROOMMODEL_H

#include "contacts/roomgetiq.h"
#include "contacts/roommemberiq.h"
#include "contacts/roommembermodel.h"
#include "contacts/roomnode.h"
#include "contacts/teammodel.h"
#include "core_global.h"

#include <QHash>

class ImageDecoder;
class RoomManager;

// The user's chat rooms, one row each (the user's own at the top), with a
// member model per room, each room's downloaded icon and the record of its
// history paging.
class CORE_EXPORT RoomModel : public TeamModel
{
    Q_OBJECT

public:
    using HistoryMessageSetting = TeamHistorySetting;

    RoomModel(xmpp::QXmppClient *client, QObject *parent = nullptr);
    ~RoomModel() override;

    bool containsRoom(const QString &jid) const { return contains(jid); }
    RoomNode *roomNode(const QString &jid) const;
    RoomMemberModel *memberModel(const QString &jid) const;
    // Ascending.
    QStringList roomJids() const { return jids(); }
    // Empty when the room is not held.
    QString roomName(const QString &jid) const { return nameOf(jid); }
    // In row order.
    QStringList roomNames() const { return names(); }
    // The room's icon file, kept after the room goes until clear(); empty
    // when none arrived.
    QString roomAvatar(const QString &jid) const { return m_avatarFiles.value(jid); }
    // The picture of that file, decoded once (on a worker thread) for every
    // view that shows the room; a null icon when none loaded.
    QIcon roomIcon(const QString &jid) const { return m_avatars.value(jid); }
    bool isMyOwnRoom(const QString &jid) const { return isMyOwn(jid); }
    RoomMemberIq::MemberRole myRole(const QString &jid) const;

    void appendRoom(const QString &jid, const QString &name, const QString &description)
    {
        append(jid, name, description);
    }
    void appendMember(const QString &roomJid, const QString &memberJid, const QString &nickname,
        RoomMemberIq::MemberRole role)
    {
        appendMemberTo(roomJid, memberJid, nickname, role);
    }
    void setRoomOwner(const QString &roomJid, const QString &ownerJid)
    {
        setOwnerOf(roomJid, ownerJid);
    }
    void setMyOwnRoom(const QString &roomJid, bool mine) { setMyOwn(roomJid, mine); }
    void updateRoomMemberNames() { updateAllMemberNames(); }
    // Remembers the file; shows it, once decoded, when it is a picture and
    // the room is held. A picture refused once is not decoded again.
    void refreshRoomAvatar(const QString &roomJid, const QString &file);
    void clear();

    RoomManager *manager() const { return m_manager; }
    void setManager(RoomManager *manager) { m_manager = manager; }

signals:
    // Before the row goes; passive when the server caused it.
    void roomDestroyed(const QString &roomJid, const QString &roomName, bool passive);
    void roomChanged();
    void roomHistoryMessageSettingChanged(const QString &jid);
    // For the application; the model never emits it.
    void inviteMember(const QString &roomJid);

public slots:
    void destroyRoom(const QString &roomJid);
    // The row stays, marked as leaving, until the server confirms.
    void leaveRoom(const QString &roomJid);
    void roomDestroyed(const QStringList &roomJids) { removeAll(roomJids); }
    void roomLeaved(const QString &roomJid) { leaveConfirmed(roomJid); }
    void refreshRooms(const QMap<QString, QList<RoomMemberIq::MemberData>> &members,
        const QMap<QString, QString> &roomSubjects);
    void roomListRefreshed(const QList<RoomGetIq::RoomData> &roomDatas);
    void updateRoomInfo(const QMap<QString, QPair<QString, QString>> &roomInfos)
    {
        updateInfo(roomInfos);
    }

protected:
    TeamNode *createNode(
        const QString &jid, const QString &name, const QString &description) override;
    TeamMemberModel *createMemberModel() override;
    // A room shows its own icon once one has arrived, whoever owns it.
    QIcon plainIcon(const QString &jid) const override;
    QIcon ownIcon(const QString &jid) const override;
    const char *unknownMemberListText() const override;
    void notifyRemoved(const QString &jid, const QString &name, bool passive) override;
    void notifyChanged() override;
    void notifyHistoryChanged(const QString &jid) override;
    void requestChangeData(
        const QString &jid, const QString &name, const QString &description) override;
    void requestDestroy(const QString &jid) override;
    void requestLeave(const QString &jid) override;
    void requestKick(const QString &jid, const QString &memberJid) override;
    void requestTransferOwner(const QString &jid, const QString &memberJid) override;

private:
    void iconDecoded(const QString &roomJid, const QImage &image, const QByteArray &digest);

    QMap<QString, QString> m_avatarFiles;
    // The pictures of the files above that loaded, and a digest of the
    // bytes each was decoded from.
    QMap<QString, QIcon> m_avatars;
    QHash<QString, QByteArray> m_avatarDigests;
    ImageDecoder *m_decoder;
    // The digest of the picture each room's decoding is for.
    QHash<QString, QByteArray> m_decodingDigests;
    // Made once: a sign-in appends hundreds of rooms.
    mutable QIcon m_plainIcon;
    RoomManager *m_manager = nullptr;
};

#endif // VELTO_CONTACTS_ROOMMODEL_H
