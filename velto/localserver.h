#ifndef VELTO_VELTO_LOCALSERVER_H
#define VELTO_VELTO_LOCALSERVER_H

#include "localcommmessage.h"

#include <QHash>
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
// use up its file handles or hold up the other sessions.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    // Frames announcing more than this are taken for a broken stream.
    static constexpr quint32 MaxFrameSize = 64u * 1024u * 1024u;
    // Instances run a few to a user; connections beyond this are closed at
    // once rather than spend the process's file handles.
    static constexpr int MaxSessions = 128;
    // A session whose replies wait unsent beyond this is not read until they
    // drain: a client that asks and never reads would otherwise pile up
    // replies without end.
    static constexpr qint64 MaxPendingOutput = 1024 * 1024;
    // Replies waiting unsent in all sessions together: one at the frame cap
    // and the ordinary replies of the others. A reply that does not fit
    // closes the session holding the most, which is the asker itself unless
    // another holds more.
    static constexpr qint64 DefaultMaxUnsentOutput = qint64(MaxFrameSize) + MaxPendingOutput;
    // Frames under way in all sessions together, counted by the length each
    // announces: room for one frame at the cap and as much again. A session
    // whose frame does not fit waits, unread, until others complete theirs.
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
    // that takes longer holds room, or a session slot, for nothing.
    static constexpr int DefaultFrameTimeout = 30 * 1000;

    explicit LocalServer(const QString &serverName, QObject *parent = nullptr);
    ~LocalServer() override;

    bool listen();
    // The socket's full path once listening; instance programs connect to it.
    QString fullServerName() const;
    int sessionCount() const;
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
    struct Input
    {
        QByteArray buffer;
        // The length of the frame under way once it holds room in the
        // input cap; 0 before.
        qint64 reserved = 0;
        bool waitingForRoom = false;
        bool waitingForOutput = false;
        // Frames taken from this session so far.
        int frames = 0;
        // Runs while the session owes a frame: its first, or the rest of one
        // under way.
        QTimer *deadline = nullptr;
    };

    void readSession(QLocalSocket *socket);
    void readFrames(QLocalSocket *socket);
    void updateDeadline(QLocalSocket *socket);
    void deadlinePassed(QLocalSocket *socket);
    void resumeSession(QLocalSocket *socket);
    void roomFreed(qint64 bytes);
    void writeFrame(QLocalSocket *socket, const QByteArray &frame, int timeout);
    bool makeRoomForOutput(QLocalSocket *socket, qint64 bytes);
    void closeAllSessions();
    void dropSession(QLocalSocket *socket, const QString &reason);
    QString forgetSession(QLocalSocket *socket);

    QString m_serverName;
    LocalListener *m_listener = nullptr;
    int m_count = 0;
    QMap<QLocalSocket *, QString> m_sessions;
    QStringList m_sessionIds;
    QHash<QLocalSocket *, Input> m_inputs;
    qint64 m_reservedInput = 0;
    qint64 m_maxBufferedInput = DefaultMaxBufferedInput;
    qint64 m_maxUnsentOutput = DefaultMaxUnsentOutput;
    int m_frameTimeout = DefaultFrameTimeout;
};

#endif // VELTO_VELTO_LOCALSERVER_H
