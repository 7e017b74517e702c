#include "directory/companyinfomanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

CompanyInfoManager::CompanyInfoManager() = default;

CompanyInfoManager::~CompanyInfoManager() = default;

QStringList CompanyInfoManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard_company)};
}

void CompanyInfoManager::requestCompanyInfo(const QString &companyId)
{
    CompanyInfoIq iq;
    iq.setCompanyId(companyId);
    if (client() && client()->sendPacket(iq))
        addPendingRequest(iq.id());
}

void CompanyInfoManager::requestCompanyInfos(const QStringList &companyIds)
{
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
    return !info.name().isEmpty() && !info.shortName().isEmpty() && !info.companyId().isEmpty()
        && !info.foundDate().isEmpty() && !area1.isEmpty() && !area2.isEmpty() && !area3.isEmpty();
}

bool CompanyInfoManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool isRecord = CompanyInfoIq::isCompanyInfo(element);
    if (isRecord || isPendingReply(element)) {
        if (!claimIq(element, isRecord))
            return false;
        // Not data: an error keeps the record held before.
        if (!isRecord || element.attribute(QStringLiteral("type")) == QLatin1String("error"))
            return true;
        CompanyInfoIq iq;
        iq.parse(element);
        if (!iq.companyId().isEmpty()) {
            m_infos.insert(iq.companyId(), iq);
            emit companyInfoReceived(iq.companyId());
        }
        return true;
    }
    if (CompanyInfoUpdateIq::isCompanyInfoUpdate(element)) {
        // Anyone else could make every client ask for the records again.
        if (!isFromOwnServer(element))
            return false;
        CompanyInfoUpdateIq iq;
        iq.parse(element);
        for (const QString &id : iq.ids())
            requestCompanyInfo(id);
        // Left unclaimed: the client answers it as an unknown IQ.
        return false;
    }
    return false;
}
