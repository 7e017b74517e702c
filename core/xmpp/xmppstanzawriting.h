#ifndef VELTO_XMPP_XMPPSTANZAWRITING_H
#define VELTO_XMPP_XMPPSTANZAWRITING_H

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

} // namespace xmpp

#endif // VELTO_XMPP_XMPPSTANZAWRITING_H
