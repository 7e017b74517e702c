#include "directory/avatariq.h"

#include "directory/vcardelement.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamWriter>
#include <QXmppUtils.h>

AvatarIq::AvatarIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

AvatarIq::~AvatarIq() = default;

bool AvatarIq::isAvatar(const QDomElement &element)
{
    return isVcardElement(element, QLatin1String(xmpp::ns_vcard_avatar));
}

void AvatarIq::parseElementFromChild(const QDomElement &element)
{
    if (!isAvatar(element))
        return;
    const QDomElement avatar = vcardElement(element).firstChildElement(QStringLiteral("avatar"));
    m_userId = avatar.attribute(QStringLiteral("id"));
    bool ok = false;
    m_stamp = avatar.attribute(QStringLiteral("stamp")).toULongLong(&ok);
    if (!ok)
        m_stamp = 0;
    // The stream caps a stanza at 16 MiB, so the Base64 text itself is
    // bounded; the picture is refused before anything decodes it.
    m_imageData = QByteArray::fromBase64(
        avatar.firstChildElement(QStringLiteral("binval")).text().toLatin1());
    if (m_imageData.size() > maxImageBytes) {
        m_oversized = true;
        m_imageData.clear();
    }
    m_imageType = avatar.firstChildElement(QStringLiteral("type")).text();
}

void AvatarIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("vcard"));
    writer->writeDefaultNamespace(QLatin1String(xmpp::ns_vcard_avatar));
    if (type() == QXmppIq::Get) {
        writer->writeStartElement(QStringLiteral("avatar"));
        writer->writeAttribute(QStringLiteral("id"), QXmppUtils::jidToUser(to()));
        writer->writeEndElement();
    } else if (!m_imageData.isEmpty()) {
        writer->writeStartElement(QStringLiteral("avatar"));
        writer->writeAttribute(QStringLiteral("id"), QXmppUtils::jidToUser(to()));
        writer->writeTextElement(QStringLiteral("type"),
            m_imageType.isEmpty() ? imageMimeType(m_imageData) : m_imageType);
        writer->writeTextElement(
            QStringLiteral("binval"), QString::fromLatin1(m_imageData.toBase64()));
        writer->writeEndElement();
    }
    writer->writeEndElement();
}
