/*
 * Reads and writes the <si> child of a stream-initiation IQ. Parsing takes its id, MIME type and
 * profile attributes and keeps each child element as a generic item. Writing emits them again
 * under the stream-initiation default namespace.
 */
#include "transfer/xmppstreaminitiationiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace xmpp {

bool QXmppStreamInitiationIq::isStreamInitiationIq(const QDomElement &element)
{
    // Only the first <si> child is looked at, and its namespace decides.
    return element.firstChildElement(QStringLiteral("si")).namespaceURI()
        == QLatin1String(ns_stream_initiation);
}

void QXmppStreamInitiationIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement si = element.firstChildElement(QStringLiteral("si"));
    m_siId = si.attribute(QStringLiteral("id"));
    m_mimeType = si.attribute(QStringLiteral("mime-type"));
    m_profile = si.attribute(QStringLiteral("profile"));
    // Cleared first so that parsing again replaces the items instead of adding to them.
    m_siItems.clear();
    // Every child element of <si> is kept in document order, whatever its namespace.
    for (QDomElement item = si.firstChildElement(); !item.isNull();
         item = item.nextSiblingElement())
        appendExtension(m_siItems, item, "QXmppStreamInitiationIq::parseElementFromChild",
            ExtensionCopy::WithSource);
}

void QXmppStreamInitiationIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("si"));
    writer->writeDefaultNamespace(QString::fromLatin1(ns_stream_initiation));
    // An empty attribute is left out, so one that was absent when parsed stays absent when
    // written.
    if (!m_siId.isEmpty())
        writer->writeAttribute(QStringLiteral("id"), m_siId);
    if (!m_mimeType.isEmpty())
        writer->writeAttribute(QStringLiteral("mime-type"), m_mimeType);
    if (!m_profile.isEmpty())
        writer->writeAttribute(QStringLiteral("profile"), m_profile);
    for (const QXmppElement &item : m_siItems)
        item.toXml(writer);
    writer->writeEndElement();
}

} // namespace xmpp
