#ifndef VELTO_DIRECTORY_COMPANYINFOIQ_H
#define VELTO_DIRECTORY_COMPANYINFOIQ_H

#include "core_global.h"

#include <QByteArray>
#include <QStringList>
#include <QXmppIq.h>

// A company's record ("vcard-company"): a get names the company, the reply
// carries its names, contacts, areas, main page and logo.
class CORE_EXPORT CompanyInfoIq : public QXmppIq
{
public:
    // A logo above this is left out.
    static const int maxLogoBytes = 2 * 1024 * 1024;

    explicit CompanyInfoIq(const QString &jid = QString());
    ~CompanyInfoIq() override;

    static bool isCompanyInfo(const QDomElement &element);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString phone() const { return m_phone; }
    void setPhone(const QString &phone) { m_phone = phone; }
    QString fax() const { return m_fax; }
    void setFax(const QString &fax) { m_fax = fax; }
    QString trade() const { return m_trade; }
    void setTrade(const QString &trade) { m_trade = trade; }
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    QString zip() const { return m_zip; }
    void setZip(const QString &zip) { m_zip = zip; }
    QString webindex() const { return m_webindex; }
    void setWebindex(const QString &webindex) { m_webindex = webindex; }
    QString desc() const { return m_desc; }
    void setDesc(const QString &desc) { m_desc = desc; }
    QString companyId() const { return m_companyId; }
    void setCompanyId(const QString &companyId) { m_companyId = companyId; }
    QString shortName() const { return m_shortName; }
    void setShortName(const QString &shortName) { m_shortName = shortName; }
    QString foundDate() const { return m_foundDate; }
    void setFoundDate(const QString &foundDate) { m_foundDate = foundDate; }
    void getArea(QString &area1, QString &area2, QString &area3) const;
    void setArea(const QString &area1, const QString &area2, const QString &area3);
    QByteArray logo() const { return m_logo; }
    void setLogo(const QByteArray &logo) { m_logo = logo; }
    // Only an http or https address: it is opened in a browser.
    QString mainPage() const { return m_mainPage; }
    void setMainPage(const QString &mainPage) { m_mainPage = mainPage; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_name;
    QString m_phone;
    QString m_fax;
    QString m_trade;
    QString m_address;
    QString m_zip;
    QString m_webindex;
    QString m_desc;
    QString m_companyId;
    QString m_shortName;
    QString m_foundDate;
    QString m_area1;
    QString m_area2;
    QString m_area3;
    QByteArray m_logo;
    QString m_mainPage;
};

// The server's notice that company records changed.
class CORE_EXPORT CompanyInfoUpdateIq : public QXmppIq
{
public:
    explicit CompanyInfoUpdateIq(const QString &jid = QString());
    ~CompanyInfoUpdateIq() override;

    static bool isCompanyInfoUpdate(const QDomElement &element);

    // In document order, repeats kept.
    QStringList ids() const { return m_ids; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QStringList m_ids;
};

#endif // VELTO_DIRECTORY_COMPANYINFOIQ_H
