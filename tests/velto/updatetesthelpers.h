#ifndef VELTO_TESTS_VELTO_UPDATETESTHELPERS_H
#define VELTO_TESTS_VELTO_UPDATETESTHELPERS_H

// Signing keys made at run time: the project ships no private key, so every
// test signs its downloads with a key pair of its own and installs the public
// half where the update looks for it.

#include "update/updatesignature.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

class SigningKey
{
public:
    SigningKey()
        : m_key(EVP_EC_gen("P-256"))
    {}
    ~SigningKey() { EVP_PKEY_free(m_key); }
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    bool isValid() const { return m_key != nullptr; }

    QByteArray publicPem() const { return pem(false); }
    QByteArray privatePem() const { return pem(true); }

    QByteArray sign(const QByteArray &data) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        size_t length = 0;
        QByteArray signature;
        if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m_key) == 1
            && EVP_DigestSign(ctx, nullptr, &length,
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
                == 1) {
            signature.resize(int(length));
            if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                    reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
                == 1)
                signature.resize(int(length));
            else
                signature.clear();
        }
        EVP_MD_CTX_free(ctx);
        return signature;
    }

    // Writes the public key to path and makes the update trust it.
    bool install(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(publicPem()) <= 0)
            return false;
        UpdateSignature::setPublicKeyPath(path);
        return true;
    }

private:
    QByteArray pem(bool privateKey) const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        const int ok = privateKey
            ? PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PUBKEY(bio, m_key);
        QByteArray out;
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        if (ok == 1 && size > 0)
            out = QByteArray(data, int(size));
        BIO_free(bio);
        return out;
    }

    EVP_PKEY *m_key;
};

namespace updatetest {

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// The stand-in for the patcher and for a full installer: logs its arguments
// to "<itself>.log".
inline QByteArray standInProgram()
{
    return readAll(QStringLiteral(VELTO_BIN_DIR "/update_standin"));
}

inline void clearFolder(const QString &path)
{
    QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

// The arguments the stand-in was started with, as logged ("not started"
// when it was not started in time).
inline QStringList standInArguments(const QString &program)
{
    const QString log = program + QStringLiteral(".log");
    // The stand-in renames its finished log into place.
    if (!QTest::qWaitFor([&log] { return QFile::exists(log); }, veltotest::waitTimeout()))
        return {QStringLiteral("not started")};
    QStringList lines =
        QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.takeFirst() != QLatin1String("started"))
        return {QStringLiteral("not started")};
    return lines;
}

// The patcher's arguments decoded from Base64.
inline QStringList decodedArguments(const QStringList &arguments)
{
    QStringList out;
    for (const QString &argument : arguments)
        out.append(QString::fromUtf8(QByteArray::fromBase64(argument.toLatin1())));
    return out;
}

} // namespace updatetest

#endif // VELTO_TESTS_VELTO_UPDATETESTHELPERS_H
