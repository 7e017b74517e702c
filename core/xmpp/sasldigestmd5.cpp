/*
 * Reads and writes the comma-separated key=value directives of DIGEST-MD5 challenges and
 * responses, and computes the MD5 digests of RFC 2831 from a secret precomputed from user, realm
 * and password.
 */
#include "xmpp/sasldigestmd5.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace xmpp {

namespace {

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// Values of these directives are quoted strings (RFC 2831 section 2.1.2).
bool isQuoted(const QByteArray &key)
{
    return key == "username" || key == "realm" || key == "nonce" || key == "cnonce"
        || key == "digest-uri" || key == "authzid";
}

} // namespace

SaslDigestMd5::Message SaslDigestMd5::parseMessage(const QByteArray &data)
{
    Message message;
    int pos = 0;
    // Each round skips commas and spaces, takes the key up to the next '=', then a quoted or bare
    // value; text with no further '=' ends the parse.
    while (pos < data.size()) {
        while (pos < data.size() && (data[pos] == ',' || data[pos] == ' '))
            ++pos;
        const int equals = data.indexOf('=', pos);
        if (equals < 0)
            break;
        const QByteArray key = data.mid(pos, equals - pos).trimmed();
        pos = equals + 1;
        QByteArray value;
        if (pos < data.size() && data[pos] == '"') {
            ++pos;
            while (pos < data.size() && data[pos] != '"') {
                // A backslash is dropped and the character after it is kept as written, so an
                // escaped quote does not end the value.
                if (data[pos] == '\\' && pos + 1 < data.size())
                    ++pos;
                value += data[pos++];
            }
            // Steps past the closing quote; an unterminated value runs to the end.
            ++pos;
        } else {
            const int comma = data.indexOf(',', pos);
            const int end = comma < 0 ? data.size() : comma;
            value = data.mid(pos, end - pos).trimmed();
            pos = end;
        }
        // A repeated key keeps its last value.
        message.insert(key, value);
    }
    return message;
}

QByteArray SaslDigestMd5::serializeMessage(const Message &message)
{
    QByteArray data;
    for (auto it = message.constBegin(); it != message.constEnd(); ++it) {
        if (!data.isEmpty())
            data += ',';
        data += it.key() + '=';
        if (isQuoted(it.key())) {
            QByteArray value = it.value();
            // Backslashes are doubled before quotes are escaped, so the backslash added before a
            // quote is not doubled again.
            value.replace('\\', "\\\\").replace('"', "\\\"");
            data += '"' + value + '"';
        } else {
            data += it.value();
        }
    }
    return data;
}

QByteArray SaslDigestMd5::generateNonce()
{
    QByteArray bytes(24, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::system()->bounded(256));
    // 24 random bytes from the system generator make 32 Base64 characters.
    return bytes.toBase64();
}

QByteArray SaslDigestMd5::secret(
    const QByteArray &user, const QByteArray &realm, const QByteArray &password)
{
    return md5(user + ':' + realm + ':' + password);
}

QByteArray SaslDigestMd5::calculateDigest(const QByteArray &method, const QByteArray &digestUri,
    const QByteArray &secret, const QByteArray &nonce, const QByteArray &cnonce,
    const QByteArray &nc, const QByteArray &qop, const QByteArray &authzid)
{
    // A1 starts with the raw 16-byte secret, not its hex; authzid is added only when not empty.
    QByteArray a1 = secret + ':' + nonce + ':' + cnonce;
    if (!authzid.isEmpty())
        a1 += ':' + authzid;
    const QByteArray a2 = method + ':' + digestUri;
    // The result is the hex MD5 of hex(MD5(A1)), nonce, nc, cnonce, qop and hex(MD5(A2)) joined by
    // ':'; an empty method makes A2 ':' plus the digest URI.
    return md5(
        md5(a1).toHex() + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + md5(a2).toHex())
        .toHex();
}

} // namespace xmpp
