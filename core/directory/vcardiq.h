#ifndef VELTO_DIRECTORY_VCARDIQ_H
#define VELTO_DIRECTORY_VCARDIQ_H

#include "core_global.h"

#include "xmpp/xmppvcardiq.h"

#include <QString>

// A user's card in the company's own "vcard-temp" layout (not XEP-0054's): a
// get asks for the card of the recipient's user, a result carries it in a
// <temp> element, a set uploads the user's own. The profile fields the XMPP
// layer's card reads are its own; this adds the ones the cache keeps and
// writes the upload with the fields directly in <temp>.
class CORE_EXPORT VCardIq : public xmpp::QXmppVCardIq
{
public:
    explicit VCardIq(const QString &jid = QString());
    ~VCardIq() override;

    QString account() const { return m_account; }
    void setAccount(const QString &account) { m_account = account; }
    // The user name the card belongs to.
    QString userId() const { return m_id; }
    void setUserId(const QString &id) { m_id = id; }
    quint64 stamp() const { return m_stamp; }
    QString province() const { return m_province; }
    void setProvince(const QString &province) { m_province = province; }
    QString city() const { return m_city; }
    void setCity(const QString &city) { m_city = city; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_account;
    QString m_id;
    quint64 m_stamp = 0;
    QString m_province;
    QString m_city;
};

#endif // VELTO_DIRECTORY_VCARDIQ_H
