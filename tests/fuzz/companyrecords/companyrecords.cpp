// Company records are read from their bytes on the parse thread; walked as a
// DOM, element by element as the record's form describes it, they must read
// alike.

#include "directory/companyinfoiq.h"
#include "domwalk.h"

#include <QUrl>

namespace {

// Each text field is followed by "|", then come the logo as hex and a newline; the two readings
// match as bytes only when every field and the logo agree.
QByteArray describe(const CompanyInfoIq::Record &record)
{
    QByteArray said;
    for (const QString *field :
        {&record.companyId, &record.name, &record.phone, &record.fax, &record.trade,
            &record.address, &record.zip, &record.webindex, &record.desc, &record.shortName,
            &record.foundDate, &record.area1, &record.area2, &record.area3, &record.mainPage})
        said += field->toUtf8() + "|";
    return said + record.logo.toHex() + "\n";
}

using veltofuzz::child;

CompanyInfoIq::Record walk(const QDomElement &iq)
{
    CompanyInfoIq::Record read;
    // The card is found under either spelling of its local name; child() compares names exactly,
    // so "VCARD" finds nothing.
    QDomElement vcard = child(iq, "vcard");
    if (vcard.isNull())
        vcard = child(iq, "vCard");
    const QDomElement company = child(vcard, "company");
    // Without the "vcard-company" namespace or a company element, the record stays empty and
    // describes as fifteen empty fields and an empty logo.
    if (vcard.namespaceURI() != "vcard-company" || company.isNull())
        return read;
    read.companyId = company.attribute("id");
    for (const auto &field : {std::make_pair("name", &read.name), {"phone", &read.phone},
             {"fax", &read.fax}, {"trade", &read.trade}, {"address", &read.address},
             {"zip", &read.zip}, {"webindex", &read.webindex}, {"desc", &read.desc},
             {"shortname", &read.shortName}, {"founddate", &read.foundDate}, {"area1", &read.area1},
             {"area2", &read.area2}, {"area3", &read.area3}})
        *field.second = child(company, field.first).text();
    QByteArray page = QByteArray::fromBase64(child(company, "mainpage").text().toLatin1());
    if (page.contains('\0'))
        page.truncate(page.indexOf('\0'));
    const QString scheme = QUrl(QString::fromUtf8(page)).scheme().toLower();
    if (scheme == "http" || scheme == "https")
        read.mainPage = QString::fromUtf8(page);
    const QByteArray logo =
        QByteArray::fromBase64(child(child(company, "logo"), "binval").text().toLatin1());
    // A logo over the limit is dropped whole rather than cut short.
    if (logo.size() <= CompanyInfoIq::maxLogoBytes)
        read.logo = logo;
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    veltofuzz::checkAgainstDom(veltofuzz::bytes(data, size), "companyrecords",
        &CompanyInfoIq::readRecord, &describe, &walk);
    return 0;
}
