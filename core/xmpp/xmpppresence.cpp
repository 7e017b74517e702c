/*
 * Converts presence stanzas between DOM elements and the XML writer. parse() lets the base stanza
 * read its own fields, maps the "type" attribute and the show, status and priority children
 * through the two name tables, then walks every child once, routing MUC user, vCard update,
 * capabilities and content children into their fields and keeping unrecognised children as
 * extensions. toXml() writes the same parts back in a fixed order and leaves out each part whose
 * value is empty or default, so a parsed presence round-trips. The tables are indexed by the enum
 * values, so their order must follow the enums in the header.
 */
#include "xmpp/xmpppresence.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

namespace xmpp {

namespace {

// Indexed by QXmppPresence::Type; Available has no "type" attribute.
const char *const presenceTypeNames[] = {
    "error", "", "unavailable", "subscribe", "subscribed", "unsubscribe", "unsubscribed", "probe"};

// Indexed by QXmppPresence::Status::Type; Offline and Online have no <show>.
const char *const showNames[] = {"", "", "away", "xa", "dnd", "chat"};

} // namespace

QXmppPresence::Status::Status(Type type, const QString &statusText, int priority)
    : m_type(type)
    , m_statusText(statusText)
    , m_priority(priority)
{}

QString QXmppPresence::Status::getTypeStr() const
{
    // The range check guards the table lookup; an out-of-range type gives an empty string, so
    // toXml() then writes no <show>.
    if (m_type < Offline || m_type > Chat) {
        qWarning("QXmppPresence::Status::getTypeStr() invalid type %d", int(m_type));
        return QString();
    }
    return QLatin1String(showNames[m_type]);
}

void QXmppPresence::Status::setTypeFromStr(const QString &str)
{
    // A missing <show> arrives here as empty text and means plain availability, Online.
    if (str.isEmpty()) {
        m_type = Online;
        return;
    }
    // The search starts at Away because Offline and Online both have empty names, and the empty
    // case is handled above; Offline therefore never comes from the wire.
    for (int i = Away; i <= Chat; ++i) {
        if (str == QLatin1String(showNames[i])) {
            m_type = Type(i);
            return;
        }
    }
    qWarning(
        "QXmppPresence::Status::setTypeFromStr() invalid input string type %s", qPrintable(str));
    // An unknown value such as "busy" falls back to Online after the warning.
    m_type = Online;
}

void QXmppPresence::Status::parse(const QDomElement &element)
{
    // A missing child gives a null element whose text() is empty, so an empty presence reads as
    // Online, no text and priority 0.
    setTypeFromStr(element.firstChildElement(QStringLiteral("show")).text());
    m_statusText = element.firstChildElement(QStringLiteral("status")).text();
    // Not a number, or one beyond int, reads as 0.
    m_priority = element.firstChildElement(QStringLiteral("priority")).text().toInt();
}

void QXmppPresence::Status::toXml(QXmlStreamWriter *writer) const
{
    const QString show = getTypeStr();
    // Online and Offline both give an empty string, so neither writes <show>, and an Offline
    // status reads back as Online.
    if (!show.isEmpty())
        writer->writeTextElement(QStringLiteral("show"), show);
    if (!m_statusText.isEmpty())
        writer->writeTextElement(QStringLiteral("status"), m_statusText);
    // Priority 0 is left out, which parse() reads back as 0.
    if (m_priority != 0)
        writer->writeTextElement(QStringLiteral("priority"), QString::number(m_priority));
    // The stamp goes out only when set; parse() never reads it back.
    if (m_stamp != 0)
        writer->writeTextElement(QStringLiteral("stamp"), QString::number(m_stamp));
}

QXmppPresence::QXmppPresence(Type type, const Status &status)
    : m_type(type)
    , m_status(status)
{}

QXmppPresence::~QXmppPresence() = default;

QString QXmppPresence::getTypeStr() const
{
    // Same guard as for the status type; an invalid type writes an empty type string.
    if (m_type < Error || m_type > Probe) {
        qWarning("QXmppPresence::getTypeStr() invalid type %d", int(m_type));
        return QString();
    }
    return QLatin1String(presenceTypeNames[m_type]);
}

void QXmppPresence::setTypeFromStr(const QString &str)
{
    // The loop includes Available, whose name is empty, so a missing "type" attribute maps to
    // Available.
    for (int i = Error; i <= Probe; ++i) {
        if (str == QLatin1String(presenceTypeNames[i])) {
            m_type = Type(i);
            return;
        }
    }
    qWarning("QXmppPresence::setTypeFromStr() invalid input string type: %s", qPrintable(str));
    // Any unknown type string becomes Error.
    m_type = Error;
}

void QXmppPresence::parse(const QDomElement &element)
{
    QXmppStanza::parse(element);
    setTypeFromStr(element.attribute(QStringLiteral("type")));
    m_status.parse(element);
    // Reset so that a presence without a vCard update child reports None, even on an object parsed
    // before.
    m_vCardUpdateType = VCardUpdateNone;

    QXmppElementList extensions;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString ns = child.namespaceURI();
        const QString name = child.tagName();
        // Only the first <item> is read; the status codes are cleared and refilled from every
        // <status>, a non-numeric code reading as 0.
        if (ns == QLatin1String(ns_muc_user)) {
            m_mucItem.parse(child.firstChildElement(QStringLiteral("item")));
            m_mucStatusCodes.clear();
            for (QDomElement status = child.firstChildElement(QStringLiteral("status"));
                 !status.isNull(); status = status.nextSiblingElement(QStringLiteral("status")))
                m_mucStatusCodes << status.attribute(QStringLiteral("code")).toInt();
        } else if (ns == QLatin1String(ns_vcard_update)) {
            const QDomElement photo = child.firstChildElement(QStringLiteral("photo"));
            // An empty <photo/> means no photo; "ab12" decodes to two bytes and gives ValidPhoto.
            if (!photo.isNull()) {
                m_photoHash = QByteArray::fromHex(photo.text().toLatin1());
                m_vCardUpdateType =
                    m_photoHash.isEmpty() ? VCardUpdateNoPhoto : VCardUpdateValidPhoto;
            } else {
                // An update element without <photo> gives NotReady, which toXml() writes back the
                // same way.
                m_photoHash.clear();
                m_vCardUpdateType = VCardUpdateNotReady;
            }
        } else if (name == QLatin1String("c") && ns == QLatin1String(ns_capabilities)) {
            m_capabilityNode = child.attribute(QStringLiteral("node"));
            // The version is kept decoded and re-encoded to base64 in toXml(); "a  b" in ext
            // splits to two entries since empty parts are dropped.
            m_capabilityVer =
                QByteArray::fromBase64(child.attribute(QStringLiteral("ver")).toLatin1());
            m_capabilityHash = child.attribute(QStringLiteral("hash"));
            m_capabilityExt =
                child.attribute(QStringLiteral("ext")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (name == QLatin1String("error") || name == QLatin1String("show")
            || name == QLatin1String("status") || name == QLatin1String("priority")) {
            // Already read by the base stanza or Status::parse(), so they are kept out of the
            // extensions.
            continue;
        } else if (name == QLatin1String("content")) {
            // Matched by tag name alone, in any namespace.
            m_content = child.text();
        } else {
            appendExtension(extensions, child, "QXmppPresence::parse");
        }
    }
    setExtensions(extensions);
}

void QXmppPresence::toXml(QXmlStreamWriter *writer) const
{
    writeStanzaStart(writer, QStringLiteral("presence"), *this, getTypeStr());

    m_status.toXml(writer);
    error().toXml(writer);

    // The MUC element is written only when there is an item or at least one status code.
    if (!m_mucItem.isNull() || !m_mucStatusCodes.isEmpty()) {
        writer->writeStartElement(QStringLiteral("x"));
        writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns_muc_user));
        if (!m_mucItem.isNull())
            m_mucItem.toXml(writer);
        for (int code : m_mucStatusCodes) {
            writer->writeStartElement(QStringLiteral("status"));
            writer->writeAttribute(QStringLiteral("code"), QString::number(code));
            writer->writeEndElement();
        }
        writer->writeEndElement();
    }

    // NotReady writes the element with no <photo> child, matching what parse() reads as NotReady.
    if (m_vCardUpdateType != VCardUpdateNone) {
        writer->writeStartElement(QStringLiteral("x"));
        writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns_vcard_update));
        if (m_vCardUpdateType == VCardUpdateNoPhoto)
            writer->writeEmptyElement(QStringLiteral("photo"));
        else if (m_vCardUpdateType == VCardUpdateValidPhoto)
            writer->writeTextElement(
                QStringLiteral("photo"), QString::fromLatin1(m_photoHash.toHex()));
        writer->writeEndElement();
    }

    // All three of node, version and hash must be set; the ext list is never written.
    if (!m_capabilityNode.isEmpty() && !m_capabilityVer.isEmpty() && !m_capabilityHash.isEmpty()) {
        writer->writeStartElement(QStringLiteral("c"));
        writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns_capabilities));
        writer->writeAttribute(QStringLiteral("hash"), m_capabilityHash);
        writer->writeAttribute(QStringLiteral("node"), m_capabilityNode);
        writer->writeAttribute(
            QStringLiteral("ver"), QString::fromLatin1(m_capabilityVer.toBase64()));
        writer->writeEndElement();
    }

    if (!m_content.isEmpty())
        writer->writeTextElement(QStringLiteral("content"), m_content);

    writeStanzaEnd(writer, *this);
}

} // namespace xmpp
