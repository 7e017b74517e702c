#ifndef VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H

#include "core_global.h"
#include "directory/entstructbranchnode.h"
#include "session/presencemanager.h"

#include <QVector>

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
    // fills the availability of every department after a build. Kept until a
    // presence or the workers change: the parse thread makes it, and the
    // session asks for it on the main thread as soon as the chart arrives.
    QMap<QString, Presences> getAllWorkerPresences();

    // Every row of the user in this company: the parsed workers and the
    // copies of the company's own departments and of the Contacts list.
    QVector<EntStructWorkerNode *> workerRows(const QString &userName) const;
    // Indexes those rows, and has each show the availability of the
    // presences the session loads for the user (those of the node the
    // user-name map holds). The parse thread does it; the model only when
    // it was not done.
    void indexWorkerRows();
    bool isWorkerRowsIndexed() const { return m_rowsIndexed; }

    QStringList allWorkerIds() const;
    QStringList allWorkerUsernames() const;
    EntStructWorkerNode *bigAvatarWorkerByUserName(const QString &userName) const
    {
        return m_bigAvatarWorkers.value(userName);
    }
    // Top-level departments and the Contacts pseudo-department only.
    EntStructDeptNode *dept(const QString &id) const { return m_deptsById.value(id); }
    // In row order, also while the rows are detached.
    QStringList topDeptIds() const;
    QStringList topDeptNames() const;

    // Takes the company's rows out of it, in order, to come back a part at a
    // time once the company is in the model (attachRows): a view that shows
    // a row that comes in sorts and filters the rows below it, and a
    // top-level department of a large company has tens of thousands. The
    // parse thread does it, last.
    void detachRows();
    bool hasDetachedRows() const { return m_detached.next < m_detached.rows.size(); }
    // Puts the next detached rows back, in one insertion, as many as make
    // at most that many items (the first row whatever its size); returns
    // the items put back.
    int attachRows(int items);

    // Reads the <company> element the reader stands on, up to its end tag.
    // Null, with the element skipped, when it is no <company> or lacks its
    // "id".
    static EntStructCompanyNode *parse(QXmlStreamReader &reader);

private:
    QStringList topDeptData(int role) const;
    // Every stored presence applied again.
    void reapplyPresences();

    // Sorted once per build, on the parse thread; the main thread asks for
    // this list when the company joins the model and when the chart's
    // presences are loaded, tens of thousands of names each time.
    mutable QStringList m_sortedUserNames;
    mutable bool m_sortedUserNamesValid = false;
    // The same for the worker ids, which the session asks for once the
    // chart arrives.
    mutable QStringList m_sortedWorkerIds;
    mutable bool m_sortedWorkerIdsValid = false;
    // Every branch shows what the stored presences say: the last full pass
    // has run and since then only workerPresenceChanged() has changed
    // availability, which keeps every branch holding the user up to date.
    bool m_presencesApplied = false;
    QHash<QString, QVector<EntStructWorkerNode *>> m_rowsByUserName;
    bool m_rowsIndexed = false;
    QMap<QString, Presences> m_allPresences;
    bool m_allPresencesValid = false;
    quint64 m_allPresencesGeneration = 0;

    // The rows detached and not yet back, which the company owns until
    // then; a copy of the company has none.
    struct DetachedRows
    {
        QList<QStandardItem *> rows;
        // The items each row brings into view: itself and its own rows.
        QVector<int> items;
        int next = 0;

        DetachedRows() = default;
        DetachedRows(const DetachedRows &) {}
        DetachedRows &operator=(const DetachedRows &) { return *this; }
        ~DetachedRows();
    };
    DetachedRows m_detached;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTCOMPANYNODE_H
