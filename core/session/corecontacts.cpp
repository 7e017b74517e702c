// The session's side of contacts: subscription requests are accepted or
// passed to the user, contact-list operations become roster and presence
// stanzas, and the online sound plays for whoever just came online.

#include "session/core.h"

#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"
#include "directory/vcardmanager.h"
#include "session/clientsettings.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/jid.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpprostermanager.h"

#include <QTimer>
#include <QXmppRosterIq.h>

namespace {

// A contact whose request to see us matches our own earlier request is
// accepted after this pause.
const int autoSubscribeDelayMs = 3000;

} // namespace

// Every presence gets the online-sound check and is passed on; only the three subscription kinds
// go on to the roster-based decisions below.
void Core::onPresenceReceived(const xmpp::QXmppPresence &presence)
{
    checkPlayOnlineSound(presence);
    emit presenceReceived(presence);

    const xmpp::QXmppPresence::Type type = presence.type();
    if (type != xmpp::QXmppPresence::Subscribe && type != xmpp::QXmppPresence::Subscribed
        && type != xmpp::QXmppPresence::Unsubscribed)
        return;
    // The user interface names the sender so, and answers that name.
    const QString user = nameOfJid(presence.from(), "Core::onPresenceReceived");
    // An empty name means the sender could not be named, so no subscription handling follows.
    if (user.isEmpty())
        return;
    const QString bare = xmpp::Jid(presence.from()).bare();
    // The subscription type of the roster entry for the bare JID decides every case below.
    const QXmppRosterIq::Item item = m_client->rosterManager().getRosterEntry(bare);
    const QString me = myUsername();

    switch (type) {
    case xmpp::QXmppPresence::Subscribe:
        // A request from the user's own account is ignored.
        if (user == me)
            break;
        // Roster state To with no pending status means we already asked to see this contact, so
        // their request is queued and answered after autoSubscribeDelayMs instead of being shown
        // to the user.
        if (item.subscriptionType() == QXmppRosterIq::Item::To
            && item.subscriptionStatus().isEmpty()) {
            // Answered at the sender's own address: a contact on another
            // domain is not user@our-domain.
            m_pendingSubscriptions.insert(bare, QString());
            QTimer::singleShot(autoSubscribeDelayMs, this, &Core::autoSubscribed);
        } else if (m_settings->addContactType() == 2
            && item.subscriptionType() != QXmppRosterIq::Item::Both) {
            // Otherwise the user is asked only when addContactType is 2 and the two are not yet
            // subscribed both ways; in any other case the request gets no answer here.
            emit subscribeReceived(user, presence.content());
        }
        break;
    case xmpp::QXmppPresence::Subscribed:
        // The approval is shown only if the roster already records our subscription to the sender
        // (To or Both).
        if (user != me
            && (item.subscriptionType() == QXmppRosterIq::Item::To
                || item.subscriptionType() == QXmppRosterIq::Item::Both))
            emit subscribedReceived(user);
        break;
    case xmpp::QXmppPresence::Unsubscribed:
        // A refusal is passed on only with text and once the roster shows no subscription left.
        if (item.subscriptionType() == QXmppRosterIq::Item::None && !presence.content().isEmpty())
            emit unsubscribedReceived(user, presence.content());
        break;
    default:
        break;
    }
}

// Keys are copied and the queue emptied first, so that when three requests start three timers, the
// first timer answers all three and the other two find nothing. Each queued JID is approved; if
// the roster shows no subscription either way, a request to see them is sent back too.
void Core::autoSubscribed()
{
    const QStringList bareJids = m_pendingSubscriptions.keys();
    m_pendingSubscriptions.clear();
    for (const QString &bare : bareJids) {
        m_client->subscribed(bare);
        if (m_client->rosterManager().getRosterEntry(bare).subscriptionType()
            == QXmppRosterIq::Item::None)
            m_client->subscribe(bare, QString());
    }
}

void Core::checkPlayOnlineSound(const xmpp::QXmppPresence &presence)
{
    // No sound before sign-in, or when sounds in general or the online sound are turned off.
    if (!m_signined || !m_settings->isPlaySound() || !m_settings->isSoundOnline())
        return;
    const QString from = presence.from();
    const QString user = nameOfJid(from, "Core::checkPlayOnlineSound");
    if (user.isEmpty())
        return;
    QString resource = xmpp::Jid(from).resource();
    // The presence is judged as a one-resource set, which needs a key even when the sender gave no
    // resource.
    if (resource.isEmpty())
        resource = QStringLiteral("Velto");
    PresenceManager::_Presence now;
    now.type = presence.type();
    now.statusType = presence.status().type();
    // An unavailable presence never plays the sound.
    if (!PresenceManager::isAvailable(PresenceManager::Resources{{resource, now}}))
        return;

    const EntStructModel *chart = m_client->entManager()->entStructModel();
    // For a company member, the sound plays only if none of the member's known resources was
    // available yet. The return skips the roster check, so a chart member never sounds twice. A
    // name with no worker node falls through to the roster check.
    if (chart->isContainUsername(user)) {
        if (const EntStructWorkerNode *worker = chart->anyWorker(user)) {
            if (!PresenceManager::isAvailable(worker->presences()))
                m_settings->playSoundOnline();
            return;
        }
    }
    // Roster contacts sound only on the step from unavailable to available.
    if (m_rosterModel->isContainsRoster(user) && !m_rosterModel->isRosterAvailable(user))
        m_settings->playSoundOnline();
}

void Core::addRoster(const QString &userName, const QString &text)
{
    m_client->subscribe(userNameToBareJid(userName), text);
}

void Core::subscribed(const QString &userName)
{
    m_client->subscribed(userNameToBareJid(userName));
}

void Core::unsubscribe(const QString &userName)
{
    m_client->unsubscribe(userNameToBareJid(userName));
}

void Core::unsubscribed(const QString &userName, const QString &text)
{
    m_client->unsubscribed(userNameToBareJid(userName), text);
}

void Core::removeRoster(const QString &userName)
{
    const QString bare = userNameToBareJid(userName);
    // If we see them (Both or To), we unsubscribe. If only they see us (From), their subscription
    // is revoked with no text. For None, nothing is sent.
    switch (m_client->rosterManager().getRosterEntry(bare).subscriptionType()) {
    case QXmppRosterIq::Item::Both:
    case QXmppRosterIq::Item::To:
        m_client->unsubscribe(bare);
        break;
    case QXmppRosterIq::Item::From:
        unsubscribed(userName, QString());
        break;
    default:
        break;
    }
}

// Unlike removeRoster, which only changes subscriptions, this sends a roster set of type Remove
// for the bare JID.
void Core::subscriptionRemove(const QString &userName)
{
    QXmppRosterIq::Item item;
    item.setBareJid(userNameToBareJid(userName));
    item.setSubscriptionType(QXmppRosterIq::Item::Remove);
    QXmppRosterIq iq;
    iq.setType(QXmppIq::Set);
    iq.addItem(item);
    m_client->sendPacket(iq);
}

void Core::setRosterNoteName(const QString &userName, const QString &noteName)
{
    m_client->setRosterNoteName(userNameToBareJid(userName), noteName);
}

// The display name falls back from the note name, to the vCard nickname, to a numbered member
// label. It is empty for anyone not in the roster.
QString Core::rosterDispName(const QString &userName) const
{
    if (!m_rosterModel->isContainsRoster(userName))
        return QString();
    const QString note = m_rosterModel->rosterNotename(userName);
    if (!note.isEmpty())
        return note;
    const QString nickname = m_client->vcardManager()->vCard(userName).nickname;
    if (!nickname.isEmpty())
        return nickname;
    return tr("Member %1").arg(userName);
}

QString Core::workerDispNameByUsername(const QString &userName) const
{
    const EntStructModel *chart = m_client->entManager()->entStructModel();
    // Empty for a user not in the company chart.
    return chart->isContainUsername(userName) ? chart->workerName(userName) : QString();
}

void Core::onContactStaffReceived()
{
    // The staff list is ignored until sign-in.
    if (!m_signined)
        return;
    const QString secretary = QStringLiteral("secretary");
    QMap<QString, ContactStaffIq::Contact> contacts = m_client->contactStaffManager()->contacts();
    // The secretary is added when the server's list lacks it, so it is set up on every call.
    if (!contacts.contains(secretary))
        contacts.insert(secretary,
            ContactStaffIq::Contact{
                secretary, userNameToBareJid(secretary), tr("Velto secretary")});
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        const QString &id = it.key();
        // The secretary gets a locally built vCard and the bundled logo instead of fetched ones.
        // It gets no roster entry or presence here.
        if (id == secretary) {
            VCardManager::_VCard card;
            card.userName = secretary;
            card.name = tr("Velto secretary");
            card.nickname = card.name;
            m_client->vcardManager()->setVCard(card, false);
            m_client->avatarManager()->setAvatar(
                secretary, QImage(QStringLiteral(":/images/logo.png")), false);
            continue;
        }
        m_client->vcardManager()->requestVCard(id);
        m_client->avatarManager()->requestAvatar(id);
        // The resource part of the staff JID is dropped.
        const QString bare = it.value().jid.section(QLatin1Char('/'), 0, 0);
        xmpp::QXmppRosterManager &roster = m_client->rosterManager();
        // The entry is inserted only when absent, so an existing roster entry keeps its
        // subscription and groups.
        if (!bare.isEmpty() && !roster.getRosterBareJids().contains(bare)) {
            // Shown as a contact both ways; nothing is sent to the server.
            QXmppRosterIq::Item item;
            item.setBareJid(bare);
            item.setSubscriptionType(QXmppRosterIq::Item::Both);
            item.setGroups({contactStaffGroupName()});
            roster.insertRosterEntry(item);
        }
        // Every contact staff member shows as online.
        xmpp::QXmppPresence online(xmpp::QXmppPresence::Available);
        online.status().setType(xmpp::QXmppPresence::Status::Online);
        online.status().setPriority(0);
        online.setFrom(bare);
        // The made-up presence goes to the presence manager as if it had come from the server.
        m_client->presenceManager()->presenceReceived(online);
    }
}

void Core::onEntStructReceived()
{
    if (!m_signined)
        return;
    EntStructModel *chart = m_client->entManager()->entStructModel();
    // All presences are replaced with those the chart records for every worker.
    m_client->presenceManager()->setPresences(chart->getAllWorkerPresences());
}
