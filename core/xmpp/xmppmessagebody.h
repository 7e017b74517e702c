#ifndef VELTO_XMPP_XMPPMESSAGEBODY_H
#define VELTO_XMPP_XMPPMESSAGEBODY_H

#include "core_global.h"

class QDomElement;
class QXmlStreamWriter;

namespace xmpp {

// The payload of a <message>: every message kind derives from it and writes
// and reads its own <body>. A stanza that carries a payload lets the payload
// write the body in place of the plain body text.
class CORE_EXPORT QXmppMessageBody
{
public:
    // The form of the <body>: 0 keeps the attributes in an XML document carried
    // as the body text, 1 puts them on <body> itself.
    enum Version : int { Version0 = 0, Version1 = 1 };

    QXmppMessageBody();
    virtual ~QXmppMessageBody();

    // A new object of the same kind and content, owned by the caller; the base
    // has nothing to copy and returns null.
    virtual QXmppMessageBody *clone() const;
    virtual void toXml(QXmlStreamWriter *writer) const;
    virtual bool parse(const QDomElement &element);

    Version version() const { return m_version; }
    void setVersion(Version version) { m_version = version; }

protected:
    QXmppMessageBody(const QXmppMessageBody &) = default;
    QXmppMessageBody &operator=(const QXmppMessageBody &) = default;

private:
    Version m_version = Version1;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPMESSAGEBODY_H
