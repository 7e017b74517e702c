/*
 * Builds and reads the resource-binding IQ. The request written by toXmlElementFromChild() carries
 * the JID and resource when set, plus a <client> block with the version, the current time in
 * milliseconds since the epoch, and the operating system. Parsing a reply reads the JID and
 * resource. When both <client><time> and <server><time> are present, it also derives the clock
 * offset, using readMilliseconds() to turn each time text into a 64-bit value.
 */
#include "xmpp/xmppbindiq.h"

#include "xmpp/xmppconstants.h"

#include <QDateTime>
#include <QDomElement>
#include <QRegularExpression>
#include <QXmppUtils.h>

namespace xmpp {

const char QXmppBindIq::ClientVersion[] = "Beta 2.2.2788";

QXmppBindIq::QXmppBindIq(QXmppIq::Type type)
    : QXmppIq(type)
{}

// Only the first <bind> child is looked at; a later <bind> in the right namespace does not count.
bool QXmppBindIq::isBindIq(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("bind")).namespaceURI()
        == QLatin1String(ns_bind);
}

void QXmppBindIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement bind = element.firstChildElement(QStringLiteral("bind"));
    m_jid = bind.firstChildElement(QStringLiteral("jid")).text();
    m_resource = bind.firstChildElement(QStringLiteral("resource")).text();
    const QDomElement clientTime =
        bind.firstChildElement(QStringLiteral("client")).firstChildElement(QStringLiteral("time"));
    const QDomElement serverTime =
        bind.firstChildElement(QStringLiteral("server")).firstChildElement(QStringLiteral("time"));
    // Both times must be present for an offset; one alone leaves hasClockOffset() false and the
    // offset 0.
    m_hasClockOffset = !clientTime.isNull() && !serverTime.isNull();
    m_clockOffset = 0;
    if (!m_hasClockOffset)
        return;
    qint64 client = 0;
    qint64 server = 0;
    // Worked example: client 1700000000500 and server 1700000000000 give an offset of 500. A
    // client time of the largest qint64 and a server time of -1 overflow the subtraction, so the
    // warning is logged and the offset is 0.
    if (!readMilliseconds(clientTime.text(), &client)
        || !readMilliseconds(serverTime.text(), &server)
        || __builtin_sub_overflow(client, server, &m_clockOffset)) {
        // Only the first 40 characters of each text are logged, so a huge value cannot flood the
        // log.
        qWarning("QXmppBindIq::parseElementFromChild: clock values %s and %s do not give an "
                 "offset in 64 bits; using 0",
            qPrintable(clientTime.text().left(40)), qPrintable(serverTime.text().left(40)));
        m_clockOffset = 0;
    }
}

// Returns false only when the text is a decimal number that does not fit in 64 bits, for example
// "99999999999999999999"; in every other failure *value is 0 and the result true.
bool QXmppBindIq::readMilliseconds(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    if (ok)
        return true;
    // Text that is not a number reads as 0; a number that does not fit is
    // no clock value at all.
    *value = 0;
    // Surrounding whitespace and a sign are allowed, matching what toLongLong() accepts after
    // trimming.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    return !number.match(text).hasMatch();
}

void QXmppBindIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("bind"));
    writer->writeDefaultNamespace(QString::fromLatin1(ns_bind));
    // Empty JID and resource are left out, so the server picks them.
    if (!m_jid.isEmpty())
        helperToXmlAddTextElement(writer, QStringLiteral("jid"), m_jid);
    if (!m_resource.isEmpty())
        helperToXmlAddTextElement(writer, QStringLiteral("resource"), m_resource);
    writer->writeStartElement(QStringLiteral("client"));
    writer->writeTextElement(QStringLiteral("version"), QString::fromLatin1(ClientVersion));
    writer->writeTextElement(
        QStringLiteral("time"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    writer->writeTextElement(QStringLiteral("os"), operatingSystem());
    // The first end closes <client>, the second closes <bind>.
    writer->writeEndElement();
    writer->writeEndElement();
}

} // namespace xmpp
