/*
 * Moves chat images between the user's image folder and the file-cache host through HttpFetcher.
 * post reads a local image, has ImageDecoder::judge accept it, then posts it, and postDone reports
 * the status. get streams a download into memory and into a file created beside the target:
 * getReadyRead collects bytes and aborts past maxImageBytes, and getDone judges the bytes, writes
 * them and moves the file onto the target. m_uploads and m_downloads map each reply to its
 * Request; a slot ignores any reply missing from its table, and a finished reply is taken out
 * before it is reported.
 */
#include "media/chatimagesrv.h"

#include "media/httpfetcher.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/core.h"
#include "session/fileutils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>

ChatImageSrv::ChatImageSrv(QObject *parent)
    : QObject(parent)
    , m_http(new HttpFetcher(this))
{}

// Replies still in flight go with the fetcher, closing their connections. An unfinished download
// leaves no file behind.
ChatImageSrv::~ChatImageSrv()
{
    for (const Request &download : qAsConst(m_downloads))
        download.file->remove();
}

QString ChatImageSrv::imagePath(const QString &fileName) const
{
    // An account name that could reach outside the data folder has no folder.
    const QString dir = Core::imageDir(m_myUsername);
    // Callers treat an empty path as failure: fileNameToSvrFileName returns no query, and get
    // returns at once.
    return dir.isEmpty() ? QString() : dir + fileName;
}

HttpMediaHelper::QueryItems ChatImageSrv::fileNameToSvrFileName(const QString &fileName) const
{
    const QFileInfo info(imagePath(fileName));
    if (info.filePath().isEmpty() || !info.exists())
        return {};
    // The type is what follows the last dot, so "a.tar.jpg" gives "jpg"; "photo" and "photo." both
    // send an empty filetype.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1);
    return {{QStringLiteral("filename"), fileName}, {QStringLiteral("filetype"), suffix},
        {QStringLiteral("filesize"), QString::number(info.size())}};
}

void ChatImageSrv::post(const QString &friendUserName, const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    const QString name = HttpMediaHelper::leafName(fileName, "ChatImageSrv::post");
    if (name.isEmpty())
        return;
    const HttpMediaHelper::QueryItems query = fileNameToSvrFileName(name);
    if (query.isEmpty())
        return;
    QByteArray bytes;
    // A read that fails, including one capped at maxImageBytes, sends nothing and reports nothing.
    if (!FileUtils::readFile(imagePath(name), &bytes, maxImageBytes))
        return;
    const QUrl url = HttpMediaHelper::serviceUrl(
        m_fileCacheUrl, QStringLiteral("/QTService/"), query, "ChatImageSrv::post");
    if (!url.isValid())
        return;
    // Judged without decoding it, on a worker: judging walks the file.
    ImageDecoder::judge(
        bytes, "ChatImageSrv::post", this, [this, friendUserName, name, url, bytes](bool accepted) {
            if (!accepted)
                return;
            // Each upload sends its own copy, so the same image may go to two
            // peers at once.
            QNetworkReply *reply = m_http->post(QNetworkRequest(url), bytes);
            // The host's answer is not kept beyond maxAnswerBytes; postDone reads only the reply's
            // status.
            HttpFetcher::dropBody(reply, maxAnswerBytes, "ChatImageSrv::post");
            connect(reply, &QNetworkReply::finished, this, &ChatImageSrv::postDone);
            // An upload has no file or path; postDone needs only the two names to report.
            m_uploads.insert(
                reply, {friendUserName, name, nullptr, QByteArray(), false, QString()});
        });
}

void ChatImageSrv::postDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || !m_uploads.contains(reply))
        return;
    // Taken out before the signal, so a slot that posts the same image again starts a fresh entry.
    const Request request = m_uploads.take(reply);
    reply->disconnect(this);
    reply->deleteLater();
    emit postFinished(
        request.friendUserName, request.fileName, HttpMediaHelper::replySucceeded(reply));
}

void ChatImageSrv::get(const QString &friendUserName, const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    const QString name = HttpMediaHelper::leafName(fileName, "ChatImageSrv::get");
    if (name.isEmpty())
        return;
    // Only downloads are checked for duplicates, by bare name; a second get for a pending name is
    // dropped without a signal.
    for (const Request &pending : qAsConst(m_downloads)) {
        if (pending.fileName == name) {
            qDebug("has same image file downloading: %s", name.toLatin1().constData());
            return;
        }
    }
    const QUrl url = HttpMediaHelper::serviceUrl(
        m_fileCacheUrl, QStringLiteral("/img/") + name, {}, "ChatImageSrv::get");
    if (!url.isValid())
        return;
    // The image arrives in a file beside it that replaces the old one only
    // when the whole reply came with a success status.
    const QString path = imagePath(name);
    if (path.isEmpty())
        return;
    QFile *file = FileUtils::createBeside(path, nullptr);
    if (!file)
        return;
    QNetworkReply *reply = m_http->get(QNetworkRequest(url));
    // Parented to the reply, the file goes when the reply is deleted.
    file->setParent(reply);
    connect(reply, &QNetworkReply::readyRead, this, &ChatImageSrv::getReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ChatImageSrv::getDone);
    m_downloads.insert(reply, {friendUserName, name, file, QByteArray(), false, path});
}

void ChatImageSrv::getReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const auto download = m_downloads.find(reply);
    if (!reply || download == m_downloads.end())
        return;
    // The bytes stay in memory until judged; nothing reaches the file before then.
    download->bytes += reply->readAll();
    if (download->bytes.size() > maxImageBytes) {
        download->tooLarge = true;
        // The flag, not the size, tells getDone the download was cut off, since the buffer is
        // emptied here.
        download->bytes.clear();
        // Finishes the download at once, through getDone().
        reply->abort();
    }
}

void ChatImageSrv::getDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || !m_downloads.contains(reply))
        return;
    Request request = m_downloads.take(reply);
    // After an abort, whatever remains in the reply is not added.
    if (!request.tooLarge)
        request.bytes += reply->readAll();
    reply->disconnect(this);
    reply->deleteLater();
    if (request.tooLarge || request.bytes.size() > maxImageBytes) {
        qWarning("ChatImageSrv::getDone: refused %s, larger than %lld bytes",
            qUtf8Printable(request.fileName), maxImageBytes);
    }
    if (request.tooLarge || request.bytes.size() > maxImageBytes
        || !HttpMediaHelper::replySucceeded(reply)) {
        // Only the file on disk goes here; the QFile object is deleted with its reply.
        request.file->remove();
        emit getFinished(request.friendUserName, request.fileName, false);
        return;
    }
    // A picture only, judged on a worker: the chat view decodes what lies in
    // the folder. The file outlives the reply until then, and goes with the
    // service.
    QFile *file = request.file;
    // The reply is about to go, so the file needs a new owner. It is also the context of the
    // judging callback.
    file->setParent(this);
    ImageDecoder::judge(
        request.bytes, "ChatImageSrv::getDone", file, [this, request](bool accepted) {
            bool ok = accepted;
            // A short write counts as a failure, and the partial file is removed.
            if (ok && request.file->write(request.bytes) != request.bytes.size()) {
                qWarning(
                    "ChatImageSrv::getDone: cannot write %s", qPrintable(request.file->fileName()));
                ok = false;
            }
            if (ok)
                ok = FileUtils::moveOnto(request.file, request.path);
            else
                request.file->remove();
            // Whether or not it was moved, the QFile object ends here, after its last use.
            delete request.file;
            emit getFinished(request.friendUserName, request.fileName, ok);
        });
}

void ChatImageSrv::updateDataUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // Logs only; neither progress slot is connected anywhere in this file.
    qDebug("post: %lld of %lld", bytesSent, bytesTotal);
}

void ChatImageSrv::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    qDebug("get: %lld of %lld", bytesRead, totalBytes);
}
