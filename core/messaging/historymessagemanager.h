#ifndef VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
#define VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppmessage.h"

#include <QDomElement>
#include <QHash>
#include <QList>
#include <QMap>

class HistoryMessageIq;

// Pages through the server-side history of conversations: sends the
// requests, keeps the messages of the latest reply per conversation until
// they are taken, and announces each reply.
class CORE_EXPORT HistoryMessageManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    explicit HistoryMessageManager(xmpp::QXmppClient *client);
    ~HistoryMessageManager() override;

    void getEarlierMessage(const QString &jid, qint64 stamp, int rows);
    void getLaterMessage(const QString &jid, qint64 stamp, int rows);
    // The stored messages of the conversation, removed from the store.
    QList<xmpp::QXmppMessage> takeMessages(const QString &jid);

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void historyMessageReceived(const QString &jid, bool more, qint64 earlier, qint64 later);

private:
    // A reply whose messages are still being read.
    struct Reply
    {
        QString jid;
        bool more = false;
        qint64 earlier = 0;
        qint64 later = 0;
        bool keep = false; // an error is no page
        // The message elements still to read: each held keeps its own tree
        // once the stream has dropped the stanza's document.
        QList<QDomElement> unread;
        QList<xmpp::QXmppMessage> messages;
    };

    void send(const HistoryMessageIq &iq);
    // Reads the replies' messages in arrival order, announcing each reply
    // once it is read: a short reply whole, in the turn it arrives; a long
    // one within the pass's budget per turn of the event loop.
    void readReplies();

    QMap<QString, QList<xmpp::QXmppMessage>> m_historyMessages;
    // The conversation of each request not yet answered, for an error reply
    // that leaves the query out.
    QHash<QString, QString> m_requestJids;
    QList<Reply> m_replies;
    bool m_reading = false;
    // Goes on with the replies at the timers' next turn, so that no pass of
    // the event loop reads two slices.
    class QTimer *m_readTimer;
};

#endif // VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
