#ifndef VELTO_DIRECTORY_CONTACTSTAFFIQ_H
#define VELTO_DIRECTORY_CONTACTSTAFFIQ_H

#include "core_global.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QXmppIq.h>

// The user's contact staff ("jabber:iq:contact-staff"): an empty query asks
// for the list, the reply lists one contact per member of staff.
class CORE_EXPORT ContactStaffIq : public QXmppIq
{
public:
    struct Contact
    {
        QString id;
        QString jid;
        QString nickname;
    };

    explicit ContactStaffIq(const QString &jid = QString());
    ~ContactStaffIq() override;

    static bool isContactStaff(const QDomElement &element);

    QMap<QString, Contact> contacts() const { return m_contacts; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QMap<QString, Contact> m_contacts;
};

Q_DECLARE_METATYPE(ContactStaffIq::Contact)

#endif // VELTO_DIRECTORY_CONTACTSTAFFIQ_H
