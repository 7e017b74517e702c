#ifndef VELTO_DIRECTORY_COMPANYINFOIQ_H
#define VELTO_DIRECTORY_COMPANYINFOIQ_H

#include "core_global.h"

#include <QByteArray>
#include <QStringList>
#include <QXmppIq.h>

#include <atomic>

// A company's record ("vcard-company"): a get names the company, the reply
// carries its names, contacts, areas, main page and logo.
//
// The logo comes inline in Base64, megabytes of it, so a reply is read from
// its bytes by a stream reader (readRecord, which builds no IQ and may run on
// any thread); the DOM form only feeds the same reader.
class CORE_EXPORT CompanyInfoIq : public QXmppIq
{
public:
    // A logo above this is left out.
    static const int maxLogoBytes = 2 * 1024 * 1024;

    // What a reply says, as a plain value that any thread can make.
    struct Record
    {
        QString name;
        QString phone;
        QString fax;
        QString trade;
        QString address;
        QString zip;
        QString webindex;
        QString desc;
        QString companyId;
        QString shortName;
        QString foundDate;
        QString area1;
        QString area2;
        QString area3;
        QByteArray logo;
        QString mainPage;
    };

    // What the payload of a "vcard-company" IQ is, told from its bytes.
    enum class Payload { Other, Record, Update };

    explicit CompanyInfoIq(const QString &jid = QString());
    ~CompanyInfoIq() override;

    static bool isCompanyInfo(const QDomElement &element);

    // Reads the record of a reply from the bytes of its whole <iq>, logo
    // decoded. A main page or logo the reply leaves out keeps the value the
    // record held; nothing is read when there is no <company>. The stop flag
    // is read between the record's fields; once it is set the record is left
    // as it was. False when the reply is not well-formed.
    static bool readRecord(const QByteArray &iqXml, const std::atomic<bool> &stop, Record *record);
    // Whether the IQ carries a record or a change notice, as isCompanyInfo()
    // and CompanyInfoUpdateIq::isCompanyInfoUpdate() tell of its DOM, reading
    // only up to the record; a notice's ids are read into updateIds.
    static Payload payloadOf(const QByteArray &iqXml, QStringList *updateIds);

    const Record &record() const { return m_record; }
    void setRecord(const Record &record) { m_record = record; }

    QString name() const { return m_record.name; }
    void setName(const QString &name) { m_record.name = name; }
    QString phone() const { return m_record.phone; }
    void setPhone(const QString &phone) { m_record.phone = phone; }
    QString fax() const { return m_record.fax; }
    void setFax(const QString &fax) { m_record.fax = fax; }
    QString trade() const { return m_record.trade; }
    void setTrade(const QString &trade) { m_record.trade = trade; }
    QString address() const { return m_record.address; }
    void setAddress(const QString &address) { m_record.address = address; }
    QString zip() const { return m_record.zip; }
    void setZip(const QString &zip) { m_record.zip = zip; }
    QString webindex() const { return m_record.webindex; }
    void setWebindex(const QString &webindex) { m_record.webindex = webindex; }
    QString desc() const { return m_record.desc; }
    void setDesc(const QString &desc) { m_record.desc = desc; }
    QString companyId() const { return m_record.companyId; }
    void setCompanyId(const QString &companyId) { m_record.companyId = companyId; }
    QString shortName() const { return m_record.shortName; }
    void setShortName(const QString &shortName) { m_record.shortName = shortName; }
    QString foundDate() const { return m_record.foundDate; }
    void setFoundDate(const QString &foundDate) { m_record.foundDate = foundDate; }
    void getArea(QString &area1, QString &area2, QString &area3) const;
    void setArea(const QString &area1, const QString &area2, const QString &area3);
    QByteArray logo() const { return m_record.logo; }
    void setLogo(const QByteArray &logo) { m_record.logo = logo; }
    // Only an http or https address: it is opened in a browser.
    QString mainPage() const { return m_record.mainPage; }
    void setMainPage(const QString &mainPage) { m_record.mainPage = mainPage; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    Record m_record;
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
