/*
 * Translates a worker's staff record between three forms: the vcard-worker IQ, an XML cache file,
 * and the compact packed bytes that the in-memory cache holds. A reply is parsed field by field
 * into the record, while a get request writes only the worker id. Cache files are read either
 * straight into packed bytes by loadPacked, or into a full record by load, which unpacks that
 * result. pack, unpack and loadPacked must add and read the fields in one order, because the
 * packed form carries no field names and no worker id.
 */
#include "directory/workeriq.h"

#include "directory/packedrecord.h"
#include "directory/profilecachemanager.h"
#include "directory/vcardelement.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppdate.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace {

// Used only when writing entrytime to a file; an invalid date is written as empty text instead.
const char dateFormat[] = "yyyy-MM-dd";
// A staff record holds a dozen short texts; anything larger is not ours.
const qint64 maxWorkerFileBytes = 256 * 1024;

// Anything but exactly "false" is true; a missing element is false, so that
// an echoed request or an error cannot make the user an administrator.
bool flag(const QDomElement &parent, const char *name)
{
    const QDomElement element = parent.firstChildElement(QLatin1String(name));
    return !element.isNull() && element.text() != QLatin1String("false");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

WorkerIq::WorkerIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

// The IQ stays a get, and when it is sent only the record's worker id goes into the request.
WorkerIq::WorkerIq(const WorkerRecord &record)
    : QXmppIq(QXmppIq::Get)
    , m_record(record)
{}

WorkerIq::WorkerIq(const WorkerIq &other) = default;
WorkerIq &WorkerIq::operator=(const WorkerIq &other) = default;
WorkerIq::~WorkerIq() = default;

bool WorkerIq::isWorker(const QDomElement &element)
{
    return isVcardElement(element, QLatin1String(xmpp::ns_vcard_worker));
}

void WorkerIq::parseElementFromChild(const QDomElement &element)
{
    // A payload that is not a worker card, or a card without a worker element, leaves the record
    // as it was. For a freshly made IQ that means an empty worker id, which handleStanza treats as
    // an answer with nothing to file.
    if (!isWorker(element))
        return;
    const QDomElement worker = vcardElement(element).firstChildElement(QStringLiteral("worker"));
    if (worker.isNull())
        return;
    const auto text = [&worker](const char *name) {
        return worker.firstChildElement(QLatin1String(name)).text();
    };
    m_record.workerId = worker.attribute(QStringLiteral("workerid"));
    m_record.userName = worker.attribute(QStringLiteral("id"));
    m_record.companyId = worker.attribute(QStringLiteral("companyid"));
    m_record.name = text("name");
    // Missing or non-numeric text gives gender 0.
    m_record.gender = text("gender").toInt();
    m_record.job = text("job");
    m_record.admin = flag(worker, "admin");
    m_record.ceo = flag(worker, "ceo");
    m_record.phone = text("telphone");
    m_record.email = text("email");
    m_record.entrytime = xmpp::dateFromText(text("entrytime"));
}

void WorkerIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Replies and errors carry no child element from this side. A get sends only the worker id, so
    // the other fields of an IQ built from a record never go on the wire.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_worker));
    writer->writeStartElement(QStringLiteral("worker"));
    writer->writeAttribute(QStringLiteral("workerid"), m_record.workerId);
    writer->writeEndElement();
    writer->writeEndElement();
}

bool WorkerRecord::load(const QString &fileName)
{
    ProfileCacheManager::RecordFile file;
    QString id;
    QByteArray packed;
    // No key is passed, so the worker id is whatever loadPacked takes from the file.
    if (!loadPacked(fileName, QString(), &file, &id, &packed))
        return false;
    *this = unpack(id, packed);
    return true;
}

bool WorkerRecord::loadPacked(const QString &fileName, const QString &key,
    ProfileCacheManager::RecordFile *file, QString *workerId, QByteArray *packed)
{
    using Text = ProfileCacheManager::RecordFile::Text;
    // Files over maxWorkerFileBytes, or whose root element is not Worker, are rejected before any
    // field is read.
    if (!ProfileCacheManager::readRecordFile(fileName, maxWorkerFileBytes, file)
        || !file->rootIs("Worker"))
        return false;
    const Text id = file->attribute("workerid");
    // A file without a worker id has no key to be cached under, so it is dropped. When the id
    // matches the key, the caller's key string is reused rather than a new one being built.
    if (id.size == 0)
        return false;
    *workerId = ProfileCacheManager::RecordFile::equals(id, key)
        ? key
        : ProfileCacheManager::RecordFile::toString(id);
    PackedRecord::Writer writer;
    const auto add = [file, &writer](const char *child) {
        const Text text = file->text(child);
        writer.addUtf8(text.data, text.size);
    };
    // As on the wire: a flag the file lacks is false.
    const auto fileFlag = [file](const char *child) {
        const Text text = file->text(child);
        return text.found && !(text.size == 5 && memcmp(text.data, "false", 5) == 0);
    };
    // In the order of pack().
    add("name");
    add("username");
    add("companyid");
    writer.addNumber(ProfileCacheManager::RecordFile::toInt(file->text("gender")));
    add("job");
    // Bit 0 is admin and bit 1 is ceo: admin alone packs 1, ceo alone packs 2, and both pack 3.
    writer.addNumber((fileFlag("admin") ? 1 : 0) | (fileFlag("ceo") ? 2 : 0));
    add("phone");
    add("email");
    writer.addDate(ProfileCacheManager::RecordFile::toDate(file->text("entrytime")));
    *packed = writer.bytes();
    return true;
}

QByteArray WorkerRecord::pack() const
{
    // This field order is the packed layout, and unpack and loadPacked use the same sequence. The
    // worker id is left out because it is the cache key.
    PackedRecord::Writer writer;
    writer.addText(name);
    writer.addText(userName);
    writer.addText(companyId);
    writer.addNumber(gender);
    writer.addText(job);
    writer.addNumber((admin ? 1 : 0) | (ceo ? 2 : 0));
    writer.addText(phone);
    writer.addText(email);
    writer.addDate(entrytime);
    return writer.bytes();
}

WorkerRecord WorkerRecord::unpack(const QString &workerId, const QByteArray &packed)
{
    PackedRecord::Reader reader(packed);
    WorkerRecord record;
    // The id comes from the caller's cache key, not from the bytes.
    record.workerId = workerId;
    record.name = reader.text();
    record.userName = reader.text();
    record.companyId = reader.text();
    record.gender = int(reader.number());
    record.job = reader.text();
    // A stored 3 sets both flags, since 3 & 1 and 3 & 2 are both non-zero; a stored 2 sets only
    // ceo.
    const qint64 flags = reader.number();
    record.admin = flags & 1;
    record.ceo = flags & 2;
    record.phone = reader.text();
    record.email = reader.text();
    record.entrytime = reader.date();
    return record;
}

bool WorkerRecord::save(const QString &fileName) const
{
    // The worker id goes on the root element and the other fields become child elements, the
    // layout loadPacked reads back. Flags are written as true or false, and an invalid entry date
    // as empty text.
    return ProfileCacheManager::writeRecordFile(fileName, QStringLiteral("Worker"),
        {{QStringLiteral("workerid"), workerId}},
        {{QStringLiteral("username"), userName}, {QStringLiteral("companyid"), companyId},
            {QStringLiteral("name"), name}, {QStringLiteral("gender"), QString::number(gender)},
            {QStringLiteral("job"), job}, {QStringLiteral("admin"), boolText(admin)},
            {QStringLiteral("ceo"), boolText(ceo)}, {QStringLiteral("phone"), phone},
            {QStringLiteral("email"), email},
            {QStringLiteral("entrytime"),
                entrytime.isValid() ? entrytime.toString(QLatin1String(dateFormat)) : QString()}},
        "WorkerIq::save");
}
