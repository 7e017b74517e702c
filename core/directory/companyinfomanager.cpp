/*
 * Keeps company records in memory, keyed by company id. Requests go out as "vcard-company" gets.
 * Every reply, whether it comes as a DOM stanza or as raw bytes, goes through handleRawIq, which
 * sorts it with payloadOf and queues record bytes on the parse thread. For a change notice,
 * handleRawIq requests each listed id again. onRecordsParsed runs on the thread's parsed signal
 * and moves finished records into the cache.
 */
#include "directory/companyinfomanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

CompanyInfoManager::CompanyInfoManager()
    : m_parseThread(new xmpp::RawIqParseThread<CompanyInfoIq::Record>(
        [](const QByteArray &iqXml, const std::atomic<bool> &stop, CompanyInfoIq::Record *record) {
            // readRecord is false only for malformed XML; a stop or a reply with no <company>
            // still returns true.
            if (CompanyInfoIq::readRecord(iqXml, stop, record))
                return true;
            qWarning("CompanyInfoManager: dropped a company record that is not well-formed XML");
            return false;
        },
        this))
{
    connect(m_parseThread, &xmpp::RawIqParseThreadBase::parsed, this,
        &CompanyInfoManager::onRecordsParsed);
}

CompanyInfoManager::~CompanyInfoManager()
{
    m_parseThread->stopParsing();
}

QStringList CompanyInfoManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard_company)};
}

QStringList CompanyInfoManager::rawIqNamespaces() const
{
    return {QLatin1String(xmpp::ns_vcard_company)};
}

void CompanyInfoManager::setClient(xmpp::QXmppClient *client)
{
    xmpp::QXmppClientExtension::setClient(client);
    // The records being read belong to the connection that ended; the cache
    // stays.
    connect(client, &xmpp::QXmppClient::disconnected, m_parseThread,
        &xmpp::RawIqParseThread<CompanyInfoIq::Record>::stopParsing);
}

void CompanyInfoManager::requestCompanyInfo(const QString &companyId)
{
    CompanyInfoIq iq;
    iq.setCompanyId(companyId);
    // A pending request is recorded only when the packet was sent; with no client nothing is sent.
    if (client() && client()->sendPacket(iq))
        addPendingRequest(iq.id());
}

void CompanyInfoManager::requestCompanyInfos(const QStringList &companyIds)
{
    // Emptying first means containsCompanyInfo is false for every id until its reply is parsed.
    m_infos.clear();
    for (const QString &id : companyIds)
        requestCompanyInfo(id);
}

bool CompanyInfoManager::containsCompanyInfo(const QString &companyId) const
{
    return m_infos.contains(companyId);
}

CompanyInfoIq CompanyInfoManager::companyInfo(const QString &companyId) const
{
    return m_infos.value(companyId);
}

bool CompanyInfoManager::isCompanyInfoComplete(const CompanyInfoIq &info)
{
    QString area1;
    QString area2;
    QString area3;
    info.getArea(area1, area2, area3);
    // Phone, fax, address, main page and logo are not required.
    return !info.name().isEmpty() && !info.shortName().isEmpty() && !info.companyId().isEmpty()
        && !info.foundDate().isEmpty() && !area1.isEmpty() && !area2.isEmpty() && !area3.isEmpty();
}

bool CompanyInfoManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool inNamespace =
        CompanyInfoIq::isCompanyInfo(element) || CompanyInfoUpdateIq::isCompanyInfoUpdate(element);
    // Stanzas outside the namespace are still taken when they answer one of this manager's
    // requests.
    if (!inNamespace && !isPendingReply(element))
        return false;
    // Anyone else could make every client ask for the records again.
    if (!isFromOwnServer(element))
        return false;
    // Only the raw route brings records; one that came as a DOM is read the
    // same way.
    xmpp::RawIq raw = xmpp::RawIq::fromElement(element);
    raw.payloadNamespace = QLatin1String(xmpp::ns_vcard_company);
    return handleRawIq(raw);
}

bool CompanyInfoManager::handleRawIq(const xmpp::RawIq &iq)
{
    QStringList updateIds;
    const CompanyInfoIq::Payload payload = CompanyInfoIq::payloadOf(iq.xml, &updateIds);
    const bool isReply = iq.type == QLatin1String("result") || iq.type == QLatin1String("error");
    // This is taken before the payload is sorted, so a record reply also clears its pending entry.
    const bool pendingReply = isReply && takePendingRequest(iq.id);
    if (payload == CompanyInfoIq::Payload::Record) {
        // Not data: an error keeps the record held before.
        if (iq.type != QLatin1String("error")) {
            m_parseThread->enqueue(iq.xml, 0);
            m_parseThread->startParsing();
        }
        return true;
    }
    // A pending reply without a record, such as an error, is claimed and dropped.
    if (pendingReply)
        return true;
    for (const QString &id : qAsConst(updateIds))
        requestCompanyInfo(id);
    // A notice is left unclaimed: the client answers it as an unknown IQ.
    return false;
}

void CompanyInfoManager::onRecordsParsed()
{
    while (m_parseThread->hasParsed()) {
        CompanyInfoIq iq;
        iq.setRecord(m_parseThread->takeParsed());
        // A record without a company id is dropped; one with a known id replaces the cached copy.
        if (!iq.companyId().isEmpty()) {
            m_infos.insert(iq.companyId(), iq);
            emit companyInfoReceived(iq.companyId());
        }
    }
}
