#ifndef VELTO_SESSION_ACCOUNTSCACHE_H
#define VELTO_SESSION_ACCOUNTSCACHE_H

#include "core_global.h"
#include "session/account.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>

#include <functional>
#include <memory>

class ImageDecoder;

// The saved accounts of the user, most recently added first. The manager
// program keeps them in "accounts.xml"; an instance program runs the cache in
// client mode, where the same text travels by loadRequest / saveRequest and
// fromStream instead of touching the file. Each account's picture keeps the
// bytes it was saved in, which are written again as they stand. The text
// carries those pictures in Base64, a megabyte or more: it is read on a
// worker thread, and the pictures that changed are decoded on the picture
// workers (avatarDecoded() follows).
class CORE_EXPORT AccountsCache : public QObject
{
    Q_OBJECT

public:
    explicit AccountsCache(QObject *parent = nullptr);
    ~AccountsCache() override;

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
    // Reads the text on a worker thread. Texts are taken into the list in the
    // order given, each once it is read; changes made meanwhile are made
    // again on the list taken, and saves asked for meanwhile write it. done,
    // when given, follows on this thread once the text is taken, with false
    // when it did not read as accounts (the list is then left as it was).
    // False at once, with a warning, for a text above maxStreamBytes or when
    // that many bytes already wait to be read.
    bool fromStream(const QByteArray &stream, const std::function<void(bool)> &done = nullptr);
    // Whether a text given to fromStream() is still to be taken.
    bool isReading() const { return !m_reads.isEmpty(); }
    // Runs then once every text given to fromStream() so far has been taken,
    // at once when none waits; not when context is gone by then.
    void whenRead(const QObject *context, const std::function<void()> &then);

    // The accounts of a text in list order, read on the calling thread as
    // fromStream() reads it on its worker; false when the text does not read
    // as accounts.
    static bool readStream(const QByteArray &stream, QList<Account> *accounts);
    // The text of a list, as toStream() writes it.
    static QByteArray streamOf(const QList<Account> &accounts);

    static QString accountsDirPath();
    static QString accountsFilePath();

    static QByteArray calculateXor(const QByteArray &data, const QByteArray &key);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    static QImage getImageFromByteArray(const QByteArray &data);

    // A saved picture above this is dropped when the list is read.
    static const int maxAvatarBytes = 2 * 1024 * 1024;
    // The whole list travels to the instance programs in one frame of the
    // local socket, which holds at most 64 MiB.
    static const int maxStreamBytes = 64 * 1024 * 1024;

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

    // A text given to fromStream(), and what waits for it to be taken.
    struct Read
    {
        QByteArray text;
        std::function<void(bool)> done;
        QList<QPair<QPointer<const QObject>, std::function<void()>>> then;
    };
    // What a worker reading a text shares with the cache, which may be gone
    // by the time the text is read.
    struct ReadLink;

    int findAccount(const QString &name) const;
    void change(const Change &change);
    bool apply(const Change &change);
    bool awaitingReply() const { return m_client && !m_loadReplied; }
    void startReading();
    void take(bool read, const QList<Account> &accounts);
    void scheduleSave();
    void decodeAvatar(const Account &account);
    void avatarReady(const QString &name, const QImage &image, const QByteArray &digest);

    QList<Account> m_accounts;
    bool m_client = false;
    // A change whose save has not run yet; written when the program quits
    // before the event loop gets to it.
    bool m_savePending = false;
    // In client mode the list is only the saved one once the manager answered;
    // until then a save would overwrite the saved accounts with a partial
    // list. Changes made meanwhile are kept and made again on the manager's
    // list, which then goes back as one save. Changes made while a text is
    // being read are kept the same way.
    bool m_loadReplied = false;
    QList<Change> m_heldChanges;
    // A save asked for while a text was being read: it writes the list taken.
    bool m_saveAfterRead = false;
    // The first is being read; the others wait, their bytes counted.
    QQueue<Read> m_reads;
    qint64 m_waitingBytes = 0;
    ImageDecoder *m_decoder = nullptr;
    std::shared_ptr<ReadLink> m_link;
    // toStream() of the list as it stands; empty when it has changed since.
    mutable QByteArray m_stream;
};

#endif // VELTO_SESSION_ACCOUNTSCACHE_H
