/*
 * Gives the payload base class empty behaviour: clone returns null, toXml writes nothing, and
 * parse accepts any element.
 */
#include "xmpp/xmppmessagebody.h"

namespace xmpp {

QXmppMessageBody::QXmppMessageBody() = default;

QXmppMessageBody::~QXmppMessageBody() = default;

QXmppMessageBody *QXmppMessageBody::clone() const
{
    return nullptr;
}

void QXmppMessageBody::toXml(QXmlStreamWriter *) const
{}

bool QXmppMessageBody::parse(const QDomElement &)
{
    return true;
}

} // namespace xmpp
