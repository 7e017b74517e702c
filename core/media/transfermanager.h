#ifndef VELTO_MESSAGING_TRANSFERMANAGER_H
#define VELTO_MESSAGING_TRANSFERMANAGER_H

#include "core_global.h"

#include <QMap>
#include <QObject>
#include <QUrl>

class FileTransfer;
class HttpFetcher;

// Owns the offline-file jobs, keyed by their server file name, and the fetcher
// they share.
class CORE_EXPORT TransferManager : public QObject
{
    Q_OBJECT

public:
    explicit TransferManager(QObject *parent = nullptr);

    // The signed-in user's name, the first part of every server file name.
    void setMyUsername(const QString &name) { m_myUsername = name; }
    QString myUsername() const { return m_myUsername; }
    // The file-cache host, an http or https URL.
    void setFileCacheUrl(const QUrl &url) { m_fileCacheUrl = url; }
    QUrl fileCacheUrl() const { return m_fileCacheUrl; }

    FileTransfer *sendFile(const QString &friendUserName, const QString &localFile);
    // Null, after a warning, when the server file name or the block count
    // cannot be used.
    FileTransfer *recieveFile(const QString &friendUserName, const QString &localFileName,
        const QString &serverFileName, int totalBlock);

    FileTransfer *getTransfer(const QString &serverFileName) const;
    bool isContains(const QString &serverFileName) const;
    void removeTransfer(const QString &serverFileName);
    HttpFetcher *fetcher() const { return m_http; }
    QString generateSvrFileName(const QString &friendUserName) const;

public slots:
    void transferBlockProcess(int nComplete, int nTotal);

private:
    void addTransfer(FileTransfer *transfer);

    HttpFetcher *m_http;
    QMap<QString, FileTransfer *> m_transfers;
    QString m_myUsername;
    QUrl m_fileCacheUrl;
};

#endif // VELTO_MESSAGING_TRANSFERMANAGER_H
