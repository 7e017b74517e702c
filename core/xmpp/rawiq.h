#ifndef VELTO_XMPP_RAWIQ_H
#define VELTO_XMPP_RAWIQ_H

#include "core_global.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

class QDomElement;

namespace xmpp {

// An IQ handed on as the bytes it arrived in, for payloads too large to be
// worth a DOM (organisation chart, member lists, stamps). The envelope is
// read already; xml is the whole <iq>...</iq> element, complete and in UTF-8,
// exactly as the server sent it. Namespace declarations of the stream header
// are not repeated in it, so a standalone parse sees the <iq> element without
// a namespace; the payload declares its own. Being a plain value, it can go
// to a worker thread and be read there with QXmlStreamReader.
struct CORE_EXPORT RawIq
{
    QString from;
    QString to;
    // "get", "set", "result" or "error", as written.
    QString type;
    QString id;
    // The namespace of the IQ's first child element.
    QString payloadNamespace;
    QByteArray xml;

    // An IQ that came as a DOM in the raw form, for a consumer that reads
    // only that form; payloadNamespace is the first child element's.
    static RawIq fromElement(const QDomElement &element);
    // An element written out as UTF-8 bytes.
    static QByteArray elementBytes(const QDomElement &element);
};

} // namespace xmpp

Q_DECLARE_METATYPE(xmpp::RawIq)

#endif // VELTO_XMPP_RAWIQ_H
