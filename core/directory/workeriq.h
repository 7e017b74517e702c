#ifndef VELTO_DIRECTORY_WORKERIQ_H
#define VELTO_DIRECTORY_WORKERIQ_H

#include "core_global.h"

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QXmppIq.h>

// A worker's staff record, both the "vcard-worker" IQ (a get asks for one
// worker id, a reply carries the record) and the value the rest of the
// client passes around. One person has one worker id per company.
class CORE_EXPORT WorkerIq : public QXmppIq
{
public:
    explicit WorkerIq(const QString &jid = QString());
    WorkerIq(const WorkerIq &other);
    WorkerIq &operator=(const WorkerIq &other);
    ~WorkerIq() override;

    static bool isWorker(const QDomElement &element);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString workerId() const { return m_workerId; }
    void setWorkerId(const QString &workerId) { m_workerId = workerId; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    QString companyId() const { return m_companyId; }
    void setCompanyId(const QString &companyId) { m_companyId = companyId; }
    int gender() const { return m_gender; }
    void setGender(int gender) { m_gender = gender; }
    QString job() const { return m_job; }
    void setJob(const QString &job) { m_job = job; }
    bool isAdmin() const { return m_admin; }
    void setAdmin(bool admin) { m_admin = admin; }
    bool isCeo() const { return m_ceo; }
    void setCeo(bool ceo) { m_ceo = ceo; }
    QString phone() const { return m_phone; }
    void setPhone(const QString &phone) { m_phone = phone; }
    QString email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }
    QDate entrytime() const { return m_entrytime; }
    void setEntrytime(const QDate &entrytime) { m_entrytime = entrytime; }

    // The cache file of the record.
    bool load(const QString &fileName);
    bool save(const QString &fileName) const;

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_name;
    QString m_workerId;
    QString m_userName;
    QString m_companyId;
    int m_gender = 0;
    QString m_job;
    bool m_admin = false;
    bool m_ceo = false;
    QString m_phone;
    QString m_email;
    QDate m_entrytime;
};

Q_DECLARE_METATYPE(WorkerIq)

#endif // VELTO_DIRECTORY_WORKERIQ_H
