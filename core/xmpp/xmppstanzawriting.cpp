/*
 * Writes the envelope shared by outgoing message and presence stanzas. writeStanzaStart() opens
 * the element with its attributes, the caller writes the body, and writeStanzaEnd() appends the
 * stanza's extensions and closes the element, so the two calls must pair around the payload.
 */
#include "xmpp/xmppstanzawriting.h"

#include <QXmlStreamWriter>
#include <QXmppUtils.h>

namespace xmpp {

void writeStanzaStart(
    QXmlStreamWriter *writer, const QString &name, const QXmppStanza &stanza, const QString &type)
{
    writer->writeStartElement(name);
    helperToXmlAddAttribute(writer, QStringLiteral("xml:lang"), stanza.lang());
    helperToXmlAddAttribute(writer, QStringLiteral("id"), stanza.id());
    helperToXmlAddAttribute(writer, QStringLiteral("to"), stanza.to());
    helperToXmlAddAttribute(writer, QStringLiteral("from"), stanza.from());
    helperToXmlAddAttribute(writer, QStringLiteral("type"), type);
}

void writeStanzaEnd(QXmlStreamWriter *writer, const QXmppStanza &stanza)
{
    // Extensions come after whatever body the caller wrote between the two calls.
    const QXmppElementList extensions = stanza.extensions();
    for (const QXmppElement &extension : extensions)
        extension.toXml(writer);
    writer->writeEndElement();
}

void writeEmptyNamespaced(QXmlStreamWriter *writer, const QString &name, const char *ns)
{
    writer->writeStartElement(name);
    // Written as a plain attribute, xmlns sets the default namespace for this element only.
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns));
    writer->writeEndElement();
}

} // namespace xmpp
