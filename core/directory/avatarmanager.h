#ifndef VELTO_DIRECTORY_AVATARMANAGER_H
#define VELTO_DIRECTORY_AVATARMANAGER_H

#include "core_global.h"
#include "directory/avatariq.h"
#include "directory/profilecachemanager.h"
#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>

class ImageDecoder;

namespace xmpp {
class QXmppPresence;
template<class Parsed>
class RawIqParseThread;
} // namespace xmpp

// A user the cache knows. His picture lies in one of the account's files
// (read and decoded off the main thread when it is shown and not in memory)
// or is the built-in one.
struct AvatarEntry
{
    bool onDisk = false;
    bool builtIn = false;
    // The digest of the bytes the picture came from, kept or refused, as a
    // presence names the photo; empty when unknown.
    QByteArray digest;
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
// a presence announces a photo, kept as one JPEG file per user in the
// account's "avatars" folder and, at the size it is shown, in memory up to
// maxPictureBytes. The IQ comes by the stream's raw route: it is read, its
// Base64 included, and its picture decoded off the main thread; a user stays
// unasked while his picture is on its way, and one whose presences announce
// the photo he has (kept or refused) is not asked again.
class CORE_EXPORT AvatarManager : public ProfileCacheManager
{
    Q_OBJECT

public:
    // The pictures held in memory, at most; the others are read again from
    // their files when shown.
    static const int maxPictureBytes = 16 * 1024 * 1024;
    // Avatar replies read or waiting to be read, at most; a reply past them
    // is asked for again once the pictures before it are decoded.
    static const qint64 maxReadingBytes = 32 * 1024 * 1024;

    explicit AvatarManager(xmpp::QXmppClient *client);
    ~AvatarManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestAvatar(const QString &userName);
    // The cached picture; a null image when there is none (it is asked for)
    // or it is still being read from its file (avatarReceived() follows).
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
    bool acceptsRawIqSender(const xmpp::RawIq &iq) override;
    bool handleRawIq(const xmpp::RawIq &iq) override;
    bool cacheContains(const QString &key) const override;
    void clearCache() override;
    void takeLoaded() override;
    void emitLoaded() override;
    void requestKeyNow(const QString &key) override;

private:
    using Entry = AvatarEntry;
    bool mayAnswerFor(const QString &from, bool fromServer, const QString &user);
    // A reply on the parse thread: who sent it and what it answers.
    struct Reading
    {
        QString from;
        bool fromServer = false;
        int bytes = 0;
        QString user;
    };

    QString userOrOwn(const QString &userName);
    QString ownDomain();
    void avatarsRead();
    void avatarDecoded(const QString &user, const QImage &image, const QByteArray &digest);
    void fileDecoded(const QString &user, const QImage &image, const QByteArray &digest);
    // A null image is a refused picture.
    void keep(const QString &user, const QImage &image, const QByteArray &digest);
    void hold(const QString &user, const QImage &image);

    AvatarLoadThread *m_loadThread;
    AvatarSaveThread *m_saveThread;
    QHash<QString, Entry> m_cache;
    // The pictures in memory, by bytes.
    QCache<QString, QImage> m_pictures;
    ImageDecoder *m_decoder;
    ImageDecoder *m_fileDecoder;
    xmpp::RawIqParseThread<AvatarIq::Payload> *m_parseThread;
    QHash<quint64, Reading> m_reading;
    // The users of the replies being read, each with their number.
    QHash<QString, int> m_readingUsers;
    quint64 m_nextReading = 0;
    qint64 m_readingBytes = 0;
};

#endif // VELTO_DIRECTORY_AVATARMANAGER_H
