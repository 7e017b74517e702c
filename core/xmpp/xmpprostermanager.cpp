#include "xmpp/xmpprostermanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmppUtils.h>

namespace xmpp {

QXmppRosterManager::QXmppRosterManager(QXmppClient *client)
{
    connect(client, &QXmppClient::connected, this, &QXmppRosterManager::_q_connected);
    connect(client, &QXmppClient::disconnected, this, &QXmppRosterManager::_q_disconnected);
    connect(client, &QXmppClient::presenceReceived, this, &QXmppRosterManager::_q_presenceReceived);
}

QXmppRosterIq::Item QXmppRosterManager::getRosterEntry(const QString &bareJid) const
{
    return m_entries.value(bareJid);
}

void QXmppRosterManager::insertRosterEntry(const QXmppRosterIq::Item &item)
{
    m_entries.insert(item.bareJid(), item);
    emit rosterChanged(item.bareJid());
}

QStringList QXmppRosterManager::getResources(const QString &bareJid) const
{
    return m_presences.value(bareJid).keys();
}

QMap<QString, QXmppPresence> QXmppRosterManager::getAllPresencesForBareJid(
    const QString &bareJid) const
{
    return m_presences.value(bareJid);
}

QStringList QXmppRosterManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_roster)};
}

bool QXmppRosterManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    // An error may leave the request's query out (RFC 6120 8.3.1); its id
    // still says it answers the roster request. A result without the roster
    // answers it too, with nothing the session could wait for.
    const QString type = element.attribute(QStringLiteral("type"));
    const bool answersRequest = !m_requestId.isEmpty()
        && element.attribute(QStringLiteral("id")) == m_requestId
        && (type == QLatin1String("error")
            || (type == QLatin1String("result") && !QXmppRosterIq::isRosterIq(element)));
    if (!answersRequest && !QXmppRosterIq::isRosterIq(element))
        return false;

    QXmppRosterIq iq;
    iq.parse(element);
    // Only the user's own server may change the roster (RFC 6121 2.1.6); some
    // servers answer in the name of the user's full JID.
    const QString from = iq.from();
    const QXmppConfiguration &config = client()->configuration();
    const bool fromServer = from.isEmpty() || from == config.jidBare() || from == config.jid()
        || from == config.domain();
    if (iq.type() == QXmppIq::Set) {
        if (!fromServer) {
            qWarning(
                "QXmppRosterManager::handleStanza: roster push from %s ignored", qPrintable(from));
            return true;
        }
        QXmppIq reply(QXmppIq::Result);
        reply.setId(iq.id());
        reply.setTo(from);
        client()->sendPacket(reply);

        const QList<QXmppRosterIq::Item> items = iq.items();
        for (const QXmppRosterIq::Item &item : items) {
            if (item.subscriptionType() == QXmppRosterIq::Item::Remove)
                m_entries.remove(item.bareJid());
            else
                m_entries.insert(item.bareJid(), item);
            emit rosterChanged(item.bareJid());
        }
    } else if (answersRequest) {
        if (!fromServer) {
            qWarning(
                "QXmppRosterManager::handleStanza: roster error from %s ignored", qPrintable(from));
            return true;
        }
        m_requestId.clear();
        qWarning("QXmppRosterManager::handleStanza: the server refused the roster request%s",
            type == QLatin1String("result") ? " (a result without the roster)" : "");
        emit rosterRequestFailed();
    } else if (iq.type() == QXmppIq::Result && !m_requestId.isEmpty() && iq.id() == m_requestId) {
        if (!fromServer) {
            qWarning("QXmppRosterManager::handleStanza: roster result from %s ignored",
                qPrintable(from));
            return true;
        }
        // Request ids are easy to guess; only the first answer is the server's.
        m_requestId.clear();
        m_entries.clear();
        const QList<QXmppRosterIq::Item> items = iq.items();
        for (const QXmppRosterIq::Item &item : items)
            m_entries.insert(item.bareJid(), item);
        m_rosterReceived = true;
        emit rosterReceived();
    }
    return true;
}

void QXmppRosterManager::_q_connected()
{
    if (!client()->configuration().sendRosterRequest())
        return;
    QXmppRosterIq request;
    request.setType(QXmppIq::Get);
    m_requestId = request.id();
    client()->sendPacket(request);
}

void QXmppRosterManager::_q_disconnected()
{
    m_rosterReceived = false;
    m_presences.clear();
}

void QXmppRosterManager::_q_presenceReceived(const QXmppPresence &presence)
{
    const QString bareJid = QXmppUtils::jidToBareJid(presence.from());
    const QString resource = QXmppUtils::jidToResource(presence.from());
    if (presence.type() == QXmppPresence::Available) {
        m_presences[bareJid][resource] = presence;
    } else if (presence.type() == QXmppPresence::Unavailable) {
        m_presences[bareJid].remove(resource);
        if (m_presences[bareJid].isEmpty())
            m_presences.remove(bareJid);
    }
}

} // namespace xmpp
