#ifndef VELTO_VELTO_LOCALSERVER_H
#define VELTO_VELTO_LOCALSERVER_H

#include "localcommmessage.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The manager's server for the instance programs. Each connection is a
// session with a random id; both directions carry LocalCommMessage frames.
// The socket is a full path in this user's runtime folder, and peers of
// another user are refused.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    // Frames announcing more than this are taken for a broken stream.
    static constexpr quint32 MaxFrameSize = 64u * 1024u * 1024u;

    explicit LocalServer(const QString &serverName, QObject *parent = nullptr);
    ~LocalServer() override;

    bool listen();
    // The socket's full path once listening; instance programs connect to it.
    QString fullServerName() const;
    int sessionCount() const;

    bool sendToSession(const QString &sessionId, const LocalCommMessage &msg, int timeout);
    bool sendToFirst(int n, const LocalCommMessage &msg, int timeout);
    bool broadcast(const LocalCommMessage &msg, int timeout);

signals:
    void newSessionConnected(const QString &sessionId);
    void sessionDisconnected(const QString &sessionId);
    void messageReceived(const QString &sessionId, const LocalCommMessage &msg);

private slots:
    void onNewConnection();
    void onDisconnected();
    void onReadyRead();

private:
    void writeFrame(QLocalSocket *socket, const QByteArray &frame, int timeout);
    void closeAllSessions();
    void dropSession(QLocalSocket *socket, const char *reason);
    QString forgetSession(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    int m_count = 0;
    QMap<QLocalSocket *, QString> m_sessions;
    QStringList m_sessionIds;
    QHash<QLocalSocket *, QByteArray> m_buffers;
};

#endif // VELTO_VELTO_LOCALSERVER_H
