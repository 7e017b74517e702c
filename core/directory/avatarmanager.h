#ifndef VELTO_DIRECTORY_AVATARMANAGER_H
#define VELTO_DIRECTORY_AVATARMANAGER_H

#include "core_global.h"
#include "directory/profilecachemanager.h"
#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"

#include <QByteArray>
#include <QHash>
#include <QImage>

class ImageDecoder;

namespace xmpp {
class QXmppPresence;
}

// A cached picture: one of the account's files is read and decoded when it
// is first asked for.
struct AvatarEntry
{
    bool onDisk = false;
    QImage image;
};

// Lists the account's avatar files without reading them: reading tens of
// thousands of pictures up front cost seconds of the sign-in and their bytes
// 1.7 KB a user (150 MB for 90,000 colleagues), decoding them a gigabyte, so
// each file is read and decoded when it is first shown.
class CORE_EXPORT AvatarLoadThread : public ProfileMapLoadThread<AvatarEntry>
{
    Q_OBJECT

public:
    using ProfileMapLoadThread::ProfileMapLoadThread;

protected:
    QString folder(const QString &account) const override;
    QString nameFilter() const override;
    void readFile(const QString &path, const QString &key) override;
    const char *loadedLine() const override;
};

// A picture of a user still waiting is replaced by the newer one.
class CORE_EXPORT AvatarSaveThread : public ProfileMapSaveThread<QImage>
{
    Q_OBJECT

public:
    explicit AvatarSaveThread(QObject *parent);
};

// Every user's picture, fetched with the "vcard-avatar" IQ on demand and when
// a presence announces a photo, kept in memory and as one JPEG file per user
// in the account's "avatars" folder. What the server sends is decoded on a
// worker thread; a user stays unasked while his picture is decoded, and one
// whose picture was refused is not asked again while his presences announce
// the same photo.
class CORE_EXPORT AvatarManager : public ProfileCacheManager
{
    Q_OBJECT

public:
    explicit AvatarManager(xmpp::QXmppClient *client);
    ~AvatarManager() override;

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestAvatar(const QString &userName);
    // The cached picture; a null image (and a request) when there is none.
    QImage avatar(const QString &userName);
    bool containsAvatar(const QString &userName);
    bool setAvatar(const QString &userName, const QImage &image, bool save);
    void setClentAvatar(const QImage &image);
    void saveAvatar(const QString &userName, const QImage &image);
    void checkAvatars(const QStringList &userNames);

    using ProfileCacheManager::load;
    static QString avatarDir(const QString &account);
    static QImage load(const QString &account, const QString &userName);
    static void save(const QString &userName, const QImage &image, const QString &account);
    static QImage getImageFromByteArray(const QByteArray &bytes);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    // The built-in picture of users who have none.
    static QImage defaultAvatar();

signals:
    void avatarReceived(QString userName);
    void clientAvatarReceived();
    void avatarsLoaded();

public slots:
    void avatarCheckTimeout();
    void presenceReceived(const xmpp::QXmppPresence &presence);

protected:
    bool cacheContains(const QString &key) const override;
    void clearCache() override;
    void takeLoaded() override;
    void emitLoaded() override;
    void requestKeyNow(const QString &key) override;

private:
    using Entry = AvatarEntry;

    QString userOrOwn(const QString &userName);
    // The picture of a file the load listed; null when it is gone or does
    // not decode.
    QImage readListed(const QString &user) const;
    void avatarDecoded(const QString &user, const QImage &image);
    void keep(const QString &user, const QImage &image);

    AvatarLoadThread *m_loadThread;
    AvatarSaveThread *m_saveThread;
    QHash<QString, Entry> m_cache;
    ImageDecoder *m_decoder;
    // The photo each user's presences announce, and the one that was
    // announced when his picture was refused.
    QHash<QString, QByteArray> m_announcedPhotos;
    QHash<QString, QByteArray> m_refusedPhotos;
};

#endif // VELTO_DIRECTORY_AVATARMANAGER_H
