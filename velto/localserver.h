#ifndef VELTO_VELTO_LOCALSERVER_H
#define VELTO_VELTO_LOCALSERVER_H

#include "localcommmessage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class LocalListener;
class QLocalSocket;
class QTimer;

// The manager's server for the instance programs. Each connection is a
// session with a random id; both directions carry LocalCommMessage frames.
// The socket is a full path in this user's runtime folder, and peers of
// another user are refused. What a session can make the manager hold is
// bounded: the unsent replies of all sessions together, the input of all
// sessions together, the time a frame may take to arrive and the number of
// sessions, so that no client of this user can grow the manager without end,
// use up its file handles or hold up the other sessions. Sessions held back
// by a cap are served in the order they came; when one waits, the sessions
// that hold what it needs and have stopped reading or sending give it up.
// Large frames are read, and replies written, a slice at a time, without
// copying their payloads, so that one never holds up the others.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    // Frames announcing more than this are taken for a broken stream.
    static constexpr quint32 MaxFrameSize = 64u * 1024u * 1024u;
    // Instances run a few to a user; beyond this, a connection takes the
    // slot of a session whose peer has gone, or of one that has not proven
    // itself an instance and is idle past the frame time-out, or is closed
    // at once rather than spend the process's file handles.
    static constexpr int MaxSessions = 128;
    // A session whose replies wait unsent beyond this is not read until they
    // drain: a client that asks and never reads would otherwise pile up
    // replies without end.
    static constexpr qint64 MaxPendingOutput = 1024 * 1024;
    // While the replies waiting unsent in all sessions together reach this,
    // no session's next request is read; the sessions wait their turn. One
    // reply at the frame cap and the ordinary replies of the others fit.
    static constexpr qint64 DefaultMaxUnsentOutput = qint64(MaxFrameSize) + MaxPendingOutput;
    // Frames under way in all sessions together, counted by the length each
    // announces: room for one frame at the cap and as much again. A session
    // whose frame does not fit waits, unread, for its turn.
    static constexpr qint64 DefaultMaxBufferedInput = 2 * qint64(MaxFrameSize);
    // Qt's own buffer per connection; beyond it input waits in the kernel.
    static constexpr qint64 SocketReadBuffer = 64 * 1024;
    // Frames up to this size are taken without room in the input cap: every
    // session may hold one (8 MiB for all sessions), so that large frames
    // stalled in other sessions never hold up the ordinary requests.
    static constexpr qint64 UncountedFrameSize = SocketReadBuffer;
    // A frame must arrive whole within this of its first byte, and a new
    // session must bring its first frame within this of connecting; frames
    // between two processes of one machine take milliseconds, so a session
    // that takes longer holds room, or a session slot, for nothing. A session
    // silent for longer gives up its slot to a new one when all are taken.
    static constexpr int DefaultFrameTimeout = 30 * 1000;
    // While a session waits for room, a session that holds room and has
    // taken none of its replies, or brought none of its frame, for this long
    // is closed to make it.
    static constexpr int DefaultStallTimeout = 3 * 1000;

    explicit LocalServer(const QString &serverName, QObject *parent = nullptr);
    ~LocalServer() override;

    bool listen();
    // The socket's full path once listening; instance programs connect to it.
    QString fullServerName() const;
    int sessionCount() const;
    int maxSessions() const;
    void setMaxSessions(int sessions);
    // Bytes of incomplete frames held for all sessions.
    qint64 bufferedInput() const;
    qint64 maxBufferedInput() const { return m_maxBufferedInput; }
    void setMaxBufferedInput(qint64 bytes) { m_maxBufferedInput = bytes; }
    // Bytes of replies not yet handed to the system, for all sessions.
    qint64 unsentOutput() const;
    qint64 maxUnsentOutput() const { return m_maxUnsentOutput; }
    void setMaxUnsentOutput(qint64 bytes) { m_maxUnsentOutput = bytes; }
    int frameTimeout() const { return m_frameTimeout; }
    void setFrameTimeout(int milliseconds) { m_frameTimeout = milliseconds; }
    int stallTimeout() const { return m_stallTimeout; }
    void setStallTimeout(int milliseconds);

    // A session that has shown itself an instance program (by what only an
    // instance answers) keeps its slot whatever connects after it, however
    // quiet it is: a real instance often talks at its start and then only
    // listens. Sessions without such proof give up their slots to newcomers.
    void setSessionProven(const QString &sessionId);

    bool sendToSession(const QString &sessionId, const LocalCommMessage &msg, int timeout);
    bool sendToFirst(int n, const LocalCommMessage &msg, int timeout);
    bool broadcast(const LocalCommMessage &msg, int timeout);

signals:
    void newSessionConnected(const QString &sessionId);
    void sessionDisconnected(const QString &sessionId);
    void messageReceived(const QString &sessionId, const LocalCommMessage &msg);

private slots:
    void onNewConnection(QLocalSocket *socket);
    void onDisconnected();
    void onReadyRead();
    void onBytesWritten();

private:
    struct Session
    {
        // The frame under way: its header, then its payload, read straight
        // into the array the message will carry.
        char header[LocalCommMessage::HeaderSize] = {};
        int headerFill = 0;
        bool payloadStarted = false;
        QByteArray payload;
        int payloadFill = 0;
        // The length of the frame under way once it holds room in the
        // input cap; 0 before.
        qint64 reserved = 0;
        bool waitingForOutput = false;
        bool proven = false;
        // Frames taken from this session so far.
        int frames = 0;
        // Runs while the session owes a frame: its first, or the rest of one
        // under way.
        QTimer *deadline = nullptr;
        // On the server's clock: when the session last sent a byte, and when
        // it last took one of its replies (or had none waiting).
        qint64 lastInput = 0;
        qint64 lastTaken = 0;
        // Frames not yet handed to the socket, shared with their senders;
        // the first is written from outputOffset on.
        QList<QByteArray> output;
        int outputOffset = 0;
        qint64 queuedOutput = 0;

        bool frameUnderWay() const { return headerFill > 0; }
        quint32 announcedLength() const;
    };

    void readSession(QLocalSocket *socket);
    void readFrames(QLocalSocket *socket);
    bool mayTakeRequest(QLocalSocket *socket, Session &session);
    bool takeInputRoom(QLocalSocket *socket, Session &session);
    void takeFrame(QLocalSocket *socket, Session &session);
    void updateDeadline(QLocalSocket *socket);
    void deadlinePassed(QLocalSocket *socket);
    void resumeSession(QLocalSocket *socket);
    void scheduleQueues();
    void serveQueues();
    void closeStalledSessions();
    bool reclaimIdleSlot();
    bool reclaimDeadSlots();
    void writeFrame(
        QLocalSocket *socket, const QByteArray &header, const QByteArray &payload, int timeout);
    void pumpOutput(QLocalSocket *socket, Session &session);
    qint64 pendingOutput(QLocalSocket *socket) const;
    void closeAllSessions();
    void dropSession(QLocalSocket *socket, const QString &reason);
    QString forgetSession(QLocalSocket *socket);

    QString m_serverName;
    LocalListener *m_listener = nullptr;
    int m_count = 0;
    QMap<QLocalSocket *, QString> m_sessions;
    QStringList m_sessionIds;
    QHash<QLocalSocket *, Session> m_inputs;
    // Sessions waiting, in the order they came, for room for their frame,
    // and for the unsent replies to fall below the cap.
    QList<QLocalSocket *> m_inputQueue;
    QList<QLocalSocket *> m_outputQueue;
    bool m_queuesScheduled = false;
    QTimer *m_stallCheck = nullptr;
    qint64 m_lastStallCheck = 0;
    QElapsedTimer m_clock;
    qint64 m_reservedInput = 0;
    qint64 m_maxBufferedInput = DefaultMaxBufferedInput;
    qint64 m_maxUnsentOutput = DefaultMaxUnsentOutput;
    int m_frameTimeout = DefaultFrameTimeout;
    int m_stallTimeout = DefaultStallTimeout;
};

#endif // VELTO_VELTO_LOCALSERVER_H
