#ifndef VELTO_DIRECTORY_ENTSTRUCTWORKERNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTWORKERNODE_H

#include "core_global.h"
#include "directory/entstructnode.h"
#include "session/presencemanager.h"

#include <QMap>

class QXmlStreamReader;

// A worker of a company: the node parsed from a <worker>, or a copy of one
// that a department or the Contacts list shows as well.
class CORE_EXPORT EntStructWorkerNode : public EntStructNode
{
public:
    // The resource a presence without one is kept under.
    static const QString DefaultResource;

    EntStructWorkerNode(const QString &id, const QString &name, const QString &userName);
    // A new row for the same worker: id, name, user name, parent id and
    // presences; nothing else of the source's item data.
    EntStructWorkerNode(const EntStructWorkerNode &other);
    EntStructWorkerNode &operator=(const EntStructWorkerNode &other);
    ~EntStructWorkerNode() override;

    // The same copy of a node the parse has just built, which carries only
    // those roles: the item data is shared with the original (one allocation
    // less per role), where the parse makes a copy of every worker for each
    // department above it.
    static EntStructWorkerNode *copyOfParsed(const EntStructWorkerNode &parsed);

    QString userName() const { return data(UserNameRole).toString(); }
    // A worker is bound when it has an XMPP account; "" and "0" mean none.
    bool isBinded() const;
    QMap<QString, PresenceManager::_Presence> presences() const { return m_presences; }
    // The availability the chart's order shows for this row: what the
    // presence manager said when the row was last placed. The model moves
    // a row by changing it (EntStructModel).
    bool shownAvailable() const { return m_shownAvailable; }
    void setShownAvailable(bool available) { m_shownAvailable = available; }
    void setPresence(const PresenceManager::_Presence &presence, const QString &resource);
    // Grows with every setPresence() on any worker node of the process, so
    // that a company can tell that none of its presences changed since it
    // last read them all.
    static quint64 presenceGeneration();

    // Reads the <worker> element the reader stands on, up to its end tag.
    // Null, with the element skipped, when it is no <worker> or lacks its
    // "workerid".
    static EntStructWorkerNode *parse(QXmlStreamReader &reader);
    // Reads the <workers> element the reader stands on: the workers that
    // parse, in document order.
    static QList<EntStructWorkerNode *> parseWorkers(QXmlStreamReader &reader);

private:
    struct ShareItemData
    {
    };
    EntStructWorkerNode(const EntStructWorkerNode &parsed, ShareItemData);

    QMap<QString, PresenceManager::_Presence> m_presences;
    bool m_shownAvailable = false;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTWORKERNODE_H
