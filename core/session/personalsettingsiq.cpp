/*
 * Builds and reads the IQ that carries the user's two preferences under the personal-settings
 * namespace. A Get goes out as an empty query, and a Set writes the settings element with the
 * roster policy and the recommend flag. A reply is parsed only when its query child has that
 * namespace, and any field it lacks keeps the value already in m_settings. The two static helpers
 * map the add-contact policy between client and wire values, each undoing the other for 1, 2 and
 * 3.
 */
#include "session/personalsettingsiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

PersonalSettingsIq::PersonalSettingsIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

bool PersonalSettingsIq::isPersonalSettingsIq(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("query")).namespaceURI()
        == QLatin1String(xmpp::ns_personal_settings);
}

QString PersonalSettingsIq::addContactTypeToWire(int type)
{
    // Client 1 goes out as "1", 3 as "2", and 2 or any other value as "0". For example, 3 becomes
    // "2", which addContactTypeFromWire turns back into 3.
    switch (type) {
    case 1:
        return QStringLiteral("1");
    case 3:
        return QStringLiteral("2");
    default:
        return QStringLiteral("0");
    }
}

int PersonalSettingsIq::addContactTypeFromWire(const QString &text, int current)
{
    // A missing roster element gives a null element whose text() is empty, so the value parsed so
    // far stays.
    if (text.isEmpty())
        return current;
    if (text == QLatin1String("1"))
        return 1;
    if (text == QLatin1String("2"))
        return 3;
    // "0" and any unknown text both read as 2.
    return 2;
}

void PersonalSettingsIq::parseElementFromChild(const QDomElement &element)
{
    if (!isPersonalSettingsIq(element))
        return;
    const QDomElement settings = element.firstChildElement(QStringLiteral("query"))
                                     .firstChildElement(QStringLiteral("settings"));
    if (settings.isNull())
        return;
    m_settings.addContactType = addContactTypeFromWire(
        settings.firstChildElement(QStringLiteral("roster")).text(), m_settings.addContactType);
    const QDomElement recommend = settings.firstChildElement(QStringLiteral("others"))
                                      .firstChildElement(QStringLiteral("recommend_friend"));
    // Without recommend_friend the flag keeps its value; any text other than "true", including
    // "1", reads as false.
    if (!recommend.isNull())
        m_settings.recommendFriend = recommend.text() == QLatin1String("true");
}

void PersonalSettingsIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() == QXmppIq::Get) {
        xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_personal_settings);
        return;
    }
    // Result and error IQs write no query at all.
    if (type() != QXmppIq::Set)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(xmpp::ns_personal_settings));
    writer->writeStartElement(QStringLiteral("settings"));
    writer->writeTextElement(
        QStringLiteral("roster"), addContactTypeToWire(m_settings.addContactType));
    writer->writeStartElement(QStringLiteral("others"));
    writer->writeTextElement(QStringLiteral("recommend_friend"),
        m_settings.recommendFriend ? QStringLiteral("true") : QStringLiteral("false"));
    // Closes others, then settings, then query.
    writer->writeEndElement();
    writer->writeEndElement();
    writer->writeEndElement();
}
