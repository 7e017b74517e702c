#ifndef VELTO_DIRECTORY_WORKERIQ_H
#define VELTO_DIRECTORY_WORKERIQ_H

#include "core_global.h"
#include "directory/profilecachemanager.h"

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QXmppIq.h>

// A worker's staff record as plain values: what the cache, its files and
// the load and save threads hold. No QXmppIq is made off the main thread:
// its constructor counts ids in a plain static, so two threads making IQs
// at once can give two requests one id.
struct CORE_EXPORT WorkerRecord
{
    QString name;
    QString workerId;
    QString userName;
    QString companyId;
    int gender = 0;
    QString job;
    bool admin = false;
    bool ceo = false;
    QString phone;
    QString email;
    QDate entrytime;

    // The cache file of the record.
    bool load(const QString &fileName);
    bool save(const QString &fileName) const;

    // What the cache keeps of the record (see PackedRecord): all but the
    // worker id, its key.
    QByteArray pack() const;
    static WorkerRecord unpack(const QString &workerId, const QByteArray &packed);
    // A cache file straight to the packed record; workerId is key when the
    // file holds that id.
    static bool loadPacked(const QString &fileName, const QString &key,
        ProfileCacheManager::RecordFile *file, QString *workerId, QByteArray *packed);
};

// A worker's staff record, both the "vcard-worker" IQ (a get asks for one
// worker id, a reply carries the record) and the value the rest of the
// client passes around. One person has one worker id per company.
class CORE_EXPORT WorkerIq : public QXmppIq
{
public:
    explicit WorkerIq(const QString &jid = QString());
    // A get IQ holding the record.
    explicit WorkerIq(const WorkerRecord &record);
    WorkerIq(const WorkerIq &other);
    WorkerIq &operator=(const WorkerIq &other);
    ~WorkerIq() override;

    static bool isWorker(const QDomElement &element);

    const WorkerRecord &record() const { return m_record; }

    QString name() const { return m_record.name; }
    void setName(const QString &name) { m_record.name = name; }
    QString workerId() const { return m_record.workerId; }
    void setWorkerId(const QString &workerId) { m_record.workerId = workerId; }
    QString userName() const { return m_record.userName; }
    void setUserName(const QString &userName) { m_record.userName = userName; }
    QString companyId() const { return m_record.companyId; }
    void setCompanyId(const QString &companyId) { m_record.companyId = companyId; }
    int gender() const { return m_record.gender; }
    void setGender(int gender) { m_record.gender = gender; }
    QString job() const { return m_record.job; }
    void setJob(const QString &job) { m_record.job = job; }
    bool isAdmin() const { return m_record.admin; }
    void setAdmin(bool admin) { m_record.admin = admin; }
    bool isCeo() const { return m_record.ceo; }
    void setCeo(bool ceo) { m_record.ceo = ceo; }
    QString phone() const { return m_record.phone; }
    void setPhone(const QString &phone) { m_record.phone = phone; }
    QString email() const { return m_record.email; }
    void setEmail(const QString &email) { m_record.email = email; }
    QDate entrytime() const { return m_record.entrytime; }
    void setEntrytime(const QDate &entrytime) { m_record.entrytime = entrytime; }

    // The cache file of the record.
    bool load(const QString &fileName) { return m_record.load(fileName); }
    bool save(const QString &fileName) const { return m_record.save(fileName); }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    WorkerRecord m_record;
};

Q_DECLARE_METATYPE(WorkerIq)

#endif // VELTO_DIRECTORY_WORKERIQ_H
