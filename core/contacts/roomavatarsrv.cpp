/*
 * Downloads room icons over HTTP or HTTPS and stores each one as the room's local part plus ".jpg"
 * in the account's room avatar folder. get() checks the room, the account and the URL, starts the
 * request and records it in m_downloads under its reply; getReadyRead gathers the bytes and aborts
 * once there are too many; getDone checks size, error and status, then hands the bytes to
 * ImageDecoder::judge while the room sits in m_judging. Only an accepted picture is written
 * atomically and announced with roomAvatarReceived. From get() until the verdict the room counts
 * as busy, and further get() calls for it are dropped.
 */
#include "contacts/roomavatarsrv.h"

#include "media/httpfetcher.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/core.h"
#include "session/fileutils.h"
#include "xmpp/jid.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

RoomAvatarSrv::RoomAvatarSrv(Core *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_http(new HttpFetcher(this))
{}

RoomAvatarSrv::~RoomAvatarSrv()
{
    // The replies go with the fetcher; none of them reports.
    for (QNetworkReply *reply : m_downloads.keys())
        reply->disconnect(this);
    m_downloads.clear();
}

QString RoomAvatarSrv::avatarFile(const QString &roomJid, const QString &account)
{
    const xmpp::Jid room(roomJid);
    const QString &localPart = room.local();
    // The name comes from the server: it must stay a file of the folder, fit
    // a file name with its suffix, and only the room service names rooms.
    if (!room.isValid() || !room.resource().isEmpty() || !FileUtils::isSafeFileKey(localPart)
        || !Core::isRoomJid(roomJid))
        return QString();
    // The folder is joined with no separator, so roomAvatarDir must end with one; the local part
    // "lobby" gives dir + "lobby.jpg".
    const QString dir = Core::roomAvatarDir(account);
    return dir.isEmpty() ? QString() : dir + localPart + QStringLiteral(".jpg");
}

// Busy covers both stages, the download and the verdict after it; the downloads are scanned one by
// one.
bool RoomAvatarSrv::isDownloading(const QString &roomJid) const
{
    if (m_judging.contains(roomJid))
        return true;
    for (const Download &download : m_downloads) {
        if (download.roomJid == roomJid)
            return true;
    }
    return false;
}

void RoomAvatarSrv::get(const QString &url, const QString &roomJid, const QString &account)
{
    if (url.isEmpty() || roomJid.isEmpty() || account.isEmpty())
        return;
    // A second request for the same room is dropped while one is under way, even with another URL.
    if (isDownloading(roomJid))
        return;
    // The file name is checked before any download, so no bytes are fetched for a room that could
    // not be stored.
    if (avatarFile(roomJid, account).isEmpty()) {
        qWarning("RoomAvatarSrv::get: no icon for \"%s\", which is not a room of the room service "
                 "that can name a file",
            qUtf8Printable(roomJid));
        return;
    }
    const QUrl address(url, QUrl::TolerantMode);
    // The scheme is lowercased, so "HTTPS" passes as well.
    const QString scheme = address.scheme().toLower();
    if (!address.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning("RoomAvatarSrv::get: the icon of \"%s\" is not an http or https URL",
            qUtf8Printable(roomJid));
        return;
    }
    QNetworkRequest request(address);
    // A redirect is not the picture; the old icon stays.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_http->get(request);
    Download download;
    download.roomJid = roomJid;
    download.account = account;
    m_downloads.insert(reply, download);
    connect(reply, &QNetworkReply::readyRead, this, &RoomAvatarSrv::getReadyRead);
    connect(reply, &QNetworkReply::finished, this, &RoomAvatarSrv::getDone);
}

void RoomAvatarSrv::getReadyRead()
{
    // The reply may already have been taken by getDone; such a call is ignored.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    it->bytes += reply->readAll();
    // Past the limit, the bytes are freed and the reply aborted; getDone then sees tooLarge and
    // reports the size.
    if (it->bytes.size() > MaxIconBytes) {
        it->tooLarge = true;
        it->bytes.clear();
        reply->abort();
    }
}

void RoomAvatarSrv::getDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Disconnecting stops further readyRead calls, and deleteLater avoids deleting the reply
    // inside its own signal.
    reply->disconnect(this);
    reply->deleteLater();
    if (!m_downloads.contains(reply))
        return;
    Download download = m_downloads.take(reply);
    // After an abort the bytes were dropped on purpose, so nothing more is read.
    if (!download.tooLarge)
        download.bytes += reply->readAll();
    // With no HTTP status the attribute gives 0, which fails the 2xx test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const char *fault = nullptr;
    // Size is tested first because an abort also sets an error, and the real cause should be
    // reported; it is tested again here because the last read can push the total over.
    if (download.tooLarge || download.bytes.size() > MaxIconBytes)
        fault = "is larger than 2 MiB";
    else if (reply->error() != QNetworkReply::NoError)
        fault = "could not be downloaded";
    else if (status < 200 || status > 299)
        fault = "was not served (no 2xx status)";
    if (fault) {
        qWarning("RoomAvatarSrv::getDone: the icon of \"%s\" %s; the old one stays",
            qUtf8Printable(download.roomJid), fault);
        return;
    }
    // Only its headers are read, on a worker (they are walked to their end):
    // the room model decodes it, once.
    m_judging.insert(download.roomJid);
    ImageDecoder::judge(
        download.bytes, "RoomAvatarSrv::getDone", this, [this, download](bool accepted) {
            // The room is freed first, so every outcome allows a new get() for it.
            m_judging.remove(download.roomJid);
            if (!accepted) {
                qWarning("RoomAvatarSrv::getDone: the icon of \"%s\" is not a picture the client "
                         "takes; the old one stays",
                    qUtf8Printable(download.roomJid));
                return;
            }
            // The path is worked out again at verdict time; an empty path or a failed write ends
            // silently, with no signal.
            const QString path = avatarFile(download.roomJid, download.account);
            if (path.isEmpty() || !FileUtils::writeAtomically(path, download.bytes))
                return;
            emit roomAvatarReceived(download.roomJid, path);
        });
}
