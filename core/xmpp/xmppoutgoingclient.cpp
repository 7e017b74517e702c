#include "xmpp/xmppoutgoingclient.h"

#include "xmpp/sasldigestmd5.h"
#include "xmpp/xmppbindiq.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmpppresence.h"

#include <QDnsLookup>
#include <QDomElement>
#include <QRegularExpression>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QXmppIq.h>
#include <QXmppNonSASLAuth.h>
#include <QXmppPingIq.h>
#include <QXmppSessionIq.h>
#include <QXmppStreamFeatures.h>

namespace xmpp {

namespace {

const QStringList knownMechanisms = {QStringLiteral("PLAIN"), QStringLiteral("DIGEST-MD5"),
    QStringLiteral("ANONYMOUS"), QStringLiteral("X-FACEBOOK-PLATFORM")};

QByteArray saslElement(const char *name, const QByteArray &mechanism, const QByteArray &payload)
{
    QByteArray data = QByteArray("<") + name + " xmlns='" + ns_sasl + "'";
    if (!mechanism.isEmpty())
        data += " mechanism='" + mechanism + "'";
    if (payload.isEmpty())
        return data + "/>";
    return data + ">" + payload.toBase64() + "</" + name + ">";
}

QString escapeAttribute(QString value)
{
    return value.replace('&', QLatin1String("&amp;"))
        .replace('<', QLatin1String("&lt;"))
        .replace('>', QLatin1String("&gt;"))
        .replace('\'', QLatin1String("&apos;"));
}

} // namespace

class QXmppOutgoingClientPrivate
{
public:
    QXmppConfiguration config;
    QXmppStanza::Error::Condition xmppStreamError = QXmppStanza::Error::UndefinedCondition;
    // A child of the stream, so that a test can point it at a name server of
    // its own.
    QDnsLookup *dns = nullptr;

    QString streamId;
    QString streamFrom;
    QString streamVersion;
    QString bindId;
    QString sessionId;
    bool sessionAvailable = false;
    bool sessionStarted = false;
    QString nonSASLQueryId;
    QString nonSASLAuthId;
    // The configured login succeeded on this connection (SASL success after
    // our own auth request, or the non-SASL result). Kept across the new
    // stream that follows SASL; cleared when the socket connects anew.
    bool authenticated = false;
    // A login refused with "-305" left the stream open for account binding.
    bool openForBinding = false;
    // Ids of the IQ requests sent while the stream is open for binding; the
    // reply to each one is let through once, before any session exists.
    QSet<QString> bindingRequestIds;

    QByteArray nonce;
    QByteArray cnonce;
    QByteArray nc;
    QByteArray qop;
    QByteArray digestUri;
    QByteArray authzid;
    QByteArray secret;
    int saslStep = 0;
    // The DIGEST-MD5 server sent the rspauth that only the holder of the
    // password can compute for this exchange.
    bool serverProved = false;
    int saslMechanism = -1;

    QTimer pingTimer;
    QTimer timeoutTimer;
    int missedPings = 0;
    // The login's phase under way and its limit.
    QXmppOutgoingClient::Phase phase = QXmppOutgoingClient::NoPhase;
    QTimer phaseTimer;
    int phaseMillisecondsPerSecond = 1000;
    // This side ended the connection.
    bool closing = false;
    // The server's stream error was told: its end that follows is no
    // second outcome.
    bool streamErrorTold = false;
    // The peer closed the connection; told once what it sent before is
    // handled.
    bool peerClosed = false;
    // Receivers of logMessage once constructed: the relay to the client.
    int ownLogReceivers = 0;
};

QXmppOutgoingClient::QXmppOutgoingClient(QObject *parent)
    : QXmppStream(parent)
    , d(std::make_unique<QXmppOutgoingClientPrivate>())
{
    auto *socket = new QSslSocket(this);
    setSocket(socket);
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
        &QXmppOutgoingClient::socketSslErrors);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
        &QXmppOutgoingClient::socketError);
    d->dns = new QDnsLookup(this);
    connect(d->dns, &QDnsLookup::finished, this, &QXmppOutgoingClient::_q_dnsLookupFinished);
    d->timeoutTimer.setSingleShot(true);
    d->phaseTimer.setSingleShot(true);
    connect(&d->phaseTimer, &QTimer::timeout, this, &QXmppOutgoingClient::phaseTimeout);
    connect(&d->pingTimer, &QTimer::timeout, this, &QXmppOutgoingClient::pingSend);
    connect(&d->timeoutTimer, &QTimer::timeout, this, &QXmppOutgoingClient::pingTimeout);
    connect(this, &QXmppStream::connected, this, &QXmppOutgoingClient::pingStart);
    connect(this, &QXmppStream::disconnected, this, &QXmppOutgoingClient::pingStop);
    d->ownLogReceivers = receivers(SIGNAL(logMessage(QXmppLogger::MessageType, QString)));
}

bool QXmppOutgoingClient::logsReceived() const
{
    return logs(QXmppLogger::ReceivedMessage);
}

bool QXmppOutgoingClient::logsSent() const
{
    return logs(QXmppLogger::SentMessage);
}

bool QXmppOutgoingClient::logs(QXmppLogger::MessageType type) const
{
    if (receivers(SIGNAL(logMessage(QXmppLogger::MessageType, QString))) > d->ownLogReceivers)
        return true;
    if (const auto *client = qobject_cast<const QXmppClient *>(parent()))
        return client->logs(type);
    return QXmppStream::logsReceived();
}

QXmppOutgoingClient::~QXmppOutgoingClient() = default;

QXmppConfiguration &QXmppOutgoingClient::configuration()
{
    return d->config;
}

QXmppStanza::Error::Condition QXmppOutgoingClient::xmppStreamError()
{
    return d->xmppStreamError;
}

bool QXmppOutgoingClient::isConnected() const
{
    return QXmppStream::isConnected() && d->sessionStarted;
}

void QXmppOutgoingClient::connectToHost()
{
    // Whatever the old lookup finds is the old sign-in's.
    abortLookup();
    d->closing = false;
    d->peerClosed = false;
    d->streamErrorTold = false;
    enterPhase(ConnectPhase);
    if (!d->config.caCertificates().isEmpty()) {
        QSslConfiguration ssl = socket()->sslConfiguration();
        ssl.setCaCertificates(d->config.caCertificates());
        socket()->setSslConfiguration(ssl);
    }
    setMaxStanzaSize(d->config.maxStanzaSize());
    if (!d->config.host().isEmpty() && d->config.port()) {
        connectToAddress(d->config.host(), quint16(d->config.port()));
        return;
    }
    debug(QStringLiteral("Looking up server for domain %1").arg(d->config.domain()));
    d->dns->setName(QStringLiteral("_xmpp-client._tcp.") + d->config.domain());
    d->dns->setType(QDnsLookup::SRV);
    d->dns->lookup();
}

void QXmppOutgoingClient::abortLookup()
{
    // Until it ends, a lookup is the only trace of the sign-in: the socket is
    // not yet connecting, so nothing else would stop it from connecting.
    if (!d->dns->isFinished())
        d->dns->abort();
}

void QXmppOutgoingClient::_q_dnsLookupFinished()
{
    // Abandoned by a sign-out, a cancel or a new sign-in.
    if (d->dns->error() == QDnsLookup::OperationCancelledError || d->closing)
        return;
    const QList<QDnsServiceRecord> records = d->dns->serviceRecords();
    if (d->dns->error() == QDnsLookup::NoError && !records.isEmpty()) {
        connectToAddress(records.first().target(), records.first().port());
        return;
    }
    warning(QStringLiteral("Lookup for domain %1 failed: %2")
                .arg(d->dns->name(), d->dns->errorString()));
    connectToAddress(d->config.domain(), quint16(d->config.port()));
}

void QXmppOutgoingClient::connectToAddress(const QString &host, quint16 port)
{
    info(QStringLiteral("Connecting to %1:%2").arg(host).arg(port));
    socket()->setProxy(d->config.networkProxy());
    // The certificate has to name the XMPP domain (RFC 6120 section 13.7.2).
    socket()->setPeerVerifyName(d->config.domain());
    // Every login state is this connection's own: a reply that an earlier
    // one asked for (its ids are sequential, easily guessed) proves nothing.
    d->authenticated = false;
    d->nonce.clear();
    d->cnonce.clear();
    d->nc.clear();
    d->qop.clear();
    d->digestUri.clear();
    d->authzid.clear();
    d->secret.clear();
    socket()->connectToHost(host, port);
}

void QXmppOutgoingClient::handleStart()
{
    QXmppStream::handleStart();
    d->streamId.clear();
    d->streamFrom.clear();
    d->streamVersion.clear();
    d->bindId.clear();
    d->sessionId.clear();
    d->sessionAvailable = false;
    d->sessionStarted = false;
    d->nonSASLQueryId.clear();
    d->nonSASLAuthId.clear();
    d->openForBinding = false;
    d->bindingRequestIds.clear();
    d->saslStep = 0;
    d->serverProved = false;
    d->saslMechanism = -1;

    sendData("<?xml version='1.0'?><stream:stream to='"
        + escapeAttribute(d->config.domain()).toUtf8() + "' xmlns='" + ns_client
        + "' xmlns:stream='" + ns_stream + "' version='1.0'>");
}

void QXmppOutgoingClient::handleStream(const QDomElement &element)
{
    if (d->streamId.isEmpty())
        d->streamId = element.attribute(QStringLiteral("id"));
    if (d->streamFrom.isEmpty())
        d->streamFrom = element.attribute(QStringLiteral("from"));
    if (d->streamVersion.isEmpty()) {
        d->streamVersion = element.attribute(QStringLiteral("version"));
        // A server before XMPP 1.0 sends no features, so its stream can never
        // become encrypted: log in at once where that is allowed.
        if (d->streamVersion.isEmpty() && mayUsePassword())
            sendNonSASLAuthQuery();
    }
}

void QXmppOutgoingClient::keepAliveActivity()
{
    d->pingTimer.stop();
    d->timeoutTimer.stop();
    // Before the session a ping would go out unauthenticated (on a stream
    // left open for binding, say); pingStart() starts the timer with it.
    if (d->sessionStarted && d->config.keepAliveInterval() > 0)
        d->pingTimer.start(d->config.keepAliveInterval() * d->config.millisecondsPerSecond());
    d->missedPings = 0;
}

void QXmppOutgoingClient::handleWhitespace()
{
    keepAliveActivity();
}

void QXmppOutgoingClient::handleStreamError(const QString &)
{
    d->xmppStreamError = QXmppStanza::Error::UndefinedCondition;
    emit error(QXmppClient::XmppStreamError);
}

bool QXmppOutgoingClient::isLoginElement(const QDomElement &element)
{
    const QString ns = element.namespaceURI();
    if (QXmppStreamFeatures::isStreamFeatures(element)
        || (ns == QLatin1String(ns_stream) && element.localName() == QLatin1String("error"))
        || ns == QLatin1String(ns_tls) || ns == QLatin1String(ns_sasl))
        return true;
    if (ns != QLatin1String(ns_client) || element.localName() != QLatin1String("iq"))
        return false;
    const QString id = element.attribute(QStringLiteral("id"));
    if (id.isEmpty())
        return false;
    if (id == d->bindId || id == d->sessionId || id == d->nonSASLQueryId || id == d->nonSASLAuthId)
        return true;
    const QString type = element.attribute(QStringLiteral("type"));
    if ((type != QLatin1String("result") && type != QLatin1String("error"))
        || !d->bindingRequestIds.remove(id))
        return false;
    if (d->bindingRequestIds.isEmpty())
        enterPhase(NoPhase);
    return true;
}

bool QXmppOutgoingClient::sendPacket(const QXmppStanza &packet)
{
    if (!d->sessionStarted && QXmppStream::isConnected()) {
        // Before the session only the login speaks, and, on a stream left
        // open for account binding, the binding requests: the peer is not yet
        // known to be the user's server.
        const auto *iq = dynamic_cast<const QXmppIq *>(&packet);
        if (!d->openForBinding || !iq
            || (iq->type() != QXmppIq::Get && iq->type() != QXmppIq::Set)) {
            qWarning("QXmppOutgoingClient::sendPacket: not sent before the session started");
            return false;
        }
        // A binding request carries both passwords: the login's own rule
        // for a password applies to it.
        if (!passwordAllowed()) {
            qWarning("QXmppOutgoingClient::sendPacket: binding request not sent over an "
                     "unencrypted connection");
            return false;
        }
        d->bindingRequestIds.insert(iq->id());
        enterPhase(AccountBindingPhase);
    }
    return QXmppStream::sendPacket(packet);
}

void QXmppOutgoingClient::handleStanza(const QDomElement &element)
{
    keepAliveActivity();

    // Until the session exists, the peer is not known to be the user's server
    // (before TLS anyone on the path can write to the stream) and nothing but
    // the login is under way.
    if (!d->sessionStarted && !isLoginElement(element)) {
        qWarning("QXmppOutgoingClient::handleStanza: dropped a <%s> received before the "
                 "session started",
            qPrintable(element.tagName()));
        return;
    }

    bool handled = false;
    emit elementReceived(element, handled);
    if (handled)
        return;

    const QString ns = element.namespaceURI();
    const QString name = element.localName();
    if (QXmppStreamFeatures::isStreamFeatures(element)) {
        handleFeatures(element);
    } else if (ns == QLatin1String(ns_stream) && name == QLatin1String("error")) {
        d->streamErrorTold = true;
        // The server no longer takes this account's credentials (a password
        // changed or refused, the account locked): signing in again with
        // them would only be refused again.
        if (!element.firstChildElement(QStringLiteral("not-authorized")).isNull()) {
            d->xmppStreamError = QXmppStanza::Error::NotAuthorized;
            refuseCredentials(QStringLiteral("not-authorized"));
            return;
        }
        d->xmppStreamError = element.firstChildElement(QStringLiteral("conflict")).isNull()
            ? QXmppStanza::Error::UndefinedCondition
            : QXmppStanza::Error::Conflict;
        emit error(QXmppClient::XmppStreamError);
    } else if (ns == QLatin1String(ns_tls)) {
        if (name == QLatin1String("proceed")) {
            debug(QStringLiteral("Starting encryption"));
            socket()->startClientEncryption();
        } else if (name == QLatin1String("failure")) {
            // RFC 6120 section 5.4.2.2: the server closes the stream next.
            warning(QStringLiteral("The server refused to start TLS"));
            failLogin(QXmppStanza::Error::UndefinedCondition);
        }
    } else if (ns == QLatin1String(ns_sasl)) {
        handleSasl(element);
    } else if (ns == QLatin1String(ns_client)) {
        if (name == QLatin1String("iq")) {
            handleIq(element);
        } else if (name == QLatin1String("presence")) {
            QXmppPresence presence;
            presence.parse(element);
            emit presenceReceived(presence);
        } else if (name == QLatin1String("message")) {
            QXmppMessage message;
            message.parse(element);
            emit messageReceived(message);
        }
    }
}

void QXmppOutgoingClient::handleRawIq(const RawIq &iq)
{
    keepAliveActivity();
    if (!d->sessionStarted) {
        qWarning("QXmppOutgoingClient::handleRawIq: dropped an <iq> received before the session "
                 "started");
        return;
    }
    bool handled = false;
    emit rawIqReceived(iq, handled);
    if (handled)
        return;
    // As for any IQ that nobody takes.
    if (iq.type == QLatin1String("get") || iq.type == QLatin1String("set")) {
        QXmppIq reply(QXmppIq::Error);
        reply.setId(iq.id);
        reply.setTo(iq.from);
        reply.setError(QXmppStanza::Error(
            QXmppStanza::Error::Cancel, QXmppStanza::Error::FeatureNotImplemented));
        sendPacket(reply);
    } else if (iq.type == QLatin1String("result") || iq.type == QLatin1String("error")) {
        QXmppIq envelope(iq.type == QLatin1String("result") ? QXmppIq::Result : QXmppIq::Error);
        envelope.setId(iq.id);
        envelope.setFrom(iq.from);
        envelope.setTo(iq.to);
        emit iqReceived(envelope);
    } else {
        warning(QStringLiteral("QXmppStream: iq type can't be empty"));
    }
}

bool QXmppOutgoingClient::passwordAllowed() const
{
    return socket()->isEncrypted()
        || d->config.streamSecurityMode() == QXmppConfiguration::TLSDisabled;
}

bool QXmppOutgoingClient::mayUsePassword()
{
    if (passwordAllowed())
        return true;
    qWarning("QXmppOutgoingClient::mayUsePassword: refusing to send the password or anything "
             "derived from it over an unencrypted connection");
    warning(QStringLiteral(
        "Refusing to send the password or anything derived from it over an unencrypted "
        "connection"));
    d->xmppStreamError = QXmppStanza::Error::PolicyViolation;
    emit error(QXmppClient::XmppStreamError);
    disconnectFromHost();
    return false;
}

void QXmppOutgoingClient::handleFeatures(const QDomElement &element)
{
    QXmppStreamFeatures features;
    features.parse(element);

    if (!socket()->isEncrypted()) {
        const auto local = d->config.streamSecurityMode();
        const auto remote = features.tlsMode();
        const bool sslSupported = QSslSocket::supportsSsl();
        if (!sslSupported
            && (local == QXmppConfiguration::TLSRequired
                || remote == QXmppStreamFeatures::Required)) {
            warning(QStringLiteral(
                "Disconnecting as TLS is required, but SSL support is not available"));
            disconnectFromHost();
            return;
        }
        if (local == QXmppConfiguration::TLSRequired && remote == QXmppStreamFeatures::Disabled) {
            warning(QStringLiteral(
                "Disconnecting as TLS is required, but not supported by the server"));
            disconnectFromHost();
            return;
        }
        if (sslSupported && local != QXmppConfiguration::TLSDisabled
            && remote != QXmppStreamFeatures::Disabled) {
            enterPhase(TlsPhase);
            sendData(QByteArray("<starttls xmlns='") + ns_tls + "'/>");
            return;
        }
    }

    if (!d->authenticated) {
        enterPhase(AuthenticationPhase);
        authenticate(features);
        // Binding and session wait for the features of the stream that
        // follows a successful login.
        return;
    }

    if (features.bindMode() != QXmppStreamFeatures::Disabled) {
        QXmppBindIq bind(QXmppIq::Set);
        bind.setResource(d->config.resource());
        enterPhase(BindingPhase);
        d->bindId = bind.id();
        QXmppStream::sendPacket(bind);
    }
    if (features.sessionMode() != QXmppStreamFeatures::Disabled)
        d->sessionAvailable = true;
}

void QXmppOutgoingClient::authenticate(const QXmppStreamFeatures &features)
{
    const bool nonSaslOffered = features.nonSaslAuthMode() != QXmppStreamFeatures::Disabled;
    // ANONYMOUS gives a session as nobody in particular: for a configured
    // account it would only serve a server (or whoever stripped its STARTTLS
    // offer) that wants the client in without a login.
    const bool anonymousAllowed = d->config.user().isEmpty();
    QStringList mechanisms;
    const QStringList offered = features.authMechanisms();
    for (const QString &mechanism : offered) {
        if (knownMechanisms.contains(mechanism)
            && (anonymousAllowed || mechanism != QLatin1String("ANONYMOUS")))
            mechanisms << mechanism;
    }

    if (!mechanisms.isEmpty() && (!nonSaslOffered || d->config.useSASLAuthentication())) {
        QString mechanism = knownMechanisms.value(d->config.sASLAuthMechanism());
        if (!mechanisms.contains(mechanism)) {
            info(QStringLiteral("Desired SASL Auth mechanism is not available, selecting "
                                "first available one"));
            mechanism = mechanisms.first();
        }
        // Every mechanism but ANONYMOUS sends the password, a value derived
        // from it (DIGEST-MD5) or an access token.
        if (mechanism != QLatin1String("ANONYMOUS") && !mayUsePassword())
            return;
        d->saslMechanism = knownMechanisms.indexOf(mechanism);
        if (d->saslMechanism == QXmppConfiguration::SASLPlain) {
            info(QStringLiteral("user:") + d->config.user());
            const QByteArray payload =
                '\0' + d->config.user().toUtf8() + '\0' + d->config.password().toUtf8();
            sendData(saslElement("auth", "PLAIN", payload));
        } else {
            sendData(saslElement("auth", mechanism.toLatin1(), QByteArray()));
        }
    } else if (nonSaslOffered) {
        if (!mayUsePassword())
            return;
        sendNonSASLAuthQuery();
    } else {
        warning(QStringLiteral("No supported authentication mechanism available"));
        failLogin(QXmppStanza::Error::UndefinedCondition);
    }
}

void QXmppOutgoingClient::failLogin(QXmppStanza::Error::Condition condition)
{
    d->xmppStreamError = condition;
    emit error(QXmppClient::XmppStreamError);
    disconnectFromHost();
}

void QXmppOutgoingClient::handleSasl(const QDomElement &element)
{
    const QString name = element.localName();
    if (name == QLatin1String("success")) {
        if (d->saslMechanism < 0 || d->authenticated) {
            // Nothing was asked: a success now proves nothing about the user.
            warning(QStringLiteral("SASL success without an authentication request"));
            failLogin(QXmppStanza::Error::NotAuthorized);
            return;
        }
        // RFC 2831: the client trusts the server only once it has checked
        // rspauth, which may also come as the success's additional data.
        if (d->saslMechanism == QXmppConfiguration::SASLDigestMD5 && !d->serverProved) {
            const QByteArray data = QByteArray::fromBase64(element.text().toLatin1());
            // Before the response was sent there is nothing to prove.
            if (d->saslStep != 1 || data.isEmpty()) {
                warning(QStringLiteral("SASL success without the server's rspauth"));
                failLogin(QXmppStanza::Error::NotAuthorized);
                return;
            }
            if (!digestServerProved(data))
                return;
        }
        debug(QStringLiteral("Authenticated"));
        d->authenticated = true;
        handleStart();
    } else if (name == QLatin1String("challenge")) {
        handleChallenge(QByteArray::fromBase64(element.text().toLatin1()));
    } else if (name == QLatin1String("failure")) {
        handleSaslFailure(element);
    }
}

void QXmppOutgoingClient::handleChallenge(const QByteArray &challenge)
{
    if (d->saslMechanism == QXmppConfiguration::SASLDigestMD5) {
        ++d->saslStep;
        if (d->saslStep == 1) {
            const SaslDigestMd5::Message input = SaslDigestMd5::parseMessage(challenge);
            const QByteArray realm = input.value("realm");
            d->nonce = input.value("nonce");
            d->cnonce = SaslDigestMd5::generateNonce();
            d->nc = "00000001";
            d->qop = "auth";
            d->digestUri = "xmpp/" + d->config.domain().toUtf8();
            d->authzid = input.value("authzid");
            d->secret = SaslDigestMd5::secret(
                d->config.user().toUtf8(), realm, d->config.password().toUtf8());
            SaslDigestMd5::Message output;
            output["username"] = d->config.user().toUtf8();
            if (!realm.isEmpty())
                output["realm"] = realm;
            output["nonce"] = d->nonce;
            output["cnonce"] = d->cnonce;
            output["nc"] = d->nc;
            output["qop"] = d->qop;
            output["digest-uri"] = d->digestUri;
            output["charset"] = "utf-8";
            if (!d->authzid.isEmpty())
                output["authzid"] = d->authzid;
            output["response"] = SaslDigestMd5::calculateDigest("AUTHENTICATE", d->digestUri,
                d->secret, d->nonce, d->cnonce, d->nc, d->qop, d->authzid);
            sendData(
                saslElement("response", QByteArray(), SaslDigestMd5::serializeMessage(output)));
        } else if (d->saslStep == 2) {
            if (!digestServerProved(challenge))
                return;
            sendData(saslElement("response", QByteArray(), QByteArray()));
        } else {
            warning(QStringLiteral("Too many authentication steps"));
            disconnectFromHost();
        }
    } else if (d->saslMechanism == QXmppConfiguration::SASLXFacebookPlatform) {
        const QUrlQuery input(QString::fromUtf8(challenge));
        QUrlQuery output;
        output.addQueryItem(QStringLiteral("access_token"), d->config.facebookAccessToken());
        output.addQueryItem(QStringLiteral("api_key"), d->config.facebookAppId());
        output.addQueryItem(QStringLiteral("call_id"), QString());
        output.addQueryItem(
            QStringLiteral("method"), input.queryItemValue(QStringLiteral("method")));
        output.addQueryItem(QStringLiteral("nonce"), input.queryItemValue(QStringLiteral("nonce")));
        output.addQueryItem(QStringLiteral("v"), QStringLiteral("1.0"));
        sendData(
            saslElement("response", QByteArray(), output.toString(QUrl::FullyEncoded).toUtf8()));
    } else {
        warning(QStringLiteral("Unexpected SASL challenge"));
        disconnectFromHost();
    }
}

bool QXmppOutgoingClient::digestServerProved(const QByteArray &data)
{
    const QByteArray expected = SaslDigestMd5::calculateDigest(
        QByteArray(), d->digestUri, d->secret, d->nonce, d->cnonce, d->nc, d->qop, d->authzid);
    if (SaslDigestMd5::parseMessage(data).value("rspauth") != expected) {
        // A server that cannot prove it knows the password is not the one
        // the account belongs to.
        warning(QStringLiteral("Invalid rspauth value from the server"));
        failLogin(QXmppStanza::Error::NotAuthorized);
        return false;
    }
    d->serverProved = true;
    return true;
}

void QXmppOutgoingClient::handleSaslFailure(const QDomElement &element)
{
    // Only the answer to this connection's own auth request counts: before
    // TLS anyone on the path can write a failure, and an unasked "-305"
    // would open the stream for a binding request carrying both passwords.
    if (d->saslMechanism < 0 || d->authenticated) {
        qWarning("QXmppOutgoingClient::handleSaslFailure: dropped a SASL failure that answers "
                 "no authentication request");
        warning(QStringLiteral("SASL failure without an authentication request"));
        return;
    }
    // The request is answered; a second failure answers nothing.
    d->saslMechanism = -1;
    const bool notAuthorized =
        !element.firstChildElement(QStringLiteral("not-authorized")).isNull();
    const QDomElement code = element.firstChildElement(QStringLiteral("errorCode"));
    if (notAuthorized && !code.isNull()) {
        d->xmppStreamError = QXmppStanza::Error::NotAuthorized;
        const QString value = code.attribute(QStringLiteral("value"));
        if (value == QLatin1String("-305")) {
            // The login waits for the user's account binding now.
            enterPhase(NoPhase);
            d->openForBinding = true;
            emit accountNotBind(code.attribute(QStringLiteral("companyname")));
            warning(QStringLiteral("Authentication failure"));
            return;
        }
        refuseCredentials(value);
        return;
    }
    // RFC 6120 section 6.5: the server refused these credentials, and would
    // refuse them again however often they are tried (a server that counts
    // failures locks the account). Other conditions (temporary-auth-failure,
    // aborted, malformed-request, a mechanism the server will not take) say
    // nothing of the password.
    for (const char *condition : {"not-authorized", "account-disabled", "credentials-expired"}) {
        if (!element.firstChildElement(QLatin1String(condition)).isNull()) {
            d->xmppStreamError = QXmppStanza::Error::NotAuthorized;
            refuseCredentials(QLatin1String(condition));
            return;
        }
    }
    d->xmppStreamError = QXmppStanza::Error::UndefinedCondition;
    emit error(QXmppClient::XmppStreamError);
    warning(QStringLiteral("Authentication failure"));
    disconnectFromHost();
}

// The server refused the account's credentials: told once, as the company's
// own codes are, and the connection ended, so that the one refusal is the
// login's only outcome.
void QXmppOutgoingClient::refuseCredentials(const QString &info)
{
    emit accountOrPwdError(info);
    warning(QStringLiteral("Authentication failure"));
    disconnectFromHost();
}

void QXmppOutgoingClient::handleIq(const QDomElement &element)
{
    const QString type = element.attribute(QStringLiteral("type"));
    const QString id = element.attribute(QStringLiteral("id"));
    if (type.isEmpty())
        warning(QStringLiteral("QXmppStream: iq type can't be empty"));

    const bool sessionReply = !d->sessionId.isEmpty() && id == d->sessionId;
    const bool bindReply =
        QXmppBindIq::isBindIq(element) && !d->bindId.isEmpty() && id == d->bindId;
    const bool nonSASLReply = QXmppNonSASLAuthIq::isNonSASLAuthIq(element)
        || (!d->nonSASLQueryId.isEmpty() && id == d->nonSASLQueryId)
        || (!d->nonSASLAuthId.isEmpty() && id == d->nonSASLAuthId);
    // Once the session has started, any user can address an IQ to this
    // resource, and request ids are easy to guess: a login reply then would
    // rebind the configuration, announce the connection again or resend the
    // credentials.
    if (d->sessionStarted && (sessionReply || bindReply || nonSASLReply)) {
        qWarning("QXmppOutgoingClient::handleIq: dropped a login reply from %s after the "
                 "session started",
            qPrintable(element.attribute(QStringLiteral("from"))));
        return;
    }

    if (sessionReply) {
        QXmppSessionIq session;
        session.parse(element);
        startSession();
        return;
    }

    if (bindReply) {
        QXmppBindIq bind;
        bind.parse(element);
        if (bind.type() == QXmppIq::Error) {
            warning(QStringLiteral("Resource binding failed"));
            failLogin(QXmppStanza::Error::UndefinedCondition);
            return;
        }
        if (bind.type() != QXmppIq::Result)
            return;
        if (!bind.jid().isEmpty()) {
            static const QRegularExpression jidPattern(QStringLiteral("^([^@/]+)@([^@/]+)/(.+)$"));
            const QRegularExpressionMatch match = jidPattern.match(bind.jid());
            if (match.hasMatch()) {
                d->config.setUser(match.captured(1));
                d->config.setDomain(match.captured(2));
                d->config.setResource(match.captured(3));
            } else {
                warning(QStringLiteral("Bind IQ received with invalid JID: ") + bind.jid());
            }
        }
        if (bind.hasClockOffset())
            d->config.setServerTimeOffset(bind.clockOffset());
        if (d->sessionAvailable) {
            QXmppSessionIq session;
            session.setType(QXmppIq::Set);
            session.setTo(d->config.domain());
            d->sessionId = session.id();
            enterPhase(SessionPhase);
            QXmppStream::sendPacket(session);
        } else {
            // RFC 6120 servers may leave session establishment out.
            startSession();
        }
        return;
    }

    if (!d->nonSASLQueryId.isEmpty() && id == d->nonSASLQueryId) {
        d->nonSASLQueryId.clear();
        if (type == QLatin1String("result") && QXmppNonSASLAuthIq::isNonSASLAuthIq(element))
            handleNonSASLAuthResult(element);
        return;
    }

    if (!d->nonSASLAuthId.isEmpty() && id == d->nonSASLAuthId) {
        d->nonSASLAuthId.clear();
        if (type == QLatin1String("result")) {
            debug(QStringLiteral("Authenticated (Non-SASL)"));
            d->authenticated = true;
            startSession();
        } else if (type == QLatin1String("error")
            && !element.firstChildElement(QStringLiteral("error"))
                    .firstChildElement(QStringLiteral("not-authorized"))
                    .isNull()) {
            // XEP-0078 section 3.2: 401, the credentials are wrong.
            d->xmppStreamError = QXmppStanza::Error::NotAuthorized;
            refuseCredentials(QStringLiteral("not-authorized"));
        } else {
            warning(QStringLiteral("Authentication failure"));
            failLogin(QXmppStanza::Error::NotAuthorized);
        }
        return;
    }

    if (QXmppPingIq::isPingIq(element)) {
        if (type == QLatin1String("get")) {
            QXmppIq reply(QXmppIq::Result);
            reply.setId(id);
            reply.setTo(element.attribute(QStringLiteral("from")));
            sendPacket(reply);
        }
        return;
    }

    QXmppIq iq;
    iq.parse(element);
    if (iq.type() != QXmppIq::Result && iq.type() != QXmppIq::Error) {
        QXmppIq reply(QXmppIq::Error);
        reply.setId(iq.id());
        reply.setTo(iq.from());
        reply.setError(QXmppStanza::Error(
            QXmppStanza::Error::Cancel, QXmppStanza::Error::FeatureNotImplemented));
        sendPacket(reply);
    } else {
        emit iqReceived(iq);
    }
}

void QXmppOutgoingClient::sendNonSASLAuthQuery()
{
    QXmppNonSASLAuthIq query;
    query.setType(QXmppIq::Get);
    query.setTo(d->streamFrom);
    query.setUsername(d->config.user());
    d->nonSASLQueryId = query.id();
    enterPhase(AuthenticationPhase);
    QXmppStream::sendPacket(query);
}

void QXmppOutgoingClient::handleNonSASLAuthResult(const QDomElement &element)
{
    const QDomElement query = element.firstChildElement(QStringLiteral("query"));
    const bool digest = !query.firstChildElement(QStringLiteral("digest")).isNull();
    const bool plain = !query.firstChildElement(QStringLiteral("password")).isNull();
    bool usePlain = false;
    if (digest && plain)
        usePlain = d->config.nonSASLAuthMechanism() != QXmppConfiguration::NonSASLDigest;
    else if (plain)
        usePlain = true;
    else if (!digest) {
        warning(QStringLiteral("No supported Non-SASL Authentication mechanism available"));
        disconnectFromHost();
        return;
    }
    if (!mayUsePassword())
        return;

    QXmppNonSASLAuthIq auth;
    auth.setType(QXmppIq::Set);
    auth.setUsername(d->config.user());
    if (usePlain)
        auth.setPassword(d->config.password());
    else
        auth.setDigest(d->streamId, d->config.password());
    auth.setResource(d->config.resource());
    d->nonSASLAuthId = auth.id();
    QXmppStream::sendPacket(auth);
}

void QXmppOutgoingClient::disconnectFromHost()
{
    abortLookup();
    enterPhase(NoPhase);
    d->closing = true;
    QXmppStream::disconnectFromHost();
}

void QXmppOutgoingClient::abortConnection()
{
    abortLookup();
    enterPhase(NoPhase);
    d->closing = true;
    QXmppStream::abortConnection();
}

void QXmppOutgoingClient::socketError(QAbstractSocket::SocketError socketError)
{
    // The attempt has its outcome: no limit runs on.
    enterPhase(NoPhase);
    // Whatever the socket reports after this side ended the connection (a
    // server closing its side after a refused login, say) is no lost
    // connection; reporting it would start the reconnection back-off.
    if (d->closing)
        return;
    // The server's end of its stream may still wait among what was received
    // (it is read a slice at a time): then this side is closing too, and
    // handleInputEnd() knows.
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        d->peerClosed = true;
        return;
    }
    emit error(QXmppClient::SocketError);
}

void QXmppOutgoingClient::handlePeerStreamEnd()
{
    // The server ended its stream before the login had its outcome: as a
    // server that closed the connection, a lost one, that the reconnection
    // tries again.
    if (!d->sessionStarted && !d->closing && !d->streamErrorTold) {
        warning(QStringLiteral("The server ended its stream during the login"));
        emit error(QXmppClient::SocketError);
    }
}

void QXmppOutgoingClient::handleInputEnd()
{
    const bool lost = d->peerClosed && !d->closing;
    d->peerClosed = false;
    if (lost)
        emit error(QXmppClient::SocketError);
}

QString QXmppOutgoingClient::phaseName(Phase phase)
{
    switch (phase) {
    case ConnectPhase:
        return QStringLiteral("connect");
    case TlsPhase:
        return QStringLiteral("TLS");
    case AuthenticationPhase:
        return QStringLiteral("authentication");
    case BindingPhase:
        return QStringLiteral("binding");
    case SessionPhase:
        return QStringLiteral("session");
    case AccountBindingPhase:
        return QStringLiteral("account binding");
    case NoPhase:
        break;
    }
    return QString();
}

QXmppOutgoingClient::Phase QXmppOutgoingClient::phase() const
{
    return d->phase;
}

void QXmppOutgoingClient::setPhaseMillisecondsPerSecond(int milliseconds)
{
    d->phaseMillisecondsPerSecond = qMax(1, milliseconds);
    // The phase under way runs its limit anew in the new seconds.
    if (d->phase != NoPhase)
        enterPhase(d->phase);
}

int QXmppOutgoingClient::phaseMillisecondsPerSecond() const
{
    return d->phaseMillisecondsPerSecond;
}

void QXmppOutgoingClient::enterPhase(Phase phase)
{
    d->phase = phase;
    static const int limits[] = {0, ConnectLimit, TlsLimit, AuthenticationLimit, BindingLimit,
        SessionLimit, AccountBindingLimit};
    if (phase == NoPhase)
        d->phaseTimer.stop();
    else
        d->phaseTimer.start(limits[phase] * d->phaseMillisecondsPerSecond);
}

void QXmppOutgoingClient::phaseTimeout()
{
    const QString name = phaseName(d->phase);
    qWarning("QXmppOutgoingClient::phaseTimeout: the server let the %s phase of the login pass "
             "its limit",
        qPrintable(name));
    warning(QStringLiteral("Login timed out in the %1 phase").arg(name));
    abortConnection();
    emit loginTimedOut(name);
}

bool QXmppOutgoingClient::sessionAllowed() const
{
    if (!d->authenticated)
        return false;
    if (socket()->isEncrypted())
        return true;
    if (d->config.streamSecurityMode() == QXmppConfiguration::TLSRequired)
        return false;
    // Where no password may go, only a login without one (ANONYMOUS, for
    // no configured user) has a session.
    return passwordAllowed() || d->config.user().isEmpty();
}

// The one road to a session: only after this connection's own login, and
// only where that login was allowed to happen.
void QXmppOutgoingClient::startSession()
{
    if (!sessionAllowed()) {
        qWarning("QXmppOutgoingClient::startSession: no session without this connection's own "
                 "login on a stream it may use");
        warning(QStringLiteral("No session without a login on a stream it may use"));
        failLogin(QXmppStanza::Error::PolicyViolation);
        return;
    }
    enterPhase(NoPhase);
    d->sessionStarted = true;
    emit connected();
}

void QXmppOutgoingClient::socketSslErrors(const QList<QSslError> &errors)
{
    warning(QStringLiteral("SSL errors"));
    for (const QSslError &sslError : errors)
        warning(sslError.errorString());
    if (d->config.ignoreSslErrors())
        socket()->ignoreSslErrors();
}

void QXmppOutgoingClient::pingStart()
{
    if (d->config.keepAliveInterval() > 0)
        d->pingTimer.start(d->config.keepAliveInterval() * d->config.millisecondsPerSecond());
}

void QXmppOutgoingClient::pingStop()
{
    d->pingTimer.stop();
    d->timeoutTimer.stop();
}

void QXmppOutgoingClient::pingSend()
{
    QXmppPingIq ping;
    ping.setTo(d->config.domain());
    sendPacket(ping);
    if (d->config.keepAliveTimeout() > 0)
        d->timeoutTimer.start(d->config.keepAliveTimeout() * d->config.millisecondsPerSecond());
}

void QXmppOutgoingClient::pingTimeout()
{
    ++d->missedPings;
    warning(QStringLiteral("Ping timeout"));
    if (d->missedPings > 5)
        emit error(QXmppClient::KeepAliveError);
}

} // namespace xmpp
