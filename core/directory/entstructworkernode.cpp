/*
 * Builds worker nodes of the company chart from <worker> XML and keeps each worker's presences
 * keyed by XMPP resource. parseWorkers() calls parse() on each child element. parse() reads the
 * first <presences> block and passes each <presence> to readPresence(), keeping only entries whose
 * JID local part matches the worker's user name. Every setPresence() raises a process-wide atomic
 * counter that presenceGeneration() reports. copyOfParsed() copies through the base class's own
 * copy constructor, which the public copy constructor does not use.
 */
#include "directory/entstructworkernode.h"

#include "xmpp/jid.h"

#include <QXmlStreamReader>

#include <atomic>

const QString EntStructWorkerNode::DefaultResource = QStringLiteral("Velto");

EntStructWorkerNode::EntStructWorkerNode(
    const QString &id, const QString &name, const QString &userName)
    : EntStructNode(id, name, Worker)
{
    setData(userName, UserNameRole);
    // Each new worker starts with one unavailable, offline presence under DefaultResource, so a
    // freshly built node's presences() is never empty.
    PresenceManager::_Presence offline;
    offline.type = xmpp::QXmppPresence::Unavailable;
    offline.statusType = xmpp::QXmppPresence::Status::Offline;
    m_presences.insert(DefaultResource, offline);
}

EntStructWorkerNode::EntStructWorkerNode(const EntStructWorkerNode &other)
    : EntStructNode(other.id(), other.name(), Worker)
    , m_presences(other.m_presences)
    , m_shownAvailable(other.m_shownAvailable)
{
    setData(other.userName(), UserNameRole);
    setParentId(other.parentId());
}

// Unlike the public copy constructor, this copies the base through EntStructNode's copy
// constructor, so every role of the parsed node comes along.
EntStructWorkerNode::EntStructWorkerNode(const EntStructWorkerNode &parsed, ShareItemData)
    : EntStructNode(parsed)
    , m_presences(parsed.m_presences)
    , m_shownAvailable(parsed.m_shownAvailable)
{}

EntStructWorkerNode *EntStructWorkerNode::copyOfParsed(const EntStructWorkerNode &parsed)
{
    return new EntStructWorkerNode(parsed, ShareItemData());
}

EntStructWorkerNode &EntStructWorkerNode::operator=(const EntStructWorkerNode &other)
{
    EntStructNode::operator=(other);
    m_presences = other.m_presences;
    m_shownAvailable = other.m_shownAvailable;
    return *this;
}

EntStructWorkerNode::~EntStructWorkerNode() = default;

bool EntStructWorkerNode::isBinded() const
{
    const QString user = userName();
    return !user.isEmpty() && user != QLatin1String("0");
}

namespace {

// Parse threads set the presences of the nodes they build.
std::atomic<quint64> presenceChanges{0};

} // namespace

void EntStructWorkerNode::setPresence(
    const PresenceManager::_Presence &presence, const QString &resource)
{
    // A presence without a resource replaces the initial offline entry instead of adding a key,
    // and a second presence for the same resource overwrites the first.
    m_presences.insert(resource.isEmpty() ? DefaultResource : resource, presence);
    // Counted even when the new presence equals the old one, so a changed generation means only
    // that a change may have happened.
    ++presenceChanges;
}

quint64 EntStructWorkerNode::presenceGeneration()
{
    return presenceChanges.load();
}

namespace {

// The text of a presence's first child of each name, descendants included.
struct PresenceTexts
{
    QString status;
    QString show;
    QString jid;
    bool hasStatus = false;
    bool hasShow = false;
    bool hasJid = false;
};

PresenceTexts readPresence(QXmlStreamReader &reader)
{
    PresenceTexts texts;
    // Walks the direct children of <presence>, taking each name only once and skipping everything
    // else, so the reader stops on the </presence> end tag.
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("status") && !texts.hasStatus) {
            texts.hasStatus = true;
            texts.status = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == QLatin1String("show") && !texts.hasShow) {
            texts.hasShow = true;
            texts.show = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == QLatin1String("jid") && !texts.hasJid) {
            texts.hasJid = true;
            texts.jid = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else {
            reader.skipCurrentElement();
        }
    }
    return texts;
}

} // namespace

EntStructWorkerNode *EntStructWorkerNode::parse(QXmlStreamReader &reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    // Skipping moves the reader past this element's end tag, so parseWorkers() can go on with the
    // next sibling.
    if (reader.name() != QLatin1String("worker")
        || !attributes.hasAttribute(QLatin1String("workerid"))) {
        reader.skipCurrentElement();
        return nullptr;
    }
    // The "workerid" attribute becomes the node id, and the "id" attribute becomes the user name
    // that the presence check below compares against.
    auto *worker = new EntStructWorkerNode(attributes.value(QLatin1String("workerid")).toString(),
        attributes.value(QLatin1String("name")).toString(),
        attributes.value(QLatin1String("id")).toString());
    const QString userName = worker->userName();

    bool presencesRead = false;
    while (reader.readNextStartElement()) {
        // Only the first <presences> element is read; any later one and any other child is
        // skipped.
        if (reader.name() != QLatin1String("presences") || presencesRead) {
            reader.skipCurrentElement();
            continue;
        }
        presencesRead = true;
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("presence")) {
                reader.skipCurrentElement();
                continue;
            }
            const PresenceTexts texts = readPresence(reader);
            // For example, with user name "u1", "u1@host/pc" is kept under resource "pc", while
            // "u2@host/pc" and an empty or invalid jid are dropped.
            const xmpp::Jid jid(texts.jid);
            // A colleague's chart entry speaks only for that colleague.
            if (!jid.isValid() || jid.local() != userName)
                continue;
            PresenceManager::_Presence presence;
            // Every listed presence counts as available, and its show text picks the status type.
            presence.type = xmpp::QXmppPresence::Available;
            presence.statusType = PresenceManager::getStatusTypeFromStr(texts.show);
            presence.status = texts.status;
            worker->setPresence(presence, jid.resource());
        }
    }
    return worker;
}

QList<EntStructWorkerNode *> EntStructWorkerNode::parseWorkers(QXmlStreamReader &reader)
{
    QList<EntStructWorkerNode *> workers;
    while (reader.readNextStartElement()) {
        // Children that are no worker, or that lack "workerid", give null and are left out; the
        // caller receives the nodes that parse() allocated.
        if (EntStructWorkerNode *worker = parse(reader))
            workers.append(worker);
    }
    return workers;
}
