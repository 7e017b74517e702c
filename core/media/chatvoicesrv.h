#ifndef VELTO_MESSAGING_CHATVOICESRV_H
#define VELTO_MESSAGING_CHATVOICESRV_H

#include "core_global.h"
#include "messaging/voicetipmessage.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QVector>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// Fetches the blocks of a voice clip from the file-cache host, joins them in
// block order into one AMR file in the user's voice folder, converts that to a
// WAV file beside it and hands the voice tip back.
class CORE_EXPORT ChatVoiceSrv : public QObject
{
    Q_OBJECT

public:
    // More blocks than this in one tip are refused as absurd.
    static const int MaxBlocks = 256;
    // A clip's blocks together: over an hour and a half of the widest AMR.
    // A clip that grows past it is given up as it arrives.
    static constexpr qint64 MaxClipBytes = 16 * 1024 * 1024;

    explicit ChatVoiceSrv(QObject *parent = nullptr);
    ~ChatVoiceSrv() override;

    // The signed-in user, whose voice folder receives the clips.
    void setMyUsername(const QString &name) { m_myUsername = name; }
    QString myUsername() const { return m_myUsername; }
    // The file-cache host, an http or https URL.
    void setFileCacheUrl(const QUrl &url) { m_fileCacheUrl = url; }
    QUrl fileCacheUrl() const { return m_fileCacheUrl; }

    void get(const VoiceTipMessage &message, bool historyMessage);

    // The WAV file name of a clip: its name up to the first "." and ".wav".
    static QString wavFileName(const QString &clipFileName);

signals:
    void getFinished(const VoiceTipMessage &message, bool historyMessage);

public slots:
    void getReadyRead();
    void getDone();

private:
    struct Clip
    {
        VoiceTipMessage message;
        bool historyMessage = false;
        QString fileName; // the clip's leaf name in the voice folder
        QString folder;
        QSaveFile *file = nullptr; // the joined AMR file, until it is complete
        QVector<QFile *> blocks; // one temporary file per block, in block order
        QHash<QNetworkReply *, int> replies; // block requests in flight
        int finishedBlocks = 0;
        qint64 receivedBytes = 0; // of all its blocks so far
    };

    bool receive(Clip *clip, QNetworkReply *reply, const char *caller);
    void join(Clip *clip);
    void abandon(Clip *clip);
    static bool convert(const QString &amrPath, const QString &wavPath);

    QNetworkAccessManager *m_network;
    QString m_myUsername;
    QUrl m_fileCacheUrl;
    QHash<QString, Clip *> m_clips; // clip file name -> clip being fetched
    QHash<QNetworkReply *, Clip *> m_requests;
};

#endif // VELTO_MESSAGING_CHATVOICESRV_H
