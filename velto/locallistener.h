#ifndef VELTO_VELTO_LOCALLISTENER_H
#define VELTO_VELTO_LOCALLISTENER_H

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

// Listens on one of this user's local sockets (UserLocalSocket) and hands
// out the connections of this user's processes, at most maxConnections at
// a time: beyond it, and for peers of another user, connections are closed
// at once. It accepts in QLocalServer's place, because QLocalServer closes
// itself, socket file and all, at the first failed accept, such as when the
// process has run out of file handles; here the socket stays served and
// connections are closed until handles are free again. Each refusal is
// reported once until a connection is served again.
class LocalListener : public QObject
{
    Q_OBJECT

public:
    LocalListener(const QString &name, int maxConnections, QObject *parent = nullptr);
    ~LocalListener() override;

    bool listen();
    void close();
    bool isListening() const;
    // The socket's full path once listening.
    QString fullServerName() const;

    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int connections) { m_maxConnections = connections; }
    // Connections handed out whose socket still exists.
    int connectionCount() const { return m_connections; }
    // Asked at the cap before a connection of this user is refused (another
    // user's is refused before it is asked); true when it has
    // destroyed a connection handed out, whose slot the new one then takes.
    void setSlotReclaimer(std::function<bool()> reclaimer) { m_reclaimer = std::move(reclaimer); }

signals:
    // A connected socket of this user, a child of the listener; it counts
    // against the cap until it is destroyed.
    void newConnection(QLocalSocket *socket);

private slots:
    void acceptConnections();

private:
    enum class SpareAccept { Closed, NoneWaiting, Failed };

    void serveConnection(int fd);
    void refuseConnection(int fd, const char *reason);
    SpareAccept acceptOverSpare();

    QString m_name;
    int m_maxConnections;
    QLocalServer *m_server = nullptr;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer *m_acceptRetry = nullptr;
    // Kept open to be given up when the file handles run out, so that a
    // waiting connection can still be accepted and closed instead of being
    // reported again and again.
    int m_spareFd = -1;
    bool m_refusalReported = false;
    int m_connections = 0;
    std::function<bool()> m_reclaimer;
};

#endif // VELTO_VELTO_LOCALLISTENER_H
