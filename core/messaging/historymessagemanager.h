#ifndef VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
#define VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H

#include "core_global.h"
#include "messaging/historymessageiq.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppmessage.h"

#include <QDomElement>
#include <QHash>
#include <QList>
#include <QMap>

// Pages through the server-side history of conversations: sends the
// requests, keeps the messages of the latest reply per conversation until
// they are taken, and announces each reply.
class CORE_EXPORT HistoryMessageManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    // A reply of at most this many bytes is read, stored and announced in the
    // turn it arrives, a few milliseconds of work, so that a short page
    // comes before whatever the server sent after it, however slow the
    // machine; a larger one is read on a thread of its own and announced
    // once read. Decided by size, not time, so that the order of
    // announcements does not hang on the machine's speed.
    static const int readAtOnceBytes = 64 * 1024;

    explicit HistoryMessageManager(xmpp::QXmppClient *client);
    ~HistoryMessageManager() override;

    void getEarlierMessage(const QString &jid, qint64 stamp, int rows);
    void getLaterMessage(const QString &jid, qint64 stamp, int rows);
    // The stored messages of the conversation, removed from the store.
    QList<xmpp::QXmppMessage> takeMessages(const QString &jid);

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void historyMessageReceived(const QString &jid, bool more, qint64 earlier, qint64 later);

protected:
    bool handleRawIq(const xmpp::RawIq &iq) override;

private:
    void clientDisconnected();
    // A reply on its way to being announced, in the order replies came.
    struct Reply
    {
        enum State { Reading, Read, Dropped };
        State state = Read;
        HistoryMessageIq::Page page;
    };

    void send(const HistoryMessageIq &iq);
    // A reply as the bytes of its <iq>, answering the request of that id.
    void receive(const QString &id, const QByteArray &iqXml);
    void takeRead();
    // Announces the replies read, in the order they came, up to the first
    // still being read.
    void announceRead();

    QMap<QString, QList<xmpp::QXmppMessage>> m_historyMessages;
    // The conversation of each request not yet answered, for an error reply
    // that leaves the query out.
    QHash<QString, QString> m_requestJids;
    QList<Reply> m_replies;
    bool m_announcing = false;
    xmpp::RawIqParseThread<HistoryMessageIq::Page> *m_reader;
};

#endif // VELTO_MESSAGING_HISTORYMESSAGEMANAGER_H
