/*
 * Reads and writes the profile IQ declared in the matching header. Parsing copies the text of the
 * children of <temp> into the fields. Writing emits the <vcard><temp> wrapper, keyed by the local
 * part of the addressee, and adds the profile only when the type is not a get. A get therefore
 * carries only the id attribute, which names whose profile is asked for.
 */
#include "xmpp/xmppvcardiq.h"

#include "directory/vcardelement.h"
#include "xmpp/jid.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppdate.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace xmpp {

namespace {

// Birthdays are written as a four-digit year, month and day joined by hyphens, e.g. 2001-03-09.
const QString birthdayFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

// Starts as a get, so a plain construction asks for the profile of jid; the type must be changed
// before the fields are sent.
QXmppVCardIq::QXmppVCardIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

bool QXmppVCardIq::isVCard(const QDomElement &element)
{
    return isVcardElement(element, QLatin1String(ns_vcard));
}

void QXmppVCardIq::parseElementFromChild(const QDomElement &element)
{
    // An element that fails isVCard leaves every field as it was.
    if (!isVCard(element))
        return;
    // With no <temp>, temp is null and every lookup below yields an empty string.
    const QDomElement temp = vcardElement(element).firstChildElement(QStringLiteral("temp"));
    auto text = [&temp](const char *name) {
        return temp.firstChildElement(QLatin1String(name)).text();
    };
    m_name = text("name");
    m_nickname = text("nickname");
    m_msn = text("msn");
    m_qq = text("qq");
    m_signature = text("signature");
    m_birthday = dateFromText(text("birthday"));
    // A missing or non-numeric gender reads as 0, because toInt returns 0 on failure.
    m_gender = text("gender").toInt();
}

void QXmppVCardIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(ns_vcard));
    writer->writeStartElement(QStringLiteral("temp"));
    // The id is the local part of to(): a request to user@host carries id="user".
    writer->writeAttribute(QStringLiteral("id"), Jid(to()).local());

    if (type() != QXmppIq::Get) {
        writer->writeStartElement(QStringLiteral("user"));
        auto optional = [writer](const char *name, const QString &value) {
            // Empty text fields are left out. Birthday is written only when valid, and gender is
            // always written, so 0 goes out too.
            if (!value.isEmpty())
                writer->writeTextElement(QLatin1String(name), value);
        };
        optional("name", m_name);
        if (m_birthday.isValid())
            writer->writeTextElement(
                QStringLiteral("birthday"), m_birthday.toString(birthdayFormat));
        writer->writeTextElement(QStringLiteral("gender"), QString::number(m_gender));
        optional("nickname", m_nickname);
        optional("qq", m_qq);
        optional("msn", m_msn);
        optional("signature", m_signature);
        writer->writeEndElement();
    }

    // Closes <temp> and then <vcard>; the <user> element was closed above only when it was opened.
    writer->writeEndElement();
    writer->writeEndElement();
}

} // namespace xmpp
