#include "transfer/xmpptransferjob.h"

#include "session/fileutils.h"
#include "transfer/xmpptransferjob_p.h"
#include "transfer/xmpptransfermanager.h"

#include <QFile>
#include <QPointer>
#include <QSharedData>
#include <QTimer>

namespace xmpp {

class QXmppTransferFileInfoPrivate : public QSharedData
{
public:
    QDateTime date;
    QByteArray hash;
    QString name;
    qint64 size = 0;
};

QXmppTransferFileInfo::QXmppTransferFileInfo()
    : d(new QXmppTransferFileInfoPrivate)
{}

QXmppTransferFileInfo::QXmppTransferFileInfo(const QXmppTransferFileInfo &other) = default;

QXmppTransferFileInfo::~QXmppTransferFileInfo() = default;

QXmppTransferFileInfo &QXmppTransferFileInfo::operator=(
    const QXmppTransferFileInfo &other) = default;

QDateTime QXmppTransferFileInfo::date() const
{
    return d->date;
}

void QXmppTransferFileInfo::setDate(const QDateTime &date)
{
    d->date = date;
}

QByteArray QXmppTransferFileInfo::hash() const
{
    return d->hash;
}

void QXmppTransferFileInfo::setHash(const QByteArray &hash)
{
    d->hash = hash;
}

QString QXmppTransferFileInfo::name() const
{
    return d->name;
}

void QXmppTransferFileInfo::setName(const QString &name)
{
    d->name = name;
}

qint64 QXmppTransferFileInfo::size() const
{
    return d->size;
}

void QXmppTransferFileInfo::setSize(qint64 size)
{
    d->size = size;
}

QXmppTransferJob::QXmppTransferJob(const QString &jid, Direction direction, QObject *parent)
    : QXmppLoggable(parent)
    , d(std::make_unique<QXmppTransferJobPrivate>(jid, direction))
{}

QXmppTransferJob::~QXmppTransferJob()
{
    dropDigest();
    refuseUnusedStreamHosts();
    if (!d->acceptedPath.isEmpty() && d->device)
        static_cast<QFile *>(d->device.data())->remove();
}

QXmppTransferJob::Direction QXmppTransferJob::direction() const
{
    return d->direction;
}

QXmppTransferJob::Error QXmppTransferJob::error() const
{
    return d->error;
}

QString QXmppTransferJob::jid() const
{
    return d->jid;
}

QXmppTransferJob::Method QXmppTransferJob::method() const
{
    return d->method;
}

QXmppTransferJob::State QXmppTransferJob::state() const
{
    return d->state;
}

QString QXmppTransferJob::fileName() const
{
    return d->fileInfo.name();
}

qint64 QXmppTransferJob::fileSize() const
{
    return d->fileInfo.size();
}

QDateTime QXmppTransferJob::fileDate() const
{
    return d->fileInfo.date();
}

QByteArray QXmppTransferJob::fileHash() const
{
    return d->fileInfo.hash();
}

QXmppTransferFileInfo QXmppTransferJob::fileInfo() const
{
    return d->fileInfo;
}

QUrl QXmppTransferJob::localFileUrl() const
{
    return d->localFileUrl;
}

void QXmppTransferJob::setLocalFileUrl(const QUrl &localFileUrl)
{
    if (localFileUrl == d->localFileUrl)
        return;
    d->localFileUrl = localFileUrl;
    emit localFileUrlChanged(localFileUrl);
}

QString QXmppTransferJob::sid() const
{
    return d->sid;
}

void QXmppTransferJob::abort()
{
    finishJob(AbortError);
}

void QXmppTransferJob::accept(const QString &filePath)
{
    if (d->direction != IncomingDirection || d->state != OfferState || d->device)
        return;
    // Neither a link at the path nor a file already there is written
    // through: the file there is replaced only by a whole received file.
    QFile *file = FileUtils::createBeside(filePath, this);
    if (!file) {
        warning(QStringLiteral("Could not write to %1").arg(filePath));
        abort();
        return;
    }
    d->device = file;
    d->acceptedPath = filePath;
    setLocalFileUrl(QUrl::fromLocalFile(filePath));
    changeState(StartState);
}

void QXmppTransferJob::accept(QIODevice *output)
{
    if (d->direction != IncomingDirection || d->state != OfferState || d->device)
        return;
    d->device = output;
    changeState(StartState);
}

void QXmppTransferJob::changeState(State state)
{
    // Nothing brings an ended job back, whatever arrives for it later.
    if (state == d->state || d->state == FinishedState)
        return;
    d->state = state;
    stillAlive();
    emit stateChanged(state);
}

void QXmppTransferJob::finishJob(Error error)
{
    if (error == ProtocolError) {
        d->error = ProtocolError;
        emit this->error(ProtocolError);
        return;
    }
    endJob(error);
}

void QXmppTransferJob::endJob(Error error)
{
    if (d->state == FinishedState)
        return;
    d->error = placeReceivedFile(error);
    d->state = FinishedState;
    if (d->replyTimer)
        d->replyTimer->stop();
    if (d->idleTimer)
        d->idleTimer->stop();
    dropDigest();
    // The buffers of a transfer go with it.
    d->hasher.reset();
    d->buffer = QByteArray();
    refuseUnusedStreamHosts();
    if (d->device)
        d->device->close();
    releaseSocket(true);
    // A connection still being set up must not come back to a finished job.
    if (d->pendingSocket)
        d->pendingSocket->deleteLater();
    d->pendingSocket = nullptr;
    QTimer::singleShot(0, this, &QXmppTransferJob::_q_terminated);
}

// The file accepted by its path takes the path's place once it is whole;
// otherwise it goes, and whatever was at the path stays as it was.
QXmppTransferJob::Error QXmppTransferJob::placeReceivedFile(Error error)
{
    if (d->acceptedPath.isEmpty() || !d->device)
        return error;
    auto *file = static_cast<QFile *>(d->device.data());
    const QString path = d->acceptedPath;
    d->acceptedPath.clear();
    if (error != NoError) {
        file->remove();
        return error;
    }
    if (FileUtils::moveOnto(file, path))
        return NoError;
    warning(QStringLiteral("Could not write to %1").arg(path));
    return FileAccessError;
}

// An incoming job that took its peer's list of stream hosts owes an answer
// until one of them is in use; ending first, it refuses the list, so that
// the sender does not wait for ever with its own stream hosts open.
void QXmppTransferJob::refuseUnusedStreamHosts()
{
    if (d->direction != IncomingDirection || d->pendingIqId.isEmpty())
        return;
    const QString id = d->pendingIqId;
    d->pendingIqId.clear();
    // Not while the manager itself is going: its jobs go with it.
    if (auto *manager = qobject_cast<QXmppTransferManager *>(parent()))
        manager->sendErrorReply(
            d->jid, id, QXmppStanza::Error::Auth, QXmppStanza::Error::NotAcceptable);
}

// A job that no longer waits for its file's digest stops the worker taking
// it; a digest on its way is dropped.
void QXmppTransferJob::dropDigest()
{
    if (!d->digest)
        return;
    {
        QMutexLocker locker(&d->digest->mutex);
        d->digest->job = nullptr;
        d->digest->cancelled = true;
    }
    d->digest.reset();
}

void QXmppTransferJob::_q_terminated()
{
    emit stateChanged(d->state);
    if (d->error != NoError)
        emit error(d->error);
    emit finished();
}

qint64 QXmppTransferJob::writeReceivedData(const char *data, qint64 size)
{
    if (!d->device)
        return -1;
    // The file never grows past the size the offer announced: what a peer
    // sends beyond it is dropped, and the transfer cannot end well.
    qint64 accepted = size;
    const qint64 room = d->fileInfo.size() - d->done;
    if (accepted > room) {
        accepted = qMax<qint64>(room, 0);
        d->receiveFailed = true;
    }
    if (accepted == 0)
        return 0;
    const qint64 written = d->device->write(data, accepted);
    if (written != accepted) {
        if (!d->writeFailed) {
            warning(QStringLiteral("Could not write the file from %1: %2")
                        .arg(d->jid, d->device->errorString()));
        }
        d->receiveFailed = true;
        d->writeFailed = true;
        return -1;
    }
    d->done += written;
    return written;
}

// Only a job under way waits for bytes, and not while an answer is awaited:
// its own time-out decides then.
void QXmppTransferJob::stillAlive()
{
    const bool waiting = (d->state == StartState || d->state == TransferState)
        && !(d->replyTimer && d->replyTimer->isActive());
    if (!waiting) {
        if (d->idleTimer)
            d->idleTimer->stop();
        return;
    }
    if (!d->idleTimer) {
        d->idleTimer = new QTimer(this);
        d->idleTimer->setSingleShot(true);
        connect(d->idleTimer, &QTimer::timeout, this, [this] {
            warning(QStringLiteral("Nothing moved in the transfer with %1 for %2 ms")
                        .arg(d->jid)
                        .arg(d->idleTimeoutMs));
            endJob(ProtocolError);
        });
    }
    d->doneWhenAlive = d->done;
    d->idleTimer->start(d->idleTimeoutMs);
}

void QXmppTransferJob::reportProgress()
{
    const qint64 size = d->fileInfo.size();
    if (d->done - d->doneWhenAlive >= idleProgressBytes || (size > 0 && d->done >= size))
        stillAlive();
    emit progress(d->done, size);
}

bool QXmppTransferJob::storeReceivedData(const QByteArray &data)
{
    const qint64 written = writeReceivedData(data.constData(), data.size());
    if (written > 0) {
        if (!d->fileInfo.hash().isEmpty())
            d->hash.addData(data.constData(), int(written));
        reportProgress();
    }
    return written >= 0 && !d->receiveFailed;
}

void QXmppTransferJob::verifyReceivedData()
{
    const QByteArray digest = d->hasher ? d->hasher->result() : d->hash.result();
    // A full disk is this side's failure, not the peer's.
    if (d->writeFailed) {
        finishJob(FileAccessError);
        return;
    }
    const bool corrupt = d->receiveFailed || d->done != d->fileInfo.size()
        || (!d->fileInfo.hash().isEmpty() && digest != d->fileInfo.hash());
    finishJob(corrupt ? FileCorruptError : NoError);
}

void QXmppTransferJob::_q_receiveData()
{
    if (d->direction != IncomingDirection || d->state != TransferState || !d->socksSocket)
        return;
    readSocket();
}

// Reads what the socket holds into the job's own buffers: a fresh buffer for
// every read, freed at once, cost more than the copy. With a digest to check,
// each buffer is hashed on the pool while the next one is read; when all are
// with the hasher, reading goes on once one comes back.
void QXmppTransferJob::readSocket()
{
    const bool hashed = !d->fileInfo.hash().isEmpty();
    // All that was offered is in (nothing at all for an empty file): no
    // byte more may come, and the sender need not close first.
    if (d->state == TransferState && d->done >= d->fileInfo.size()) {
        verifyReceivedData();
        return;
    }
    const QPointer<QXmppTransferJob> guard(this);
    while (d->state == TransferState && d->socksSocket && d->socksSocket->bytesAvailable() > 0) {
        QByteArray *buffer = &d->buffer;
        if (hashed) {
            if (!d->hasher) {
                d->hasher = std::make_unique<ReceiveHasher>(int(socksReadBufferSize), [this] {
                    QMetaObject::invokeMethod(
                        this, &QXmppTransferJob::_q_receiveData, Qt::QueuedConnection);
                });
            }
            buffer = d->hasher->takeBuffer();
            if (!buffer)
                return;
        } else if (d->buffer.isEmpty()) {
            d->buffer.resize(int(socksReadBufferSize));
        }
        const qint64 read = qMax<qint64>(d->socksSocket->read(buffer->data(), buffer->size()), 0);
        const qint64 written = writeReceivedData(buffer->constData(), read);
        if (hashed)
            d->hasher->hash(buffer, int(qMax<qint64>(written, 0)));
        if (written > 0)
            reportProgress();
        if (!guard)
            return;
        if (d->state == TransferState && (d->receiveFailed || d->done >= d->fileInfo.size())) {
            verifyReceivedData();
            return;
        }
    }
}

void QXmppTransferJob::_q_sendData()
{
    if (d->state != TransferState || !d->socksSocket || !d->device)
        return;
    const qint64 size = d->fileInfo.size();
    // Reading stops while two blocks wait in the socket, so memory stays
    // bounded whatever the file size.
    while (d->state == TransferState && d->socksSocket->bytesToWrite() <= 2 * d->blockSize) {
        // Without a size, a file is whole at its end (an empty one at once);
        // only a pipe's end is told by the receiver's close.
        const bool whole =
            size != 0 ? d->done >= size : !d->device->isSequential() && d->device->atEnd();
        if (whole) {
            if (d->socksSocket->bytesToWrite() == 0)
                finishJob(NoError);
            return;
        }
        qint64 wanted = d->blockSize;
        if (size != 0)
            wanted = qMin(wanted, size - d->done);
        // One block for the job's life, not one per step.
        if (d->buffer.size() < d->blockSize)
            d->buffer.resize(d->blockSize);
        const qint64 read = d->device->read(d->buffer.data(), wanted);
        if (read < 0) {
            finishJob(FileAccessError);
            return;
        }
        if (read == 0)
            return;
        if (d->socksSocket->write(d->buffer.constData(), read) != read) {
            // The connection is gone: nothing sent from here on counts.
            warning(QStringLiteral("Could not send to %1: %2")
                        .arg(d->jid, d->socksSocket->errorString()));
            releaseSocket(false);
            endJob(ProtocolError);
            return;
        }
        d->done += read;
        reportProgress();
    }
}

void QXmppTransferJob::_q_disconnected()
{
    if (d->state == FinishedState)
        return;
    if (d->direction == IncomingDirection) {
        // Bytes may still wait in the socket's buffer when it closes, and
        // every buffer is free once the hasher is done.
        if (d->hasher)
            d->hasher->wait();
        const QPointer<QXmppTransferJob> guard(this);
        readSocket();
        if (guard && d->state != FinishedState)
            verifyReceivedData();
        return;
    }
    // Before the transfer started the peer's answer decides, and then finds
    // no connection.
    if (d->state != TransferState) {
        releaseSocket(false);
        return;
    }
    if (d->fileInfo.size() == 0 || d->done == d->fileInfo.size()) {
        finishJob(NoError);
        return;
    }
    // The receiver is gone (it cancelled, say): nothing can move any more.
    releaseSocket(false);
    endJob(ProtocolError);
}

void QXmppTransferJob::peerDataReceived()
{
    if (!d->socksSocket)
        return;
    if (d->state != TransferState) {
        warning(QStringLiteral("%1 sent data before the stream was in use").arg(d->jid));
        releaseSocket(false);
        return;
    }
    // The stream runs one way: what the target sends is nobody's to keep.
    d->socksSocket->readAll();
}

void QXmppTransferJob::releaseSocket(bool graceful)
{
    if (!d->socksSocket)
        return;
    QTcpSocket *socket = d->socksSocket;
    d->socksSocket = nullptr;
    socket->disconnect(this);
    if (graceful) {
        socket->flush();
        socket->close();
    } else {
        socket->abort();
    }
    socket->deleteLater();
}

} // namespace xmpp
