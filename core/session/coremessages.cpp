// The session's side of messages: what arrives is filtered, held back while
// the session cannot place it yet, dispatched by kind and announced; what the
// user sends is stored and sent.

#include "session/core.h"

#include "contacts/groupmanager.h"
#include "contacts/groupmodel.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "media/chatimagesrv.h"
#include "media/chatvoicesrv.h"
#include "media/httpmediahelper.h"
#include "messaging/db.h"
#include "messaging/historymessagemanager.h"
#include "messaging/imagetipmessage.h"
#include "session/clientsettings.h"
#include "session/fileutils.h"
#include "session/passbudget.h"
#include "session/xmppclient.h"
#include "xmpp/jid.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppoutgoingclient.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>
#include <QVector>
#include <QXmppUtils.h>

namespace {

// A shake older or newer than this is stale: replaying it would shake the
// window for something long past.
const qint64 shakeFreshnessMs = 30000;
// History is walked back to a group's local stamp, with this much slack.
const qint64 historyStampSlackMs = 1000;
// Handled whole in the turn it comes whatever the time: a few milliseconds of
// group messages, so that a short page or replay is, however slow the
// machine; a longer one is handled within the pass's budget per turn.
const int deliverAtOnce = 100;
// Nor more text than this in one turn: a message costs by its length, and a
// few long ones take as long as thousands of short ones. A longer page or
// replay is handled this much text at a time (at least a message) per turn,
// and within the pass's budget.
const qint64 deliverAtOnceChars = 64 * 1024;
// Senders named once each (warnDroppedOnce); past this many, further senders
// go unnamed for the session, so that senders made up by the thousand cost
// neither memory nor a flood of the log.
const int droppedWarnedLimit = 1024;

QString bareOf(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0);
}

} // namespace

bool Core::isAllGroupReceived() const
{
    return m_client->groupManager()->isAllGroupReceived();
}

void Core::keepHeldStanzasOfOtherAccount(const QString &userName)
{
    if (m_heldForUser.isEmpty() || m_heldForUser == userName)
        return;
    keepHeldStanzas();
}

// Held with the time it came, so that its row and its announcement, whenever
// they come, carry that time.
void Core::hold(
    QList<HeldStanza> *list, const xmpp::QXmppMessage &message, bool history, bool stored)
{
    m_heldForUser = m_client->configuration().user();
    HeldStanza entry{message, history, stored};
    if (!entry.stanza.stamp().isValid())
        entry.stanza.setStamp(QDateTime::currentDateTimeUtc());
    list->append(entry);
}

namespace {

// The stanzas kept for an account until its next sign-in: each <message> as
// it came (its stamp made explicit), in arrival order.
QString keptStanzasPath(const QString &userName)
{
    const QString dir = Core::settingsDir(userName);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("held.xml");
}

const char keptRoot[] = "held";
// Kept stanzas an account's file holds at most: well inside the nodes the
// reader takes for a small chat each.
const int maxKeptStanzas = 10000;
const char keptEntry[] = "stanza";

void appendKept(QDomDocument &doc, QDomElement &root, const xmpp::QXmppMessage &stanza,
    bool history, bool stored)
{
    QDomElement entry = doc.createElement(QLatin1String(keptEntry));
    entry.setAttribute(QStringLiteral("history"), history ? 1 : 0);
    entry.setAttribute(QStringLiteral("stored"), stored ? 1 : 0);
    QDomElement message =
        doc.createElementNS(QLatin1String(xmpp::ns_client), QStringLiteral("message"));
    message.setAttribute(QStringLiteral("type"), stanza.getTypeStr());
    message.setAttribute(QStringLiteral("from"), stanza.from());
    if (!stanza.id().isEmpty())
        message.setAttribute(QStringLiteral("id"), stanza.id());
    if (stanza.stamp().isValid()) {
        QDomElement delay =
            doc.createElementNS(QLatin1String(xmpp::ns_delayed_delivery), QStringLiteral("delay"));
        delay.setAttribute(
            QStringLiteral("stamp"), QXmppUtils::datetimeToString(stanza.stamp().toUTC()));
        message.appendChild(delay);
    }
    message.appendChild(doc.importNode(stanza.bodyElement(), true));
    entry.appendChild(message);
    root.appendChild(entry);
}

// The nodes the file's reader counts for an entry (elements, attributes
// and text runs), and how deep it goes, the entry being at the given depth.
// Every node of the tree counts, so that the count is never below the
// reader's.
int keptNodes(const QDomNode &node, int depth, int *deepest)
{
    *deepest = qMax(*deepest, depth);
    int nodes = 1;
    if (node.isElement())
        nodes += node.attributes().count();
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        nodes += keptNodes(child, child.isElement() ? depth + 1 : depth, deepest);
    return nodes;
}

QDomDocument readKept(const QString &path)
{
    QDomDocument doc;
    QByteArray bytes;
    if (path.isEmpty() || !QFile::exists(path))
        return doc;
    // One past what the reader takes (written by another program, or cut
    // short) is set aside rather than written over.
    if (!FileUtils::readFile(path, &bytes)) {
        qWarning("Core::keptStanzas: %s cannot be read; put aside", qPrintable(path));
        FileUtils::keepAside(path);
        return doc;
    }
    if (!FileUtils::parseDocument(
            bytes, &doc, "Core::keptStanzas", FileUtils::fileCaps, FileUtils::KeepWhitespace)
        || doc.documentElement().tagName() != QLatin1String(keptRoot)) {
        qWarning(
            "Core::keptStanzas: %s is not a list of kept stanzas; put aside", qPrintable(path));
        FileUtils::keepAside(path);
        return QDomDocument();
    }
    return doc;
}

} // namespace

void Core::keepHeldStanzas()
{
    if (m_deliveryTimer)
        m_deliveryTimer->stop();
    QList<HeldStanza> held = m_pending + m_bufferedMessages + m_bufferedGroupMessages;
    m_pending.clear();
    m_bufferedMessages.clear();
    m_bufferedGroupMessages.clear();
    m_deliverySounded = false;
    const QString user = m_heldForUser;
    m_heldForUser.clear();
    const QString path = keptStanzasPath(user);
    if (held.isEmpty() && m_keptTaken == user)
        forgetKeptFile();
    if (held.isEmpty() || path.isEmpty())
        return;
    // Stored now, where the account's store is open: another account's
    // sign-in or the program's end may come before the next of this one.
    for (HeldStanza &entry : held) {
        if (!entry.stored && m_db && m_db->opened()) {
            handleStanza(entry.stanza, entry.history, StoreOnly);
            entry.stored = true;
        }
    }
    // The file's entries taken at this account's sign-in are among those
    // held now, the ones still to be announced: the file is written anew.
    QDomDocument doc;
    if (m_keptTaken != user)
        doc = readKept(path);
    m_keptTaken.clear();
    if (doc.isNull())
        doc.appendChild(doc.createElement(QLatin1String(keptRoot)));
    QDomElement root = doc.documentElement();
    for (const HeldStanza &entry : qAsConst(held))
        appendKept(doc, root, entry.stanza, entry.history, entry.stored);
    // Past what the reader takes (its bytes, nodes and depth), the oldest
    // announcements go; what they announce is in the store. Each entry is
    // measured once, so that the trimming costs one pass however many there
    // are. An entry nested past the reader's depth could never be read back,
    // and would take the whole file with it: it goes wherever it stands.
    struct Measure
    {
        qint64 bytes = 0;
        int nodes = 0;
        bool tooDeep = false;
    };
    QVector<Measure> measures;
    qint64 total = 0;
    qint64 totalNodes = 0;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        QString text;
        QTextStream out(&text);
        e.save(out, -1);
        out.flush();
        Measure m;
        m.bytes = text.toUtf8().size();
        int depth = 0;
        m.nodes = keptNodes(e, 1, &depth);
        // Below the file's root element.
        m.tooDeep = 1 + depth > FileUtils::fileCaps.maxDepth;
        measures.append(m);
        if (!m.tooDeep) {
            total += m.bytes;
            totalNodes += m.nodes;
        }
    }
    const qint64 room = FileUtils::maxSettingsFileBytes - 4096;
    // The root element, and a margin.
    const qint64 nodeRoom = FileUtils::fileCaps.maxNodes - 16;
    QVector<bool> dropped(measures.size(), false);
    int kept = 0;
    for (const Measure &m : qAsConst(measures))
        kept += m.tooDeep ? 0 : 1;
    for (int i = 0; i < measures.size(); ++i) {
        const Measure &m = measures.at(i);
        if (m.tooDeep) {
            dropped[i] = true;
            continue;
        }
        if (total <= room && totalNodes <= nodeRoom && kept <= maxKeptStanzas)
            continue;
        dropped[i] = true;
        total -= m.bytes;
        totalNodes -= m.nodes;
        --kept;
    }
    const int drop = dropped.count(true);
    if (drop > 0) {
        qWarning("Core::keepHeldStanzas: too many stanzas kept for %s, or nested too deep; %d "
                 "are not announced",
            qPrintable(user), drop);
        int i = 0;
        for (QDomElement e = root.firstChildElement(); !e.isNull(); ++i) {
            const QDomElement next = e.nextSiblingElement();
            if (dropped.at(i))
                root.removeChild(e);
            e = next;
        }
    }
    QByteArray bytes = doc.toByteArray(-1);
    while (bytes.size() > FileUtils::maxSettingsFileBytes && root.hasChildNodes()) {
        qWarning("Core::keepHeldStanzas: too many stanzas kept for %s; the oldest is not "
                 "announced",
            qPrintable(user));
        root.removeChild(root.firstChild());
        bytes = doc.toByteArray(-1);
    }
    if (!FileUtils::writeAtomically(path, bytes))
        qWarning("Core::keepHeldStanzas: cannot keep %d stanzas for %s", int(held.size()),
            qPrintable(user));
}

void Core::takeKeptStanzas(const QString &userName)
{
    const QString path = keptStanzasPath(userName);
    const QDomDocument doc = readKept(path);
    if (doc.isNull())
        return;
    // The file stays until its entries are announced: they take several
    // turns of the event loop, and the program may end meanwhile.
    m_keptTaken = userName;
    QList<HeldStanza> kept;
    for (QDomElement entry = doc.documentElement().firstChildElement(QLatin1String(keptEntry));
         !entry.isNull(); entry = entry.nextSiblingElement(QLatin1String(keptEntry))) {
        HeldStanza held;
        held.stanza.parse(entry.firstChildElement(QStringLiteral("message")));
        held.history = entry.attribute(QStringLiteral("history")) == QLatin1String("1");
        held.stored = entry.attribute(QStringLiteral("stored")) == QLatin1String("1");
        kept.append(held);
    }
    m_heldForUser = userName;
    m_bufferedMessages = kept + m_bufferedMessages;
}

// The entries taken from the file are announced (or held again, and kept
// with the others at the connection's end).
void Core::forgetKeptFile()
{
    if (m_keptTaken.isEmpty())
        return;
    QFile::remove(keptStanzasPath(m_keptTaken));
    m_keptTaken.clear();
}

// A stanza that still cannot be placed goes back to a held list: the member
// is emptied first, so that what is held again stays held. The held stanzas
// arrived before any still waiting for their turn, and go before them.
void Core::replayHeld(QList<HeldStanza> *held)
{
    if (held->isEmpty()) {
        if (m_pending.isEmpty())
            forgetKeptFile();
        return;
    }
    m_pending = *held + m_pending;
    held->clear();
    deliverPending();
}

void Core::deliverPending()
{
    // A replay started by a stanza of this delivery joins it.
    if (m_delivering)
        return;
    m_delivering = true;
    bool whole = m_pending.size() <= deliverAtOnce;
    qint64 chars = 0;
    for (int i = 0; whole && i < m_pending.size(); ++i) {
        chars += m_pending.at(i).stanza.body().size();
        whole = chars <= deliverAtOnceChars;
    }
    PassBudget budget(1);
    chars = 0;
    while (!m_pending.isEmpty()) {
        const HeldStanza entry = m_pending.takeFirst();
        chars += entry.stanza.body().size();
        handleStanza(entry.stanza, entry.history, entry.stored ? AnnounceStored : Deliver);
        if (whole || m_pending.isEmpty())
            continue;
        if (budget.used() || chars + m_pending.first().stanza.body().size() > deliverAtOnceChars)
            break;
    }
    m_delivering = false;
    if (m_pending.isEmpty()) {
        m_deliverySounded = false;
        forgetKeptFile();
        return;
    }
    if (!m_deliveryTimer) {
        m_deliveryTimer = new QTimer(this);
        m_deliveryTimer->setSingleShot(true);
        m_deliveryTimer->setInterval(0);
        connect(m_deliveryTimer, &QTimer::timeout, this, &Core::deliverPending);
    }
    m_deliveryTimer->start();
}

void Core::xmppMessageReceived(const xmpp::QXmppMessage &message, bool historyMessage)
{
    if (!m_pending.isEmpty()) {
        m_pending.append({message, historyMessage});
        return;
    }
    handleStanza(message, historyMessage);
}

void Core::playMessageSound()
{
    // A replay or a page is handled over several turns of the event loop, and
    // sounds once for all of its messages.
    if (m_delivering) {
        if (m_deliverySounded)
            return;
        m_deliverySounded = true;
    }
    m_settings->playSoundMsg();
}

void Core::warnDroppedOnce(const QString &from, const QString &reason)
{
    // Once per sender and reason; the kind a reason names is the sender's
    // choice, so that a sender varying it is still told once.
    static const QRegularExpression numbers(QStringLiteral("[0-9]+"));
    const QString key =
        bareOf(from).toLower() + QLatin1Char('\n') + QString(reason).remove(numbers);
    if (m_droppedWarned.contains(key))
        return;
    if (m_droppedWarned.size() >= droppedWarnedLimit) {
        if (m_droppedWarned.size() == droppedWarnedLimit) {
            m_droppedWarned.insert(QString());
            qWarning("Core::xmppMessageReceived: dropped messages of more than %d senders this "
                     "session; further senders are not named",
                droppedWarnedLimit);
        }
        return;
    }
    m_droppedWarned.insert(key);
    qWarning("Core::xmppMessageReceived: dropped a message from %s: %s (told once per sender)",
        qUtf8Printable(from.left(256)), qUtf8Printable(reason));
}

void Core::handleStanza(const xmpp::QXmppMessage &message, bool historyMessage, Handling handling)
{
    if (message.bodyElement().isNull())
        return;
    if (message.type() == xmpp::QXmppMessage::Error)
        return;
    const QString from = message.from();
    const bool groupChat = message.type() == xmpp::QXmppMessage::GroupChat;
    // The company's groups and rooms live on its group and room services; a
    // group message from anyone else would name a group, and a speaker in
    // it, of the sender's choosing.
    if (groupChat && !isGroupJid(from) && !isRoomJid(from)) {
        warnDroppedOnce(
            from, QStringLiteral("a group message from outside the group and room services"));
        return;
    }
    const xmpp::Jid sender(from);
    // A group's stanza is the group's, named by the group's JID with the
    // member's name; anyone else's is named as every sender is.
    const QString user = groupChat ? sender.local() : nameOfJid(from, "Core::xmppMessageReceived");
    const QString me = myUsername();
    if (user.isEmpty() || user == me)
        return;
    // The server reflects the user's own group messages to every member; the
    // sender stored and showed them when sending.
    if (groupChat && !historyMessage && !me.isEmpty() && sender.resource() == me)
        return;

    const bool stored = handling == AnnounceStored;
    if (handling != StoreOnly && message.type() == xmpp::QXmppMessage::Chat && !m_signined) {
        hold(&m_bufferedMessages, message, historyMessage, stored);
        return;
    }
    if (handling != StoreOnly && groupChat && !isAllGroupReceived()) {
        hold(&m_bufferedGroupMessages, message, historyMessage, stored);
        return;
    }

    const QString friendName = groupChat ? from : user;
    if (handling == StoreOnly) {
        // The rest is announced, and every other kind handled, at the
        // account's next sign-in.
        const Message::Payload payload(message.bodyElement());
        if (payload.type() == Message::TypeChat)
            handleChatMessage(message, payload, friendName, historyMessage, StoreOnly);
        return;
    }
    const bool ownUser = !user.contains(QLatin1Char('@'));
    if (!groupChat && ownUser && !contiansUsername(user)) {
        // Asking for them fetches a stranger's card and picture when they are
        // not cached; the caches hold the own server's users only.
        m_client->vcardManager()->vCard(user);
        m_client->avatarManager()->avatar(user);
    }

    // Read once: an older-form body is a document of its own.
    const Message::Payload payload(message.bodyElement());
    // A headline expects no answer and is kept by no server (RFC 6121): it
    // brings the company's notices and pushes, never a conversation, a nudge
    // or a file to fetch.
    const Message::Type kind = payload.type();
    if (message.type() == xmpp::QXmppMessage::Headline && kind != Message::TypeNone
        && kind != Message::TypeNotice && kind != Message::TypeBackPush) {
        warnDroppedOnce(
            from, QStringLiteral("a headline brings notices, not a message of kind %1").arg(kind));
        return;
    }
    switch (kind) {
    case Message::TypeChat:
        handleChatMessage(message, payload, friendName, historyMessage, handling);
        break;
    case Message::TypeShake: {
        ShakeMessage shake(friendName, QDateTime::currentDateTime());
        shake.setDir(Message::DirRecieve);
        if (!shake.parsePayload(payload))
            return;
        const qint64 age = QDateTime::currentDateTime().msecsTo(shake.stamp().toLocalTime());
        if (qAbs(age) >= shakeFreshnessMs)
            return;
        m_settings->playSoundShake();
        if (m_db)
            m_db->insertShakeMsg(shake);
        m_settings->insertRecentUsername(friendName);
        emit shakeRecieved(shake);
        break;
    }
    case Message::TypeTransferTip: {
        TransferTipMessage tip(friendName, QString(), QStringLiteral("0"),
            TransferTipMessage::TipCancel, QStringLiteral("Cancel transfer"));
        if (!tip.parsePayload(payload))
            return;
        // The peer names the file; whoever saves it gets a name without
        // folders.
        if (!tip.fileName().isEmpty()) {
            const QString leaf =
                HttpMediaHelper::leafName(tip.fileName(), "Core::xmppMessageReceived");
            if (leaf.isEmpty())
                return;
            tip.setFileName(leaf);
        }
        emit transferTipRecieved(tip);
        break;
    }
    case Message::TypeImageTip: {
        ImageTipMessage tip(friendName, QString());
        if (!tip.parsePayload(payload))
            return;
        m_chatImageSrv->get(groupChat ? bareOf(friendName) : friendName, tip.fileName());
        break;
    }
    case Message::TypeNotice: {
        NoticeMessage notice(friendName, QDateTime::currentDateTime());
        notice.setDir(Message::DirRecieve);
        if (!notice.parsePayload(payload))
            return;
        const QString appId = notice.data().appId;
        notice.setAppName(
            m_noticeTypeNames.contains(appId) ? m_noticeTypeNames.value(appId) : tr("Notice"));
        emit noticeMessageReceived(notice);
        break;
    }
    case Message::TypeBackPush: {
        BackPushMessage push(friendName);
        push.setDir(Message::DirRecieve);
        emit backPushMessageReceived(push);
        break;
    }
    case Message::TypeVoiceTip: {
        VoiceTipMessage voice(friendName, QString(), QStringLiteral("0"), VoiceTipMessage::TipNone,
            QStringLiteral("Tip None"));
        if (!voice.parsePayload(payload))
            return;
        voice.setDir(Message::DirRecieve);
        if (voice.tipType() == VoiceTipMessage::TipOfflineFileSent)
            m_chatVoiceSrv->get(voice, historyMessage);
        break;
    }
    case Message::TypeNone:
        // What any XMPP client but the company's sends: no kind, no message,
        // but the administrator can see why a colleague's words never came.
        warnDroppedOnce(from,
            QStringLiteral("its body carries no kind this client reads (a standard XMPP client "
                           "sends plain text)"));
        break;
    default:
        warnDroppedOnce(
            from, QStringLiteral("its body is of kind %1, none that a peer sends").arg(kind));
        break;
    }
}

void Core::handleChatMessage(const xmpp::QXmppMessage &stanza, const Message::Payload &payload,
    const QString &friendName, bool historyMessage, Handling handling)
{
    ChatMessage message(friendName, stanza.stamp().toLocalTime());
    if (!message.parsePayload(payload))
        return;
    message.setDir(Message::DirRecieve);
    const bool groupChat = stanza.type() == xmpp::QXmppMessage::GroupChat;
    // The user's own group message, as the server's history returns it: it
    // was sent, and is stored as sent.
    if (groupChat && historyMessage
        && friendName == bareOf(friendName) + QLatin1Char('/') + m_client->configuration().user())
        message.setDir(Message::DirSend);
    // A group message comes live and again with the group's history, in this
    // run or a later one: one the server stamped is stored and announced
    // once. Without the server's stamp nothing tells two alike apart, and
    // both are kept.
    qint64 serverStamp = 0;
    if (handling == AnnounceStored) {
        // Stored when the session it came in ended.
    } else if (groupChat && m_db && Message::wireStamp(stanza.bodyElement(), &serverStamp)) {
        if (!m_db->insertNewGroupChatMsg(message, serverStamp))
            return;
    } else if (m_db) {
        m_db->insertChatMsg(message);
    }
    if (handling == StoreOnly)
        return;

    if (!historyMessage) {
        const QString bare = bareOf(friendName);
        if (!isGroupJid(friendName) && !isRoomJid(friendName))
            playMessageSound();
        else if (m_settings->groupMessageSetting(bare) != 3)
            playMessageSound();
    }
    if (!groupChat)
        m_settings->insertRecentUsername(friendName);
    emit chatMessageRecieved(message, historyMessage);
}

void Core::onAllGroupReceived()
{
    if (!isAllGroupReceived() || m_bufferedGroupMessages.isEmpty())
        return;
    replayHeld(&m_bufferedGroupMessages);
}

void Core::walkHistory(
    const QList<xmpp::QXmppMessage> &messages, qint64 localStamp, bool *more, qint64 *earlier)
{
    const qint64 limit = localStamp + historyStampSlackMs;
    QList<HeldStanza> page;
    for (const xmpp::QXmppMessage &message : messages) {
        const QDomElement body = message.bodyElement();
        if (body.isNull() || !body.hasAttribute(QStringLiteral("stamp")))
            continue;
        bool ok = false;
        const qint64 stamp = body.attribute(QStringLiteral("stamp")).toLongLong(&ok);
        if (!ok) {
            qWarning("Core::onHistoryMessageReceived: a stamp that is not a number: %s",
                qUtf8Printable(body.attribute(QStringLiteral("stamp")).left(40)));
            continue;
        }
        if (stamp <= limit) {
            *more = false;
            *earlier = stamp;
            break;
        }
        page.append({message, true});
    }
    // Handled after whatever waits already, a slice at a time.
    if (page.isEmpty())
        return;
    m_heldForUser = m_client->configuration().user();
    m_pending += page;
    deliverPending();
}

// The walk of one page against a group's or room's paging record; the model
// is the group model or the room model (both keep the same record).
template<typename Model>
void Core::walkTeamHistory(Model *model, const QString &jid,
    const QList<xmpp::QXmppMessage> &messages, bool more, qint64 earlier)
{
    typename Model::HistoryMessageSetting setting = model->historyMessageSetting(jid);
    walkHistory(messages, setting.localStamp, &more, &earlier);
    setting.fetched = true;
    setting.more = more;
    setting.earlier = earlier;
    model->setHistoryMessageSetting(jid, setting);
}

void Core::onHistoryMessageReceived(const QString &jid, bool more, qint64 earlier, qint64 later)
{
    Q_UNUSED(later)
    // Taken in every case, so that no page stays behind in the manager.
    const QList<xmpp::QXmppMessage> messages = m_client->historyMessageManager()->takeMessages(jid);
    if (messages.isEmpty())
        return;
    GroupModel *groups = m_client->groupManager()->model();
    RoomModel *rooms = m_client->roomManager()->model();
    if (isGroupJid(jid) && groups->containsGroup(jid))
        walkTeamHistory(groups, jid, messages, more, earlier);
    else if (isRoomJid(jid) && rooms->containsRoom(jid))
        walkTeamHistory(rooms, jid, messages, more, earlier);
}

QString Core::sendPayload(const QString &to, const Message &message, xmpp::QXmppMessage::Type type,
    const QDateTime &stamp)
{
    xmpp::QXmppMessage stanza;
    stanza.setId(QXmppUtils::generateStanzaHash());
    stanza.setFrom(m_client->configuration().jid());
    stanza.setTo(to);
    stanza.setType(type);
    stanza.setMessageBody(message.clone());
    stanza.setStamp(stamp);
    return m_client->sendPacket(stanza) ? stanza.id() : QString();
}

void Core::followSent(const QString &id, const Message &message)
{
    if (id.isEmpty()) {
        qWarning("Core: a message to %s was not sent: no connection",
            qUtf8Printable(message.friendUserName()));
        markNotSent(message);
        return;
    }
    if (message.type() == Message::TypeShake)
        m_unsentShakes.insert(id, static_cast<const ShakeMessage &>(message));
    else
        m_unsentChats.insert(id, static_cast<const ChatMessage &>(message));
    // What the server has had is forgotten now and then, so that a long
    // session does not keep every message it sent.
    if (m_unsentChats.size() + m_unsentShakes.size() < m_unsentPruneAt)
        return;
    const xmpp::QXmppStream *stream = m_client->stream();
    for (auto it = m_unsentChats.begin(); it != m_unsentChats.end();)
        it = stream->mayBeUnsent(it.key()) ? std::next(it) : m_unsentChats.erase(it);
    for (auto it = m_unsentShakes.begin(); it != m_unsentShakes.end();)
        it = stream->mayBeUnsent(it.key()) ? std::next(it) : m_unsentShakes.erase(it);
    m_unsentPruneAt = qMax(64, 2 * (m_unsentChats.size() + m_unsentShakes.size()));
}

void Core::markNotSent(const Message &message)
{
    if (DB *store = db())
        store->markNotSent(message);
    // The caller has the message as sent, and shows it once the send
    // returns: it is told afterwards.
    if (message.type() == Message::TypeShake) {
        ShakeMessage shake = static_cast<const ShakeMessage &>(message);
        shake.setNotSent(true);
        QMetaObject::invokeMethod(
            this, [this, shake] { emit shakeNotSent(shake); }, Qt::QueuedConnection);
    } else {
        ChatMessage chat = static_cast<const ChatMessage &>(message);
        chat.setNotSent(true);
        QMetaObject::invokeMethod(
            this, [this, chat] { emit chatMessageNotSent(chat); }, Qt::QueuedConnection);
    }
}

void Core::onPacketsNotSent(const QStringList &ids)
{
    for (const QString &id : ids) {
        if (m_unsentChats.contains(id))
            markNotSent(m_unsentChats.take(id));
        else if (m_unsentShakes.contains(id))
            markNotSent(m_unsentShakes.take(id));
    }
}

void Core::sendChatMessage(const ChatMessage &message, xmpp::QXmppMessage::Type type)
{
    const QString friendName = message.friendUserName();
    // The group's history returns the user's own message from the user's
    // name in the group, with the stamp its body goes out with: keyed so,
    // that copy is found in this run or a later one.
    const QString me = myUsername();
    if (m_db && type == xmpp::QXmppMessage::GroupChat && friendName.contains(QLatin1Char('@'))
        && !me.isEmpty() && message.stamp().isValid())
        m_db->insertSentGroupChatMsg(message, me, message.stamp().toMSecsSinceEpoch());
    else if (m_db)
        m_db->insertChatMsg(message);
    QString peer;
    if (type == xmpp::QXmppMessage::Chat) {
        peer = friendName;
        followSent(
            sendPayload(userNameToBareJid(friendName), message, type, message.stamp().toUTC()),
            message);
    } else if (type == xmpp::QXmppMessage::GroupChat) {
        peer = bareOf(friendName);
        followSent(sendPayload(peer, message, type, message.stamp().toUTC()), message);
    } else {
        return;
    }
    for (const ChatMessage::_ChatMessagePart &part : message.parts()) {
        if (part.isImage)
            m_chatImageSrv->post(peer, part.data);
    }
    if (type == xmpp::QXmppMessage::Chat)
        m_settings->insertRecentUsername(friendName);
}

ShakeMessage Core::sendShake(const QString &userName)
{
    const QDateTime now = QDateTime::currentDateTime();
    ShakeMessage shake(userName, now);
    shake.setDir(Message::DirSend);
    if (m_db)
        m_db->insertShakeMsg(shake);
    const QString id =
        sendPayload(userNameToBareJid(userName), shake, xmpp::QXmppMessage::Chat, now);
    followSent(id, shake);
    m_settings->insertRecentUsername(userName);
    if (id.isEmpty())
        shake.setNotSent(true);
    return shake;
}

// A failed upload sends nothing: the peer would wait for an image that is
// not there.
void Core::postImgDone(const QString &friendUserName, const QString &fileName, bool ok)
{
    if (!ok) {
        qWarning("Core::postImgDone: the upload of %s failed; the peer is not told of it",
            qUtf8Printable(fileName));
        return;
    }
    ImageTipMessage tip(friendUserName, fileName);
    tip.setDir(Message::DirSend);
    const QDateTime now = QDateTime::currentDateTime();
    if (!isGroupJid(friendUserName) && !isRoomJid(friendUserName))
        sendPayload(userNameToBareJid(friendUserName), tip, xmpp::QXmppMessage::Chat, now);
    else
        sendPayload(friendUserName, tip, xmpp::QXmppMessage::GroupChat, now);
}

void Core::onVoiceMsgReceived(const VoiceTipMessage &message, bool historyMessage)
{
    if (m_db)
        m_db->insertVoiceMsg(message);
    if (!historyMessage)
        m_settings->playSoundMsg();
    m_settings->insertRecentUsername(message.friendUserName());
    emit voiceMsgRecieved(message, historyMessage);
}

void Core::insertTransferMsgToDB(const TransferMessage &message)
{
    if (m_db)
        m_db->insertTransferMsg(message);
}
