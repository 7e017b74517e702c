#include "directory/avatarmanager.h"

#include "directory/avatariq.h"
#include "directory/vcardelement.h"
#include "session/core.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "session/imagedecoder.h"
#include "session/imageutils.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"

#include <QDomElement>
#include <QElapsedTimer>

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
        store(key, AvatarEntry{true, QImage()});
}

const char *AvatarLoadThread::loadedLine() const
{
    return "avatar loaded";
}

AvatarSaveThread::AvatarSaveThread(QObject *parent)
    : ProfileMapSaveThread(&AvatarManager::save, parent)
{}

AvatarManager::AvatarManager(xmpp::QXmppClient *client)
    : ProfileCacheManager(client)
    , m_loadThread(new AvatarLoadThread(this))
    , m_saveThread(new AvatarSaveThread(this))
    , m_decoder(new ImageDecoder("AvatarManager::handleStanza", this))
{
    setThreads(m_loadThread, m_saveThread);
    connect(m_decoder, &ImageDecoder::decoded, this, &AvatarManager::avatarDecoded);
    if (client) {
        connect(
            client, &xmpp::QXmppClient::presenceReceived, this, &AvatarManager::presenceReceived);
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

QString AvatarManager::userOrOwn(const QString &userName)
{
    return userName.isEmpty() ? ownUserName() : userName;
}

void AvatarManager::requestAvatar(const QString &userName)
{
    const QString user = userOrOwn(userName);
    // A picture being decoded is the answer the request would bring.
    if (user.isEmpty() || isPending(user) || m_decoder->isDecoding(user))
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
    auto it = m_cache.find(user);
    if (it != m_cache.end()) {
        if (it->image.isNull() && it->onDisk) {
            // Decoded or not, the file is not read again; one that is gone
            // or does not decode is asked of the server below.
            it->onDisk = false;
            it->image = readListed(user);
        }
        if (!it->image.isNull())
            return it->image;
    }
    if (!user.isEmpty())
        requestMissing(user);
    return QImage();
}

QImage AvatarManager::readListed(const QString &user) const
{
    return readAvatarFile(m_loadThread->account(), user, "AvatarManager::avatar");
}

bool AvatarManager::containsAvatar(const QString &userName)
{
    return m_cache.contains(userOrOwn(userName));
}

bool AvatarManager::setAvatar(const QString &userName, const QImage &image, bool save)
{
    if (userName.isEmpty())
        return false;
    const QImage stored = image.isNull() ? defaultAvatar() : image;
    m_cache.insert(userName, Entry{false, stored});
    answered(userName);
    if (save)
        saveAvatar(userName, stored);
    return true;
}

void AvatarManager::setClentAvatar(const QImage &image)
{
    const QString own = ownUserName();
    if (!own.isEmpty()) {
        m_cache.insert(own, Entry{false, image});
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
    const QByteArray photo = presence.photoHash().toLower();
    if (!photo.isEmpty()) {
        m_announcedPhotos.insert(user, photo);
        // Every presence announces the photo again: a picture that was
        // refused would be fetched and refused again at each.
        if (m_refusedPhotos.value(user) == photo || m_decoder->wasRefused(photo))
            return;
    }
    requestAvatar(user);
}

bool AvatarManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasPayload = AvatarIq::isAvatar(element);
    const QString payloadId = vcardElement(element)
                                  .firstChildElement(QStringLiteral("avatar"))
                                  .attribute(QStringLiteral("id"));
    // The owner of the picture may answer for itself from its bare JID.
    const QString answering = hasPayload ? payloadId : requestKey(element);
    const QString requestedKey = requestKey(element);
    if (!claimIq(element, hasPayload, answering))
        return false;

    if (element.attribute(QStringLiteral("type")) == QLatin1String("error")) {
        // Not data: the picture and its file stay as they were.
        refused(hasPayload ? userOrOwn(payloadId) : requestedKey);
        return true;
    }

    QElapsedTimer timer;
    timer.start();
    AvatarIq iq;
    iq.parse(element);
    setTimeStamp(iq.stamp());
    const QString user = userOrOwn(iq.userId());
    answered(user);
    if (user.isEmpty())
        return true;

    if (iq.isOversized()) {
        qWarning("AvatarManager::handleStanza: refused the avatar of %s, larger than %d bytes",
            qUtf8Printable(user), AvatarIq::maxImageBytes);
        keep(user, QImage());
    } else if (iq.imageData().isEmpty()) {
        keep(user, defaultAvatar());
    } else {
        m_decoder->decode(user, iq.imageData());
    }

    const qint64 elapsed = timer.elapsed();
    if (elapsed > slowParseMs)
        qDebug("avatar is slow, using %lld, id is %s", elapsed, qUtf8Printable(user));
    qDebug("parse avatar using %lld", elapsed);
    return true;
}

void AvatarManager::avatarDecoded(const QString &user, const QImage &image)
{
    keep(user, image);
}

// A null image is a refused picture.
void AvatarManager::keep(const QString &user, const QImage &image)
{
    if (image.isNull()) {
        // Kept in memory only, so that a repaint does not ask again; the file
        // keeps whatever picture it had.
        m_cache.insert(user, Entry{false, defaultAvatar()});
        const QByteArray photo = m_announcedPhotos.value(user);
        if (!photo.isEmpty())
            m_refusedPhotos.insert(user, photo);
        return;
    }
    m_refusedPhotos.remove(user);
    m_cache.insert(user, Entry{false, image});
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
