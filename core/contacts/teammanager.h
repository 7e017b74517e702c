#ifndef VELTO_CONTACTS_TEAMMANAGER_H
#define VELTO_CONTACTS_TEAMMANAGER_H

#include "core_global.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclientextension.h"

#include <QDomElement>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

class Core;
class QTimer;
class TeamModel;
class XmppClient;

// What the group and room managers share beside their protocol: the
// session they belong to, the user's identity, what they do for members the
// user does not know yet, and how they hand member lists read on a parse
// thread to their model: a part per pass of the event loop, in the order
// the replies came.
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

    // Replies are enqueued on a parse thread with the generation of their
    // connection; each disconnect starts a new one.
    quint64 generation() const { return m_generation; }
    // The next parsed reply of this connection; false when none is waiting.
    // Those of earlier connections are dropped on the way.
    template<class Parsed>
    bool takeParsed(xmpp::RawIqParseThread<Parsed> *thread, Parsed *parsed)
    {
        while (thread->hasParsed()) {
            quint64 generation = 0;
            Parsed taken = thread->takeParsed(&generation);
            if (generation == m_generation) {
                *parsed = std::move(taken);
                return true;
            }
        }
        return false;
    }
    // For the parse thread's signal: applies the parsed replies a part per
    // pass of the event loop. The first part goes at once, so a small reply
    // is in the model when this returns.
    void applyParsed();
    // The connection is gone: the reply in hand and the parts to come are
    // dropped (the manager forgets its reply in hand itself).
    void dropReplies();
    // The manager's side of the parts: takes the next parsed reply in hand
    // (false when none is waiting), applies one item of it (false once it is
    // all in), and finishes it.
    virtual bool takeReply() = 0;
    virtual bool applyItem() = 0;
    virtual void replyApplied() = 0;

    // One group's or room's member list going into the model a member at a
    // time. A list for one the model did not hold is appended (the caller
    // has just added the group or room); one for a held group or room
    // replaces its members when it still lists the user, looked for first,
    // and removes it otherwise. Every member's profile is checked, in list
    // order.
    template<class Member>
    class MemberSteps
    {
    public:
        MemberSteps() = default;
        MemberSteps(const QString &jid, const QList<Member> &members, bool held)
            : m_jid(jid)
            , m_members(members)
            , m_held(held)
            , m_phase(held ? FindUser : Append)
        {}

        bool held() const { return m_held; }

        // One step; false once the list is in.
        template<class Model>
        bool next(Model *model, TeamManager *manager)
        {
            if (m_phase == FindUser) {
                if (m_member < m_members.size()) {
                    if (!model->isOwnJid(m_members.at(m_member++).jid))
                        return true;
                    m_member = 0;
                    m_phase = model->beginRefresh(m_jid) ? Refill : ProfilesOnly;
                } else {
                    m_member = 0;
                    m_phase = ProfilesOnly;
                    model->removeAll({m_jid});
                }
                return true;
            }
            if (m_member == m_members.size()) {
                if (m_phase == Refill)
                    model->endRefresh(m_jid);
                m_phase = Done;
                return false;
            }
            const Member &member = m_members.at(m_member++);
            if (m_phase == Refill)
                model->appendRefreshed(m_jid, member.jid, member.nickname, int(member.role));
            else if (m_phase == Append)
                model->appendMember(m_jid, member.jid, member.nickname, member.role);
            manager->requestProfile(member.jid);
            return true;
        }

    private:
        // ProfilesOnly: the group or room went, or was not held after all.
        enum Phase { FindUser, Refill, Append, ProfilesOnly, Done };

        QString m_jid;
        QList<Member> m_members;
        bool m_held = false;
        Phase m_phase = Done;
        int m_member = 0;
    };

private:
    void applyPush(TeamModel *model, const QStringList &destroyed, const QStringList &memberUpdated,
        const QMap<QString, QPair<QString, QString>> &updated);
    void requestProfileOf(const QString &userName);
    void requestHeldPart();
    void applyPart();

    XmppClient *m_client;
    quint64 m_generation = 0;
    bool m_replyInHand = false;
    QTimer *m_partTimer;
    // Once the chart is in, the held members are checked a part per pass.
    QTimer *m_heldTimer;
    // Members whose profile check waits for the chart, in arrival order.
    QStringList m_heldProfiles;
    QSet<QString> m_heldProfileSet;
};

#endif // VELTO_CONTACTS_TEAMMANAGER_H
