#include "messaging/message.h"

#include "messaging/messagecontext.h"
#include "session/fileutils.h"
#include "xmpp/xmppdate.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QXmlStreamWriter>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

namespace {
const QString kStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Years whose local-time stamps are read without Qt's local-time conversion.
// Qt maps years from 2038 on to 2037 for the zone rules, and treats the first
// day after 1970-01-01 apart, so those go the general way to keep its values.
constexpr int kFirstQuickYear = 1971;
constexpr int kLastQuickYear = 2036;

// Reads the digits of "yyyy-MM-dd hh:mm:ss" exactly; any other shape is left
// to Qt's parser.
bool splitStoreStamp(const QString &text, int fields[6])
{
    static const int kWidths[6] = {4, 2, 2, 2, 2, 2};
    return xmpp::readDigitFields(text, kWidths, "-- ::", 6, fields);
}

// The C library re-reads the zone on every tzset(), which Qt's local-time
// conversion calls (with a check of the zone file) for each date-time; the
// quick reader only asks the library's loaded rules, and has them re-read at
// most once a second so that a changed zone is still seen.
void refreshZoneRules()
{
    static std::atomic<qint64> lastRead{-1};
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const qint64 last = lastRead.load(std::memory_order_relaxed);
    if (last >= 0 && now - last < 1000)
        return;
    lastRead.store(now, std::memory_order_relaxed);
    tzset();
}

bool utcOffsetAt(qint64 instant, long *offset)
{
    const time_t seconds = time_t(instant);
    tm local;
    if (!localtime_r(&seconds, &local))
        return false;
    *offset = local.tm_gmtoff;
    return true;
}

// The one instant whose local wall-clock time is wallClock (its seconds
// counted as if it were UTC). False in a transition's gap or overlap: which
// instant those name is the C library's mktime() choice, made by the general
// conversion.
bool uniqueInstant(qint64 wallClock, long *offset)
{
    // Every offset in force within a day or so of the wall-clock time: an
    // instant naming it lies at most 14 hours away.
    constexpr qint64 kHour = 3600;
    const qint64 probes[] = {-26 * kHour, -13 * kHour, -6 * kHour, -2 * kHour, 0, 2 * kHour,
        6 * kHour, 13 * kHour, 26 * kHour};
    long seen[sizeof probes / sizeof probes[0]];
    int distinct = 0;
    for (qint64 probe : probes) {
        long at = 0;
        if (!utcOffsetAt(wallClock + probe, &at))
            return false;
        if (std::find(seen, seen + distinct, at) == seen + distinct)
            seen[distinct++] = at;
    }
    int found = 0;
    for (int i = 0; i < distinct; ++i) {
        long at = 0;
        if (!utcOffsetAt(wallClock - seen[i], &at))
            return false;
        if (at == seen[i]) {
            *offset = at;
            ++found;
        }
    }
    return found == 1;
}

// A stamp of the store as the date-time Qt's parser makes of it, with the
// same wall-clock fields, instant and offset, held with a fixed offset from
// UTC: reading it costs no local-time conversion and no zone file check.
bool quickStoreStamp(const QString &text, QDateTime *stamp)
{
    int fields[6];
    if (!splitStoreStamp(text, fields) || fields[0] < kFirstQuickYear || fields[0] > kLastQuickYear)
        return false;
    const QDate date(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    if (!date.isValid() || !time.isValid())
        return false;
    refreshZoneRules();
    const qint64 wallClock = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400
        + time.msecsSinceStartOfDay() / 1000;
    long offset = 0;
    if (!uniqueInstant(wallClock, &offset))
        return false;
    *stamp = QDateTime(date, time, Qt::OffsetFromUTC, int(offset));
    return true;
}

// Message documents are two levels deep with a handful of nodes; anything
// far beyond is hostile and would only cost time and memory. A chat text of
// megabytes is one node.
constexpr FileUtils::DocumentCaps kDocumentCaps{FileUtils::maxSettingsFileBytes, 1000, 32};
// A peer's older-form body is read again on the main thread, after the
// stream: its text is bounded to what is read in a few tens of milliseconds.
constexpr FileUtils::DocumentCaps kBodyCaps{
    512 * 1024, kDocumentCaps.maxNodes, kDocumentCaps.maxDepth};

// Whether the character at i of the text needs a reference in the store
// form: character data (attribute false) or an attribute value.
bool needsEscape(const QChar *text, int i, bool attribute)
{
    switch (text[i].unicode()) {
    case '<':
    case '&':
    case '\r':
        return true;
    case '>':
        // "]]>" may not stand in character data.
        return i >= 2 && text[i - 1] == QLatin1Char(']') && text[i - 2] == QLatin1Char(']');
    case '"':
    case '\n':
    case '\t':
        // A reader turns line ends and tabs in a value into spaces, and a
        // carriage return anywhere into a line feed; references keep them.
        return attribute;
    default:
        return false;
    }
}

// Appends the text to the store form with its references. A chat text of a
// megabyte has rarely any: it is then appended in one piece, not built again
// a character at a time.
void appendStoreText(QString *xml, const QString &text, bool attribute)
{
    const QChar *data = text.constData();
    const int size = text.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        if (!needsEscape(data, i, attribute))
            continue;
        xml->append(data + run, i - run);
        switch (data[i].unicode()) {
        case '<':
            *xml += QLatin1String("&lt;");
            break;
        case '&':
            *xml += QLatin1String("&amp;");
            break;
        case '>':
            *xml += QLatin1String("&gt;");
            break;
        case '"':
            *xml += QLatin1String("&quot;");
            break;
        case '\n':
            *xml += QLatin1String("&#xa;");
            break;
        case '\t':
            *xml += QLatin1String("&#x9;");
            break;
        default:
            *xml += QLatin1String("&#xd;");
            break;
        }
        run = i + 1;
    }
    xml->append(data + run, size - run);
}
} // namespace

Message::Message(Type type, const QString &friendUserName, const QDateTime &stamp)
    : m_type(type)
    , m_stamp(stamp)
    , m_dir(DirSend)
    , m_friendUserName(friendUserName)
{}

Message::Message(const Message &other) = default;

Message &Message::operator=(const Message &other)
{
    // The version stays: a clone of an older-form message is sent in the
    // current form.
    if (this != &other) {
        m_type = other.m_type;
        m_stamp = other.m_stamp;
        m_dir = other.m_dir;
        m_friendUserName = other.m_friendUserName;
        m_notSent = other.m_notSent;
    }
    return *this;
}

Message::~Message() = default;

int Message::toInt(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QString Message::decodeBase64Text(const QString &text)
{
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

Message::Payload::Payload(const QDomElement &body)
    : m_version(parseVersion(body))
    , m_body(body)
{
    if (body.tagName() != QLatin1String("body"))
        return;
    if (body.hasAttribute(QStringLiteral("type"))) {
        m_type = static_cast<Type>(toInt(body.attribute(QStringLiteral("type"))));
        m_element = body;
        return;
    }
    // Plain text is no older-form document, and no reason for a warning.
    const QString text = xmpp::textOf(body);
    if (!text.trimmed().startsWith(QLatin1Char('<'))
        || !FileUtils::parseDocument(
            text, &m_document, "Message::parseType", kBodyCaps, FileUtils::KeepWhitespace))
        return;
    m_element = m_document.documentElement();
    m_type = static_cast<Type>(toInt(m_element.attribute(QStringLiteral("type"))));
}

Message::Type Message::parseType(const QDomElement &body)
{
    return Payload(body).type();
}

Message::Type Message::parseType(const QString &xmlText)
{
    QDomDocument document;
    if (!readDocument(xmlText, &document, "Message::parseType"))
        return TypeNone;
    return static_cast<Type>(toInt(document.documentElement().attribute(QStringLiteral("type"))));
}

xmpp::QXmppMessageBody::Version Message::parseVersion(const QDomElement &body)
{
    return body.hasAttribute(QStringLiteral("type")) ? static_cast<Version>(1)
                                                     : static_cast<Version>(0);
}

QString Message::storeStampString(const QDateTime &stamp)
{
    if (!stamp.isValid())
        return QString();
    return stamp.toLocalTime().toString(kStampFormat);
}

QDateTime Message::fromStoreStampString(const QString &text)
{
    QDateTime stamp;
    if (quickStoreStamp(text, &stamp))
        return stamp;
    return QDateTime::fromString(text, kStampFormat);
}

bool Message::wireStamp(const QDomElement &body, qint64 *msecs)
{
    if (parseVersion(body) != 1 || !body.hasAttribute(QStringLiteral("stamp")))
        return false;
    bool ok = false;
    *msecs = body.attribute(QStringLiteral("stamp")).toLongLong(&ok, 10);
    return ok;
}

QDateTime Message::fromStampString(const QString &text) const
{
    if (version() == 0)
        return fromStoreStampString(text);

    bool ok = false;
    qint64 msecs = text.toLongLong(&ok, 10);
    if (!ok)
        msecs = 0;
    const MessageContext *context = MessageContext::current();
    const qint64 offset = context ? context->serverTimeOffset() : 0;
    qint64 moved = 0;
    if (__builtin_add_overflow(msecs, offset, &moved)) {
        qWarning("Message::fromStampString: stamp %s out of range", qPrintable(text));
        return QDateTime();
    }
    // QDateTime covers far more than any peer's clock; beyond a few thousand
    // years the local-time conversion is meaningless, so refuse it there.
    constexpr qint64 kLimit = Q_INT64_C(253402300799999); // 9999-12-31 23:59:59.999 UTC
    if (moved > kLimit || moved < -kLimit) {
        qWarning("Message::fromStampString: stamp %s out of range", qPrintable(text));
        return QDateTime();
    }
    return QDateTime::fromMSecsSinceEpoch(moved);
}

QString Message::toStampString(const QDateTime &stamp) const
{
    if (version() == 0)
        return storeStampString(stamp);
    return QString::number(stamp.toMSecsSinceEpoch());
}

xmpp::QXmppMessageBody *Message::clone() const
{
    auto *copy = new Message;
    *copy = *this;
    return copy;
}

void Message::toXml(QXmlStreamWriter *) const
{}

bool Message::parse(const QDomElement &body)
{
    return parsePayload(Payload(body));
}

bool Message::parsePayload(const Payload &)
{
    return true;
}

bool Message::fromStream(const QString &)
{
    return true;
}

QString Message::toStream() const
{
    return QString();
}

bool Message::readDocument(const QString &text, QDomDocument *document, const char *caller)
{
    return FileUtils::parseDocument(
        text, document, caller, kDocumentCaps, FileUtils::KeepWhitespace);
}

void Message::writeBody(QXmlStreamWriter *writer, const Attributes &attributes, const QString &text,
    bool hasContent) const
{
    writer->writeStartElement(QStringLiteral("body"));
    if (version() == 0) {
        if (hasContent) {
            writer->writeStartElement(QStringLiteral("message"));
            writer->writeAttribute(QStringLiteral("type"), QString::number(m_type));
            for (const auto &attribute : attributes)
                writer->writeAttribute(attribute.first, attribute.second);
            writer->writeCharacters(text);
            writer->writeEndElement();
        }
    } else {
        writer->writeAttribute(QStringLiteral("type"), QString::number(m_type));
        for (const auto &attribute : attributes)
            writer->writeAttribute(attribute.first, attribute.second);
        writer->writeCharacters(text);
    }
    writer->writeEndElement();
}

QString Message::writeStream(const Attributes &attributes, const QString &text) const
{
    // Written by hand rather than through a DOM: a DOM orders attributes by a
    // hash that is seeded anew in every process, so the same message would be
    // another text in each run. The escapes are the DOM's, so that rows
    // written before and after read alike. The text is the most of it, and
    // copied once: room for it and its closing tag is taken at the start.
    const QString type = QString::number(m_type);
    int size = 16 + type.size() + text.size() + 12 + (m_notSent ? 16 : 0);
    for (const auto &attribute : attributes)
        size += attribute.first.size() + attribute.second.size() + 4;
    QString xml;
    xml.reserve(size);
    xml += QLatin1String("<message type=\"");
    xml += type;
    xml += QLatin1Char('"');
    for (const auto &attribute : attributes) {
        xml += QLatin1Char(' ');
        xml += attribute.first;
        xml += QLatin1String("=\"");
        appendStoreText(&xml, attribute.second, true);
        xml += QLatin1Char('"');
    }
    if (m_notSent)
        xml += QLatin1String(" notsent=\"true\"");
    if (text.isEmpty())
        return xml + QLatin1String("/>\n");
    xml += QLatin1Char('>');
    appendStoreText(&xml, text, false);
    xml += QLatin1String("</message>\n");
    return xml;
}

bool Message::openBody(Type kind, const Payload &payload, QDomElement *element)
{
    if (payload.type() != kind)
        return false;
    setVersion(payload.version());
    *element = payload.element();
    return true;
}

bool Message::openStream(
    Type kind, const QString &text, QDomDocument *document, QDomElement *element)
{
    if (!readDocument(text, document, "Message::fromStream"))
        return false;
    const QDomElement root = document->documentElement();
    if (toInt(root.attribute(QStringLiteral("type"))) != kind)
        return false;
    m_notSent = root.attribute(QStringLiteral("notsent")) == QLatin1String("true");
    *element = root;
    return true;
}
