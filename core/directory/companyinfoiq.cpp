/*
 * Builds and reads "vcard-company" IQs: a get naming one company, the reply carrying its record,
 * and a notice listing changed company ids. Replies are read from the bytes of the whole <iq> by a
 * stream reader. enterVcard places the reader inside the vcard child, payloadOf sorts the payload,
 * and readRecord fills a Record, decoding the main page and logo last. The DOM parse serializes
 * the element and runs readRecord. CompanyInfoUpdateIq walks its DOM with the same id filter as
 * readUpdateIds.
 */
#include "directory/companyinfoiq.h"

#include "contacts/teammemberiq.h"
#include "directory/vcardelement.h"
#include "xmpp/rawiq.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <iterator>

namespace {

// The vcard child's child of that name, when the IQ is in "vcard-company".
QDomElement companyChild(const QDomElement &iq, const char *name)
{
    // An IQ whose vcard child is in another namespace yields a null element, so neither
    // isCompanyInfo nor isCompanyInfoUpdate holds for it.
    if (!isVcardElement(iq, QLatin1String(xmpp::ns_vcard_company)))
        return QDomElement();
    return vcardElement(iq).firstChildElement(QLatin1String(name));
}

bool isBrowserAddress(const QString &address)
{
    // The scheme is lowered first, so "HTTPS" passes; an address without a scheme gives an empty
    // one and fails.
    const QString scheme = QUrl(address).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Leaves the reader inside the IQ's first <vcard> child, or failing that its
// first <vCard> child, when that child is in "vcard-company".
bool enterVcard(const QByteArray &iqXml, QXmlStreamReader &reader)
{
    for (const char *name : {"vcard", "vCard"}) {
        reader.clear();
        reader.addData(iqXml);
        // Once a child is entered, its namespace alone decides the result and the other name is
        // not tried.
        if (reader.readNextStartElement() && TeamReader::enterChild(reader, QLatin1String(name)))
            return reader.namespaceUri() == QLatin1String(xmpp::ns_vcard_company);
        if (reader.hasError())
            return false;
    }
    return false;
}

// The text of the current element, its descendants' included.
QString textOf(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

// The Base64 text of the largest logo, with room for line breaks; longer
// text is not decoded.
const int maxBinvalChars = (CompanyInfoIq::maxLogoBytes / 3 + 1) * 4 / 76 * 80;

// The text of the first <binval> of the <logo> the reader stands on.
QString binvalOf(QXmlStreamReader &reader)
{
    QString binval;
    bool read = false;
    // The loop reads to the end of <logo>, leaving the caller's reader past it; later <binval>
    // children and any other children are skipped.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("binval") && !read) {
            binval = textOf(reader);
            read = true;
        } else {
            reader.skipCurrentElement();
        }
    }
    return binval;
}

void readLogo(const QString &binval, CompanyInfoIq::Record *record)
{
    if (binval.isEmpty())
        return;
    QByteArray logo;
    // Text above the cap is not passed to fromBase64, and a decoded logo above maxLogoBytes is
    // refused too; in both cases the record keeps its earlier logo.
    if (binval.size() <= maxBinvalChars)
        logo = QByteArray::fromBase64(binval.toLatin1());
    if (binval.size() > maxBinvalChars || logo.size() > CompanyInfoIq::maxLogoBytes)
        qWarning("CompanyInfoIq::readRecord: ignored a logo of more than %d bytes",
            CompanyInfoIq::maxLogoBytes);
    else
        record->logo = logo;
}

void readMainPage(const QString &text, CompanyInfoIq::Record *record)
{
    if (text.isEmpty())
        return;
    // Bytes from the first zero byte on are dropped before the UTF-8 decode, so the address is
    // only what precedes it.
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString address = QString::fromUtf8(bytes);
    // Opened in a browser: any other scheme could start a program.
    if (isBrowserAddress(address))
        record->mainPage = address;
    else
        qWarning("CompanyInfoIq::readRecord: ignored a main page that is not an http or https "
                 "address");
}

// The ids of the <company type="update"> children of the <ents> the reader
// stands on.
void readUpdateIds(QXmlStreamReader &reader, QStringList *ids)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("company")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString id = attributes.value(QLatin1String("id")).toString();
            if (attributes.value(QLatin1String("type")) == QLatin1String("update") && !id.isEmpty())
                ids->append(id);
        }
        // Every child is skipped, a <company> too once its attributes are taken, so the loop moves
        // from sibling to sibling and ends at the close of <ents>.
        reader.skipCurrentElement();
    }
}

} // namespace

CompanyInfoIq::Payload CompanyInfoIq::payloadOf(const QByteArray &iqXml, QStringList *updateIds)
{
    QXmlStreamReader reader;
    if (!enterVcard(iqXml, reader))
        return CompanyInfoIq::Payload::Other;
    bool update = false;
    // A <company> ends the scan at once, even after an <ents>; ids already appended stay in
    // updateIds whatever the result.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("company"))
            return CompanyInfoIq::Payload::Record;
        if (reader.name() == QLatin1String("ents") && !update) {
            update = true;
            readUpdateIds(reader, updateIds);
        } else {
            reader.skipCurrentElement();
        }
    }
    // A parse error after the <ents> turns the answer into Other.
    return update && !reader.hasError() ? CompanyInfoIq::Payload::Update
                                        : CompanyInfoIq::Payload::Other;
}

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
    area1 = m_record.area1;
    area2 = m_record.area2;
    area3 = m_record.area3;
}

void CompanyInfoIq::setArea(const QString &area1, const QString &area2, const QString &area3)
{
    m_record.area1 = area1;
    m_record.area2 = area2;
    m_record.area3 = area3;
}

bool CompanyInfoIq::readRecord(
    const QByteArray &iqXml, const std::atomic<bool> &stop, Record *record)
{
    QXmlStreamReader reader;
    // Without a vcard or a <company> the record is left untouched, and the result is true unless
    // the bytes were malformed.
    if (!enterVcard(iqXml, reader) || !TeamReader::enterChild(reader, QLatin1String("company")))
        return !reader.hasError();
    // Work is done on a copy that is written back only at the end, so an error or a stop leaves
    // *record as it was.
    Record read = *record;
    read.companyId = TeamReader::attribute(reader, QLatin1String("id"));
    // A missing child gives an empty text; the first of a name counts.
    const std::pair<QLatin1String, QString *> texts[] = {{QLatin1String("name"), &read.name},
        {QLatin1String("phone"), &read.phone}, {QLatin1String("fax"), &read.fax},
        {QLatin1String("trade"), &read.trade}, {QLatin1String("address"), &read.address},
        {QLatin1String("zip"), &read.zip}, {QLatin1String("webindex"), &read.webindex},
        {QLatin1String("desc"), &read.desc}, {QLatin1String("shortname"), &read.shortName},
        {QLatin1String("founddate"), &read.foundDate}, {QLatin1String("area1"), &read.area1},
        {QLatin1String("area2"), &read.area2}, {QLatin1String("area3"), &read.area3}};
    // The text fields are emptied so that a field the reply omits reads empty, while mainPage and
    // logo keep the values carried in from *record.
    for (const auto &text : texts)
        text.second->clear();
    // &binval stands for the logo here, since the logo has no entry in texts.
    QSet<QString *> seen;
    QString mainPage;
    QString binval;
    // The stop flag is checked before each child, so a stop is noticed between fields, never
    // inside a long logo.
    while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
        const auto text = std::find_if(std::cbegin(texts), std::cend(texts),
            [&reader](const std::pair<QLatin1String, QString *> &entry) {
                return reader.name() == entry.first;
            });
        QString *field = text != std::cend(texts)        ? text->second
            : reader.name() == QLatin1String("mainpage") ? &mainPage
                                                         : nullptr;
        if (field && !seen.contains(field)) {
            seen.insert(field);
            *field = textOf(reader);
        } else if (reader.name() == QLatin1String("logo") && !seen.contains(&binval)) {
            seen.insert(&binval);
            binval = binvalOf(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError())
        return false;
    // A stop returns true but writes nothing back, and the main page and logo are never decoded.
    if (stop.load(std::memory_order_relaxed))
        return true;
    readMainPage(mainPage, &read);
    readLogo(binval, &read);
    *record = read;
    return true;
}

void CompanyInfoIq::parseElementFromChild(const QDomElement &element)
{
    // A flag that is never set lets the DOM read run to the end; its result is dropped, so
    // malformed XML leaves m_record as it was.
    const std::atomic<bool> never{false};
    readRecord(xmpp::RawIq::elementBytes(element), never, &m_record);
}

void CompanyInfoIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a get carries a payload, <vcard><company id/></vcard> in "vcard-company"; a result
    // writes none.
    if (type() != QXmppIq::Get)
        return;
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_company));
    writer->writeStartElement(QStringLiteral("company"));
    writer->writeAttribute(QStringLiteral("id"), m_record.companyId);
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
    // Without an <ents> in "vcard-company" the ids held before stay.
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
