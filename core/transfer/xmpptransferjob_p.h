#ifndef VELTO_TRANSFER_XMPPTRANSFERJOB_P_H
#define VELTO_TRANSFER_XMPPTRANSFERJOB_P_H

// Private to the transfer engine: the job's record, shared by the job and the
// manager that negotiates and drives it.

#include "transfer/receivehasher.h"
#include "transfer/xmpptransferjob.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmppByteStreamIq.h>

#include <atomic>
#include <memory>

namespace xmpp {

// The digest of a file to offer, taken on a thread of Qt's pool: the job
// that waits for it may end or go meanwhile, and then the worker stops.
struct OfferDigest
{
    QMutex mutex;
    // Null once the job no longer waits for it.
    QXmppTransferJob *job = nullptr;
    std::atomic_bool cancelled{false};
};

// The largest block read from the local file per send step over SOCKS5.
constexpr int socksBlockSize = 16384;
// A job under way that moves nothing for this long has lost its peer: a
// sender that went away without a word, a receiver that stopped reading.
constexpr int defaultIdleTimeoutMs = 60000;
// What a job under way must move within its idle time to count as moving: a
// peer that sends or takes a byte now and then does not keep it open.
constexpr qint64 idleProgressBytes = 4096;
// What a SOCKS5 socket may hold unread: a receiver drains it on every read,
// a sender discards what its peer sends, and nobody makes it hold more.
constexpr qint64 socksReadBufferSize = 256 * 1024;

class QXmppTransferJobPrivate
{
public:
    QXmppTransferJobPrivate(const QString &jid, QXmppTransferJob::Direction direction)
        : direction(direction)
        , jid(jid)
    {}

    int blockSize = socksBlockSize;
    QXmppTransferJob::Direction direction;
    qint64 done = 0;
    QXmppTransferJob::Error error = QXmppTransferJob::NoError;
    QCryptographicHash hash{QCryptographicHash::Md5};
    // A device handed to accept() stays the caller's, who may delete it first.
    QPointer<QIODevice> device;
    // accept() with a path: the file is written beside it and takes its
    // place once it is whole; empty once it has or was given up.
    QString acceptedPath;
    QString offerId;
    QString jid;
    QUrl localFileUrl;
    QString sid;
    QXmppTransferJob::Method method = QXmppTransferJob::NoMethod;
    QString requestId;
    QXmppTransferJob::State state = QXmppTransferJob::OfferState;
    QXmppTransferFileInfo fileInfo;
    int ibbSequence = 0;
    // A socket accepted by the local SOCKS server becomes the job's child
    // like the ones the job connects itself.
    QPointer<QTcpSocket> socksSocket;
    QXmppByteStreamIq::StreamHost socksProxy;
    // Sender: the addresses of the local stream hosts offered, while the
    // target has not answered; the local server listens there meanwhile.
    QList<QHostAddress> offeredAddresses;
    // Sender: the proxy was asked to activate the stream (its answer is no
    // longer the one to the address query).
    bool proxyActivation = false;
    // Target: the one list of stream hosts a job takes was received.
    bool streamHostsTaken = false;

    // The SOCKS5 connection being set up; the job drops it when it ends.
    QPointer<QTcpSocket> pendingSocket;
    // Target side: the stream hosts not tried yet, and the id of the offer
    // that listed them, which the answer carries.
    QList<QXmppByteStreamIq::StreamHost> pendingHosts;
    QString pendingIqId;
    // The peer sent more than the offer announced, or a write failed: the
    // received file cannot be whole, whatever the digest says.
    bool receiveFailed = false;
    // The device refused received bytes (a full disk, say).
    bool writeFailed = false;
    // After an error reply the in-band stream counts as closed on this side.
    bool ibbClosed = false;
    // Runs while the job waits for the proxy or the target to answer.
    QTimer *replyTimer = nullptr;
    // Runs while the job is under way and waits for no answer; every sign
    // of the peer's starts it again.
    QTimer *idleTimer = nullptr;
    int idleTimeoutMs = defaultIdleTimeoutMs;
    // The bytes moved when the idle time last started.
    qint64 doneWhenAlive = 0;
    // SOCKS5 receiver: the buffers it reads into for the whole transfer,
    // hashed on the pool when the offer carried a digest; one buffer of its
    // own when not. Sender: the block read from the file.
    std::unique_ptr<ReceiveHasher> hasher;
    QByteArray buffer;
    // Sender: the digest of the file being taken before the offer goes out.
    std::shared_ptr<OfferDigest> digest;
};

} // namespace xmpp

#endif // VELTO_TRANSFER_XMPPTRANSFERJOB_P_H
