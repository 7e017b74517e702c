/*
 * Keeps the saved account list in memory and turns it into an XML text and back: the manager
 * program writes that text to the accounts file, and a client emits it by signal. Every edit
 * passes through change(), which applies it at once, holds it while a manager reply or a read is
 * outstanding, and asks for a save on the next event-loop pass. Texts given to fromStream() queue
 * in m_reads; the head is parsed on a pool thread, and take() swaps in the parsed list, makes the
 * held changes again and starts the next text. Pictures keep their saved bytes and are decoded
 * through ImageDecoder, whose result is taken only while the bytes still match.
 */
#include "session/accountscache.h"

#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/datapaths.h"
#include "session/fileutils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFileInfo>
#include <QHash>
#include <QImageWriter>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>

namespace {

// Escapes only &, < and >, which is enough for element text because nothing here writes
// attributes; for example a&b<c becomes a&amp;b&lt;c.
QString escapedText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            result += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else
            result += c;
    }
    return result;
}

// Appends <name>escaped text</name>; name itself is written unescaped, so it has to be a valid tag
// already.
void appendElement(QString &out, const char *name, const QString &text)
{
    out += QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + escapedText(text)
        + QLatin1String("</") + QLatin1String(name) + QLatin1Char('>');
}

// What an account's picture is written as: the bytes it was saved in, else
// its PNG, made once for the built-in picture that most accounts show.
QByteArray avatarBytesOf(const Account &account)
{
    // Saved bytes come first, so a picture read from the text is written again byte for byte
    // instead of being encoded anew.
    if (!account.avatarBytes().isEmpty())
        return account.avatarBytes();
    // The built-in picture is recognised by its cacheKey, which matches because Account::avatar()
    // hands out copies of one static image; its PNG is encoded only once.
    static const QByteArray builtIn = AccountsCache::getImageByteArray(Account().avatar(), "PNG");
    const QImage avatar = account.avatar();
    return avatar.cacheKey() == Account().avatar().cacheKey()
        ? builtIn
        : AccountsCache::getImageByteArray(avatar, "PNG");
}

} // namespace

// Held through a shared_ptr by the cache and by each worker task, so a worker can still lock it
// after the cache is destroyed.
struct AccountsCache::ReadLink
{
    QMutex mutex;
    // Guarded by the mutex; null once the cache is gone.
    AccountsCache *owner = nullptr;
};

AccountsCache::AccountsCache(QObject *parent)
    : QObject(parent)
    , m_decoder(new ImageDecoder("AccountsCache::fromStream", this))
    , m_link(std::make_shared<ReadLink>())
{
    // Set before any read can start, so a worker sees the owner until the destructor clears it.
    m_link->owner = this;
    connect(m_decoder, &ImageDecoder::decoded, this, &AccountsCache::avatarReady);
    // A picture that found no room to wait is decoded again from the bytes
    // the account keeps.
    connect(m_decoder, &ImageDecoder::roomFor, this, [this](const QString &name) {
        const int index = findAccount(name);
        // An account deleted, or left without bytes, since the decode was asked for is skipped.
        if (index >= 0 && !m_accounts.at(index).avatarBytes().isEmpty())
            decodeAvatar(m_accounts.at(index));
    });
}

// Returns at once: a text being read is dropped when read.
AccountsCache::~AccountsCache()
{
    // After this, a worker that finishes finds owner null and posts nothing.
    QMutexLocker locker(&m_link->mutex);
    m_link->owner = nullptr;
}

AccountsCache &AccountsCache::instance()
{
    static AccountsCache cache;
    return cache;
}

void AccountsCache::setClient(bool client)
{
    // Only the switch into client mode resets the reply flag and drops held changes, so saves wait
    // for the manager's list again.
    if (client && !m_client) {
        m_loadReplied = false;
        m_heldChanges.clear();
    }
    m_client = client;
}

QStringList AccountsCache::getAccounts() const
{
    QStringList names;
    names.reserve(m_accounts.size());
    for (const Account &account : m_accounts)
        names.append(account.accountName());
    return names;
}

bool AccountsCache::contains(const QString &name) const
{
    return findAccount(name) >= 0;
}

Account AccountsCache::account(const QString &name) const
{
    const int index = findAccount(name);
    if (index >= 0)
        return m_accounts.at(index);
    // An unknown name yields a fresh account with that name, Online status and the built-in
    // picture rather than an error; contains() tells the two apart.
    Account account;
    account.setAccountName(name);
    return account;
}

void AccountsCache::addAccount(Account account)
{
    change({Change::Add, account, QString()});
}

void AccountsCache::delAccount(const QString &name)
{
    change({Change::Delete, Account(), name});
}

void AccountsCache::deleteAccountPW(const QString &name)
{
    change({Change::DeletePassword, Account(), name});
}

void AccountsCache::change(const Change &change)
{
    // A delete or password removal for a name not in the list changes nothing, so it is neither
    // held nor saved.
    if (!apply(change))
        return;
    // Held so that take() can make it again on the list that arrives; it was still applied above,
    // so readers of the cache see it at once.
    if (awaitingReply() || isReading())
        m_heldChanges.append(change);
    // Scheduled even when held: doSave() itself skips or postpones the write.
    scheduleSave();
}

bool AccountsCache::apply(const Change &change)
{
    // The cached text is dropped before the lookup, so even a change that finds no account clears
    // it.
    m_stream.clear();
    if (change.kind == Change::Add) {
        // Adding an existing name replaces it and moves it to the front, keeping one entry per
        // name.
        const int index = findAccount(change.account.accountName());
        if (index >= 0)
            m_accounts.removeAt(index);
        // Encoded once here rather than at every save.
        Account account = change.account;
        account.setAvatar(account.avatar(), avatarBytesOf(account));
        m_accounts.prepend(account);
        return true;
    }
    const int index = findAccount(change.name);
    if (index < 0)
        return false;
    if (change.kind == Change::Delete)
        m_accounts.removeAt(index);
    else
        m_accounts[index].setPasswd(QString());
    return true;
}

void AccountsCache::save()
{
    scheduleSave();
}

void AccountsCache::load()
{
    // In client mode the manager's answer arrives through fromStream(); nothing is read here.
    if (m_client) {
        emit loadRequest();
        return;
    }
    const QString path = accountsFilePath();
    QByteArray text;
    // When readFile fails, the list stays as it is and no done callback runs.
    if (!FileUtils::readFile(path, &text, maxStreamBytes))
        return;
    // Nothing writes the file until the text is taken.
    fromStream(text, [path](bool read) {
        if (read)
            return;
        qWarning("AccountsCache::load: the saved accounts could not be read");
        FileUtils::keepAside(path);
    });
}

void AccountsCache::loadFromFile()
{
    load();
}

QByteArray AccountsCache::toStream() const
{
    // The manager answers every instance's load with it: made once per state
    // of the list.
    if (m_stream.isEmpty())
        m_stream = streamOf(m_accounts);
    return m_stream;
}

QByteArray AccountsCache::streamOf(const QList<Account> &accounts)
{
    QString out = QStringLiteral("<accounts>");
    // Walks the list from its end so that readStream, which prepends each account, rebuilds the
    // same order: for [b, a] the text holds a then b, and prepending gives [b, a] again.
    for (int i = accounts.size() - 1; i >= 0; --i) {
        const Account &account = accounts.at(i);
        // Invalid accounts are left out of the text, as readStream drops them too.
        if (!account.isValid())
            continue;
        // The password is XORed with the UTF-8 account name and then Base64-encoded; readStream
        // undoes both steps with the same name.
        const QByteArray scrambled =
            calculateXor(account.passwd().toUtf8(), account.accountName().toUtf8());
        out += QLatin1String("<account>");
        appendElement(out, "accountName", account.accountName());
        appendElement(out, "password", QString::fromLatin1(scrambled.toBase64()));
        appendElement(out, "status", QString::number(account.status()));
        // Base64 needs no escapes.
        out += QLatin1String("<avatar>") + QLatin1String(avatarBytesOf(account).toBase64())
            + QLatin1String("</avatar>");
        // The uid comes from the server: a character XML cannot carry would make
        // the whole file unreadable and lose every saved account.
        appendElement(out, "uid", FileUtils::xmlText(account.uid(), "AccountsCache::toStream"));
        out += QLatin1String("</account>");
    }
    out += QLatin1String("</accounts>");
    return out.toUtf8();
}

bool AccountsCache::fromStream(const QByteArray &stream, const std::function<void(bool)> &done)
{
    // The text being read is not counted: one of the largest size can always
    // wait behind it.
    if (stream.size() > maxStreamBytes
        || (isReading() && m_waitingBytes + stream.size() > maxStreamBytes)) {
        // For example, with one text being read and 40 MiB already waiting, a 30 MiB text is
        // refused because 70 MiB exceeds 64 MiB, though it would fit alone.
        qWarning("AccountsCache::fromStream: refused a text of %d bytes: above %d bytes, or as "
                 "many wait to be read",
            stream.size(), maxStreamBytes);
        return false;
    }
    m_reads.enqueue({stream, done, {}});
    // A size of 1 means the queue was empty, so this text is read at once and never counted as
    // waiting.
    if (m_reads.size() == 1)
        startReading();
    else
        m_waitingBytes += stream.size();
    return true;
}

void AccountsCache::whenRead(const QObject *context, const std::function<void()> &then)
{
    // Attached to the last queued text, so it runs after every text queued so far and after that
    // text's done callback.
    if (isReading())
        m_reads.last().then.append({context, then});
    else
        then();
}

void AccountsCache::startReading()
{
    // The task gets copies of the link and the text; it reaches the cache only through owner,
    // under the lock.
    const std::shared_ptr<ReadLink> link = m_link;
    const QByteArray text = m_reads.head().text;
    QThreadPool::globalInstance()->start([link, text] {
        QList<Account> accounts;
        // Runs on the pool thread; readStream is static and touches no cache state.
        const bool read = readStream(text, &accounts);
        // Posted under the lock: the cache cannot go meanwhile, and the call
        // goes with it when it goes before the call is run.
        QMutexLocker locker(&link->mutex);
        if (AccountsCache *owner = link->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, read, accounts] { owner->take(read, accounts); },
                Qt::QueuedConnection);
        }
    });
}

bool AccountsCache::readStream(const QByteArray &stream, QList<Account> *accounts)
{
    // The list's own bound, not a settings file's: pictures make it long.
    static constexpr FileUtils::DocumentCaps caps{
        maxStreamBytes, FileUtils::fileCaps.maxNodes, FileUtils::fileCaps.maxDepth};
    QDomDocument doc;
    // A text that fails to parse or exceeds the caps returns false and leaves *accounts untouched.
    if (!FileUtils::parseDocument(stream, &doc, "AccountsCache::fromStream", caps))
        return false;
    accounts->clear();
    const QDomElement root = doc.documentElement();
    for (QDomElement element = root.firstChildElement(QStringLiteral("account")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("account"))) {
        const QString name = element.firstChildElement(QStringLiteral("accountName")).text();
        // An account without a name is skipped before any other field is read.
        if (name.isEmpty())
            continue;
        Account account;
        account.setAccountName(name);

        const QByteArray scrambled = QByteArray::fromBase64(
            element.firstChildElement(QStringLiteral("password")).text().toUtf8());
        // XOR with the same name undoes the scrambling from streamOf; the result is then cut at
        // its first zero byte.
        QByteArray passwd = calculateXor(scrambled, name.toUtf8());
        const int zero = passwd.indexOf('\0');
        if (zero >= 0)
            passwd.truncate(zero);
        account.setPasswd(QString::fromUtf8(passwd));

        // A missing or non-numeric status becomes 0 through toInt().
        account.setStatus(element.firstChildElement(QStringLiteral("status")).text().toInt());
        const QString avatarText = element.firstChildElement(QStringLiteral("avatar")).text();
        // Base64 carries 3 bytes per 4 characters, so the size is estimated before decoding:
        // 4,000,000 characters give 3,000,000 bytes, above the 2,097,152-byte cap, and the account
        // is kept without a picture.
        if (avatarText.size() / 4 * 3 > maxAvatarBytes) {
            qWarning("AccountsCache::fromStream: dropped the picture of %s, larger than %d bytes",
                qUtf8Printable(name), maxAvatarBytes);
        } else {
            // Only the bytes are stored; the image stays null, so avatar() shows the built-in one
            // until take() reuses a decoded image or decodes the bytes.
            account.setAvatar(QImage(), QByteArray::fromBase64(avatarText.toLatin1()));
        }
        account.setUid(element.firstChildElement(QStringLiteral("uid")).text());

        if (account.isValid())
            accounts->prepend(account);
    }
    return true;
}

// On the cache's thread, the first text waiting once it is read.
void AccountsCache::take(bool read, const QList<Account> &accounts)
{
    // Dequeued first so that isReading() counts only the remaining texts, and the next text starts
    // reading before this list is processed.
    const Read taken = m_reads.dequeue();
    if (isReading()) {
        // The new head leaves the waiting count, since it is now the text being read.
        m_waitingBytes -= m_reads.head().text.size();
        startReading();
    }
    if (read) {
        // A picture the list had in the same bytes is not decoded again.
        QHash<QString, Account> before;
        for (const Account &account : qAsConst(m_accounts))
            before.insert(account.accountName(), account);
        m_accounts.clear();
        m_stream.clear();
        for (Account account : accounts) {
            const QByteArray avatar = account.avatarBytes();
            const Account held = before.value(account.accountName());
            // Bytes equal to those of the earlier entry of the same name reuse its decoded image;
            // other bytes go to the decoder while the account enters with only its bytes.
            if (!avatar.isEmpty() && held.avatarBytes() == avatar) {
                account.setAvatar(held.avatar(), avatar);
            } else if (!avatar.isEmpty()) {
                decodeAvatar(account);
            }
            m_accounts.append(account);
        }
        // Any text that reads successfully counts as the manager's reply, so client saves are
        // allowed from here on.
        m_loadReplied = true;
        // The user's changes win over the text (the manager's copy, in client
        // mode); the merged list goes back.
        for (const Change &change : qAsConst(m_heldChanges))
            apply(change);
        // A change made again means the list now differs from the text, so it has to be written
        // back.
        if (!m_heldChanges.isEmpty())
            m_saveAfterRead = true;
    }
    // Held changes and the postponed save are settled only when no text is queued and no reply is
    // awaited; a later text would otherwise replace the list and need the changes made again.
    if (!isReading() && !awaitingReply()) {
        m_heldChanges.clear();
        // Unless a save of it is already on its way.
        if (m_saveAfterRead && !m_savePending)
            scheduleSave();
        m_saveAfterRead = false;
    }
    // Callbacks run last, once the list is in place; a then whose context object is gone has a
    // null QPointer and is skipped.
    if (taken.done)
        taken.done(read);
    for (const auto &then : taken.then) {
        if (then.first)
            then.second();
    }
}

QString AccountsCache::accountsDirPath()
{
    return DataPaths::dataDir();
}

QString AccountsCache::accountsFilePath()
{
    return accountsDirPath() + QStringLiteral("accounts.xml");
}

QByteArray AccountsCache::calculateXor(const QByteArray &data, const QByteArray &key)
{
    // An empty key returns the data unchanged; otherwise data index i uses key index i modulo the
    // key length, so with a 3-byte key index 3 uses key index 0, and applying it twice with the
    // same key restores the data.
    if (key.isEmpty())
        return data;
    QByteArray result(data.size(), Qt::Uninitialized);
    const int keyLength = key.size();
    for (int i = 0; i < data.size(); ++i)
        result[i] = static_cast<char>(data.at(i) ^ key.at(i % keyLength));
    return result;
}

QByteArray AccountsCache::getImageByteArray(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // A buffer that fails to open or an image that fails to encode yields an empty array, which
    // streamOf writes as an empty avatar element.
    if (!buffer.open(QIODevice::WriteOnly))
        return QByteArray();
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

QImage AccountsCache::getImageFromByteArray(const QByteArray &data)
{
    return ImageUtils::decode(data, "AccountsCache::getImageFromByteArray");
}

void AccountsCache::doSave()
{
    // Before the manager's list has arrived, the changes wait for it instead.
    if (awaitingReply())
        return;
    // Postponed: take() saves once the list being read has replaced this one.
    if (isReading()) {
        m_saveAfterRead = true;
        return;
    }
    const QByteArray text = toStream();
    if (m_client) {
        emit saveRequest(text);
        return;
    }
    // Written through FileUtils::writeAtomically with OwnerOnly permissions.
    FileUtils::writeAtomically(accountsFilePath(), text, FileUtils::OwnerOnly);
}

void AccountsCache::decodeAvatar(const Account &account)
{
    // Scaled to fit shownSide on its longer side; the result comes back through avatarReady().
    m_decoder->decode(account.accountName(), account.avatarBytes(), nullptr, ImageUtils::FitMaxSide,
        QSize(ImageDecoder::shownSide, ImageDecoder::shownSide));
}

// Taken only while the account still has the bytes that were decoded.
void AccountsCache::avatarReady(const QString &name, const QImage &image, const QByteArray &digest)
{
    // A result is dropped when the account is gone, decoding failed, or the account's bytes
    // changed since the request, judged by their digests.
    const int index = findAccount(name);
    if (index < 0 || image.isNull()
        || ImageDecoder::digestOf(m_accounts.at(index).avatarBytes()) != digest)
        return;
    Account &account = m_accounts[index];
    account.setAvatar(image, account.avatarBytes());
    emit avatarDecoded(name);
}

int AccountsCache::findAccount(const QString &name) const
{
    // Exact-name linear search; the list holds one entry per name because Add removes the old
    // entry first.
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).accountName() == name)
            return i;
    }
    return -1;
}

void AccountsCache::scheduleSave()
{
    // Each call posts its own zero-delay timer, so every call leads to one doSave() on a later
    // event-loop pass.
    m_savePending = true;
    // UniqueConnection keeps a single aboutToQuit connection, which covers a quit that comes
    // before the timer fires.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AccountsCache::saveBeforeQuit,
            Qt::UniqueConnection);
    QTimer::singleShot(0, this, &AccountsCache::runScheduledSave);
}

void AccountsCache::runScheduledSave()
{
    m_savePending = false;
    doSave();
}

void AccountsCache::saveBeforeQuit()
{
    // Only a save still waiting runs; one the timer already ran is not repeated.
    if (m_savePending)
        runScheduledSave();
}
