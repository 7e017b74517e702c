#ifndef VELTO_MESSAGING_CHATIMAGESRV_H
#define VELTO_MESSAGING_CHATIMAGESRV_H

#include "core_global.h"
#include "media/httpmediahelper.h"

#include <QHash>
#include <QObject>
#include <QUrl>

class HttpFetcher;
class QNetworkReply;
class QFile;

// Moves the images embedded in chat messages between the user's image folder
// and the file-cache host, one file per call, identified by its bare name.
// The folder receives what peers name: only pictures the client reads, up to
// maxImageBytes, are sent or kept, judged as every picture from outside.
class CORE_EXPORT ChatImageSrv : public QObject
{
    Q_OBJECT

public:
    // A camera photo at the picture cap (ImageUtils::maxSourcePixels) is a
    // few megabytes as JPEG; nothing larger is sent, fetched or opened.
    static const qint64 maxImageBytes = 10 * 1024 * 1024;
    // The host's answer to an upload: only its status is read.
    static const qint64 maxAnswerBytes = 64 * 1024;

    explicit ChatImageSrv(QObject *parent = nullptr);
    ~ChatImageSrv() override;

    // The signed-in user, whose image folder the service reads and fills.
    void setMyUsername(const QString &name) { m_myUsername = name; }
    QString myUsername() const { return m_myUsername; }
    // The file-cache host, an http or https URL.
    void setFileCacheUrl(const QUrl &url) { m_fileCacheUrl = url; }
    QUrl fileCacheUrl() const { return m_fileCacheUrl; }

    void post(const QString &friendUserName, const QString &fileName);
    void get(const QString &friendUserName, const QString &fileName);

signals:
    void postFinished(const QString &friendUserName, const QString &fileName, bool ok);
    void getFinished(const QString &friendUserName, const QString &fileName, bool ok);

public slots:
    void postDone();
    void getReadyRead();
    void getDone();
    void updateDataUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);

private:
    struct Request
    {
        QString friendUserName;
        QString fileName;
        QFile *file = nullptr; // downloads only, beside the image; owned by the reply
        QByteArray bytes; // what a download brought so far
        bool tooLarge = false;
        QString path; // downloads only: where the image goes
    };

    // The upload query for a file of the image folder; empty when it is missing.
    HttpMediaHelper::QueryItems fileNameToSvrFileName(const QString &fileName) const;
    QString imagePath(const QString &fileName) const;

    HttpFetcher *m_http;
    QString m_myUsername;
    QUrl m_fileCacheUrl;
    QHash<QNetworkReply *, Request> m_uploads;
    QHash<QNetworkReply *, Request> m_downloads;
};

#endif // VELTO_MESSAGING_CHATIMAGESRV_H
