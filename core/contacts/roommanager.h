#ifndef VELTO_CONTACTS_ROOMMANAGER_H
#define VELTO_CONTACTS_ROOMMANAGER_H

#include "contacts/roomcreateiq.h"
#include "contacts/roomgetiq.h"
#include "contacts/teammanager.h"
#include "core_global.h"
#include "xmpp/rawiqparsethread.h"

#include <QSet>

#include <memory>

class RoomAvatarSrv;
class RoomModel;

// The client's agent for chat rooms: sends every room request, takes the
// replies and the server's pushes, keeps the RoomModel and the room icons
// in step. allRoomReceived() is one of the signals the sign-in waits for.
// Room lists name every member of every room: they come as bytes through the
// stream's raw route, are read on a parse thread and handed to the model a
// part per pass of the event loop.
class CORE_EXPORT RoomManager : public TeamManager
{
    Q_OBJECT

public:
    explicit RoomManager(XmppClient *client);
    ~RoomManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;
    bool handleRawIq(const xmpp::RawIq &iq) override;

    RoomModel *model() const { return m_model; }
    bool isAllRoomReceived() const { return m_allRoomReceived; }
    int roomCount() const;
    RoomAvatarSrv *avatarSrv() const { return m_avatarSrv; }

signals:
    void roomCreated(const QString &jid, const QString &name, RoomCreateIq::RoomType type,
        const QString &description);
    void allRoomReceived();
    // For the application; removals are announced by RoomModel.
    void roomDestroyed(const QStringList &roomJids);

public slots:
    void requestRoomList();
    // An empty list asks for the user's own rooms.
    void requestRooms(const QStringList &roomJids);
    void createRoom(const QString &name);
    void addRoomMembers(const QString &roomJid, const QStringList &membersJid);
    void changeRoomData(const QString &roomJid, const QString &subject, const QString &description);
    void destroyRoom(const QString &roomJid);
    void leaveRoom(const QString &roomJid);
    void kickMember(const QString &roomJid, const QString &memberJid);
    void transferOwner(const QString &roomJid, const QString &memberJid);
    void clientDisconnected();
    void onAvatarReceived(const QString &roomJid, const QString &avatarFile);

protected:
    void refreshMembersOf(const QString &jid) override { requestRooms({jid}); }
    void fetchNew(const QStringList &jids) override { requestRooms(jids); }

private:
    void handleCreate(const QDomElement &element);
    void onRoomsParsed();
    bool takeReply() override;
    bool applyItem() override;
    void replyApplied() override;
    void roomsHandled();

    RoomModel *m_model;
    xmpp::RawIqParseThread<QList<RoomGetIq::RoomData>> *m_parseThread;
    // The room list being handed to the model.
    struct Apply;
    std::unique_ptr<Apply> m_apply;
    bool m_allRoomReceived = false;
    RoomAvatarSrv *m_avatarSrv;
    // Room requests not yet answered: an error may come without the query.
    QSet<QString> m_pendingGets;
};

#endif // VELTO_CONTACTS_ROOMMANAGER_H
