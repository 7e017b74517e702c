#ifndef VELTO_VELTO_LOCALSERVER_H
#define VELTO_VELTO_LOCALSERVER_H

#include "localcommmessage.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

// The manager's server for the instance programs. Each connection is a
// session with a random id; both directions carry LocalCommMessage frames.
// The socket is a full path in this user's runtime folder, and peers of
// another user are refused. What a session can make the manager hold is
// bounded: its unsent replies, the input of all sessions together, and the
// number of sessions, so that no client of this user can grow the manager
// without end or use up its file handles.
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
    // Frames under way in all sessions together, counted by the length each
    // announces: room for one frame at the cap and as much again. A session
    // whose frame does not fit waits, unread, until others complete theirs.
    static constexpr qint64 DefaultMaxBufferedInput = 2 * qint64(MaxFrameSize);
    // Qt's own buffer per connection; beyond it input waits in the kernel.
    static constexpr qint64 SocketReadBuffer = 64 * 1024;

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

    bool sendToSession(const QString &sessionId, const LocalCommMessage &msg, int timeout);
    bool sendToFirst(int n, const LocalCommMessage &msg, int timeout);
    bool broadcast(const LocalCommMessage &msg, int timeout);

signals:
    void newSessionConnected(const QString &sessionId);
    void sessionDisconnected(const QString &sessionId);
    void messageReceived(const QString &sessionId, const LocalCommMessage &msg);

private slots:
    void acceptConnections();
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
    };

    enum class SpareAccept { Closed, NoneWaiting, Failed };

    void serveConnection(int fd);
    void refuseConnection(int fd, const char *reason);
    SpareAccept acceptOverSpare();
    void readSession(QLocalSocket *socket);
    void resumeSession(QLocalSocket *socket);
    void roomFreed(qint64 bytes);
    void writeFrame(QLocalSocket *socket, const QByteArray &frame, int timeout);
    void closeAllSessions();
    void stopListening();
    void dropSession(QLocalSocket *socket, const char *reason);
    QString forgetSession(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    // Accepts on the server's socket in Qt's place: QLocalServer closes
    // itself, socket file and all, at the first failed accept, such as when
    // the process has run out of file handles.
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer *m_acceptRetry = nullptr;
    // Kept open to be given up when the file handles run out, so that a
    // waiting connection can still be accepted and closed instead of being
    // reported again and again.
    int m_spareFd = -1;
    bool m_refusalReported = false;
    int m_count = 0;
    QMap<QLocalSocket *, QString> m_sessions;
    QStringList m_sessionIds;
    QHash<QLocalSocket *, Input> m_inputs;
    qint64 m_reservedInput = 0;
    qint64 m_maxBufferedInput = DefaultMaxBufferedInput;
};

#endif // VELTO_VELTO_LOCALSERVER_H
