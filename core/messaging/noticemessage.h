#ifndef VELTO_MESSAGING_NOTICEMESSAGE_H
#define VELTO_MESSAGING_NOTICEMESSAGE_H

#include "messaging/message.h"

#include <QMetaType>

// An office-automation notice pushed by the company server; received only,
// and only in the older body form.
class CORE_EXPORT NoticeMessage : public Message
{
public:
    struct NoticeData
    {
        QString title;
        QString content;
        QString url;
        QString appId;
        QString appName;
        QString companyId;
    };

    explicit NoticeMessage(const QString &friendUserName = QString(),
        const QDateTime &stamp = QDateTime::currentDateTime());

    NoticeData data() const { return m_data; }
    void setAppName(const QString &appName) { m_data.appName = appName; }

    xmpp::QXmppMessageBody *clone() const override;
    bool parsePayload(const Payload &payload) override;

private:
    NoticeData m_data;
};

Q_DECLARE_METATYPE(NoticeMessage)

#endif // VELTO_MESSAGING_NOTICEMESSAGE_H
