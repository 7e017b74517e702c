#ifndef VELTO_DIRECTORY_ENTCONTACTSIQ_H
#define VELTO_DIRECTORY_ENTCONTACTSIQ_H

#include "core_global.h"

#include <QMap>
#include <QXmppIq.h>

// Puts a worker into a company's Contacts list or takes it out
// ("jabber:iq:ent-contacts"). The reply is read but nothing uses it.
class CORE_EXPORT EntContactsIq : public QXmppIq
{
public:
    struct ContactData
    {
        QString workerId;
        QString companyId;
        bool flag = false;
    };

    explicit EntContactsIq(const QString &jid = QString());

    static bool isEntContactsIq(const QDomElement &element);

    void setContact(const QString &companyId, const QString &workerId, bool flag);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_companyId;
    QString m_workerId;
    bool m_flag = false;
    QMap<QString, ContactData> m_contacts;
};

#endif // VELTO_DIRECTORY_ENTCONTACTSIQ_H
