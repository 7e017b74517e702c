#ifndef VELTO_SESSION_ACCOUNTSCACHE_H
#define VELTO_SESSION_ACCOUNTSCACHE_H

#include "core_global.h"
#include "session/account.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>

class ImageDecoder;

// The saved accounts of the user, most recently added first. The manager
// program keeps them in "accounts.xml"; an instance program runs the cache in
// client mode, where the same text travels by loadRequest / saveRequest and
// fromStream instead of touching the file. Each account's picture keeps the
// bytes it was saved in, which are written again as they stand; reading the
// list decodes the pictures that changed off the main thread
// (avatarDecoded() follows).
class CORE_EXPORT AccountsCache : public QObject
{
    Q_OBJECT

public:
    explicit AccountsCache(QObject *parent = nullptr);

    static AccountsCache &instance();

    bool isClient() const { return m_client; }
    void setClient(bool client);

    QStringList getAccounts() const;
    bool contains(const QString &name) const;
    Account account(const QString &name) const;
    void addAccount(Account account);
    void delAccount(const QString &name);
    void deleteAccountPW(const QString &name);

    void save();
    void load();
    void loadFromFile();

    QByteArray toStream() const;
    bool fromStream(const QByteArray &stream);

    static QString accountsDirPath();
    static QString accountsFilePath();

    static QByteArray calculateXor(const QByteArray &data, const QByteArray &key);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    static QImage getImageFromByteArray(const QByteArray &data);

    // A saved picture above this is dropped when the list is read.
    static const int maxAvatarBytes = 2 * 1024 * 1024;

signals:
    void saveRequest(const QByteArray &stream);
    void loadRequest();
    // The account's picture, read from the list, is decoded now.
    void avatarDecoded(const QString &accountName);

private slots:
    void doSave();
    void runScheduledSave();
    void saveBeforeQuit();

private:
    // One change of the list, kept in client mode until the manager's list
    // has arrived, to be made again on that list.
    struct Change
    {
        enum Kind { Add, Delete, DeletePassword };
        Kind kind;
        Account account; // Add
        QString name; // Delete, DeletePassword
    };

    int findAccount(const QString &name) const;
    void change(const Change &change);
    bool apply(const Change &change);
    bool awaitingReply() const { return m_client && !m_loadReplied; }
    void scheduleSave();
    void avatarReady(const QString &name, const QImage &image, const QByteArray &digest);

    QList<Account> m_accounts;
    bool m_client = false;
    // A change whose save has not run yet; written when the program quits
    // before the event loop gets to it.
    bool m_savePending = false;
    // In client mode the list is only the saved one once the manager answered;
    // until then a save would overwrite the saved accounts with a partial
    // list. Changes made meanwhile are kept and made again on the manager's
    // list, which then goes back as one save.
    bool m_loadReplied = false;
    QList<Change> m_heldChanges;
    ImageDecoder *m_decoder = nullptr;
    // toStream() of the list as it stands; empty when it has changed since.
    mutable QByteArray m_stream;
};

#endif // VELTO_SESSION_ACCOUNTSCACHE_H
