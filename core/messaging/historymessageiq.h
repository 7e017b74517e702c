#ifndef VELTO_MESSAGING_HISTORYMESSAGEIQ_H
#define VELTO_MESSAGING_HISTORYMESSAGEIQ_H

#include "core_global.h"
#include "xmpp/xmppmessage.h"

#include <QByteArray>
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
    static const int defaultRowsOfPage = 20;

    // What a reply carries, as plain values that any thread can read: a
    // parse thread makes no IQ, since an IQ's constructor draws on QXmpp's
    // id counter, which only the main thread may.
    struct Page
    {
        QString messageJid;
        QList<xmpp::QXmppMessage> messages;
        qint64 earlier = 0;
        qint64 later = 0;
        int rowsOfPage = defaultRowsOfPage;
        bool more = false;
        // The IQ is an error: no page, whatever it carries.
        bool error = false;
    };

    explicit HistoryMessageIq(const QString &to = QString());

    static bool isHistoryMessage(const QDomElement &element);

    void setFetchEarlier(const QString &jid, qint64 stamp, int rows);
    void setFetchLater(const QString &jid, qint64 stamp, int rows);

    QString messageJid() const { return m_page.messageJid; }
    qint64 earlier() const { return m_page.earlier; }
    qint64 later() const { return m_page.later; }
    int rowsOfPage() const { return m_page.rowsOfPage; }
    bool more() const { return m_page.more; }
    QList<xmpp::QXmppMessage> messages() const { return m_page.messages; }

    // Reads a reply's <iq> element; an element that is no history reply
    // leaves the page as it is.
    static void readPage(const QDomElement &iq, Page *page);
    // Reads a reply from the bytes of its <iq> (the stream's raw route), on
    // any thread, through the reader of XML documents from outside with caps
    // of a page's own. False, with a warning naming the caller, when refused.
    static bool readPage(const QByteArray &iqXml, Page *page, const char *caller);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    Page m_page;
};

#endif // VELTO_MESSAGING_HISTORYMESSAGEIQ_H
