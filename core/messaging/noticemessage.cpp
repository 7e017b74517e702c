#include "messaging/noticemessage.h"

NoticeMessage::NoticeMessage(const QString &friendUserName, const QDateTime &stamp)
    : Message(TypeNotice, friendUserName, stamp)
{}

xmpp::QXmppMessageBody *NoticeMessage::clone() const
{
    auto *copy = new NoticeMessage;
    *copy = *this;
    return copy;
}

bool NoticeMessage::parsePayload(const Payload &payload)
{
    if (payload.version() != 0)
        return false;
    QDomElement root;
    if (!openBody(TypeNotice, payload, &root))
        return false;
    setStamp(fromStampString(root.attribute(QStringLiteral("stamp"))));
    const auto childText = [&root](const char *name, QString *field) {
        const QDomElement child = root.firstChildElement(QLatin1String(name));
        if (!child.isNull())
            *field = child.text();
    };
    childText("tit", &m_data.title);
    childText("cot", &m_data.content);
    // Decoded once, as it is read: a notice without a link keeps the last one.
    const QDomElement url = root.firstChildElement(QStringLiteral("url"));
    if (!url.isNull())
        m_data.url = decodeBase64Text(url.text());
    childText("appid", &m_data.appId);
    childText("companyid", &m_data.companyId);
    return true;
}
