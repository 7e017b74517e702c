#ifndef VELTO_VELTO_QTLOCALPEER_H
#define VELTO_VELTO_QTLOCALPEER_H

#include <QObject>

#include <memory>

class LocalListener;
class QLocalSocket;
class QLockFile;

// Keeps one process per application id and user: the first process to call
// isClient() takes a lock file and serves a socket in the user's runtime
// folder; later processes find the lock held and pass their messages over
// that socket. A lock left by a process that died is taken over. What the
// socket can make the serving process hold is bounded like the manager's
// own socket: a few connections at a time, each with one message of at most
// MaxMessageSize that must arrive within the message time-out.
class QtLocalPeer : public QObject
{
    Q_OBJECT

public:
    // Messages longer than this are taken for a broken peer.
    static constexpr quint32 MaxMessageSize = 64u * 1024u;
    // Launches that find the process running come one at a time, each for
    // the moment of one message; beyond this, connections are closed at once.
    static constexpr int DefaultMaxConnections = 16;
    // A launch writes its message as soon as it has connected, and gives up
    // itself after 5 s by default; a connection still without a whole
    // message after this is closed.
    static constexpr int DefaultMessageTimeout = 5000;

    QtLocalPeer(QObject *parent, const QString &appId);
    ~QtLocalPeer() override;

    // True when another living process of this user holds the id.
    bool isClient();
    bool sendMessage(const QString &message, int timeout);
    QString applicationId() const { return m_id; }

    // The socket's full path once serving.
    QString fullServerName() const;
    void setMaxConnections(int connections);
    void setMessageTimeout(int milliseconds) { m_messageTimeout = milliseconds; }

signals:
    void messageReceived(const QString &message);

private slots:
    void onNewConnection(QLocalSocket *socket);

private:
    bool readMessage(QLocalSocket *socket);
    void stopReading(QLocalSocket *socket);
    void closeConnection(QLocalSocket *socket);

    QString m_id;
    std::unique_ptr<QLockFile> m_lock;
    LocalListener *m_listener = nullptr;
    int m_messageTimeout = DefaultMessageTimeout;
};

#endif // VELTO_VELTO_QTLOCALPEER_H
