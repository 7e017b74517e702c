#include "messaging/historymessagemanager.h"

#include "messaging/historymessageiq.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

HistoryMessageManager::HistoryMessageManager(xmpp::QXmppClient *client)
{
    setParent(client);
    setClient(client);
}

HistoryMessageManager::~HistoryMessageManager() = default;

QStringList HistoryMessageManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_history_message)};
}

void HistoryMessageManager::send(const HistoryMessageIq &iq)
{
    addPendingRequest(iq.id());
    m_requestJids.insert(iq.id(), iq.messageJid());
    if (client())
        client()->sendPacket(iq);
}

void HistoryMessageManager::getEarlierMessage(const QString &jid, qint64 stamp, int rows)
{
    HistoryMessageIq iq;
    iq.setFetchEarlier(jid, stamp, rows);
    send(iq);
}

void HistoryMessageManager::getLaterMessage(const QString &jid, qint64 stamp, int rows)
{
    HistoryMessageIq iq;
    iq.setFetchLater(jid, stamp, rows);
    send(iq);
}

QList<xmpp::QXmppMessage> HistoryMessageManager::takeMessages(const QString &jid)
{
    return m_historyMessages.take(jid);
}

bool HistoryMessageManager::handleStanza(const QDomElement &element)
{
    const bool hasQuery = HistoryMessageIq::isHistoryMessage(element);
    if (!claimIq(element, hasQuery))
        return false;

    const QString id = element.attribute(QStringLiteral("id"));
    const QString requestJid = m_requestJids.take(id);
    if (!hasQuery) {
        // The request failed: its page is empty, and a page received before
        // for the conversation stays.
        emit historyMessageReceived(requestJid, false, 0, 0);
        return true;
    }
    HistoryMessageIq iq;
    iq.parse(element);
    // An error is no page: what was received before for the conversation
    // stays, but the asker still learns the request ended.
    if (iq.type() != QXmppIq::Error)
        m_historyMessages.insert(iq.messageJid(), iq.messages());
    emit historyMessageReceived(iq.messageJid(), iq.more(), iq.earlier(), iq.later());
    return true;
}
