#include "messaging/historymessageiq.h"

#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamWriter>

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
    m_messageJid = jid;
    m_earlier = stamp;
    m_rowsOfPage = rows;
}

void HistoryMessageIq::setFetchLater(const QString &jid, qint64 stamp, int rows)
{
    m_messageJid = jid;
    m_later = stamp;
    m_rowsOfPage = rows;
}

void HistoryMessageIq::parseWithoutMessages(const QDomElement &element)
{
    m_withoutMessages = true;
    parse(element);
    m_withoutMessages = false;
}

QDomElement HistoryMessageIq::nextMessageElement(const QDomElement &message)
{
    return message.nextSiblingElement(QStringLiteral("message"));
}

void HistoryMessageIq::parseElementFromChild(const QDomElement &element)
{
    if (!isHistoryMessage(element))
        return;
    m_messageJid.clear();
    m_messages.clear();
    m_firstMessage = QDomElement();
    m_later = 0;
    m_earlier = 0;
    m_rowsOfPage = defaultRowsOfPage;
    m_more = false;

    const QDomElement messages = element.firstChildElement(QStringLiteral("query"))
                                     .firstChildElement(QStringLiteral("messages"));
    if (messages.isNull())
        return;
    // A text that is not a number reads as 0, an absent one as the default.
    m_messageJid = messages.attribute(QStringLiteral("jid"));
    m_later = messages.attribute(QStringLiteral("later"), QStringLiteral("0")).toLongLong();
    m_earlier = messages.attribute(QStringLiteral("earlier"), QStringLiteral("0")).toLongLong();
    m_rowsOfPage = messages.attribute(QStringLiteral("rowsofpage"), QStringLiteral("20")).toInt();
    m_more = messages.attribute(QStringLiteral("more")) == QLatin1String("true");
    m_firstMessage = messages.firstChildElement(QStringLiteral("message"));
    if (m_withoutMessages)
        return;
    for (QDomElement child = m_firstMessage; !child.isNull(); child = nextMessageElement(child)) {
        xmpp::QXmppMessage message;
        message.parse(child);
        m_messages.append(message);
    }
}

void HistoryMessageIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(xmpp::ns_history_message));
    writer->writeStartElement(QStringLiteral("messages"));
    writer->writeAttribute(QStringLiteral("jid"), m_messageJid);
    if (m_later > 0)
        writer->writeAttribute(QStringLiteral("later"), QString::number(m_later));
    if (m_earlier > 0)
        writer->writeAttribute(QStringLiteral("earlier"), QString::number(m_earlier));
    writer->writeAttribute(QStringLiteral("rowsofpage"), QString::number(m_rowsOfPage));
    writer->writeEndElement();
    writer->writeEndElement();
}
