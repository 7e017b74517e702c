#include "directory/stampsiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QHash>
#include <QIODevice>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// What QXmlStreamWriter makes of an attribute value, for the raw route
// below: markup characters and line breaks as references, other control
// characters (which XML cannot carry) left out.
void appendEscapedAttribute(QByteArray *out, const QString &value)
{
    const auto plain = [](QChar c) {
        const ushort u = c.unicode();
        return u > 0x1f && u < 0xfffe && u != '<' && u != '>' && u != '&' && u != '"';
    };
    if (std::all_of(value.cbegin(), value.cend(), plain)) {
        // User names and worker ids are mostly ASCII: no UTF-8 copy.
        if (std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
            for (const QChar c : value)
                out->append(char(c.unicode()));
        } else {
            out->append(value.toUtf8());
        }
        return;
    }
    static const QHash<ushort, QLatin1String> references = {{'<', QLatin1String("&lt;")},
        {'>', QLatin1String("&gt;")}, {'&', QLatin1String("&amp;")}, {'"', QLatin1String("&quot;")},
        {'\t', QLatin1String("&#9;")}, {'\n', QLatin1String("&#10;")},
        {'\r', QLatin1String("&#13;")}};
    QString escaped;
    for (const QChar c : value) {
        const auto reference = references.constFind(c.unicode());
        if (reference != references.cend())
            escaped += *reference;
        else if (plain(c))
            escaped += c;
    }
    out->append(escaped.toUtf8());
}

// One section as the writer would make it: <section><child id="..."/>...</section>.
void appendSection(
    QByteArray *bytes, const char *section, const char *child, const StampsIq::Stamps &stamps)
{
    if (stamps.isEmpty())
        return;
    const QByteArray open = '<' + QByteArray(child) + " id=\"";
    bytes->reserve(bytes->size() + stamps.size() * (open.size() + 12));
    bytes->append('<').append(section).append('>');
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        bytes->append(open);
        appendEscapedAttribute(bytes, it.key());
        bytes->append("\"/>");
    }
    bytes->append("</").append(section).append('>');
}

void writeSection(QXmlStreamWriter *writer, const char *section, const char *child,
    const StampsIq::Stamps &stamps)
{
    if (stamps.isEmpty())
        return;
    writer->writeStartElement(QLatin1String(section));
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        writer->writeStartElement(QLatin1String(child));
        writer->writeAttribute(QStringLiteral("id"), it.key());
        writer->writeEndElement();
    }
    writer->writeEndElement();
}

} // namespace

StampsIq::StampsIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

StampsIq::~StampsIq() = default;

bool StampsIq::isStampsIq(const QDomElement &element)
{
    return xmpp::isQueryInNamespace(element, xmpp::ns_stamps);
}

void StampsIq::setIds(
    const QStringList &vcards, const QStringList &avatars, const QStringList &workers)
{
    // Sorted first, the keys go in at the map's end, each without a search.
    const auto toStamps = [](QStringList keys) {
        // The chart's lists come sorted already.
        if (!std::is_sorted(keys.cbegin(), keys.cend()))
            std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        Stamps stamps;
        for (const QString &key : qAsConst(keys))
            stamps.insert(stamps.cend(), key, 0);
        return stamps;
    };
    m_vcards = toStamps(vcards);
    // The session asks for vCard and avatar stamps of the same tens of
    // thousands of users: one map serves both.
    m_avatars = avatars == vcards ? m_vcards : toStamps(avatars);
    m_workers = toStamps(workers);
}

void StampsIq::readEntries(QXmlStreamReader &reader, const QString &childName, Stamps *stamps,
    const std::atomic<bool> *stop)
{
    while ((!stop || !stop->load(std::memory_order_relaxed)) && reader.readNextStartElement()) {
        if (reader.name() == childName) {
            const QXmlStreamAttributes attributes = reader.attributes();
            bool ok = false;
            qint64 stamp = attributes.value(QLatin1String("stamp")).toLongLong(&ok);
            if (!ok)
                stamp = 0;
            stamps->insert(attributes.value(QLatin1String("id")).toString(), stamp);
        }
        reader.skipCurrentElement();
    }
}

// The reader stands on <query>.
bool StampsIq::readQuery(QXmlStreamReader &reader, Lists *lists, const std::atomic<bool> *stop)
{
    *lists = Lists();
    bool vcardsRead = false;
    bool avatarsRead = false;
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    while (!stopped() && reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        // Only the first <vcards> and <avatars> count; every <workers> does.
        if (name == QLatin1String("vcards") && !vcardsRead) {
            vcardsRead = true;
            readEntries(reader, QStringLiteral("vcard"), &lists->vcards, stop);
        } else if (name == QLatin1String("avatars") && !avatarsRead) {
            avatarsRead = true;
            readEntries(reader, QStringLiteral("avatar"), &lists->avatars, stop);
        } else if (name == QLatin1String("workers")) {
            readEntries(reader, QStringLiteral("worker"), &lists->workers, stop);
        } else {
            reader.skipCurrentElement();
        }
    }
    return !reader.hasError() && !stopped();
}

bool StampsIq::readRaw(const QByteArray &xml, Lists *lists, const std::atomic<bool> *stop)
{
    *lists = Lists();
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement())
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("query")
            && reader.namespaceUri() == QLatin1String(xmpp::ns_stamps))
            return readQuery(reader, lists, stop);
        reader.skipCurrentElement();
    }
    return false;
}

bool StampsIq::parseRaw(const QByteArray &xml)
{
    Lists lists;
    const bool ok = readRaw(xml, &lists);
    m_vcards = lists.vcards;
    m_avatars = lists.avatars;
    m_workers = lists.workers;
    return ok;
}

// The same reader as for the raw bytes, so that both routes read alike.
void StampsIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement query = element.firstChildElement(QStringLiteral("query"));
    if (query.isNull() || query.namespaceURI() != QLatin1String(xmpp::ns_stamps))
        return;
    QString text;
    QTextStream stream(&text);
    query.save(stream, 0);
    stream.flush();
    QXmlStreamReader reader(text);
    Lists lists;
    if (reader.readNextStartElement())
        readQuery(reader, &lists, nullptr);
    m_vcards = lists.vcards;
    m_avatars = lists.avatars;
    m_workers = lists.workers;
}

QByteArray StampsIq::queryContent() const
{
    QByteArray bytes;
    appendSection(&bytes, "vcards", "vcard", m_vcards);
    appendSection(&bytes, "avatars", "avatar", m_avatars);
    appendSection(&bytes, "workers", "worker", m_workers);
    return bytes;
}

void StampsIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_stamps));
    // A sign-in asks about every colleague, three sections of tens of
    // thousands of entries: written in one piece to the writer's device,
    // a fifth of what the writer takes element by element. Empty text
    // closes the query's start tag first.
    if (QIODevice *device = writer->device()) {
        writer->writeCharacters(QString());
        device->write(queryContent());
    } else {
        writeSection(writer, "vcards", "vcard", m_vcards);
        writeSection(writer, "avatars", "avatar", m_avatars);
        writeSection(writer, "workers", "worker", m_workers);
    }
    writer->writeEndElement();
}
