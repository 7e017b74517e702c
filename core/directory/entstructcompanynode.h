#ifndef VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H

#include "core_global.h"
#include "directory/entstructbranchnode.h"
#include "session/presencemanager.h"

class QXmlStreamReader;

// A company: its own workers, its top-level departments and, last, its
// Contacts pseudo-department. Its maps cover every worker of the company;
// for a worker listed in Contacts they point to the Contacts copy.
class CORE_EXPORT EntStructCompanyNode : public EntStructBranchNode
{
public:
    typedef QMap<QString, PresenceManager::_Presence> Presences;

    explicit EntStructCompanyNode(const QString &id = QString(), const QString &name = QString());
    EntStructCompanyNode(const EntStructCompanyNode &other);
    EntStructCompanyNode &operator=(const EntStructCompanyNode &other);
    ~EntStructCompanyNode() override;

    QString code() const { return data(CodeRole).toString(); }
    void setCode(const QString &code) { setData(code, CodeRole); }

    void appendWorker(EntStructWorkerNode *worker);
    void appendDept(EntStructDeptNode *dept);
    void workerPresenceChanged(const QString &userName, const PresenceManager::_Presence &presence,
        const QString &resource);
    // Every bound user's presences; also applies each of them again, which
    // fills the availability of every department after a build.
    QMap<QString, Presences> getAllWorkerPresences();

    QStringList allWorkerIds() const { return sortedKeys(m_workersById); }
    QStringList allWorkerUsernames() const { return sortedKeys(m_workersByUserName); }
    EntStructWorkerNode *bigAvatarWorkerByUserName(const QString &userName) const
    {
        return m_bigAvatarWorkers.value(userName);
    }
    // Top-level departments and the Contacts pseudo-department only.
    EntStructDeptNode *dept(const QString &id) const { return m_deptsById.value(id); }
    QStringList topDeptIds() const;
    QStringList topDeptNames() const;

    // Reads the <company> element the reader stands on, up to its end tag.
    // Null, with the element skipped, when it is no <company> or lacks its
    // "id".
    static EntStructCompanyNode *parse(QXmlStreamReader &reader);

private:
    QStringList topDeptData(int role) const;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H
