#include "session/accountscache.h"

#include "session/datapaths.h"
#include "session/fileutils.h"
#include "session/imagedecoder.h"
#include "session/imageutils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFileInfo>
#include <QHash>
#include <QImageWriter>
#include <QTimer>

namespace {

// The whole list travels to the instance programs in one frame of the local
// socket, which holds at most 64 MiB.
const qint64 maxAccountsFileBytes = 64 * 1024 * 1024;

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

void appendElement(QString &out, const char *name, const QString &text)
{
    out += QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + escapedText(text)
        + QLatin1String("</") + QLatin1String(name) + QLatin1Char('>');
}

// What an account's picture is written as: the bytes it was saved in, else
// its PNG, made once for the built-in picture that most accounts show.
QByteArray avatarBytesOf(const Account &account)
{
    if (!account.avatarBytes().isEmpty())
        return account.avatarBytes();
    static const QByteArray builtIn = AccountsCache::getImageByteArray(Account().avatar(), "PNG");
    const QImage avatar = account.avatar();
    return avatar.cacheKey() == Account().avatar().cacheKey()
        ? builtIn
        : AccountsCache::getImageByteArray(avatar, "PNG");
}

} // namespace

AccountsCache::AccountsCache(QObject *parent)
    : QObject(parent)
    , m_decoder(new ImageDecoder("AccountsCache::fromStream", this))
{
    connect(m_decoder, &ImageDecoder::decoded, this, &AccountsCache::avatarReady);
}

AccountsCache &AccountsCache::instance()
{
    static AccountsCache cache;
    return cache;
}

void AccountsCache::setClient(bool client)
{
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
    if (!apply(change))
        return;
    if (awaitingReply())
        m_heldChanges.append(change);
    scheduleSave();
}

bool AccountsCache::apply(const Change &change)
{
    m_stream.clear();
    if (change.kind == Change::Add) {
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
    if (m_client) {
        emit loadRequest();
        return;
    }
    const QString path = accountsFilePath();
    QByteArray text;
    if (!FileUtils::readFile(path, &text, maxAccountsFileBytes))
        return;
    if (!fromStream(text)) {
        qWarning("AccountsCache::load: the saved accounts could not be read");
        FileUtils::keepAside(path);
    }
}

void AccountsCache::loadFromFile()
{
    load();
}

QByteArray AccountsCache::toStream() const
{
    // The manager answers every instance's load with it: made once per state
    // of the list.
    if (!m_stream.isEmpty())
        return m_stream;
    QString out = QStringLiteral("<accounts>");
    for (int i = m_accounts.size() - 1; i >= 0; --i) {
        const Account &account = m_accounts.at(i);
        if (!account.isValid())
            continue;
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
    m_stream = out.toUtf8();
    return m_stream;
}

bool AccountsCache::fromStream(const QByteArray &stream)
{
    QDomDocument doc;
    if (!FileUtils::parseDocument(stream, &doc, "AccountsCache::fromStream"))
        return false;
    const bool firstReply = awaitingReply();
    // A picture the list had in the same bytes is not decoded again.
    QHash<QString, Account> before;
    for (const Account &account : qAsConst(m_accounts))
        before.insert(account.accountName(), account);
    QList<Account> toDecode;
    m_accounts.clear();
    m_stream.clear();
    const QDomElement root = doc.documentElement();
    for (QDomElement element = root.firstChildElement(QStringLiteral("account")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("account"))) {
        const QString name = element.firstChildElement(QStringLiteral("accountName")).text();
        if (name.isEmpty())
            continue;
        Account account;
        account.setAccountName(name);

        const QByteArray scrambled = QByteArray::fromBase64(
            element.firstChildElement(QStringLiteral("password")).text().toUtf8());
        QByteArray passwd = calculateXor(scrambled, name.toUtf8());
        const int zero = passwd.indexOf('\0');
        if (zero >= 0)
            passwd.truncate(zero);
        account.setPasswd(QString::fromUtf8(passwd));

        account.setStatus(element.firstChildElement(QStringLiteral("status")).text().toInt());
        const QString avatarText = element.firstChildElement(QStringLiteral("avatar")).text();
        QByteArray avatar;
        if (avatarText.size() / 4 * 3 > maxAvatarBytes) {
            qWarning("AccountsCache::fromStream: dropped the picture of %s, larger than %d bytes",
                qUtf8Printable(name), maxAvatarBytes);
        } else {
            avatar = QByteArray::fromBase64(avatarText.toLatin1());
        }
        const Account held = before.value(name);
        if (!avatar.isEmpty() && held.avatarBytes() == avatar) {
            account.setAvatar(held.avatar(), avatar);
        } else {
            account.setAvatar(QImage(), avatar);
            if (!avatar.isEmpty())
                toDecode.append(account);
        }
        account.setUid(element.firstChildElement(QStringLiteral("uid")).text());

        if (account.isValid())
            m_accounts.prepend(account);
    }
    for (const Account &account : qAsConst(toDecode)) {
        m_decoder->decode(account.accountName(), account.avatarBytes(), nullptr,
            ImageUtils::FitMaxSide, QSize(ImageDecoder::shownSide, ImageDecoder::shownSide));
    }
    m_loadReplied = true;
    if (firstReply) {
        // The user's changes win over the manager's copy; the merged list goes
        // back unless a save of it is already on its way.
        const QList<Change> held = m_heldChanges;
        m_heldChanges.clear();
        for (const Change &change : held)
            apply(change);
        if (!held.isEmpty() && !m_savePending)
            scheduleSave();
    }
    return true;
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
    const QByteArray text = toStream();
    if (m_client) {
        emit saveRequest(text);
        return;
    }
    FileUtils::writeAtomically(accountsFilePath(), text, FileUtils::OwnerOnly);
}

// Taken only while the account still has the bytes that were decoded.
void AccountsCache::avatarReady(const QString &name, const QImage &image, const QByteArray &digest)
{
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
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).accountName() == name)
            return i;
    }
    return -1;
}

void AccountsCache::scheduleSave()
{
    m_savePending = true;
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
    if (m_savePending)
        runScheduledSave();
}
