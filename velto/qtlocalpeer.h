#ifndef VELTO_VELTO_QTLOCALPEER_H
#define VELTO_VELTO_QTLOCALPEER_H

#include <QObject>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one process per application id and user: the first process to call
// isClient() takes a lock file and serves a socket in the user's runtime
// folder; later processes find the lock held and pass their messages over
// that socket. A lock left by a process that died is taken over.
class QtLocalPeer : public QObject
{
    Q_OBJECT

public:
    // Messages longer than this are taken for a broken peer.
    static constexpr quint32 MaxMessageSize = 64u * 1024u;

    QtLocalPeer(QObject *parent, const QString &appId);
    ~QtLocalPeer() override;

    // True when another living process of this user holds the id.
    bool isClient();
    bool sendMessage(const QString &message, int timeout);
    QString applicationId() const { return m_id; }

signals:
    void messageReceived(const QString &message);

private slots:
    void onNewConnection();

private:
    void readMessage(QLocalSocket *socket);

    QString m_id;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

#endif // VELTO_VELTO_QTLOCALPEER_H
