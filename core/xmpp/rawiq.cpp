/*
 * Builds a RawIq from an IQ already held as a DOM, copying the envelope attributes and writing the
 * whole element out as UTF-8 text.
 */
#include "xmpp/rawiq.h"

#include <QDomElement>
#include <QTextStream>

namespace xmpp {

RawIq RawIq::fromElement(const QDomElement &element)
{
    RawIq iq;
    iq.from = element.attribute(QStringLiteral("from"));
    iq.to = element.attribute(QStringLiteral("to"));
    iq.type = element.attribute(QStringLiteral("type"));
    iq.id = element.attribute(QStringLiteral("id"));
    iq.payloadNamespace = element.firstChildElement().namespaceURI();
    iq.xml = elementBytes(element);
    return iq;
}

QByteArray RawIq::elementBytes(const QDomElement &element)
{
    QString text;
    QTextStream stream(&text);
    // An indent of -1 adds no whitespace or line breaks between elements.
    element.save(stream, -1);
    return text.toUtf8();
}

} // namespace xmpp
