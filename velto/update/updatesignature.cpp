/*
 * Verifies detached SHA-256 signatures with OpenSSL's EVP interface against a PEM public key that
 * is read anew for every check. Each public verify function ends in verifyDevice, which rejects
 * empty or oversize signatures, loads the key and streams the device block by block before the
 * final check. The key path is a process-wide setting that falls back to a file beside the
 * executable. unique_ptr deleters free each OpenSSL object on every return path.
 */
#include "update/updatesignature.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// Reading in blocks keeps a large installer out of memory.
constexpr qint64 ReadBlock = 64 * 1024;
// A PEM public key is a few hundred bytes; anything this large is not one.
constexpr qint64 MaxKeyFileSize = 64 * 1024;

QString &keyPathSetting()
{
    // Empty until setPublicKeyPath stores a path; publicKeyPath treats empty as unset, so setting
    // an empty path restores the default.
    static QString path;
    return path;
}

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey loadPublicKey()
{
    const QString path = UpdateSignature::publicKeyPath();
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxKeyFileSize) {
        qWarning("UpdateSignature: no public key at %s; nothing downloaded can be trusted",
            qPrintable(path));
        return nullptr;
    }
    const QByteArray pem = file.readAll();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    // A null BIO skips parsing. PEM_read_bio_PUBKEY reads a generic public key block, so RSA and
    // EC keys both load.
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        qWarning("UpdateSignature: %s holds no PEM public key", qPrintable(path));
    return key;
}

} // namespace

namespace UpdateSignature {

QString publicKeyPath()
{
    if (!keyPathSetting().isEmpty())
        return keyPathSetting();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/veltoupdate.pem");
}

void setPublicKeyPath(const QString &path)
{
    keyPathSetting() = path;
}

bool verifyDevice(QIODevice *device, const QByteArray &signature)
{
    if (signature.isEmpty() || signature.size() > MaxSignatureSize)
        return false;
    // The key is loaded on each call, so a changed key file or path takes effect at the next
    // check.
    const Pkey key = loadPublicKey();
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // With no context or engine given, OpenSSL picks the signature scheme from the key type, with
    // SHA-256 as the digest.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    QByteArray block;
    while (!device->atEnd()) {
        block = device->read(ReadBlock);
        if (block.isEmpty())
            return false; // a read error, not the end
        if (EVP_DigestVerifyUpdate(ctx.get(), block.constData(), size_t(block.size())) != 1)
            return false;
    }
    // Only a return of 1 counts. 0 is a mismatch and negative values are errors, and both are
    // refused.
    return EVP_DigestVerifyFinal(ctx.get(),
               reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()))
        == 1;
}

bool verifyData(const QByteArray &data, const QByteArray &signature)
{
    // QBuffer needs a non-const QByteArray, so a copy is wrapped; opened read-only, it is never
    // changed.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return verifyDevice(&buffer, signature);
}

bool verifyFile(const QString &path, const QByteArray &signature)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return verifyDevice(&file, signature);
}

bool verifyFileWithKeptSignature(const QString &path)
{
    QFile kept(path + suffix());
    // A missing or oversize ".sig" file fails the check before the signed file is even opened.
    if (!kept.open(QIODevice::ReadOnly) || kept.size() > MaxSignatureSize)
        return false;
    return verifyFile(path, kept.readAll());
}

} // namespace UpdateSignature
