#ifndef VELTO_MESSAGING_CHATVOICESRV_H
#define VELTO_MESSAGING_CHATVOICESRV_H

#include "core_global.h"
#include "messaging/voicetipmessage.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUrl>
#include <QVector>

#include <atomic>

class QFile;
class HttpFetcher;
class QNetworkReply;

// Fetches the blocks of a voice clip from the file-cache host, joins them in
// block order into one AMR file in the user's voice folder, converts that to a
// WAV file beside it and hands the voice tip back. Joining and converting run
// on a worker of the service's own, never on the main thread; a clip longer
// than MaxAmrFrames (amrtowav.h) is refused there, before it is decoded.
class CORE_EXPORT ChatVoiceSrv : public QObject
{
    Q_OBJECT

public:
    // More blocks than this in one tip are refused as absurd.
    static const int MaxBlocks = 256;
    // A clip's blocks together: over an hour and a half of the widest AMR.
    // A clip that grows past it is given up as it arrives.
    static constexpr qint64 MaxClipBytes = 16 * 1024 * 1024;
    // Blocks of a clip asked for at once; each next one when one arrived. A
    // block costs a request and a file on this thread: the 256 blocks of a
    // tip asked at once took 75 ms of it in one event.
    static const int BlocksInFlight = 4;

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
        QString serverName; // the blocks' names on the host start with it
        QString folder;
        // One file per block, in block order, beside the clip under a hidden
        // name: written as the block arrives, read back through itself.
        QVector<QFile *> blocks;
        QHash<QNetworkReply *, int> replies; // block requests in flight
        int finishedBlocks = 0;
        qint64 receivedBytes = 0; // of all its blocks so far
        bool converting = false; // its blocks went to the worker
    };

    enum Outcome { Converted, NotJoined, NotConverted, TooLong };

    // Asks for the clip's next blocks, up to BlocksInFlight at once; false
    // (the clip given up) when one cannot be asked for.
    bool requestBlocks(Clip *clip);
    bool receive(Clip *clip, QNetworkReply *reply, const char *caller);
    void join(Clip *clip);
    void converted(const QString &fileName, Outcome outcome);
    void abandon(Clip *clip);
    // The worker's part: the blocks joined into the clip's file and the clip
    // converted, told by the main thread.
    static Outcome joinAndConvert(
        const QVector<QFile *> &blocks, const QString &amrPath, const QString &wavPath);
    static void removeBlocks(const QVector<QFile *> &blocks);

    HttpFetcher *m_http;
    QString m_myUsername;
    QUrl m_fileCacheUrl;
    QHash<QString, Clip *> m_clips; // clip file name -> clip being fetched
    QHash<QNetworkReply *, Clip *> m_requests;
    QThreadPool m_worker;
    // Set as the service goes: clips still waiting for the worker are given
    // up, so that its end waits for one conversion at most, not for every
    // clip a peer sent.
    std::atomic<bool> m_ending{false};
};

#endif // VELTO_MESSAGING_CHATVOICESRV_H
