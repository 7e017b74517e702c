#ifndef VELTO_XMPP_SASLDIGESTMD5_H
#define VELTO_XMPP_SASLDIGESTMD5_H

#include "core_global.h"

#include <QByteArray>
#include <QMap>

namespace xmpp {

// The client side of SASL DIGEST-MD5 (RFC 2831): reading challenges, writing
// responses and computing the response and rspauth values.
class CORE_EXPORT SaslDigestMd5
{
public:
    using Message = QMap<QByteArray, QByteArray>;

    static Message parseMessage(const QByteArray &data);
    static QByteArray serializeMessage(const Message &message);
    static QByteArray generateNonce();

    // MD5 of "user:realm:password", the secret that stands for the password.
    static QByteArray secret(
        const QByteArray &user, const QByteArray &realm, const QByteArray &password);
    // The response value for method "AUTHENTICATE", or the server's rspauth
    // value for an empty method.
    static QByteArray calculateDigest(const QByteArray &method, const QByteArray &digestUri,
        const QByteArray &secret, const QByteArray &nonce, const QByteArray &cnonce,
        const QByteArray &nc, const QByteArray &qop, const QByteArray &authzid);
};

} // namespace xmpp

#endif // VELTO_XMPP_SASLDIGESTMD5_H
