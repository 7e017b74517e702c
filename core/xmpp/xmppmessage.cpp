/*
 * Reads and writes message stanzas. parse fills the fields from a DOM element: one body chosen by
 * language, the chat state, receipts, delay stamps and attention, with unrecognised x children
 * kept as extensions. toXml writes the fields back through the shared stanza helpers, and an
 * attached body payload replaces the plain body text. The copy constructor and assignment clone
 * that payload, so each message deletes only its own.
 */
#include "xmpp/xmppmessage.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppmessagebody.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QLocale>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

namespace xmpp {

namespace {

// Indexed by QXmppMessage::Type, so the order must match the enum.
const char *const typeNames[] = {"error", "normal", "chat", "groupchat", "headline"};

// Indexed by QXmppMessage::State; None has no element.
const char *const stateNames[] = {"", "active", "inactive", "gone", "composing", "paused"};

// The namespace the xml prefix is bound to, under which xml:lang is stored.
const char xmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

QString languageOf(const QDomElement &element)
{
    const QString lang = element.attributeNS(QLatin1String(xmlNamespace), QStringLiteral("lang"));
    // Tries the namespaced attribute first, then a plain attribute literally named xml:lang. This
    // covers a DOM built with or without namespace processing.
    return lang.isEmpty() ? element.attribute(QStringLiteral("xml:lang")) : lang;
}

// "zh" of "zh-CN" and of Qt's "zh_CN".
QString primaryLanguage(const QString &tag)
{
    int end = 0;
    while (end < tag.size() && tag.at(end) != QLatin1Char('-') && tag.at(end) != QLatin1Char('_'))
        ++end;
    // Cuts at the first '-' or '_' and lowercases the rest: "zh-CN" gives "zh", "EN" gives "en",
    // and an empty tag gives an empty string.
    return tag.left(end).toLower();
}

// A message may carry its body in several languages (RFC 6121): the one
// without xml:lang is the message's own, else the one in the user's
// language, else the first.
QDomElement chosenBody(const QDomElement &message)
{
    const QDomElement first = message.firstChildElement(QStringLiteral("body"));
    QString mine;
    QDomElement inMine;
    for (QDomElement body = first; !body.isNull();
         body = body.nextSiblingElement(QStringLiteral("body"))) {
        const QString lang = languageOf(body);
        // An untagged body wins at once, even over an earlier body already matched to the user's
        // language.
        if (lang.isEmpty())
            return body;
        // The locale is read lazily, once, when the first tagged body is seen.
        if (mine.isEmpty())
            mine = primaryLanguage(QLocale().name());
        // With locale zh_CN and bodies tagged "de" then "zh-TW", mine is "zh", so "zh-TW" is
        // picked. Later matches never replace the first one.
        if (inMine.isNull() && primaryLanguage(lang) == mine)
            inMine = body;
    }
    // With no body at all, first is null, so a null element is returned.
    return inMine.isNull() ? first : inMine;
}

} // namespace

QXmppMessage::QXmppMessage(
    const QString &from, const QString &to, const QString &body, const QString &thread)
    : QXmppStanza(from, to)
    , m_body(body)
    , m_thread(thread)
{}

QXmppMessage::QXmppMessage(const QXmppMessage &other)
    : QXmppStanza(other)
    , m_type(other.m_type)
    , m_stamp(other.m_stamp)
    , m_stampType(other.m_stampType)
    , m_state(other.m_state)
    , m_attentionRequested(other.m_attentionRequested)
    , m_bodyElement(other.m_bodyElement)
    , m_body(other.m_body)
    , m_subject(other.m_subject)
    , m_thread(other.m_thread)
    , m_receiptId(other.m_receiptId)
    , m_receiptRequested(other.m_receiptRequested)
    , m_payload(other.m_payload ? other.m_payload->clone() : nullptr)
{}

QXmppMessage &QXmppMessage::operator=(const QXmppMessage &other)
{
    // Self-assignment returns early and skips a needless clone.
    if (this == &other)
        return *this;
    QXmppStanza::operator=(other);
    m_type = other.m_type;
    m_stamp = other.m_stamp;
    m_stampType = other.m_stampType;
    m_state = other.m_state;
    m_attentionRequested = other.m_attentionRequested;
    m_bodyElement = other.m_bodyElement;
    m_body = other.m_body;
    m_subject = other.m_subject;
    m_thread = other.m_thread;
    m_receiptId = other.m_receiptId;
    m_receiptRequested = other.m_receiptRequested;
    // The clone is made before setMessageBody deletes this message's old payload. The other
    // message keeps its own.
    setMessageBody(other.m_payload ? other.m_payload->clone() : nullptr);
    return *this;
}

QXmppMessage::~QXmppMessage()
{
    delete m_payload;
}

QString QXmppMessage::getTypeStr() const
{
    // Catches the -1 that setTypeFromStr leaves for an unknown string, returning an empty string.
    if (m_type < Error || m_type > Headline) {
        qWarning("QXmppMessage::getTypeStr() invalid type %d", int(m_type));
        return QString();
    }
    return QLatin1String(typeNames[m_type]);
}

void QXmppMessage::setTypeFromStr(const QString &str)
{
    // A missing type attribute means a normal message.
    if (str.isEmpty()) {
        m_type = Normal;
        return;
    }
    for (int i = Error; i <= Headline; ++i) {
        if (str == QLatin1String(typeNames[i])) {
            m_type = Type(i);
            return;
        }
    }
    // An unrecognised type is stored as -1, which the explicit int underlying type permits.
    m_type = Type(-1);
    qWarning("QXmppMessage::setTypeFromStr() invalid input string type: %s", qPrintable(str));
}

void QXmppMessage::setMessageBody(QXmppMessageBody *payload)
{
    // Passing the current payload again is ignored, so it is not deleted out from under the
    // message.
    if (payload == m_payload)
        return;
    delete m_payload;
    m_payload = payload;
}

void QXmppMessage::parse(const QDomElement &element)
{
    QXmppStanza::parse(element);

    setTypeFromStr(element.attribute(QStringLiteral("type")));

    m_bodyElement = chosenBody(element);
    m_body = textOf(m_bodyElement);
    // A missing subject or thread gives an empty string, since a null element's text is empty.
    m_subject = element.firstChildElement(QStringLiteral("subject")).text();
    m_thread = element.firstChildElement(QStringLiteral("thread")).text();

    // States are checked in enum order and the first match wins. Only the first child of each name
    // is examined.
    m_state = None;
    for (int i = Active; i <= Paused; ++i) {
        const QDomElement stateElement = element.firstChildElement(QLatin1String(stateNames[i]));
        if (!stateElement.isNull()
            && stateElement.namespaceURI() == QLatin1String(ns_chat_states)) {
            m_state = State(i);
            break;
        }
    }

    const QDomElement received = element.firstChildElement(QStringLiteral("received"));
    // A missing received child is a null element with an empty namespace, so this fails and the
    // receipt id is cleared.
    if (received.namespaceURI() == QLatin1String(ns_message_receipts)) {
        m_receiptId = received.attribute(QStringLiteral("id"));
        if (m_receiptId.isEmpty())
            m_receiptId = id();
    } else {
        m_receiptId.clear();
    }
    m_receiptRequested = element.firstChildElement(QStringLiteral("request")).namespaceURI()
        == QLatin1String(ns_message_receipts);

    const QDomElement delay = element.firstChildElement(QStringLiteral("delay"));
    // When no delay of either kind is present, m_stamp and m_stampType keep their earlier values.
    if (delay.namespaceURI() == QLatin1String(ns_delayed_delivery)) {
        m_stamp = QXmppUtils::datetimeFromString(delay.attribute(QStringLiteral("stamp")));
        m_stampType = DelayedDelivery;
    }

    m_attentionRequested = element.firstChildElement(QStringLiteral("attention")).namespaceURI()
        == QLatin1String(ns_attention);

    QXmppElementList extensions;
    for (QDomElement x = element.firstChildElement(QStringLiteral("x")); !x.isNull();
         x = x.nextSiblingElement(QStringLiteral("x"))) {
        // Runs after the delay element, so a legacy stamp overrides a modern one when both are
        // present.
        if (x.namespaceURI() == QLatin1String(ns_legacy_delayed_delivery)) {
            m_stamp = QDateTime::fromString(
                x.attribute(QStringLiteral("stamp")), QStringLiteral("yyyyMMddThh:mm:ss"));
            // The legacy format carries no zone, so the parsed time is marked as UTC.
            m_stamp.setTimeSpec(Qt::UTC);
            m_stampType = LegacyDelayedDelivery;
        } else {
            // Every other x child is kept and replaces the previous extension list.
            appendExtension(extensions, x, "QXmppMessage::parse");
        }
    }
    setExtensions(extensions);
}

void QXmppMessage::toXml(QXmlStreamWriter *writer) const
{
    writeStanzaStart(writer, QStringLiteral("message"), *this, getTypeStr());

    if (!m_subject.isEmpty())
        writer->writeTextElement(QStringLiteral("subject"), m_subject);
    // An attached payload writes its own body, and m_body is not written.
    if (m_payload)
        m_payload->toXml(writer);
    else
        helperToXmlAddTextElement(writer, QStringLiteral("body"), m_body);
    if (!m_thread.isEmpty())
        writer->writeTextElement(QStringLiteral("thread"), m_thread);

    error().toXml(writer);

    // The range check skips None and any value outside stateNames.
    if (m_state > None && m_state <= Paused)
        writeEmptyNamespaced(writer, QLatin1String(stateNames[m_state]), ns_chat_states);

    if (!m_receiptId.isEmpty()) {
        writer->writeStartElement(QStringLiteral("received"));
        // The namespace is written as a plain xmlns attribute so that the id attribute can follow
        // on the same element.
        writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns_message_receipts));
        writer->writeAttribute(QStringLiteral("id"), m_receiptId);
        writer->writeEndElement();
    }
    if (m_receiptRequested)
        writeEmptyNamespaced(writer, QStringLiteral("request"), ns_message_receipts);
    if (m_attentionRequested)
        writeEmptyNamespaced(writer, QStringLiteral("attention"), ns_attention);

    writeStanzaEnd(writer, *this);
}

} // namespace xmpp
