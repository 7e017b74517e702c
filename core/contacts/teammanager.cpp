#include "contacts/teammanager.h"

#include "contacts/teammodel.h"
#include "contacts/teamnode.h"
#include "contacts/teamxml.h"
#include "directory/avatarmanager.h"
#include "directory/entmanager.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/passbudget.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QTimer>

TeamManager::TeamManager(XmppClient *client)
    : m_client(client)
    , m_partTimer(new QTimer(this))
    , m_heldTimer(new QTimer(this))
{
    setParent(client);
    setClient(client);
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_partTimer->setSingleShot(true);
    m_partTimer->setInterval(0);
    connect(m_partTimer, &QTimer::timeout, this, &TeamManager::applyPart);
    m_heldTimer->setSingleShot(true);
    m_heldTimer->setInterval(0);
    connect(m_heldTimer, &QTimer::timeout, this, &TeamManager::requestHeldPart);
    if (client) {
        connect(client->entManager(), &EntManager::entStructReceived, this,
            &TeamManager::requestHeldPart);
        connect(client, &xmpp::QXmppClient::disconnected, this, [this] {
            m_heldTimer->stop();
            m_heldProfiles.clear();
            m_heldProfileSet.clear();
        });
    }
}

TeamManager::~TeamManager() = default;

Core *TeamManager::core() const
{
    return m_client && m_client->core() ? m_client->core() : Core::instance();
}

QString TeamManager::ownBareJid() const
{
    return m_client ? m_client->configuration().jidBare() : QString();
}

QString TeamManager::ownUserName() const
{
    return m_client ? m_client->configuration().user() : QString();
}

bool TeamManager::send(const QXmppIq &iq)
{
    return m_client && m_client->sendPacket(iq);
}

void TeamManager::addPresence(const QString &jid)
{
    const QString userName = TeamXml::localPart(jid);
    if (!m_client || userName.isEmpty() || core()->contiansUsername(userName))
        return;
    xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available,
        xmpp::QXmppPresence::Status(xmpp::QXmppPresence::Status::Online, QString(), 0));
    presence.setFrom(jid);
    m_client->presenceManager()->presenceReceived(presence);
}

void TeamManager::requestProfile(const QString &memberJid)
{
    const QString userName = TeamXml::localPart(memberJid);
    if (!m_client || userName.isEmpty())
        return;
    // Room and group lists come before the chart: asked now, every
    // colleague among their members would be fetched one request at a time.
    // Once it is in, those still held go first.
    if (!m_client->entManager()->isStructReceived() || !m_heldProfiles.isEmpty()) {
        if (!m_heldProfileSet.contains(userName)) {
            m_heldProfileSet.insert(userName);
            m_heldProfiles.append(userName);
        }
        return;
    }
    requestProfileOf(userName);
}

void TeamManager::requestProfileOf(const QString &userName)
{
    if (core()->contiansUsername(userName))
        return;
    m_client->vcardManager()->requestVCard(userName);
    m_client->avatarManager()->requestAvatar(userName);
}

// Fifty groups of a thousand members hold 50,000 profiles for the chart,
// whose checks took about 60 ms in one piece: a part per pass of the event
// loop.
void TeamManager::requestHeldPart()
{
    PassBudget budget;
    while (!m_heldProfiles.isEmpty()) {
        const QString userName = m_heldProfiles.takeFirst();
        m_heldProfileSet.remove(userName);
        requestProfileOf(userName);
        if (budget.used() && !m_heldProfiles.isEmpty()) {
            m_heldTimer->start();
            return;
        }
    }
}

void TeamManager::applyPush(TeamModel *model, const QStringList &destroyed,
    const QStringList &memberUpdated, const QMap<QString, QPair<QString, QString>> &updated)
{
    if (!destroyed.isEmpty()) {
        model->removeAll(destroyed);
    } else if (!memberUpdated.isEmpty()) {
        QStringList unknown;
        for (const QString &jid : memberUpdated) {
            const TeamNode *node = model->node(jid);
            if (!node)
                unknown.append(jid);
            else if (node->statusType() == TeamNode::Leaving)
                model->leaveConfirmed(jid);
            else
                refreshMembersOf(jid);
        }
        // Ones the user has just been added to.
        if (!unknown.isEmpty())
            fetchNew(unknown);
    } else if (!updated.isEmpty()) {
        model->updateInfo(updated);
    }
}

void TeamManager::applyParsed()
{
    if (!m_partTimer->isActive())
        applyPart();
}

void TeamManager::dropReplies()
{
    ++m_generation;
    m_replyInHand = false;
    m_partTimer->stop();
}

// Fifty groups of a thousand members took half a second in one piece, a
// hundred rooms of twenty 60 ms.
void TeamManager::applyPart()
{
    PassBudget budget;
    do {
        if (!m_replyInHand) {
            if (!takeReply())
                return;
            m_replyInHand = true;
        }
        if (!applyItem()) {
            m_replyInHand = false;
            replyApplied();
        }
    } while (!budget.used());
    m_partTimer->start();
}
