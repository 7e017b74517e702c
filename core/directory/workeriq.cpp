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
    m_workerId = worker.attribute(QStringLiteral("workerid"));
    m_userName = worker.attribute(QStringLiteral("id"));
    m_companyId = worker.attribute(QStringLiteral("companyid"));
    m_name = text("name");
    m_gender = text("gender").toInt();
    m_job = text("job");
    m_admin = flag(worker, "admin");
    m_ceo = flag(worker, "ceo");
    m_phone = text("telphone");
    m_email = text("email");
    m_entrytime = QDate::fromString(text("entrytime"), QLatin1String(dateFormat));
}

void WorkerIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_worker));
    writer->writeStartElement(QStringLiteral("worker"));
    writer->writeAttribute(QStringLiteral("workerid"), m_workerId);
    writer->writeEndElement();
    writer->writeEndElement();
}

bool WorkerIq::load(const QString &fileName)
{
    ProfileCacheManager::RecordFile file;
    if (!ProfileCacheManager::readRecordFile(fileName, maxWorkerFileBytes, &file)
        || file.root != QLatin1String("Worker"))
        return false;
    const QString workerId = file.attributes.value(QStringLiteral("workerid"));
    if (workerId.isEmpty())
        return false;
    const auto text = [&file](const char *name) { return file.texts.value(QLatin1String(name)); };
    // As on the wire: a flag the file lacks is false.
    const auto fileFlag = [&file](const char *name) {
        const auto it = file.texts.constFind(QLatin1String(name));
        return it != file.texts.cend() && *it != QLatin1String("false");
    };
    m_workerId = workerId;
    m_userName = text("username");
    m_companyId = text("companyid");
    m_name = text("name");
    m_gender = text("gender").toInt();
    m_job = text("job");
    m_admin = fileFlag("admin");
    m_ceo = fileFlag("ceo");
    m_phone = text("phone");
    m_email = text("email");
    m_entrytime = QDate::fromString(text("entrytime"), QLatin1String(dateFormat));
    return true;
}

bool WorkerIq::save(const QString &fileName) const
{
    return ProfileCacheManager::writeRecordFile(fileName, QStringLiteral("Worker"),
        {{QStringLiteral("workerid"), m_workerId}},
        {{QStringLiteral("username"), m_userName}, {QStringLiteral("companyid"), m_companyId},
            {QStringLiteral("name"), m_name}, {QStringLiteral("gender"), QString::number(m_gender)},
            {QStringLiteral("job"), m_job}, {QStringLiteral("admin"), boolText(m_admin)},
            {QStringLiteral("ceo"), boolText(m_ceo)}, {QStringLiteral("phone"), m_phone},
            {QStringLiteral("email"), m_email},
            {QStringLiteral("entrytime"),
                m_entrytime.isValid() ? m_entrytime.toString(QLatin1String(dateFormat))
                                      : QString()}},
        "WorkerIq::save");
}
