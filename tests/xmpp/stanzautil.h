#ifndef VELTO_TESTS_XMPP_STANZAUTIL_H
#define VELTO_TESTS_XMPP_STANZAUTIL_H

#include <QBuffer>
#include <QDomDocument>
#include <QRegularExpression>
#include <QXmlStreamWriter>
#include <QXmppIq.h>
#include <QXmppStanza.h>

// The bytes a stanza puts on the wire.
inline QByteArray wireForm(const QXmppStanza &stanza)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    stanza.toXml(&writer);
    return out;
}

// The number QXmpp's id counter gave the IQ: made one after another, two
// IQs differ by the IQs made in between, on any thread.
inline quint64 iqIdNumber(const QXmppIq &iq)
{
    return iq.id().mid(iq.id().indexOf(QRegularExpression("[0-9]+$"))).toULongLong();
}

// The element as the stream hands it over: namespace-aware, in jabber:client.
inline QDomElement elementOf(const QByteArray &xml)
{
    QDomDocument doc;
    QString error;
    const QByteArray wrapped = "<stream xmlns='jabber:client'>" + xml + "</stream>";
    if (!doc.setContent(wrapped, true, &error))
        qFatal("bad test XML: %s", qPrintable(error));
    return doc.documentElement().firstChildElement();
}

// An element nested depth levels deep inside itself: <name><name>...
inline QByteArray nested(const QByteArray &name, const QByteArray &ns, int depth)
{
    QByteArray xml = "<" + name + " xmlns='" + ns + "'>";
    for (int i = 1; i < depth; ++i)
        xml += "<" + name + ">";
    xml += "leaf";
    for (int i = 0; i < depth; ++i)
        xml += "</" + name + ">";
    return xml;
}

// Parses xml into a fresh stanza of type T.
template<typename T>
T parsed(const QByteArray &xml)
{
    T stanza;
    stanza.parse(elementOf(xml));
    return stanza;
}

#endif // VELTO_TESTS_XMPP_STANZAUTIL_H
