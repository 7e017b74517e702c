/*
 * Reads and writes the company's card layout on top of the XMPP layer's card IQ. Parsing first
 * lets the base class read its own profile fields, then takes the id, stamp, account, province and
 * city from the <temp> element under the payload. Writing a get is left to the base class; any
 * other type writes a <vcard> in the vcard namespace that holds a <temp> with the id as an
 * attribute and the profile fields as text children.
 */
#include "directory/vcardiq.h"

#include "directory/vcardelement.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

namespace {

const char dateFormat[] = "yyyy-MM-dd";

QString childText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text();
}

} // namespace

VCardIq::VCardIq(const QString &jid)
    : xmpp::QXmppVCardIq(jid)
{}

VCardIq::~VCardIq() = default;

void VCardIq::parseElementFromChild(const QDomElement &element)
{
    xmpp::QXmppVCardIq::parseElementFromChild(element);
    // Without a card payload the extra fields keep the values they had before parsing.
    if (!isVCard(element))
        return;
    // When there is no <temp>, temp is null: its attribute and child texts read as empty, so the
    // id is empty and the stamp is 0.
    const QDomElement temp = vcardElement(element).firstChildElement(QStringLiteral("temp"));
    m_id = temp.attribute(QStringLiteral("id"));
    bool ok = false;
    m_stamp = temp.attribute(QStringLiteral("stamp")).toULongLong(&ok);
    // A missing or non-numeric stamp is stored as 0.
    if (!ok)
        m_stamp = 0;
    m_account = childText(temp, "account");
    m_province = childText(temp, "province");
    m_city = childText(temp, "city");
}

void VCardIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() == QXmppIq::Get) {
        xmpp::QXmppVCardIq::toXmlElementFromChild(writer);
        return;
    }
    // Account and stamp are never written; name, gender and signature always are, even when empty,
    // and the other fields only when set.
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard));
    writer->writeStartElement(QStringLiteral("temp"));
    {
        writer->writeAttribute(QStringLiteral("id"), m_id);
        writer->writeTextElement(QStringLiteral("name"), name());
        // An invalid birthday writes no element; a valid one is written as, e.g., 1990-03-07.
        if (birthday().isValid())
            writer->writeTextElement(
                QStringLiteral("birthday"), birthday().toString(QLatin1String(dateFormat)));
        // Gender goes out as its number, as it is read back by toInt in the cache.
        writer->writeTextElement(QStringLiteral("gender"), QString::number(gender()));
        if (!nickname().isEmpty())
            writer->writeTextElement(QStringLiteral("nickname"), nickname());
        if (!qq().isEmpty())
            writer->writeTextElement(QStringLiteral("qq"), qq());
        if (!msn().isEmpty())
            writer->writeTextElement(QStringLiteral("msn"), msn());
        writer->writeTextElement(QStringLiteral("signature"), signature());
        if (!m_province.isEmpty())
            writer->writeTextElement(QStringLiteral("province"), m_province);
        if (!m_city.isEmpty())
            writer->writeTextElement(QStringLiteral("city"), m_city);
    }
    writer->writeEndElement();
    writer->writeEndElement();
}
