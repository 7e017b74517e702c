#ifndef VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
#define VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppmessage.h"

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
    void send(const HistoryMessageIq &iq);

    QMap<QString, QList<xmpp::QXmppMessage>> m_historyMessages;
    // The conversation of each request not yet answered, for an error reply
    // that leaves the query out.
    QHash<QString, QString> m_requestJids;
};

#endif // VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
