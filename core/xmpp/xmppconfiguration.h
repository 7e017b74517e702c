/*
 * Holds the connection settings as plain fields with defaults, read and written through inline
 * accessors. Nothing is checked when a value is set. The user, domain and resource fields are
 * written both by their own setters and by setJid, so whichever call comes later wins. The
 * keep-alive durations are counted in seconds whose length comes from millisecondsPerSecond.
 */
#ifndef VELTO_XMPP_XMPPCONFIGURATION_H
#define VELTO_XMPP_XMPPCONFIGURATION_H

#include "core_global.h"

#include <QList>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QString>

namespace xmpp {

// Every setting of one XMPP connection, plus the server clock offset learnt
// when the resource was bound.
class CORE_EXPORT QXmppConfiguration
{
public:
    // TLSEnabled, the 0 value, is the default stream security mode set below.
    enum StreamSecurityMode { TLSEnabled = 0, TLSDisabled, TLSRequired };
    enum NonSASLAuthMechanism { NonSASLPlain = 0, NonSASLDigest };
    enum SASLAuthMechanism { SASLPlain = 0, SASLDigestMD5, SASLAnonymous, SASLXFacebookPlatform };

    // Defined as default in the source file, so every starting value comes from the member
    // initialisers below.
    QXmppConfiguration();

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString user() const { return m_user; }
    void setUser(const QString &user) { m_user = user; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    QString domain() const { return m_domain; }
    void setDomain(const QString &domain) { m_domain = domain; }
    QString resource() const { return m_resource; }
    void setResource(const QString &resource) { m_resource = resource; }

    // Always overwrites user and domain, even with empty parts. It overwrites the resource only
    // when the address carries one.
    void setJid(const QString &jid);
    // Returns "user@domain/resource", or only the domain when the user is empty.
    QString jid() const;
    // Returns "user@domain", or only the domain when the user is empty.
    QString jidBare() const;

    QString facebookAccessToken() const { return m_facebookAccessToken; }
    void setFacebookAccessToken(const QString &token) { m_facebookAccessToken = token; }
    QString facebookAppId() const { return m_facebookAppId; }
    void setFacebookAppId(const QString &appId) { m_facebookAppId = appId; }

    bool autoAcceptSubscriptions() const { return m_autoAcceptSubscriptions; }
    void setAutoAcceptSubscriptions(bool on) { m_autoAcceptSubscriptions = on; }
    bool sendIntialPresence() const { return m_sendIntialPresence; }
    void setSendIntialPresence(bool on) { m_sendIntialPresence = on; }
    bool sendRosterRequest() const { return m_sendRosterRequest; }
    void setSendRosterRequest(bool on) { m_sendRosterRequest = on; }

    // Seconds; 0 sends no ping.
    int keepAliveInterval() const { return m_keepAliveInterval; }
    void setKeepAliveInterval(int secs) { m_keepAliveInterval = secs; }
    // Seconds; 0 waits for no reply.
    int keepAliveTimeout() const { return m_keepAliveTimeout; }
    void setKeepAliveTimeout(int secs) { m_keepAliveTimeout = secs; }

    bool autoReconnectionEnabled() const { return m_autoReconnectionEnabled; }
    void setAutoReconnectionEnabled(bool on) { m_autoReconnectionEnabled = on; }
    bool useSASLAuthentication() const { return m_useSASLAuthentication; }
    void setUseSASLAuthentication(bool on) { m_useSASLAuthentication = on; }
    bool ignoreSslErrors() const { return m_ignoreSslErrors; }
    void setIgnoreSslErrors(bool on) { m_ignoreSslErrors = on; }

    StreamSecurityMode streamSecurityMode() const { return m_streamSecurityMode; }
    void setStreamSecurityMode(StreamSecurityMode mode) { m_streamSecurityMode = mode; }
    NonSASLAuthMechanism nonSASLAuthMechanism() const { return m_nonSASLAuthMechanism; }
    void setNonSASLAuthMechanism(NonSASLAuthMechanism mech) { m_nonSASLAuthMechanism = mech; }
    SASLAuthMechanism sASLAuthMechanism() const { return m_SASLAuthMechanism; }
    void setSASLAuthMechanism(SASLAuthMechanism mech) { m_SASLAuthMechanism = mech; }

    QNetworkProxy networkProxy() const { return m_networkProxy; }
    void setNetworkProxy(const QNetworkProxy &proxy) { m_networkProxy = proxy; }
    // Returns a copy of the list; QList is implicitly shared, so no certificate is duplicated
    // until one side changes it.
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }
    void setCaCertificates(const QList<QSslCertificate> &certs) { m_caCertificates = certs; }

    // Client time minus server time at binding, in milliseconds.
    qint64 serverTimeOffset() const { return m_serverTimeOffset; }
    void setServerTimeOffset(qint64 msecs) { m_serverTimeOffset = msecs; }

    // Largest stanza accepted from the server, in bytes.
    qint64 maxStanzaSize() const { return m_maxStanzaSize; }
    void setMaxStanzaSize(qint64 bytes) { m_maxStanzaSize = bytes; }

    // Length of one second of the keep-alive and reconnection timers, in
    // milliseconds: 1000, except where a test makes time run faster.
    int millisecondsPerSecond() const { return m_millisecondsPerSecond; }
    void setMillisecondsPerSecond(int msecs) { m_millisecondsPerSecond = msecs; }

private:
    QString m_host;
    // 5222 is the standard XMPP client port.
    int m_port = 5222;
    QString m_user;
    QString m_password;
    QString m_domain;
    // setJid keeps this value when an address comes without a resource.
    QString m_resource = QStringLiteral("QXmpp");
    QString m_facebookAccessToken;
    QString m_facebookAppId;
    bool m_autoAcceptSubscriptions = false;
    bool m_sendIntialPresence = true;
    bool m_sendRosterRequest = true;
    // 600 seconds is ten minutes between pings, and 180 seconds is three minutes of waiting. With
    // millisecondsPerSecond at 10, the interval lasts 6000 ms.
    int m_keepAliveInterval = 600;
    int m_keepAliveTimeout = 180;
    bool m_autoReconnectionEnabled = true;
    bool m_useSASLAuthentication = true;
    bool m_ignoreSslErrors = false;
    StreamSecurityMode m_streamSecurityMode = TLSEnabled;
    NonSASLAuthMechanism m_nonSASLAuthMechanism = NonSASLDigest;
    SASLAuthMechanism m_SASLAuthMechanism = SASLDigestMD5;
    // A default-constructed QNetworkProxy has type DefaultProxy, so the application-wide proxy
    // setting applies.
    QNetworkProxy m_networkProxy;
    QList<QSslCertificate> m_caCertificates;
    // 0 until set, meaning the clocks are taken as equal. A client clock running 1500 ms ahead of
    // the server's gives 1500.
    qint64 m_serverTimeOffset = 0;
    // 16 * 1024 * 1024 = 16 777 216 bytes, which is 16 MiB.
    qint64 m_maxStanzaSize = 16 * 1024 * 1024;
    // 1000 makes a timer second last a real second.
    int m_millisecondsPerSecond = 1000;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCONFIGURATION_H
