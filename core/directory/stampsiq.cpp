#include "directory/stampsiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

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
    m_vcards.clear();
    m_avatars.clear();
    m_workers.clear();
    for (const QString &key : vcards)
        m_vcards.insert(key, 0);
    for (const QString &key : avatars)
        m_avatars.insert(key, 0);
    for (const QString &key : workers)
        m_workers.insert(key, 0);
}

void StampsIq::readEntries(QXmlStreamReader &reader, const QString &childName, Stamps *stamps)
{
    while (reader.readNextStartElement()) {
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
bool StampsIq::readQuery(QXmlStreamReader &reader)
{
    m_vcards.clear();
    m_avatars.clear();
    m_workers.clear();
    bool vcardsRead = false;
    bool avatarsRead = false;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        // Only the first <vcards> and <avatars> count; every <workers> does.
        if (name == QLatin1String("vcards") && !vcardsRead) {
            vcardsRead = true;
            readEntries(reader, QStringLiteral("vcard"), &m_vcards);
        } else if (name == QLatin1String("avatars") && !avatarsRead) {
            avatarsRead = true;
            readEntries(reader, QStringLiteral("avatar"), &m_avatars);
        } else if (name == QLatin1String("workers")) {
            readEntries(reader, QStringLiteral("worker"), &m_workers);
        } else {
            reader.skipCurrentElement();
        }
    }
    return !reader.hasError();
}

bool StampsIq::parseRaw(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement())
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("query")
            && reader.namespaceUri() == QLatin1String(xmpp::ns_stamps))
            return readQuery(reader);
        reader.skipCurrentElement();
    }
    return false;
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
    if (reader.readNextStartElement())
        readQuery(reader);
}

void StampsIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_stamps));
    writeSection(writer, "vcards", "vcard", m_vcards);
    writeSection(writer, "avatars", "avatar", m_avatars);
    writeSection(writer, "workers", "worker", m_workers);
    writer->writeEndElement();
}
