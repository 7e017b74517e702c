#ifndef VELTO_VELTO_UPDATE_UPDATESIGNATURE_H
#define VELTO_VELTO_UPDATE_UPDATESIGNATURE_H

#include <QByteArray>
#include <QString>

class QIODevice;

// Detached signatures of everything the online update downloads. The update
// host keeps "<file>.sig" beside each file: the SHA-256 signature that
//     openssl dgst -sha256 -sign private.pem -out FILE.sig FILE
// writes (an RSA or EC key). It is checked against the public key installed
// with the program; without that key nothing verifies, so no update can be
// installed.
namespace UpdateSignature {

// Beside every file on the host and beside every download kept on disk.
inline QString suffix()
{
    return QStringLiteral(".sig");
}

// A signature of any supported key fits many times over; a larger answer is
// not one.
constexpr qint64 MaxSignatureSize = 16 * 1024;

// The PEM public key; "veltoupdate.pem" beside the program unless set.
QString publicKeyPath();
void setPublicKeyPath(const QString &path);

bool verifyData(const QByteArray &data, const QByteArray &signature);
bool verifyDevice(QIODevice *device, const QByteArray &signature);
bool verifyFile(const QString &path, const QByteArray &signature);
// The file against the signature kept beside it ("<path>.sig").
bool verifyFileWithKeptSignature(const QString &path);

} // namespace UpdateSignature

#endif // VELTO_VELTO_UPDATE_UPDATESIGNATURE_H
