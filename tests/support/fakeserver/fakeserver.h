#ifndef VELTO_TESTS_FAKESERVER_FAKESERVER_H
#define VELTO_TESTS_FAKESERVER_FAKESERVER_H

#include <QDomElement>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <functional>

class QXmppServer;
class QXmppSslServer;
class QSslSocket;
class FakeIncomingClient;
class FakeIqExtension;
class FakePasswordChecker;

// A fake company XMPP server on 127.0.0.1, built on QXmpp's own server
// classes: STARTTLS with a certificate made for the run, SASL PLAIN and
// DIGEST-MD5 against scripted accounts, resource binding and sessions from the
// library, plus what the company server adds: scripted login failures with an
// errorCode, canned answers for company namespaces and pushes. Everything a
// client sends is reported through elementReceived.
class FakeServer : public QObject
{
    Q_OBJECT

public:
    // Returns the answers to one IQ, as raw XML. An <iq> answer that lacks
    // "id", "to" or "from" gets the request's id, its sender and its
    // addressee. No answers swallow the request.
    using IqHandler = std::function<QStringList(const QDomElement &iq)>;

    explicit FakeServer(QObject *parent = nullptr);
    ~FakeServer() override;

    // Generates the certificate and listens on 127.0.0.1 (port 0: any free
    // port). False with a warning when either fails.
    bool start(const QString &domain, quint16 port = 0);
    // Stops listening and drops every client, as a server going away does;
    // start() again listens on the same port.
    void stop();

    QString domain() const { return m_domain; }
    quint16 port() const { return m_port; }
    QString certificatePath() const;
    QSslCertificate certificate() const { return m_certificate; }
    QXmppServer *server() const { return m_server; }

    void addAccount(const QString &user, const QString &password);

    // The raw <failure> sent instead of checking the password when the given
    // user ("*" for anyone) authenticates. Closes the stream afterwards only
    // when close is true; the company server keeps it open after "-305".
    void setSaslFailure(const QString &user, const QString &failureXml, bool close);
    static QString saslFailureXml(bool notAuthorized, const QString &errorCode, bool hasErrorCode,
        const QString &companyName);

    // Answers IQs whose first child element is in the namespace, optionally
    // only of one IQ type ("get", "set", ...; empty for any) and only when
    // the request's XML contains the given text. Handlers added first win;
    // a handler added with once is dropped after its first use. Built-in
    // answers (ping) come after every added one.
    void addIqHandler(const QString &ns, const QString &type, const QString &contains,
        const IqHandler &handler, bool once = false);
    void addCannedReply(const QString &ns, const QString &type, const QString &contains,
        const QStringList &replies, bool once = false);

    // Applies a script: {"domain", "accounts": [{"user","password"}],
    // "saslFailures": [...], "replies": [...]}. See README.md.
    bool applyScript(const QJsonObject &script);

    // Sends raw XML to the clients bound to the JID (a bare JID reaches every
    // resource). Returns how many streams it went to.
    int push(const QString &jid, const QByteArray &xml);
    // Closes the streams of the JID (all streams for an empty JID).
    int disconnectClients(const QString &jid);
    QStringList connectedJids() const;

    // The XML of an element as the client sent it, namespaces declared where
    // they differ from the parent's ("jabber:client" at the top).
    static QString serialize(const QDomElement &element);

signals:
    void streamOpened(const QString &to, const QString &version);
    void elementReceived(const QString &jid, const QString &xml);
    void clientConnected(const QString &jid);
    void clientDisconnected(const QString &jid);

private:
    friend class FakeIncomingClient;
    friend class FakeIqExtension;

    struct Entry
    {
        QString ns;
        QString type;
        QString contains;
        IqHandler handler;
        bool once = false;
    };
    struct SaslFailure
    {
        QString xml;
        bool close = false;
    };

    void onNewConnection(QSslSocket *socket);
    // Answers the IQ through the stream when a handler takes it.
    bool answerIq(const QDomElement &iq, FakeIncomingClient *stream);
    // Sends the scripted failure for the user of an <auth> or <response>.
    bool handleAuth(const QDomElement &auth, FakeIncomingClient *stream);
    FakeIncomingClient *streamForJid(const QString &jid) const;

    QString m_domain;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QXmppServer *m_server = nullptr;
    QXmppSslServer *m_listener = nullptr;
    FakePasswordChecker *m_checker = nullptr; // owned
    FakeIqExtension *m_extension = nullptr; // owned by m_server
    QList<QPointer<FakeIncomingClient>> m_clients;
    QList<Entry> m_entries;
    QList<Entry> m_builtins;
    QHash<QString, SaslFailure> m_failures;
};

// Runs the fake server as a process: "--script <file.json>" and optionally
// "--port N". Prints one JSON object per line on stdout (events) and reads
// one per line on stdin (commands); see README.md. setup, when given, runs
// after the script is applied and before listening, so that a test group can
// build its own server process with C++ handlers.
int runFakeServerProcess(
    int argc, char **argv, const std::function<void(FakeServer &)> &setup = {});

#endif // VELTO_TESTS_FAKESERVER_FAKESERVER_H
