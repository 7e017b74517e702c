#include "directory/profilecachemanager.h"

#include "directory/packedrecord.h"
#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/datapaths.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "session/passbudget.h"
#include "session/xmppclient.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppdate.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmppIq.h>

namespace {

// One request every 300 ms, so that a sign-in with thousands of uncached
// colleagues does not flood the server.
const int checkIntervalMs = 300;

} // namespace

ProfileCacheManager::ProfileCacheManager(xmpp::QXmppClient *client)
    : m_checkTimer(new QTimer(this))
{
    // One timer for every check, so that checks made in a row keep the pace
    // instead of starting further chains.
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(checkIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, &ProfileCacheManager::checkStep);
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_checkPartTimer = new QTimer(this);
    m_checkPartTimer->setSingleShot(true);
    m_checkPartTimer->setInterval(0);
    connect(m_checkPartTimer, &QTimer::timeout, this, &ProfileCacheManager::checkPart);
    if (client) {
        setParent(client);
        setClient(client);
        connect(client, &xmpp::QXmppClient::connected, this, &ProfileCacheManager::clientConnected);
        connect(client, &xmpp::QXmppClient::disconnected, this,
            &ProfileCacheManager::clientDisconnected);
    }
}

ProfileCacheManager::~ProfileCacheManager()
{
    if (m_loadThread) {
        m_loadThread->stop();
        m_loadThread->wait();
    }
    // What the server sent is kept, even when the program ends before the
    // save thread reached it; the thread goes on after the cache rather than
    // holding the session's deletion for seconds.
    if (m_saveThread)
        ProfileSaveThread::retire(m_saveThread);
    // A sign-in's check holds the whole company's keys.
    discardOffThread(m_checkQueue);
    discardOffThread(m_checkKeys);
}

void ProfileCacheManager::setThreads(ProfileLoadThread *loadThread, ProfileSaveThread *saveThread)
{
    m_loadThread = loadThread;
    m_saveThread = saveThread;
    connect(m_loadThread, &ProfileLoadThread::completed, this, &ProfileCacheManager::loadCompleted);
}

QString ProfileCacheManager::cacheDir(const QString &account, const QString &name)
{
    if (account.isEmpty())
        return QString();
    QString dir = DataPaths::accountSubDir(account, name);
    if (dir.isEmpty())
        return QString();
    dir = QDir::fromNativeSeparators(dir);
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString ProfileCacheManager::cacheFile(
    const QString &account, const QString &folderName, const QString &key, const char *suffix)
{
    if (account.isEmpty() || key.isEmpty())
        return QString();
    if (!FileUtils::isSafeFileKey(key)) {
        qWarning("ProfileCacheManager::cacheFile: kept \"%s\" in memory only: it cannot name a "
                 "file",
            qUtf8Printable(key.left(FileUtils::maxFileKeyBytes)));
        return QString();
    }
    const QString dir = cacheDir(account, folderName);
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + key + QLatin1String(suffix);
}

QString ProfileCacheManager::ownUserName()
{
    return client() ? client()->configuration().user() : QString();
}

void ProfileCacheManager::setTimeStamp(quint64 stamp)
{
    auto *session = qobject_cast<XmppClient *>(client());
    if (session && session->core() && session->core()->settings())
        session->core()->settings()->setTimeStamp(stamp);
}

void ProfileCacheManager::load()
{
    // A run still reading is stopped before the cache goes to the thread.
    m_loadThread->stop();
    m_loadThread->wait();
    clearCache();
    aboutToLoad();
    m_loaded = false;
    m_loading = true;
    m_loadRun = m_loadThread->restart(ownUserName());
}

void ProfileCacheManager::loadCompleted()
{
    if (!m_loadThread->takeCompleted(&m_loadRun))
        return;
    if (!client() || !client()->isConnected())
        return;
    takeLoaded();
    m_loaded = true;
    m_loading = false;
    emitLoaded();
    const QStringList missed = m_missedWhileLoading;
    m_missedWhileLoading.clear();
    m_missedWhileLoadingSet.clear();
    for (const QString &key : missed) {
        if (!cacheContains(key))
            requestKeyNow(key);
    }
}

// A sign-in looks up thousands of contacts while their cached profiles are
// still being read: asking the server for each would fetch again what the
// disk is about to give. Offline, the next connection reads them first too.
void ProfileCacheManager::requestMissing(const QString &key)
{
    if (!m_loading && client() && client()->isConnected()) {
        requestKeyNow(key);
        return;
    }
    askAfterLoad(key);
}

void ProfileCacheManager::askAfterLoad(const QString &key)
{
    if (!m_missedWhileLoadingSet.contains(key)) {
        m_missedWhileLoadingSet.insert(key);
        m_missedWhileLoading.append(key);
    }
}

void ProfileCacheManager::flushSaves()
{
    m_saveThread->flush();
}

void ProfileCacheManager::writeBehindSaves(std::function<void()> write)
{
    m_saveThread->writeBehind(std::move(write));
}

void ProfileCacheManager::clientConnected()
{
    m_saveThread->setAccount(ownUserName());
    if (!m_checkQueue.isEmpty() && !m_checkTimer->isActive())
        m_checkTimer->start();
    if (m_checkNext < m_checkKeys.size())
        m_checkPartTimer->start();
}

// Requests that were never answered go back to the front of the check queue,
// so that the next connection asks for them again.
void ProfileCacheManager::clientDisconnected()
{
    m_loaded = false;
    m_loading = false;
    m_missedWhileLoading.clear();
    m_missedWhileLoadingSet.clear();
    m_loadThread->stop();
    // Written, not dropped, and without holding the main thread: the version
    // stamps written at disconnection queue up behind them.
    m_saveThread->closeAccount();
    m_checkTimer->stop();
    // The keys of a check not yet looked through wait for the next connection.
    m_checkPartTimer->stop();
    // Where one is queued already, its later place is passed over when
    // reached: a lookup per request sent instead of a walk of the queue, the
    // whole company, at the disconnection.
    for (auto it = m_pendingByOrder.cend(); it != m_pendingByOrder.cbegin();) {
        --it;
        m_checkQueue.prepend(it.value());
        m_retried.insert(it.value());
    }
    m_retriedAtFront += m_pendingByOrder.size();
    m_pending.clear();
    m_pendingByOrder.clear();
    m_requestKeys.clear();
    m_refused.clear();
}

void ProfileCacheManager::sendRequest(const QString &key, const QXmppIq &iq)
{
    if (m_pending.contains(key) || m_refused.contains(key) || !client())
        return;
    if (!client()->sendPacket(iq)) {
        // Not sent for want of a session: asked again once the next
        // connection has read the cache, unless the disk has it then.
        if (!client()->isConnected())
            askAfterLoad(key);
        return;
    }
    m_pending.insert(key, Pending{m_nextOrder, iq.id()});
    m_pendingByOrder.insert(m_nextOrder++, key);
    m_requestKeys.insert(iq.id(), key);
    addPendingRequest(iq.id());
}

QString ProfileCacheManager::requestKey(const QDomElement &reply) const
{
    return m_requestKeys.value(reply.attribute(QStringLiteral("id")));
}

void ProfileCacheManager::answered(const QString &key)
{
    m_refused.remove(key);
    const auto pending = m_pending.constFind(key);
    if (pending == m_pending.cend())
        return;
    m_pendingByOrder.remove(pending->order);
    const QString id = pending->id;
    m_pending.erase(pending);
    takePendingRequest(id);
    m_requestKeys.remove(id);
}

void ProfileCacheManager::refused(const QString &key)
{
    answered(key);
    if (!key.isEmpty())
        m_refused.insert(key);
}

void ProfileCacheManager::prepareSave()
{
    if (m_saveThread->account().isEmpty())
        m_saveThread->setAccount(ownUserName());
}

// The queue grows a part of the keys per pass of the event loop; the paced
// requests start as soon as it holds one, in the order of the keys.
void ProfileCacheManager::check(const QStringList &keys, bool ownFirst, const QStringList &keep)
{
    if (!client() || !client()->isConnected())
        return;
    // The last check's lists can hold the whole company still.
    discardOffThread(m_checkQueue);
    discardOffThread(m_retried);
    m_retriedAtFront = 0;
    discardOffThread(m_checkKeys);
    m_checkKeys = keys;
    m_checkNext = 0;
    m_checkKeep = keep;
    m_checkOwn.clear();
    if (ownFirst) {
        m_checkOwn = ownUserName();
        m_checkQueue.append(m_checkOwn);
    }
    m_checkPartTimer->stop();
    checkPart();
}

// A sign-in checks the whole company, tens of thousands of keys.
void ProfileCacheManager::checkPart()
{
    PassBudget budget;
    while (m_checkNext < m_checkKeys.size()) {
        const QString &key = m_checkKeys.at(m_checkNext++);
        if ((m_checkOwn.isEmpty() || key != m_checkOwn)
            && (!cacheContains(key) || m_checkKeep.contains(key)))
            m_checkQueue.append(key);
        if (budget.used())
            break;
    }
    if (m_checkNext < m_checkKeys.size()) {
        m_checkPartTimer->start();
    } else {
        m_checkKeys.clear();
        m_checkNext = 0;
    }
    if (!m_checkQueue.isEmpty() && !m_checkTimer->isActive())
        checkStep();
}

void ProfileCacheManager::checkStep()
{
    if (!client() || !client()->isConnected())
        return;
    while (!m_checkQueue.isEmpty()) {
        const QString key = m_checkQueue.takeFirst();
        if (m_retriedAtFront > 0)
            --m_retriedAtFront;
        else if (m_retried.remove(key))
            continue;
        if (m_pending.contains(key))
            continue;
        requestKeyNow(key);
        m_checkTimer->start();
        return;
    }
}

namespace {

// More attributes than the caches write go to the stream reader, which
// bounds them (StartTagBound) and refuses duplicates.
const int scannedAttributes = 8;

// Between tags; inside a text or a value a carriage return is left to the
// reader, which normalises it.
bool isMarkupSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The strict scan: what it does not know for certain to be well-formed and
// read as the stream reader reads it makes it give up, never refuse.
class Scanner
{
public:
    Scanner(const char *begin, const char *end, QVarLengthArray<char, 1024> *out)
        : m_at(begin)
        , m_end(end)
        , m_out(out)
    {}

    bool atEnd() const { return m_at == m_end; }
    char peek() const { return *m_at; }
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool skipSpace()
    {
        const char *before = m_at;
        while (m_at != m_end && isMarkupSpace(*m_at))
            ++m_at;
        return m_at != before;
    }
    // An ASCII name without a prefix, copied out.
    bool name(int *at, int *size)
    {
        if (m_at == m_end || !isNameStart(*m_at))
            return false;
        const char *first = m_at;
        while (m_at != m_end && isNameChar(*m_at))
            ++m_at;
        // A prefix or a name in other letters is the reader's.
        if (m_at != m_end && (*m_at == ':' || uchar(*m_at) >= 0x80))
            return false;
        *at = m_out->size();
        *size = int(m_at - first);
        m_out->append(first, *size);
        return true;
    }
    bool matchName(const char *name, int size)
    {
        if (m_end - m_at < size || memcmp(m_at, name, size_t(size)) != 0)
            return false;
        m_at += size;
        return m_at == m_end || !isNameChar(*m_at);
    }
    // Character data up to stop ('<' for a text, the quote for a value),
    // its entities replaced; tabs and line feeds pass in texts only.
    bool characters(char stop, int *at, int *size)
    {
        *at = m_out->size();
        const bool inValue = stop != '<';
        while (m_at != m_end && *m_at != stop) {
            const uchar c = uchar(*m_at);
            if (c == '&') {
                if (!entity())
                    return false;
            } else if (c < 0x80) {
                if (c == '<' || c == '\r' || (c < 0x20 && (inValue || (c != '\t' && c != '\n'))))
                    return false;
                // "]]>" may not stand in a text; a text or a value has a
                // tag's '>' or a quote before it, so m_at[-2] is inside.
                if (c == '>' && m_at[-1] == ']' && m_at[-2] == ']')
                    return false;
                m_out->append(char(c));
                ++m_at;
            } else if (!utf8()) {
                return false;
            }
        }
        *size = m_out->size() - *at;
        return m_at != m_end;
    }

private:
    bool entity()
    {
        static const struct
        {
            const char *name;
            char c;
        } entities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto &entity : entities) {
            const int size = int(qstrlen(entity.name));
            if (m_end - m_at >= size && memcmp(m_at, entity.name, size_t(size)) == 0) {
                m_out->append(entity.c);
                m_at += size;
                return true;
            }
        }
        // Character references are checked by the reader.
        return false;
    }

    // One character of two to four bytes: well encoded and allowed in XML.
    bool utf8()
    {
        const uchar lead = uchar(*m_at);
        int more;
        uint code;
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            more = 2;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (m_end - m_at <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            const uchar next = uchar(m_at[i]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff) || code >= 0xfffe))
            return false;
        if (more == 3 && (code < 0x10000 || code > 0x10ffff))
            return false;
        m_out->append(m_at, more + 1);
        m_at += more + 1;
        return true;
    }

    const char *m_at;
    const char *m_end;
    QVarLengthArray<char, 1024> *m_out;
};

bool sameName(const char *a, int aSize, const char *b, int bSize)
{
    return aSize == bSize && memcmp(a, b, size_t(aSize)) == 0;
}

} // namespace

void ProfileCacheManager::RecordFile::clear()
{
    m_pieces.clear();
    m_fields.clear();
}

// <root a="v" ...> then <child>text</child> or <child/> apart by white
// space, </root>, white space: what writeRecordFile() writes.
bool ProfileCacheManager::RecordFile::scan()
{
    Scanner in(m_bytes.constData(), m_bytes.constData() + m_bytes.size(), &m_pieces);
    Field root{Root, 0, 0, 0, 0};
    if (!in.take('<') || !in.name(&root.nameAt, &root.nameSize))
        return false;
    m_fields.append(root);
    bool empty = false;
    for (int attributes = 0;; ++attributes) {
        const bool spaced = in.skipSpace();
        if (in.take('>'))
            break;
        if (in.take('/')) {
            if (!in.take('>'))
                return false;
            empty = true;
            break;
        }
        Field field{Attribute, 0, 0, 0, 0};
        if (!spaced || attributes == scannedAttributes || !in.name(&field.nameAt, &field.nameSize))
            return false;
        // A namespace declaration is no attribute, and the reader refuses
        // the reserved namespaces.
        if (sameName(m_pieces.constData() + field.nameAt, field.nameSize, "xmlns", 5))
            return false;
        in.skipSpace();
        if (!in.take('='))
            return false;
        in.skipSpace();
        if (in.atEnd() || (in.peek() != '"' && in.peek() != '\''))
            return false;
        const char quote = in.peek();
        in.take(quote);
        if (!in.characters(quote, &field.valueAt, &field.valueSize) || !in.take(quote))
            return false;
        for (const Field &other : qAsConst(m_fields)) {
            if (other.kind == Attribute
                && sameName(m_pieces.constData() + other.nameAt, other.nameSize,
                    m_pieces.constData() + field.nameAt, field.nameSize))
                return false;
        }
        m_fields.append(field);
    }
    while (!empty) {
        in.skipSpace();
        if (!in.take('<'))
            return false;
        if (in.take('/')) {
            const Field &rootField = m_fields.at(0);
            if (!in.matchName(m_pieces.constData() + rootField.nameAt, rootField.nameSize))
                return false;
            in.skipSpace();
            if (!in.take('>'))
                return false;
            break;
        }
        Field field{Child, 0, 0, 0, 0};
        if (!in.name(&field.nameAt, &field.nameSize))
            return false;
        in.skipSpace();
        if (in.take('/')) {
            if (!in.take('>'))
                return false;
            field.valueAt = m_pieces.size();
        } else {
            if (!in.take('>') || !in.characters('<', &field.valueAt, &field.valueSize)
                || !in.take('<') || !in.take('/'))
                return false;
            if (!in.matchName(m_pieces.constData() + field.nameAt, field.nameSize))
                return false;
            in.skipSpace();
            if (!in.take('>'))
                return false;
        }
        m_fields.append(field);
    }
    in.skipSpace();
    return in.atEnd();
}

void ProfileCacheManager::RecordFile::addField(Kind kind, const QString &name, const QString &value)
{
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    Field field{kind, m_pieces.size(), nameBytes.size(), 0, valueBytes.size()};
    m_pieces.append(nameBytes.constData(), nameBytes.size());
    field.valueAt = m_pieces.size();
    m_pieces.append(valueBytes.constData(), valueBytes.size());
    m_fields.append(field);
}

// The stream reader, for whatever the scan gave up on.
bool ProfileCacheManager::RecordFile::parse(const QString &path)
{
    clear();
    if (!xmpp::StartTagBound::holds(m_bytes, "ProfileCacheManager::readRecordFile", path))
        return false;
    QXmlStreamReader reader(m_bytes);
    if (!reader.readNextStartElement())
        return false;
    addField(Root, reader.name().toString(), QString());
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        addField(Attribute, attribute.name().toString(), attribute.value().toString());
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        addField(Child, name, reader.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    // The rest must be well-formed too.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

ProfileCacheManager::RecordFile::Text ProfileCacheManager::RecordFile::find(
    Kind kind, const char *name) const
{
    const int size = int(qstrlen(name));
    for (const Field &field : m_fields) {
        if (field.kind == kind
            && sameName(m_pieces.constData() + field.nameAt, field.nameSize, name, size))
            return Text{m_pieces.constData() + field.valueAt, field.valueSize, true};
    }
    return Text();
}

bool ProfileCacheManager::RecordFile::rootIs(const char *name) const
{
    return !m_fields.isEmpty() && m_fields.at(0).kind == Root
        && sameName(m_pieces.constData() + m_fields.at(0).nameAt, m_fields.at(0).nameSize, name,
            int(qstrlen(name)));
}

ProfileCacheManager::RecordFile::Text ProfileCacheManager::RecordFile::attribute(
    const char *name) const
{
    return find(Attribute, name);
}

ProfileCacheManager::RecordFile::Text ProfileCacheManager::RecordFile::text(const char *name) const
{
    return find(Child, name);
}

QString ProfileCacheManager::RecordFile::toString(const Text &text)
{
    return PackedRecord::textFromUtf8(text.data, text.size);
}

int ProfileCacheManager::RecordFile::toInt(const Text &text)
{
    // Plain digits, as the caches write them, without a string.
    if (text.size > 0 && text.size < 10) {
        int value = 0;
        int i = 0;
        for (; i < text.size && text.data[i] >= '0' && text.data[i] <= '9'; ++i)
            value = value * 10 + (text.data[i] - '0');
        if (i == text.size)
            return value;
    }
    return toString(text).toInt();
}

bool ProfileCacheManager::RecordFile::equals(const Text &text, const QString &string)
{
    if (text.size < string.size())
        return false;
    // ASCII, as most keys are, without a string.
    int i = 0;
    while (i < text.size && i < string.size() && uchar(text.data[i]) < 0x80
        && uchar(text.data[i]) == string.at(i).unicode())
        ++i;
    if (i == text.size)
        return i == string.size();
    if (uchar(text.data[i]) < 0x80)
        return false;
    return toString(text) == string;
}

QDate ProfileCacheManager::RecordFile::toDate(const Text &text)
{
    if (text.size == 0)
        return QDate();
    return xmpp::dateFromText(toString(text));
}

bool ProfileCacheManager::readRecordFile(const QString &path, qint64 maxBytes, RecordFile *record)
{
    record->clear();
    if (path.isEmpty() || !FileUtils::readFile(path, &record->m_bytes, maxBytes))
        return false;
    if (record->scan())
        return true;
    return record->parse(path);
}

bool ProfileCacheManager::writeRecordFile(const QString &path, const QString &root,
    const Texts &attributes, const Texts &texts, const char *caller)
{
    if (path.isEmpty())
        return false;
    QDomDocument doc;
    QDomElement element = doc.createElement(root);
    for (const auto &attribute : attributes)
        element.setAttribute(attribute.first, FileUtils::xmlText(attribute.second, caller));
    doc.appendChild(element);
    for (const auto &text : texts)
        FileUtils::appendTextElement(doc, element, text.first, text.second, caller);
    return FileUtils::writeCacheFile(path, doc.toByteArray(2));
}
