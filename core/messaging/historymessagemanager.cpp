#include "messaging/historymessagemanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

HistoryMessageManager::HistoryMessageManager(xmpp::QXmppClient *client)
    : m_reader(new xmpp::RawIqParseThread<HistoryMessageIq::Page>(
        [](const QByteArray &iqXml, const std::atomic<bool> &, HistoryMessageIq::Page *page) {
            return HistoryMessageIq::readPage(iqXml, page, "HistoryMessageManager::handleRawIq");
        },
        this))
{
    setParent(client);
    setClient(client);
    connect(m_reader, &xmpp::RawIqParseThreadBase::parsed, this, &HistoryMessageManager::takeRead);
    if (client)
        connect(client, &xmpp::QXmppClient::disconnected, this,
            &HistoryMessageManager::clientDisconnected);
}

// What a connection asked for is that connection's: a page still being read
// when it ends would reach the next one's session, perhaps another account's.
void HistoryMessageManager::clientDisconnected()
{
    m_reader->stopParsing();
    m_replies.clear();
    m_requestJids.clear();
    m_historyMessages.clear();
}

HistoryMessageManager::~HistoryMessageManager() = default;

QStringList HistoryMessageManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_history_message)};
}

QStringList HistoryMessageManager::rawIqNamespaces() const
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

// Replies with the query come by the raw route; here come the errors that
// leave it out, and whatever is handed over as a tree.
bool HistoryMessageManager::handleStanza(const QDomElement &element)
{
    const bool hasQuery = HistoryMessageIq::isHistoryMessage(element);
    if (!claimIq(element, hasQuery))
        return false;
    const QString id = element.attribute(QStringLiteral("id"));
    if (hasQuery) {
        receive(id, xmpp::RawIq::elementBytes(element));
        return true;
    }
    // The request failed: its page is empty, and a page received before for
    // the conversation stays, but the asker still learns the request ended.
    Reply reply;
    reply.page.messageJid = m_requestJids.take(id);
    reply.page.error = true;
    m_replies.append(reply);
    announceRead();
    return true;
}

bool HistoryMessageManager::handleRawIq(const xmpp::RawIq &iq)
{
    takePendingRequest(iq.id);
    receive(iq.id, iq.xml);
    return true;
}

void HistoryMessageManager::receive(const QString &id, const QByteArray &iqXml)
{
    m_requestJids.remove(id);
    Reply reply;
    if (iqXml.size() <= readAtOnceBytes) {
        if (!HistoryMessageIq::readPage(iqXml, &reply.page, "HistoryMessageManager::handleRawIq"))
            return;
    } else {
        reply.state = Reply::Reading;
        m_reader->enqueue(iqXml, 0);
        m_reader->startParsing();
    }
    m_replies.append(reply);
    announceRead();
}

void HistoryMessageManager::takeRead()
{
    // The reader hands its replies back in the order they went in.
    for (Reply &reply : m_replies) {
        if (reply.state != Reply::Reading)
            continue;
        if (!m_reader->hasParsed())
            break;
        bool ok = false;
        reply.page = m_reader->takeParsed(nullptr, &ok);
        reply.state = ok ? Reply::Read : Reply::Dropped;
    }
    announceRead();
}

void HistoryMessageManager::announceRead()
{
    // A reply announced from here may lead to another being handled; this
    // loop announces it in its turn.
    if (m_announcing)
        return;
    m_announcing = true;
    while (!m_replies.isEmpty() && m_replies.first().state != Reply::Reading) {
        const Reply reply = m_replies.takeFirst();
        if (reply.state == Reply::Dropped)
            continue;
        const HistoryMessageIq::Page &page = reply.page;
        // An error is no page: what was received before for the
        // conversation stays.
        if (!page.error)
            m_historyMessages.insert(page.messageJid, page.messages);
        emit historyMessageReceived(page.messageJid, page.more, page.earlier, page.later);
    }
    m_announcing = false;
}
