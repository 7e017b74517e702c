#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

namespace xmpp {

namespace {

// Far beyond the few levels of data forms and other real extensions.
const int maxExtensionDepth = 128;

// Walks the tree without recursion, so that measuring cannot overflow either.
bool nestsDeeperThan(const QDomElement &root, int limit)
{
    int depth = 0;
    QDomNode node = root.firstChild();
    while (!node.isNull() && node != root) {
        if (node.isElement() && node.hasChildNodes()) {
            if (++depth > limit)
                return true;
            node = node.firstChild();
            continue;
        }
        while (!node.isNull() && node != root && node.nextSibling().isNull()) {
            node = node.parentNode();
            --depth;
        }
        if (!node.isNull() && node != root)
            node = node.nextSibling();
    }
    return false;
}

// A copy of a received element whose texts stay shared with the DOM.
// QXmppElement(const QDomElement &) also writes the whole element out as
// text, asking QTextCodec::canEncode of every attribute and text: a message
// of 150 unknown children of 32 attributes (1 MB, within the stream's caps)
// cost the main thread 60 to 110 ms in it. The depth is bounded by the
// caller.
QXmppElement copyOf(const QDomElement &element, const QString &parentNamespace)
{
    QXmppElement copy;
    copy.setTagName(element.tagName());
    const QString ns = element.namespaceURI();
    if (!ns.isEmpty() && ns != parentNamespace)
        copy.setAttribute(QStringLiteral("xmlns"), ns);
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0, count = attributes.length(); i < count; ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        copy.setAttribute(attribute.name(), attribute.value());
    }
    QString value;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            copy.appendChild(copyOf(child.toElement(), ns));
        else if (child.isText())
            value += child.toText().data();
    }
    copy.setValue(value);
    return copy;
}

} // namespace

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
    const QXmppElementList extensions = stanza.extensions();
    for (const QXmppElement &extension : extensions)
        extension.toXml(writer);
    writer->writeEndElement();
}

void writeEmptyNamespaced(QXmlStreamWriter *writer, const QString &name, const char *ns)
{
    writer->writeStartElement(name);
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns));
    writer->writeEndElement();
}

QString textOf(const QDomElement &element)
{
    const QDomNode first = element.firstChild();
    if (first.nextSibling().isNull() && (first.isText() || first.isCDATASection()))
        return first.toCharacterData().data();
    return element.text();
}

bool isQueryInNamespace(const QDomElement &iq, const char *ns)
{
    const QDomElement query = iq.firstChildElement(QStringLiteral("query"));
    return !query.isNull() && query.namespaceURI() == QLatin1String(ns);
}

} // namespace xmpp

namespace xmpp {

void appendExtension(
    QXmppElementList &list, const QDomElement &element, const char *caller, ExtensionCopy copy)
{
    if (nestsDeeperThan(element, maxExtensionDepth)) {
        qWarning("%s: dropped a <%s> nested more than %d levels deep", caller,
            qPrintable(element.tagName()), maxExtensionDepth);
        return;
    }
    if (copy == ExtensionCopy::WithSource)
        list << QXmppElement(element);
    else
        list << copyOf(element, element.parentNode().namespaceURI());
}

} // namespace xmpp
