#ifndef VELTO_CONTACTS_ROOMAVATARSRV_H
#define VELTO_CONTACTS_ROOMAVATARSRV_H

#include "core_global.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>

class Core;
class HttpFetcher;
class QNetworkReply;

// Downloads room icons into the account's "roomAvatar" folder, one at a
// time per room, and reports each finished file. A room's icon is named
// after the local part of its JID with ".jpg"; the old picture is replaced
// only by a complete picture, so a failed download keeps it.
class CORE_EXPORT RoomAvatarSrv : public QObject
{
    Q_OBJECT

public:
    // A picture larger than this is no room icon.
    static const qint64 MaxIconBytes = 2 * 1024 * 1024;

    RoomAvatarSrv(Core *core, QObject *parent = nullptr);
    ~RoomAvatarSrv() override;

    // Starts a download unless one runs for the room. Only http and https
    // URLs, and only rooms of the room service whose local part can be a
    // file name.
    void get(const QString &url, const QString &roomJid, const QString &account);

    // Whether a download for the room runs.
    bool isDownloading(const QString &roomJid) const;

    // The icon file of a room, or an empty string when the room cannot have
    // one (see get()).
    static QString avatarFile(const QString &roomJid, const QString &account);

signals:
    void roomAvatarReceived(const QString &roomJid, const QString &avatarFile);

private slots:
    void getReadyRead();
    void getDone();

private:
    struct Download
    {
        QString roomJid;
        QString account;
        QByteArray bytes;
        bool tooLarge = false;
    };

    Core *m_core;
    HttpFetcher *m_http;
    QMap<QNetworkReply *, Download> m_downloads;
    // Rooms whose icon came and is being judged: still under way, so that a
    // second download of the same icon cannot overtake the first.
    QSet<QString> m_judging;
};

#endif // VELTO_CONTACTS_ROOMAVATARSRV_H
