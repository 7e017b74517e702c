#include "directory/workeriq.h"

#include "directory/profilecachemanager.h"
#include "directory/vcardelement.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace {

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
    m_record.gender = text("gender").toInt();
    m_record.job = text("job");
    m_record.admin = flag(worker, "admin");
    m_record.ceo = flag(worker, "ceo");
    m_record.phone = text("telphone");
    m_record.email = text("email");
    m_record.entrytime = QDate::fromString(text("entrytime"), QLatin1String(dateFormat));
}

void WorkerIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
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
    if (!ProfileCacheManager::readRecordFile(fileName, maxWorkerFileBytes, &file)
        || file.root != QLatin1String("Worker"))
        return false;
    const QString id = file.attributes.value(QStringLiteral("workerid"));
    if (id.isEmpty())
        return false;
    const auto text = [&file](const char *child) { return file.texts.value(QLatin1String(child)); };
    // As on the wire: a flag the file lacks is false.
    const auto fileFlag = [&file](const char *child) {
        const auto it = file.texts.constFind(QLatin1String(child));
        return it != file.texts.cend() && *it != QLatin1String("false");
    };
    workerId = id;
    userName = text("username");
    companyId = text("companyid");
    name = text("name");
    gender = text("gender").toInt();
    job = text("job");
    admin = fileFlag("admin");
    ceo = fileFlag("ceo");
    phone = text("phone");
    email = text("email");
    entrytime = QDate::fromString(text("entrytime"), QLatin1String(dateFormat));
    return true;
}

bool WorkerRecord::save(const QString &fileName) const
{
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
