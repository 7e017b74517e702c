#ifndef VELTO_DIRECTORY_CONTACTSTAFFMANAGER_H
#define VELTO_DIRECTORY_CONTACTSTAFFMANAGER_H

#include "core_global.h"
#include "directory/contactstaffiq.h"
#include "xmpp/xmppclientextension.h"

#include <QMap>

// The user's contact staff, shown as a group of the contact list: the last
// list the server sent.
class CORE_EXPORT ContactStaffManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    ContactStaffManager();
    ~ContactStaffManager() override;

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestContactStaff(const QString &jid);
    QMap<QString, ContactStaffIq::Contact> contacts() const { return m_contacts; }

signals:
    void contactStaffReceived();

private:
    QMap<QString, ContactStaffIq::Contact> m_contacts;
};

#endif // VELTO_DIRECTORY_CONTACTSTAFFMANAGER_H
