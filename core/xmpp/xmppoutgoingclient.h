#ifndef VELTO_XMPP_XMPPOUTGOINGCLIENT_H
#define VELTO_XMPP_XMPPOUTGOINGCLIENT_H

#include "core_global.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppstream.h"

#include <QSslError>
#include <QXmppStanza.h>

#include <memory>

class QXmppIq;
class QXmppStreamFeatures;

namespace xmpp {

class QXmppConfiguration;
class QXmppMessage;
class QXmppOutgoingClientPrivate;
class QXmppPresence;

// The client-to-server stream: connection, TLS, SASL or non-SASL login with
// the company's failure codes, resource binding with the server clock offset,
// session, keep-alive pings and the automatic replies.
//
// While the stream is not encrypted and TLS is not switched off in the
// configuration, neither the password nor anything derived from it (PLAIN,
// DIGEST-MD5, the non-SASL password or digest, the X-FACEBOOK-PLATFORM
// token) is sent: the login ends with XmppStreamError instead.
//
// Nothing but the login is sent until the configured login has succeeded:
// no bind, no session, no stanza of the application. A server that offers
// no mechanism the client may use, or reports success for a login it was
// never asked for, ends the login with XmppStreamError. With a user
// configured, ANONYMOUS is never chosen.
//
// Until the session has started, only what the login needs is handled:
// stream features and errors, TLS, SASL, and the replies to the bind, session
// and non-SASL requests. Everything else is dropped with a warning, before any
// extension sees it.
//
// A SASL failure counts only as the answer to this connection's own auth
// request; any other is dropped with a warning.
//
// Account binding: after accountNotBind the stream stays open, and the ids of
// the IQ requests (get or set) sent through sendPacket() from then on are
// remembered. The result or error carrying one of those ids is let through
// once, to the extensions and then to iqReceived, like any stanza after the
// session has started. A binding manager therefore only sends its request with
// QXmppClient::sendPacket() after accountNotBind and takes the reply in
// handleStanza(); it must still check the reply's sender itself. Such a
// request carries passwords, so it goes out only where the login's password
// would: on an encrypted stream, or with TLS switched off in the
// configuration.
class CORE_EXPORT QXmppOutgoingClient : public QXmppStream
{
    Q_OBJECT

public:
    explicit QXmppOutgoingClient(QObject *parent);
    ~QXmppOutgoingClient() override;

    void connectToHost();
    // Abandons a server lookup under way (the road without a host), so that
    // its end connects nothing; connectToHost() and disconnectFromHost() do it
    // themselves.
    void abortLookup();
    bool isConnected() const override;
    bool sendPacket(const QXmppStanza &packet) override;
    // Received stanzas and sent data are logged only when the client's logger
    // (or anything else listening to this stream's or the client's log)
    // would record them.
    bool logsReceived() const override;
    bool logsSent() const override;

    QSslSocket *socket() const { return QXmppStream::socket(); }
    QXmppConfiguration &configuration();
    QXmppStanza::Error::Condition xmppStreamError();

    // The phases of a login, each with a time limit in seconds: a server that
    // stops answering in one ends the login with loginTimedOut.
    enum Phase {
        NoPhase,
        ConnectPhase,
        TlsPhase,
        AuthenticationPhase,
        BindingPhase,
        SessionPhase,
        // An account-binding request on a stream left open by "-305".
        AccountBindingPhase
    };
    // A server reachable at all has accepted and opened its stream well
    // within this (Windows gives up on an unanswered connect after 21 s).
    static constexpr int ConnectLimit = 60;
    // A handshake is two round trips and a signature, even over a slow link.
    static constexpr int TlsLimit = 30;
    // DIGEST-MD5 takes three round trips, and the company server may ask
    // its directory before it answers.
    static constexpr int AuthenticationLimit = 60;
    // Binding and session are one round trip each.
    static constexpr int BindingLimit = 30;
    static constexpr int SessionLimit = 30;
    // The company server looks the staff account up in its directory, and
    // may create the user's account, before it answers.
    static constexpr int AccountBindingLimit = 60;
    // The phase's name, as loginTimedOut gives it.
    static QString phaseName(Phase phase);
    Phase phase() const;
    // The length of the limits' seconds in milliseconds, 1000 unless a test
    // shortens them; apart from the configuration's, which the keep-alive
    // and the reconnection follow.
    void setPhaseMillisecondsPerSecond(int milliseconds);
    int phaseMillisecondsPerSecond() const;

    void abortConnection() override;

public slots:
    void disconnectFromHost() override;

signals:
    void error(xmpp::QXmppClient::Error error);
    // The company server refused the login because the account is not bound
    // to a staff account; the stream stays open for a binding request.
    void accountNotBind(const QString &info);
    // The server refused the account's credentials, and the connection is
    // ended; no error() is emitted for it. The info is the company's code
    // ("-302" and the others) or the standard condition ("not-authorized",
    // "account-disabled", "credentials-expired"; a stream error
    // "not-authorized" and a refused non-SASL login give "not-authorized").
    void accountOrPwdError(const QString &info);
    void elementReceived(const QDomElement &element, bool &handled);
    // An IQ of a raw namespace (QXmppStream::setRawIqNamespaces()) after the
    // session has started; the client hands it to its extension.
    void rawIqReceived(const xmpp::RawIq &iq, bool &handled);
    void presenceReceived(const xmpp::QXmppPresence &presence);
    void messageReceived(const xmpp::QXmppMessage &message);
    void iqReceived(const QXmppIq &iq);
    // The server let a phase of the login pass its limit; the connection is
    // aborted.
    void loginTimedOut(const QString &phase);

protected:
    void handleStart() override;
    void handleStream(const QDomElement &element) override;
    void handleStanza(const QDomElement &element) override;
    void handleRawIq(const RawIq &iq) override;
    void handleWhitespace() override;
    void handleStreamError(const QString &condition) override;
    void handleInputEnd() override;
    void handlePeerStreamEnd() override;

private slots:
    void _q_dnsLookupFinished();
    void socketError(QAbstractSocket::SocketError error);
    void socketSslErrors(const QList<QSslError> &errors);
    void pingStart();
    void pingStop();
    void pingSend();
    void pingTimeout();
    void phaseTimeout();

private:
    bool logs(QXmppLogger::MessageType type) const;
    void connectToAddress(const QString &host, quint16 port);
    void keepAliveActivity();
    void handleFeatures(const QDomElement &element);
    void authenticate(const QXmppStreamFeatures &features);
    void handleSasl(const QDomElement &element);
    void handleSaslFailure(const QDomElement &element);
    void refuseCredentials(const QString &info);
    void handleChallenge(const QByteArray &challenge);
    bool digestServerProved(const QByteArray &data);
    void handleIq(const QDomElement &element);
    void handleNonSASLAuthResult(const QDomElement &element);
    void sendNonSASLAuthQuery();
    bool passwordAllowed() const;
    bool mayUsePassword();
    bool isLoginElement(const QDomElement &element);
    bool sessionAllowed() const;
    void startSession();
    void enterPhase(Phase phase);
    void failLogin(QXmppStanza::Error::Condition condition);

    std::unique_ptr<QXmppOutgoingClientPrivate> d;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPOUTGOINGCLIENT_H
