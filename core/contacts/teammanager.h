#ifndef VELTO_CONTACTS_TEAMMANAGER_H
#define VELTO_CONTACTS_TEAMMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

#include <QDomElement>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

class Core;
class TeamModel;
class XmppClient;

// What the group and room managers share beside their protocol: the
// session they belong to, the user's identity, and what they do for
// members the user does not know yet.
class CORE_EXPORT TeamManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    explicit TeamManager(XmppClient *client);
    ~TeamManager() override;

    XmppClient *xmppClient() const { return m_client; }

protected:
    Core *core() const;
    // The user's bare JID as the server bound it.
    QString ownBareJid() const;
    QString ownUserName() const;

    // For members the session knows neither as contact nor as colleague:
    // their online resources (full JIDs) count as available, and their
    // profile is asked for.
    void addPresence(const QString &jid);
    // The profile part of the above for one member: its vCard and avatar are
    // asked for (the profile managers skip users already asked for). Until
    // the organisation chart is in, a colleague cannot be told from a
    // stranger: members are then kept and looked at when it comes.
    void requestProfile(const QString &memberJid);

    static bool isError(const QDomElement &iq)
    {
        return iq.attribute(QStringLiteral("type")) == QLatin1String("error");
    }

    // Sends a request; false when the stream is down.
    bool send(const QXmppIq &iq);

    // The user's changes to a group or room, sent as one update IQ of the
    // twin's kind. None waits for its answer.
    template<class UpdateIq>
    void sendAddMembers(const QString &jid, const QStringList &memberJids)
    {
        UpdateIq iq;
        for (const QString &member : memberJids)
            iq.addMember(member, jid);
        send(iq);
    }
    template<class UpdateIq>
    void sendChangeData(const QString &jid, const QString &subject, const QString &description)
    {
        UpdateIq iq;
        iq.setChangeData(jid, subject, description);
        send(iq);
    }
    template<class UpdateIq>
    void sendDestroy(const QString &jid)
    {
        UpdateIq iq;
        iq.setDestroy(jid);
        send(iq);
    }
    // Leaving is removing the user's own bare JID.
    template<class UpdateIq>
    void sendRemoveMember(const QString &jid, const QString &memberJid)
    {
        UpdateIq iq;
        iq.removeMember(memberJid, jid);
        send(iq);
    }
    template<class UpdateIq>
    void sendTransferOwner(const QString &jid, const QString &memberJid)
    {
        UpdateIq iq;
        iq.setTransferOwner(memberJid, jid);
        send(iq);
    }

    // A push about groups or rooms: destroyed ones go (and only they, when a
    // push names both), for changed member lists of held ones the members are
    // asked for again (or, while the user is leaving one, it goes), unknown
    // ones are fetched in one request, and renames are applied. Errors echo
    // one of the user's own requests and change nothing.
    template<class UpdateIq>
    void applyPush(const QDomElement &element, TeamModel *model)
    {
        if (isError(element))
            return;
        UpdateIq iq;
        iq.parse(element);
        applyPush(model, iq.destroyedJids(), iq.memberUpdatedJids(), iq.updatedInfos());
    }
    virtual void refreshMembersOf(const QString &jid) = 0;
    virtual void fetchNew(const QStringList &jids) = 0;

private:
    void applyPush(TeamModel *model, const QStringList &destroyed, const QStringList &memberUpdated,
        const QMap<QString, QPair<QString, QString>> &updated);
    void requestProfileOf(const QString &userName);
    void requestHeldProfiles();

    XmppClient *m_client;
    // Members whose profile check waits for the chart, in arrival order.
    QStringList m_heldProfiles;
    QSet<QString> m_heldProfileSet;
};

#endif // VELTO_CONTACTS_TEAMMANAGER_H
