#ifndef VELTO_MESSAGING_HISTORYMESSAGEIQ_H
#define VELTO_MESSAGING_HISTORYMESSAGEIQ_H

#include "core_global.h"
#include "xmpp/xmppmessage.h"

#include <QDomElement>
#include <QList>
#include <QXmppIq.h>

// A page of a conversation's server-side history ("jabber:iq:history-message"):
// the request names the conversation, the page size and the stamp to page
// from; the reply carries the messages as message stanzas, its stamps and
// whether the server has more.
class CORE_EXPORT HistoryMessageIq : public QXmppIq
{
public:
    explicit HistoryMessageIq(const QString &to = QString());

    static bool isHistoryMessage(const QDomElement &element);

    void setFetchEarlier(const QString &jid, qint64 stamp, int rows);
    void setFetchLater(const QString &jid, qint64 stamp, int rows);

    QString messageJid() const { return m_messageJid; }
    qint64 earlier() const { return m_earlier; }
    qint64 later() const { return m_later; }
    int rowsOfPage() const { return m_rowsOfPage; }
    bool more() const { return m_more; }
    QList<xmpp::QXmppMessage> messages() const { return m_messages; }

    // Reads a reply but for its messages, which the reader takes from the
    // first message element on, as many at a time as it likes: a page of
    // thousands read at once would hold the main thread.
    void parseWithoutMessages(const QDomElement &element);
    QDomElement firstMessageElement() const { return m_firstMessage; }
    static QDomElement nextMessageElement(const QDomElement &message);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    static const int defaultRowsOfPage = 20;

    QString m_messageJid;
    QList<xmpp::QXmppMessage> m_messages;
    QDomElement m_firstMessage;
    bool m_withoutMessages = false;
    qint64 m_earlier = 0;
    qint64 m_later = 0;
    int m_rowsOfPage = defaultRowsOfPage;
    bool m_more = false;
};

#endif // VELTO_MESSAGING_HISTORYMESSAGEIQ_H
