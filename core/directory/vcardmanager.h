#ifndef VELTO_DIRECTORY_VCARDMANAGER_H
#define VELTO_DIRECTORY_VCARDMANAGER_H

#include "core_global.h"
#include "directory/profilecachemanager.h"
#include "directory/profileloadthread.h"
#include "directory/profilesavethread.h"

#include <QDate>
#include <QHash>
#include <QMetaType>

namespace xmpp {
class QXmppPresence;
}

class VCardLoadThread;
class VCardSaveThread;

// Every user's card (display name, nickname, birthday, gender, signature, two
// messenger handles, home region), fetched with the company's "vcard-temp" IQ
// on demand and when a presence announces a change, kept in memory and as one
// XML file per user in the account's "vCards" folder.
class CORE_EXPORT VCardManager : public ProfileCacheManager
{
    Q_OBJECT

public:
    struct _VCard
    {
        // Set for cards that came from the server; empty for cards read from
        // disk.
        QString userName;
        QString name;
        QDate birthday;
        int gender = 0;
        QString nickname;
        QString msn;
        QString qq;
        QString signature;
        // Kept in memory only.
        QString account;
        QString province;
        QString city;
    };

    // The longest signature kept, in UTF-16 units.
    static const int maxSignatureLength = 50;

    explicit VCardManager(xmpp::QXmppClient *client);
    ~VCardManager() override;

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

    void requestVCard(const QString &userName);
    // The cached card; an empty one (and a request) when there is none.
    _VCard vCard(const QString &userName);
    bool containsVCard(const QString &userName);
    bool isVcardReceived(const QString &userName);
    bool isClientVCardReceived();
    bool setVCard(const _VCard &vcard, bool save);
    void setClientVCard(const _VCard &vcard);
    void setClientSignature(const QString &signature);
    void saveVCard(const QString &userName, const _VCard &vcard);
    void checkVCards(const QStringList &userNames);

    using ProfileCacheManager::load;
    static QString vCardDir(const QString &account);
    static QString vCardFilename(const QString &account, const QString &userName);
    // Reads a cache file into vcard; returns the user name it holds, empty
    // when the file is unreadable or names another user than its own name.
    static QString load(const QString &fileName, _VCard &vcard);
    // The same, the card packed for the cache and its signature cleaned;
    // false when load() would return an empty name. The user name is the
    // file's key.
    static bool loadPacked(
        const QString &fileName, const QString &key, RecordFile *file, QByteArray *packed);
    static QByteArray pack(const _VCard &vcard);
    static _VCard unpack(const QByteArray &packed);
    static void save(const QString &userName, const _VCard &vcard, const QString &account);
    // Without line breaks and cut to maxSignatureLength, never inside a
    // character.
    static QString cleanSignature(const QString &signature);

signals:
    void vCardReceived(QString username);
    void clientVCardReceived();
    void vCardsLoaded();

public slots:
    void vcardCheckTimeout();
    void presenceReceived(const xmpp::QXmppPresence &presence);

protected:
    bool cacheContains(const QString &key) const override;
    void clearCache() override;
    void takeLoaded() override;
    void emitLoaded() override;
    void requestKeyNow(const QString &key) override;

private:
    QString userOrOwn(const QString &userName);

    VCardLoadThread *m_loadThread;
    VCardSaveThread *m_saveThread;
    // Packed (PackedRecord): a sign-in holds the cards of the whole company.
    QHash<QString, QByteArray> m_cache;
};

Q_DECLARE_METATYPE(VCardManager::_VCard)

class CORE_EXPORT VCardLoadThread : public ProfileMapLoadThread<QByteArray>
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

// A card of a user still waiting is replaced by the newer one.
class CORE_EXPORT VCardSaveThread : public ProfileMapSaveThread<VCardManager::_VCard>
{
    Q_OBJECT

public:
    explicit VCardSaveThread(QObject *parent);
};

#endif // VELTO_DIRECTORY_VCARDMANAGER_H
