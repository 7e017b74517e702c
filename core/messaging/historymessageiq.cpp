/*
 * Asks the server for a page of one conversation's stored messages and reads the page it sends
 * back. A Get request is built from the page fields that setFetchEarlier or setFetchLater fill,
 * and is written as a query element in the history namespace. A reply, handed over either as a
 * parsed element or as raw bytes, is read by readPage into a Page holding the stamps, the row
 * count, the more flag and the parsed messages. Parsing an incoming stanza fills this request's
 * own page the same way.
 */
#include "messaging/historymessageiq.h"

#include "session/fileutils.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstream.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

namespace {

// A page's tree: the stream's size cap; about ten nodes a message, so that
// a page of thousands of messages is read, in at most about 100 MB of tree.
constexpr FileUtils::DocumentCaps pageCaps{
    xmpp::QXmppStream::DefaultMaxStanzaSize, 250000, xmpp::QXmppStream::MaxStanzaDepth};

} // namespace

HistoryMessageIq::HistoryMessageIq(const QString &to)
    : QXmppIq(QXmppIq::Get)
{
    setTo(to);
}

bool HistoryMessageIq::isHistoryMessage(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("query")).namespaceURI()
        == QLatin1String(xmpp::ns_history_message);
}

void HistoryMessageIq::setFetchEarlier(const QString &jid, qint64 stamp, int rows)
{
    m_page.messageJid = jid;
    m_page.earlier = stamp;
    m_page.rowsOfPage = rows;
}

void HistoryMessageIq::setFetchLater(const QString &jid, qint64 stamp, int rows)
{
    m_page.messageJid = jid;
    m_page.later = stamp;
    m_page.rowsOfPage = rows;
}

void HistoryMessageIq::readPage(const QDomElement &iq, Page *page)
{
    // A stanza of another kind leaves the page untouched; a history one resets it first, so no
    // field of an earlier page survives.
    if (!isHistoryMessage(iq))
        return;
    *page = Page();
    page->error = iq.attribute(QStringLiteral("type")) == QLatin1String("error");
    const QDomElement messages =
        iq.firstChildElement(QStringLiteral("query")).firstChildElement(QStringLiteral("messages"));
    // With no messages element, for example in a bare error reply, the page holds only the error
    // flag.
    if (messages.isNull())
        return;
    // A text that is not a number reads as 0, an absent one as the default.
    page->messageJid = messages.attribute(QStringLiteral("jid"));
    page->later = messages.attribute(QStringLiteral("later"), QStringLiteral("0")).toLongLong();
    page->earlier = messages.attribute(QStringLiteral("earlier"), QStringLiteral("0")).toLongLong();
    page->rowsOfPage =
        messages.attribute(QStringLiteral("rowsofpage"), QStringLiteral("20")).toInt();
    page->more = messages.attribute(QStringLiteral("more")) == QLatin1String("true");
    // Each message child is parsed on its own; children with other names are skipped.
    for (QDomElement child = messages.firstChildElement(QStringLiteral("message")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("message"))) {
        xmpp::QXmppMessage message;
        message.parse(child);
        page->messages.append(message);
    }
}

bool HistoryMessageIq::readPage(const QByteArray &iqXml, Page *page, const char *caller)
{
    // False only when the bytes are not a document within pageCaps; a well-formed stanza of
    // another kind still returns true with the page unchanged.
    QDomDocument document;
    // A message's text may be nothing but white space.
    if (!FileUtils::parseDocument(iqXml, &document, caller, pageCaps, FileUtils::KeepWhitespace))
        return false;
    readPage(document.documentElement(), page);
    return true;
}

void HistoryMessageIq::parseElementFromChild(const QDomElement &element)
{
    readPage(element, &m_page);
}

void HistoryMessageIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a request carries the query; a result or error written from this object has no child.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(xmpp::ns_history_message));
    writer->writeStartElement(QStringLiteral("messages"));
    writer->writeAttribute(QStringLiteral("jid"), m_page.messageJid);
    // A stamp of 0 or less is left out, which readPage reads back as 0.
    if (m_page.later > 0)
        writer->writeAttribute(QStringLiteral("later"), QString::number(m_page.later));
    if (m_page.earlier > 0)
        writer->writeAttribute(QStringLiteral("earlier"), QString::number(m_page.earlier));
    writer->writeAttribute(QStringLiteral("rowsofpage"), QString::number(m_page.rowsOfPage));
    writer->writeEndElement();
    writer->writeEndElement();
}
