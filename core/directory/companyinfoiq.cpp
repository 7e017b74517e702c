#include "directory/companyinfoiq.h"

#include "directory/vcardelement.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QUrl>
#include <QXmlStreamWriter>

namespace {

// The vcard child's child of that name, when the IQ is in "vcard-company".
QDomElement companyChild(const QDomElement &iq, const char *name)
{
    if (!isVcardElement(iq, QLatin1String(xmpp::ns_vcard_company)))
        return QDomElement();
    return vcardElement(iq).firstChildElement(QLatin1String(name));
}

bool isBrowserAddress(const QString &address)
{
    const QString scheme = QUrl(address).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

CompanyInfoIq::CompanyInfoIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

CompanyInfoIq::~CompanyInfoIq() = default;

bool CompanyInfoIq::isCompanyInfo(const QDomElement &element)
{
    return !companyChild(element, "company").isNull();
}

void CompanyInfoIq::getArea(QString &area1, QString &area2, QString &area3) const
{
    area1 = m_area1;
    area2 = m_area2;
    area3 = m_area3;
}

void CompanyInfoIq::setArea(const QString &area1, const QString &area2, const QString &area3)
{
    m_area1 = area1;
    m_area2 = area2;
    m_area3 = area3;
}

void CompanyInfoIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement company = companyChild(element, "company");
    if (company.isNull())
        return;
    const auto text = [&company](const char *name) {
        return company.firstChildElement(QLatin1String(name)).text();
    };
    m_companyId = company.attribute(QStringLiteral("id"));
    m_name = text("name");
    m_phone = text("phone");
    m_fax = text("fax");
    m_trade = text("trade");
    m_address = text("address");
    m_zip = text("zip");
    m_webindex = text("webindex");
    m_desc = text("desc");
    m_shortName = text("shortname");
    m_foundDate = text("founddate");
    m_area1 = text("area1");
    m_area2 = text("area2");
    m_area3 = text("area3");

    const QString mainPage = text("mainpage");
    if (!mainPage.isEmpty()) {
        QByteArray bytes = QByteArray::fromBase64(mainPage.toLatin1());
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        const QString address = QString::fromUtf8(bytes);
        // Opened in a browser: any other scheme could start a program.
        if (isBrowserAddress(address))
            m_mainPage = address;
        else
            qWarning("CompanyInfoIq::parseElementFromChild: ignored a main page that is not an "
                     "http or https address");
    }
    const QString binval = company.firstChildElement(QStringLiteral("logo"))
                               .firstChildElement(QStringLiteral("binval"))
                               .text();
    if (!binval.isEmpty()) {
        const QByteArray logo = QByteArray::fromBase64(binval.toLatin1());
        if (logo.size() > maxLogoBytes)
            qWarning(
                "CompanyInfoIq::parseElementFromChild: ignored a logo of %d bytes", logo.size());
        else
            m_logo = logo;
    }
}

void CompanyInfoIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_company));
    writer->writeStartElement(QStringLiteral("company"));
    writer->writeAttribute(QStringLiteral("id"), m_companyId);
    writer->writeEndElement();
    writer->writeEndElement();
}

CompanyInfoUpdateIq::CompanyInfoUpdateIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

CompanyInfoUpdateIq::~CompanyInfoUpdateIq() = default;

bool CompanyInfoUpdateIq::isCompanyInfoUpdate(const QDomElement &element)
{
    return !companyChild(element, "ents").isNull();
}

void CompanyInfoUpdateIq::parseElementFromChild(const QDomElement &element)
{
    const QDomElement ents = companyChild(element, "ents");
    if (ents.isNull())
        return;
    m_ids.clear();
    for (QDomElement company = ents.firstChildElement(QStringLiteral("company")); !company.isNull();
         company = company.nextSiblingElement(QStringLiteral("company"))) {
        const QString id = company.attribute(QStringLiteral("id"));
        if (company.attribute(QStringLiteral("type")) == QLatin1String("update") && !id.isEmpty())
            m_ids.append(id);
    }
}

void CompanyInfoUpdateIq::toXmlElementFromChild(QXmlStreamWriter *) const
{}
