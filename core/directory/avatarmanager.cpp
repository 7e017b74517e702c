#include "directory/avatarmanager.h"

#include "directory/avatariq.h"
#include "directory/vcardelement.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/core.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "xmpp/jid.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QXmppUtils.h>

namespace {

const char avatarsFolder[] = "avatars";
const char avatarSuffix[] = ".avatar";
const char avatarFormat[] = "JPEG";
// Above this the result handler says it held the main thread too long.
const qint64 slowParseMs = 100;

// The picture of a user's file; null when there is none or it does not
// decode (the warning names the caller).
QImage readAvatarFile(const QString &account, const QString &userName, const char *caller)
{
    const QString path = ProfileCacheManager::cacheFile(
        account, QLatin1String(avatarsFolder), userName, avatarSuffix);
    QByteArray bytes;
    if (path.isEmpty() || !FileUtils::readFile(path, &bytes, AvatarIq::maxImageBytes))
        return QImage();
    return ImageUtils::decode(bytes, caller, avatarFormat);
}

} // namespace

QString AvatarLoadThread::folder(const QString &account) const
{
    return AvatarManager::avatarDir(account);
}

QString AvatarLoadThread::nameFilter() const
{
    return QStringLiteral("*") + QLatin1String(avatarSuffix);
}

void AvatarLoadThread::readFile(const QString &path, const QString &key)
{
    if (FileUtils::isReadableFile(path, AvatarIq::maxImageBytes))
        store(key, AvatarEntry{true, false, QByteArray()});
}

const char *AvatarLoadThread::loadedLine() const
{
    return "avatar loaded";
}

AvatarSaveThread::AvatarSaveThread(QObject *parent)
    : ProfileMapSaveThread(&AvatarManager::save, parent)
{}

namespace {

const QSize shown(ImageDecoder::shownSide, ImageDecoder::shownSide);

bool readPayload(const QByteArray &iqXml, const std::atomic<bool> &, AvatarIq::Payload *payload)
{
    if (AvatarIq::readRaw(iqXml, payload))
        return true;
    qWarning("AvatarManager::handleStanza: dropped an avatar reply that is not well-formed");
    return false;
}

} // namespace

AvatarManager::AvatarManager(xmpp::QXmppClient *client)
    : ProfileCacheManager(client)
    , m_loadThread(new AvatarLoadThread(this))
    , m_saveThread(new AvatarSaveThread(this))
    , m_pictures(maxPictureBytes)
    , m_decoder(new ImageDecoder("AvatarManager::handleStanza", this))
    , m_fileDecoder(new ImageDecoder("AvatarManager::avatar", this))
    , m_parseThread(new xmpp::RawIqParseThread<AvatarIq::Payload>(&readPayload, this))
{
    setThreads(m_loadThread, m_saveThread);
    connect(m_decoder, &ImageDecoder::decoded, this, &AvatarManager::avatarDecoded);
    // A reply that found no room to wait is asked for again once there is.
    connect(m_decoder, &ImageDecoder::roomFor, this, &AvatarManager::requestAvatar);
    connect(m_fileDecoder, &ImageDecoder::decoded, this, &AvatarManager::fileDecoded);
    connect(m_parseThread, &xmpp::RawIqParseThreadBase::parsed, this, &AvatarManager::avatarsRead);
    if (client) {
        connect(
            client, &xmpp::QXmppClient::presenceReceived, this, &AvatarManager::presenceReceived);
        // A reply still waiting for room at the session's end is not asked
        // for in the next one, which may be another account's.
        connect(
            client, &xmpp::QXmppClient::disconnected, m_decoder, &ImageDecoder::forgetWaitingKeys);
    }
}

// A session's end does not wait while tens of thousands of records are
// freed; the load thread, stopped only after this, never touches the cache.
AvatarManager::~AvatarManager()
{
    discardOffThread(m_cache);
}

QStringList AvatarManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard_avatar)};
}

QStringList AvatarManager::rawIqNamespaces() const
{
    return {QLatin1String(xmpp::ns_vcard_avatar)};
}

QString AvatarManager::ownDomain()
{
    const QString domain = client() ? client()->configuration().domain() : QString();
    return domain.isEmpty() ? Core::xmppDomain() : domain;
}

QString AvatarManager::userOrOwn(const QString &userName)
{
    return userName.isEmpty() ? ownUserName() : userName;
}

void AvatarManager::requestAvatar(const QString &userName)
{
    const QString user = userOrOwn(userName);
    // A picture being read or decoded is the answer the request would bring.
    if (user.isEmpty() || isPending(user) || m_readingUsers.contains(user)
        || m_decoder->isDecoding(user) || m_fileDecoder->isDecoding(user))
        return;
    const QString domain = client() ? client()->configuration().domain() : QString();
    sendRequest(user, AvatarIq(user + QLatin1Char('@') + domain));
}

void AvatarManager::requestKeyNow(const QString &key)
{
    requestAvatar(key);
}

QImage AvatarManager::avatar(const QString &userName)
{
    const QString user = userOrOwn(userName);
    if (const QImage *picture = m_pictures.object(user))
        return *picture;
    const auto it = m_cache.constFind(user);
    if (it != m_cache.cend()) {
        if (it->builtIn)
            return defaultAvatar();
        if (it->onDisk) {
            if (!m_fileDecoder->isDecoding(user)) {
                m_fileDecoder->decodeFile(user,
                    cacheFile(ownUserName(), QLatin1String(avatarsFolder), user, avatarSuffix),
                    AvatarIq::maxImageBytes, avatarFormat, ImageUtils::FitMaxSide, shown);
            }
            return QImage();
        }
    }
    if (!user.isEmpty())
        requestMissing(user);
    return QImage();
}

// One of the account's files, read for its first showing or again after it
// left memory; one that is gone or does not decode is asked of the server.
// One that was not judged while its file is there found no room to wait for
// its decoding: the next showing reads it again.
void AvatarManager::fileDecoded(const QString &user, const QImage &image, const QByteArray &digest)
{
    const auto it = m_cache.find(user);
    if (it == m_cache.end() || !it->onDisk || m_pictures.contains(user))
        return;
    if (image.isNull() && digest.isEmpty()
        && FileUtils::isReadableFile(
            cacheFile(ownUserName(), QLatin1String(avatarsFolder), user, avatarSuffix),
            AvatarIq::maxImageBytes))
        return;
    if (image.isNull()) {
        it->onDisk = false;
        requestMissing(user);
        return;
    }
    hold(user, image);
    // The server's answer, when one is on its way, is announced instead.
    if (isPending(user) || m_decoder->isDecoding(user))
        return;
    if (user == ownUserName())
        emit clientAvatarReceived();
    else
        emit avatarReceived(user);
}

void AvatarManager::hold(const QString &user, const QImage &image)
{
    const int bytes = int(qMin<qint64>(image.sizeInBytes(), maxPictureBytes));
    m_pictures.insert(user, new QImage(image), bytes);
}

bool AvatarManager::containsAvatar(const QString &userName)
{
    return m_cache.contains(userOrOwn(userName));
}

bool AvatarManager::setAvatar(const QString &userName, const QImage &image, bool save)
{
    if (userName.isEmpty())
        return false;
    m_pictures.remove(userName);
    if (image.isNull())
        m_cache.insert(userName, Entry{false, true, QByteArray()});
    else {
        m_cache.insert(userName, Entry{save, false, QByteArray()});
        hold(userName, image);
    }
    answered(userName);
    if (save)
        saveAvatar(userName, image.isNull() ? defaultAvatar() : image);
    return true;
}

void AvatarManager::setClentAvatar(const QImage &image)
{
    const QString own = ownUserName();
    if (!own.isEmpty()) {
        m_cache.insert(own, Entry{true, false, QByteArray()});
        hold(own, image);
        saveAvatar(own, image);
    }
    AvatarIq iq;
    iq.setImageData(getImageByteArray(image, "jpeg"));
    iq.setImageType(QStringLiteral("jpeg"));
    iq.setTo(QString());
    iq.setFrom(QString());
    iq.setType(QXmppIq::Set);
    if (client())
        client()->sendPacket(iq);
}

void AvatarManager::saveAvatar(const QString &userName, const QImage &image)
{
    prepareSave();
    m_saveThread->enqueue(userName, image);
}

void AvatarManager::checkAvatars(const QStringList &userNames)
{
    check(userNames, true);
}

void AvatarManager::avatarCheckTimeout()
{
    checkStep();
}

void AvatarManager::presenceReceived(const xmpp::QXmppPresence &presence)
{
    if (presence.vCardUpdateType() != xmpp::QXmppPresence::VCardUpdateValidPhoto)
        return;
    // The cache holds the own server's users: a namesake elsewhere, or a
    // server, is neither one of them nor the user.
    const QString user = Core::nameOfJid(presence.from(), "AvatarManager::presenceReceived",
        Core::OwnUsersOnly, client() ? client()->configuration().domain() : QString());
    if (user.isEmpty())
        return;
    // The presence names the photo by the SHA-1 of its bytes: the picture
    // held, or the one refused, is that photo still.
    const QByteArray photo = presence.photoHash().toHex();
    if (!photo.isEmpty() && (m_cache.value(user).digest == photo || m_decoder->wasRefused(photo)))
        return;
    requestAvatar(user);
}

// The owner of a picture may answer for himself from his bare JID; which user
// the payload names is known once it is read (avatarsRead()).
bool AvatarManager::acceptsRawIqSender(const xmpp::RawIq &iq)
{
    const QString account = xmpp::Jid(iq.from).local();
    return (!account.isEmpty() && isOwnServerJid(iq.from, ownDomain(), account, {}))
        || QXmppClientExtension::acceptsRawIqSender(iq);
}

// The server answers for any user, a user only for himself, from his bare
// JID.
bool AvatarManager::mayAnswerFor(const QString &from, bool fromServer, const QString &user)
{
    return fromServer
        || from.compare(user + QLatin1Char('@') + ownDomain(), Qt::CaseInsensitive) == 0;
}

bool AvatarManager::handleRawIq(const xmpp::RawIq &iq)
{
    takePendingRequest(iq.id);
    const QString requested = requestKey(iq.id);
    if (iq.type == QLatin1String("error")) {
        // Not data: the picture and its file stay as they were.
        if (!requested.isEmpty())
            refused(requested);
        return true;
    }
    // The user the reply is for stands before its picture: read here, so
    // that he is not asked for while the rest is read.
    const QString answers = userOrOwn(AvatarIq::userIdOf(iq.xml));
    const QString user = client() ? client()->configuration().user() : QString();
    const bool fromServer = isOwnServerJid(
        iq.from, ownDomain(), user, {Core::groupServiceHost(), Core::roomServiceHost()});
    if (m_readingBytes + iq.xml.size() > maxReadingBytes) {
        answered(requested);
        // Not taken in. The answer to a request of ours, from the server or
        // the user himself, is asked for again once the pictures before it
        // are decoded; no other reply names whom to ask for, nor holds back
        // a picture of the name it gives.
        if (!requested.isEmpty() && answers == requested
            && mayAnswerFor(iq.from, fromServer, answers)) {
            m_decoder->decodeLater(answers, iq.xml.size());
        } else {
            qWarning("AvatarManager::handleStanza: dropped an avatar reply, %lld bytes of them are "
                     "being read",
                maxReadingBytes);
        }
        return true;
    }
    const quint64 reading = ++m_nextReading;
    m_reading.insert(reading, Reading{iq.from, fromServer, iq.xml.size(), answers});
    m_readingUsers.insert(answers, m_readingUsers.value(answers) + 1);
    m_readingBytes += iq.xml.size();
    m_parseThread->enqueue(iq.xml, reading);
    m_parseThread->startParsing();
    return true;
}

bool AvatarManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    if (AvatarIq::isAvatar(element)) {
        const xmpp::RawIq raw = xmpp::RawIq::fromElement(element);
        return acceptsRawIqSender(raw) && handleRawIq(raw);
    }
    // A reply that leaves the payload out answers the request of its id;
    // the owner of the picture may answer for himself.
    const QString requested = requestKey(element);
    if (!claimIq(element, false, requested))
        return false;
    if (element.attribute(QStringLiteral("type")) == QLatin1String("error"))
        refused(requested);
    else
        answered(requested);
    return true;
}

void AvatarManager::avatarsRead()
{
    while (m_parseThread->hasParsed()) {
        QElapsedTimer timer;
        timer.start();
        quint64 reading = 0;
        bool ok = false;
        const AvatarIq::Payload payload = m_parseThread->takeParsed(&reading, &ok);
        const Reading from = m_reading.take(reading);
        m_readingBytes -= from.bytes;
        if (--m_readingUsers[from.user] <= 0)
            m_readingUsers.remove(from.user);
        if (!ok)
            continue;
        const QString user = userOrOwn(payload.userId);
        if (!mayAnswerFor(from.from, from.fromServer, user)) {
            qWarning("AvatarManager::handleStanza: ignored a <vcard xmlns=\"%s\"> from %s, which "
                     "is not the user's own server",
                xmpp::ns_vcard_avatar, qUtf8Printable(from.from));
            continue;
        }
        setTimeStamp(payload.stamp);
        answered(user);
        if (user.isEmpty())
            continue;
        if (payload.oversized) {
            qWarning("AvatarManager::handleStanza: refused the avatar of %s, larger than %d bytes",
                qUtf8Printable(user), AvatarIq::maxImageBytes);
            keep(user, QImage(), QByteArray());
        } else if (payload.imageData.isEmpty()) {
            keep(user, defaultAvatar(), QByteArray());
        } else {
            m_decoder->decode(user, payload.imageData, nullptr, ImageUtils::FitMaxSide, shown);
        }
        const qint64 elapsed = timer.elapsed();
        if (elapsed > slowParseMs)
            qDebug("avatar is slow, using %lld, id is %s", elapsed, qUtf8Printable(user));
        qDebug("parse avatar using %lld", elapsed);
    }
}

void AvatarManager::avatarDecoded(
    const QString &user, const QImage &image, const QByteArray &digest)
{
    // Not judged (no room even for its key): asked again when next shown.
    if (image.isNull() && digest.isEmpty())
        return;
    keep(user, image, digest);
}

void AvatarManager::keep(const QString &user, const QImage &image, const QByteArray &digest)
{
    m_pictures.remove(user);
    if (image.isNull()) {
        // Kept in memory only, so that a repaint does not ask again; the file
        // keeps whatever picture it had.
        m_cache.insert(user, Entry{false, true, digest});
        return;
    }
    const bool builtIn = image.cacheKey() == defaultAvatar().cacheKey();
    m_cache.insert(user, Entry{!builtIn, builtIn, digest});
    if (!builtIn)
        hold(user, image);
    saveAvatar(user, image);
    if (user == ownUserName())
        emit clientAvatarReceived();
    else
        emit avatarReceived(user);
}

bool AvatarManager::cacheContains(const QString &key) const
{
    return m_cache.contains(key);
}

void AvatarManager::clearCache()
{
    m_pictures.clear();
    m_loadThread->discard(m_cache);
}

void AvatarManager::takeLoaded()
{
    mergeUnder(m_cache, m_loadThread->takeLoaded());
}

void AvatarManager::emitLoaded()
{
    emit avatarsLoaded();
}

QString AvatarManager::avatarDir(const QString &account)
{
    return cacheDir(account, QLatin1String(avatarsFolder));
}

QImage AvatarManager::load(const QString &account, const QString &userName)
{
    return readAvatarFile(account, userName, "AvatarManager::load");
}

void AvatarManager::save(const QString &userName, const QImage &image, const QString &account)
{
    if (image.isNull())
        return;
    const QString path = cacheFile(account, QLatin1String(avatarsFolder), userName, avatarSuffix);
    if (path.isEmpty())
        return;
    const QByteArray bytes = getImageByteArray(image, avatarFormat);
    if (!bytes.isEmpty())
        FileUtils::writeAtomically(path, bytes);
}

QImage AvatarManager::getImageFromByteArray(const QByteArray &bytes)
{
    return Core::getImageFromByteArray(bytes);
}

QByteArray AvatarManager::getImageByteArray(const QImage &image, const char *format)
{
    return Core::getImageByteArray(image, format);
}

QImage AvatarManager::defaultAvatar()
{
    static const QImage image(QStringLiteral(":/images/avatar.png"));
    return image;
}
