#ifndef VELTO_XMPP_XMPPSTANZAHELPERS_H
#define VELTO_XMPP_XMPPSTANZAHELPERS_H

#include <QXmppStanza.h>

class QXmlStreamWriter;

namespace xmpp {

// Opens a <message> or <presence> element with the stanza's attributes in the
// order the server expects, each only when it is not empty.
void writeStanzaStart(
    QXmlStreamWriter *writer, const QString &name, const QXmppStanza &stanza, const QString &type);

// Writes the stanza's extension elements in order and closes the stanza.
void writeStanzaEnd(QXmlStreamWriter *writer, const QXmppStanza &stanza);

// An empty element carrying only its namespace, such as a chat state.
void writeEmptyNamespaced(QXmlStreamWriter *writer, const QString &name, const char *ns);

// The element's text as QDomElement::text() gives it, shared with the DOM
// when it is one run: text() builds a new string, a copy of a chat text of
// a megabyte for every reader of it.
QString textOf(const QDomElement &element);

// True when the IQ's first <query> child is in the namespace: the company's
// IQs are told apart by that alone.
bool isQueryInNamespace(const QDomElement &iq, const char *ns);

// How a received child is kept: its name, namespace, attributes, text and
// children, the texts shared with the DOM (SharedTexts); or, for a reader
// that parses it again through QXmppElement::sourceDomElement(), also
// written out as text (WithSource), which costs far more.
enum class ExtensionCopy { SharedTexts, WithSource };

// Appends a received child to the extension list, unless it nests deeper than
// any real extension does: the copy recurses once per level, and a hostile
// peer's thousands of levels would exhaust the stack. Dropped with a warning
// naming the caller.
void appendExtension(QXmppElementList &list, const QDomElement &element, const char *caller,
    ExtensionCopy copy = ExtensionCopy::SharedTexts);

} // namespace xmpp

#endif // VELTO_XMPP_XMPPSTANZAHELPERS_H
