#ifndef VELTO_TESTS_FAKESERVER_FAKESERVERPROCESS_H
#define VELTO_TESTS_FAKESERVER_FAKESERVERPROCESS_H

#include "testwait.h"

#include <QDomElement>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>

#include <functional>

// The test's side of the fake company server: starts the server process with
// a script, waits until it listens, sends it commands and keeps what it
// reports. The process ends with this object (its input closes).
class FakeServerProcess : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QString jid; // empty before the resource is bound
        QString xml;
    };

    explicit FakeServerProcess(QObject *parent = nullptr);
    ~FakeServerProcess() override;

    // program: a server process of its own (runFakeServerProcess with C++
    // handlers); empty for the plain one.
    bool start(const QJsonObject &script = QJsonObject(), const QString &program = QString());

    quint16 port() const { return m_port; }
    QString domain() const { return m_domain; }
    QList<QSslCertificate> caCertificates() const { return m_certificates; }

    // Sends a command and runs the event loop until the server acknowledged
    // it (the client under test keeps running meanwhile). Returns the ack.
    QJsonObject command(const QJsonObject &command, int timeoutMs = veltotest::waitTimeout());
    int push(const QString &jid, const QString &xml);
    int disconnectClients(const QString &jid = QString());
    // Stops listening and drops every client; listen() opens the same port again.
    void stopListening();
    bool listen();
    bool addScript(const QJsonObject &script);

    QList<Received> received() const { return m_received; }
    // Elements received whose XML contains the text.
    QStringList receivedContaining(const QString &text) const;
    // The last of those, parsed with namespaces; null when there is none.
    QDomElement lastReceivedContaining(const QString &text) const;
    QList<QJsonObject> streamHeaders() const { return m_streams; }
    QStringList connectedJids() const { return m_connected; }
    void clearReceived() { m_received.clear(); }

signals:
    void elementReceived(const QString &jid, const QString &xml);
    void clientConnected(const QString &jid);
    void clientDisconnected(const QString &jid);

private:
    void readEvents();
    void handleEvent(const QJsonObject &event);

    QProcess m_process;
    QByteArray m_pending;
    quint16 m_port = 0;
    QString m_domain;
    QList<QSslCertificate> m_certificates;
    QList<Received> m_received;
    QList<QJsonObject> m_streams;
    QStringList m_connected;
    QHash<int, QJsonObject> m_acks;
    int m_nextId = 1;
};

#endif // VELTO_TESTS_FAKESERVER_FAKESERVERPROCESS_H
