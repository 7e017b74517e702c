#include "messaging/historymessagemanager.h"

#include "messaging/historymessageiq.h"
#include "session/passbudget.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QTimer>

namespace {
// Reading this many messages costs about a millisecond: a reply no longer is
// read whole and announced in the turn it arrives, as pages always were, and
// one longer is read within the pass's budget per turn and announced at a
// later turn. Counted rather
// than timed, so that when a page is announced does not hang on the
// machine's speed.
const int readAtOnceMessages = 100;
} // namespace

HistoryMessageManager::HistoryMessageManager(xmpp::QXmppClient *client)
    : m_readTimer(new QTimer(this))
{
    setParent(client);
    setClient(client);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(0);
    connect(m_readTimer, &QTimer::timeout, this, &HistoryMessageManager::readReplies);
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
    Reply reply;
    if (!hasQuery) {
        // The request failed: its page is empty, and a page received before
        // for the conversation stays.
        reply.jid = requestJid;
    } else {
        HistoryMessageIq iq;
        iq.parseWithoutMessages(element);
        reply.jid = iq.messageJid();
        reply.more = iq.more();
        reply.earlier = iq.earlier();
        reply.later = iq.later();
        // An error is no page: what was received before for the
        // conversation stays, but the asker still learns the request ended.
        reply.keep = iq.type() != QXmppIq::Error;
        if (reply.keep) {
            for (QDomElement message = iq.firstMessageElement(); !message.isNull();
                 message = HistoryMessageIq::nextMessageElement(message))
                reply.unread.append(message);
        }
    }
    m_replies.append(reply);
    readReplies();
    return true;
}

void HistoryMessageManager::readReplies()
{
    // A reply announced from here may lead to another being handled.
    if (m_reading)
        return;
    m_reading = true;
    PassBudget budget(1);
    int readThisTurn = 0;
    bool announced = false;
    while (!m_replies.isEmpty()) {
        Reply &reply = m_replies.first();
        if (!reply.unread.isEmpty()) {
            // A turn reads at least once, so that the reading goes on.
            if ((readThisTurn > 0 || announced) && budget.used())
                break;
            const int count =
                reply.unread.size() <= readAtOnceMessages ? int(reply.unread.size()) : 1;
            for (int i = 0; i < count; ++i) {
                xmpp::QXmppMessage message;
                message.parse(reply.unread.takeFirst());
                reply.messages.append(message);
            }
            readThisTurn += count;
            continue;
        }
        // The session walks a page as it is announced: after a long read,
        // the page is announced at the next turn, so that the two do not
        // add up.
        if (readThisTurn > readAtOnceMessages)
            break;
        const Reply read = m_replies.takeFirst();
        if (read.keep)
            m_historyMessages.insert(read.jid, read.messages);
        announced = true;
        emit historyMessageReceived(read.jid, read.more, read.earlier, read.later);
    }
    m_reading = false;
    if (!m_replies.isEmpty())
        m_readTimer->start();
}
