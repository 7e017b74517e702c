/*
 * Keeps one client's roster and the online resources of each contact. On connect it sends a roster
 * get and remembers its id. The matching result goes as raw bytes to a parse thread, which reads
 * them through readItems() into a map keyed by bare JID, and _q_rosterParsed() swaps that map in
 * on the main thread. Pushes of type set are answered, then applied at once, or held in
 * m_heldPushes while m_reading is set and applied after the result. A disconnect bumps
 * m_generation, so a result still being parsed is dropped when it comes out, and it clears the
 * presences.
 */
#include "xmpp/xmpprostermanager.h"

#include "session/discard.h"
#include "xmpp/jid.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamReader>
#include <QXmppUtils.h>

namespace xmpp {

namespace {

// Only a <channel> in this namespace marks an item as a MIX channel.
const char ns_mix_roster[] = "urn:xmpp:mix:roster:0";

// Any other value of the subscription attribute, or no attribute at all, gives NotSet.
QXmppRosterIq::Item::SubscriptionType subscriptionFromString(const QStringRef &text)
{
    using Item = QXmppRosterIq::Item;
    if (text == QLatin1String("none"))
        return Item::None;
    if (text == QLatin1String("both"))
        return Item::Both;
    if (text == QLatin1String("from"))
        return Item::From;
    if (text == QLatin1String("to"))
        return Item::To;
    if (text == QLatin1String("remove"))
        return Item::Remove;
    return Item::NotSet;
}

// One <item>, the reader at its start; leaves it at its end.
QXmppRosterIq::Item readItem(QXmlStreamReader &reader, int *elements)
{
    QXmppRosterIq::Item item;
    const QXmlStreamAttributes attributes = reader.attributes();
    item.setBareJid(attributes.value(QLatin1String("jid")).toString());
    item.setName(attributes.value(QLatin1String("name")).toString());
    item.setSubscriptionType(
        subscriptionFromString(attributes.value(QLatin1String("subscription"))));
    const QStringRef approved = attributes.value(QLatin1String("approved"));
    // Both boolean spellings of XML Schema count as approved; any other value, or none, is false.
    item.setIsApproved(approved == QLatin1String("true") || approved == QLatin1String("1"));
    item.setSubscriptionStatus(attributes.value(QLatin1String("ask")).toString());
    QSet<QString> groups;
    // As QXmppRosterIq reads an item: its first <channel>, of whatever
    // namespace, alone says whether it is a channel.
    bool channelSeen = false;
    // Each child element of the item is read in turn; readNextStartElement() returns false at the
    // item's end tag, which leaves the reader there for the caller.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("group")) {
            // Groups count toward the same cap as the items in readItems(). Past it the item
            // returns at once, without its groups and with the reader inside it, and the caller's
            // loop then stops and drops the whole roster.
            if (++*elements > QXmppRosterManager::MaxRosterElements)
                return item;
            // IncludeChildElements reads a group that holds markup as its text instead of failing;
            // duplicate group names collapse in the set.
            groups.insert(reader.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (reader.name() == QLatin1String("channel") && !channelSeen) {
            // This is set before the namespace check, so a first <channel> of another namespace
            // also stops any later one from counting.
            channelSeen = true;
            if (reader.namespaceUri() == QLatin1String(ns_mix_roster)) {
                item.setIsMixChannel(true);
                item.setMixParticipantId(
                    reader.attributes().value(QLatin1String("participant-id")).toString());
            }
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    item.setGroups(groups);
    return item;
}

} // namespace

QXmppRosterManager::QXmppRosterManager(QXmppClient *client)
    : m_parseThread(new RawIqParseThread<Entries>(&QXmppRosterManager::readEntries, this))
{
    connect(client, &QXmppClient::connected, this, &QXmppRosterManager::_q_connected);
    connect(client, &QXmppClient::disconnected, this, &QXmppRosterManager::_q_disconnected);
    connect(client, &QXmppClient::presenceReceived, this, &QXmppRosterManager::_q_presenceReceived);
    // Parsed results come back as a signal from the parse thread and are taken on this object's
    // thread in _q_rosterParsed().
    connect(
        m_parseThread, &RawIqParseThreadBase::parsed, this, &QXmppRosterManager::_q_rosterParsed);
}

// A session's end should not wait while a company's roster is freed.
QXmppRosterManager::~QXmppRosterManager()
{
    discardOffThread(m_entries);
    discardOffThread(m_presences);
}

QXmppRosterIq::Item QXmppRosterManager::getRosterEntry(const QString &bareJid) const
{
    return m_entries.value(bareJid);
}

void QXmppRosterManager::insertRosterEntry(const QXmppRosterIq::Item &item)
{
    // This replaces any entry of the same bare JID, and it is signalled as a change the way a push
    // is.
    m_entries.insert(item.bareJid(), item);
    emit rosterChanged(item.bareJid());
}

QStringList QXmppRosterManager::getResources(const QString &bareJid) const
{
    // These are the resource names of the stored available presences, in QMap key order, and the
    // list is empty for a contact with none.
    return m_presences.value(bareJid).keys();
}

QMap<QString, QXmppPresence> QXmppRosterManager::getAllPresencesForBareJid(
    const QString &bareJid) const
{
    return m_presences.value(bareJid);
}

QStringList QXmppRosterManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_roster)};
}

QStringList QXmppRosterManager::rawIqNamespaces() const
{
    return {QString::fromLatin1(ns_roster)};
}

bool QXmppRosterManager::readItems(
    const QByteArray &iqXml, const std::atomic<bool> &stop, QList<QXmppRosterIq::Item> *items)
{
    items->clear();
    QXmlStreamReader reader(iqXml);
    int elements = 0;
    bool inQuery = false;
    // The first start element is the <iq> itself. Its children are scanned for the first <query>,
    // and the others are skipped whole. Without a query the list stays empty and the result is
    // true unless the XML is broken.
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("query")) {
                inQuery = true;
                break;
            }
            reader.skipCurrentElement();
        }
    }
    // Each <item> counts one and each of its groups one more. A raised stop flag ends the loop
    // with what was read so far, and readEntries() refuses that.
    while (inQuery && !stop.load(std::memory_order_relaxed) && elements <= MaxRosterElements
        && reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("item")) {
            reader.skipCurrentElement();
            continue;
        }
        ++elements;
        items->append(readItem(reader, &elements));
    }
    // Example: 100,000 items with two groups each would make 300,000 elements, so counting stops
    // once it reaches 250,001. The list is then cleared even though the XML is well-formed.
    if (elements > MaxRosterElements) {
        qWarning("QXmppRosterManager::readItems: dropped a roster of more than %d items and groups",
            MaxRosterElements);
        items->clear();
        return false;
    }
    // A truncated or malformed IQ lands here, including one that broke off before its query's
    // items.
    if (reader.hasError()) {
        qWarning("QXmppRosterManager::readItems: dropped a roster that is not well-formed: %s",
            qPrintable(reader.errorString()));
        items->clear();
        return false;
    }
    return true;
}

bool QXmppRosterManager::readEntries(
    const QByteArray &iqXml, const std::atomic<bool> &stop, Entries *entries)
{
    QList<QXmppRosterIq::Item> items;
    // A roster cut short by the stop is no roster.
    if (!readItems(iqXml, stop, &items) || stop.load(std::memory_order_relaxed))
        return false;
    // A later item of the same bare JID replaces an earlier one.
    for (const QXmppRosterIq::Item &item : qAsConst(items))
        entries->insert(item.bareJid(), item);
    return true;
}

bool QXmppRosterManager::isFromServer(const QString &from)
{
    const QXmppConfiguration &config = client()->configuration();
    // An empty from stands for the user's own server (RFC 6120); the bare JID, the full JID and
    // the domain are accepted as well.
    return from.isEmpty() || from == config.jidBare() || from == config.jid()
        || from == config.domain();
}

// A roster IQ that came as a DOM is read as the raw route would bring it.
bool QXmppRosterManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    // An error may leave the request's query out (RFC 6120 8.3.1); its id
    // still says it answers the roster request. A result without the roster
    // answers it too, with nothing the session could wait for.
    const QString type = element.attribute(QStringLiteral("type"));
    const bool answersRequest = !m_requestId.isEmpty()
        && element.attribute(QStringLiteral("id")) == m_requestId
        && (type == QLatin1String("error") || type == QLatin1String("result"));
    if (!answersRequest && !QXmppRosterIq::isRosterIq(element))
        return false;
    RawIq iq = RawIq::fromElement(element);
    // An answer without a roster query gets no payload namespace, so handleRawIq() takes it for an
    // error or an empty result rather than for the roster.
    if (!QXmppRosterIq::isRosterIq(element))
        iq.payloadNamespace.clear();
    return handleRawIq(iq);
}

// The roster's own rule, in handleRawIq().
bool QXmppRosterManager::acceptsRawIqSender(const RawIq &)
{
    return true;
}

bool QXmppRosterManager::handleRawIq(const RawIq &iq)
{
    const bool hasRoster = iq.payloadNamespace == QLatin1String(ns_roster);
    const bool answersRequest = !m_requestId.isEmpty() && iq.id == m_requestId;
    // A set carrying a roster query is a push, and it is handled whatever its id.
    if (iq.type == QLatin1String("set") && hasRoster) {
        handlePush(iq);
    } else if (answersRequest
        && (iq.type == QLatin1String("error")
            || (iq.type == QLatin1String("result") && !hasRoster))) {
        // An answer from any other sender is consumed (true) but leaves the request open, so the
        // server's own answer can still match it.
        if (!isFromServer(iq.from)) {
            qWarning("QXmppRosterManager::handleRawIq: roster error from %s ignored",
                qPrintable(iq.from));
            return true;
        }
        refuseRequest(iq.type == QLatin1String("result") ? " (a result without the roster)" : "");
    } else if (answersRequest && iq.type == QLatin1String("result")) {
        if (!isFromServer(iq.from)) {
            qWarning("QXmppRosterManager::handleRawIq: roster result from %s ignored",
                qPrintable(iq.from));
            return true;
        }
        // Request ids are easy to guess; only the first answer is the server's.
        m_requestId.clear();
        // m_reading holds pushes back until this result is in, and the generation ties the parse
        // to this connection.
        m_reading = true;
        m_parseThread->enqueue(iq.xml, m_generation);
        m_parseThread->startParsing();
    }
    // Every IQ that reaches here counts as handled, including a roster get and an answer to no
    // request, which change nothing.
    return true;
}

void QXmppRosterManager::handlePush(const RawIq &iq)
{
    if (!isFromServer(iq.from)) {
        qWarning(
            "QXmppRosterManager::handlePush: roster push from %s ignored", qPrintable(iq.from));
        return;
    }
    QList<QXmppRosterIq::Item> items;
    // A push is read on the main thread with a flag that never stops it.
    const std::atomic<bool> never{false};
    // A push that is not well-formed or is over the cap gets no reply and changes nothing.
    if (!readItems(iq.xml, never, &items))
        return;
    QXmppIq reply(QXmppIq::Result);
    reply.setId(iq.id);
    reply.setTo(iq.from);
    // What the server sent before its end is still read after the socket
    // closed: such a push cannot be answered. Its change is applied all the
    // same, and the next connection's roster carries it anyway.
    if (!client()->sendPacket(reply))
        qWarning("QXmppRosterManager::handlePush: the connection ended before the roster push %s "
                 "could be answered",
            qPrintable(iq.id));
    // Held pushes keep their order and are applied over the fresh roster in _q_rosterParsed().
    if (m_reading)
        m_heldPushes.append(items);
    else
        applyItems(items);
}

void QXmppRosterManager::applyItems(const QList<QXmppRosterIq::Item> &items)
{
    for (const QXmppRosterIq::Item &item : items) {
        // A remove drops the entry. For a JID that is not in the roster nothing is removed, but
        // the change is still signalled.
        if (item.subscriptionType() == QXmppRosterIq::Item::Remove)
            m_entries.remove(item.bareJid());
        else
            m_entries.insert(item.bareJid(), item);
        emit rosterChanged(item.bareJid());
    }
}

void QXmppRosterManager::refuseRequest(const char *why)
{
    // Clearing the id keeps a second answer with the same id from being matched to the request.
    m_requestId.clear();
    qWarning("QXmppRosterManager::refuseRequest: the server refused the roster request%s", why);
    emit rosterRequestFailed();
}

void QXmppRosterManager::_q_rosterParsed()
{
    // Several results may be waiting, and each is taken in turn.
    while (m_parseThread->hasParsed()) {
        quint64 generation = 0;
        bool ok = false;
        Entries entries = m_parseThread->takeParsed(&generation, &ok);
        // A result of an earlier connection is thrown away without touching m_reading or the held
        // pushes, which belong to the current one.
        if (generation != m_generation)
            continue;
        m_reading = false;
        // The held pushes are taken out before the check, so a dropped roster discards them too.
        const QList<QList<QXmppRosterIq::Item>> held = std::move(m_heldPushes);
        m_heldPushes.clear();
        if (!ok) {
            qWarning("QXmppRosterManager::_q_rosterParsed: the roster result was dropped");
            emit rosterRequestFailed();
            continue;
        }
        // The swap leaves the previous roster in entries, which is handed off below instead of
        // being freed here.
        m_entries.swap(entries);
        // The roster before, tens of thousands of items in a large company.
        discardOffThread(entries);
        m_rosterReceived = true;
        emit rosterReceived();
        for (const QList<QXmppRosterIq::Item> &items : held)
            applyItems(items);
    }
}

void QXmppRosterManager::_q_connected()
{
    // With roster requests turned off, no id is set, so isRosterPending() stays false and no
    // answer is ever matched.
    if (!client()->configuration().sendRosterRequest())
        return;
    QXmppRosterIq request;
    request.setType(QXmppIq::Get);
    // The id is stored before sending, so an answer cannot arrive before it is known.
    m_requestId = request.id();
    client()->sendPacket(request);
}

void QXmppRosterManager::_q_disconnected()
{
    m_rosterReceived = false;
    discardOffThread(m_presences);
    // A result still being read belongs to this connection only.
    ++m_generation;
    // Stopping the thread and clearing the held pushes together mean the next connection's result
    // starts with nothing left over.
    m_parseThread->stopParsing();
    m_reading = false;
    m_heldPushes.clear();
}

void QXmppRosterManager::_q_presenceReceived(const QXmppPresence &presence)
{
    const Jid from(presence.from());
    const QString bareJid = from.bare();
    const QString &resource = from.resource();
    if (presence.type() == QXmppPresence::Available) {
        // A later available presence from the same resource replaces the earlier one.
        m_presences[bareJid][resource] = presence;
    } else if (presence.type() == QXmppPresence::Unavailable) {
        // The inner map goes once its last resource leaves, so an offline contact has no entry.
        // Presence types other than available and unavailable change nothing.
        m_presences[bareJid].remove(resource);
        if (m_presences[bareJid].isEmpty())
            m_presences.remove(bareJid);
    }
}

} // namespace xmpp
