#include "transfer/xmpptransferjob.h"

#include "transfer/xmpptransferjob_p.h"
#include "transfer/xmpptransfermanager.h"

#include <QFile>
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
    refuseUnusedStreamHosts();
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
    auto *file = new QFile(filePath, this);
    if (!file->open(QIODevice::WriteOnly)) {
        warning(QStringLiteral("Could not write to %1").arg(filePath));
        delete file;
        abort();
        return;
    }
    d->device = file;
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
    d->error = error;
    d->state = FinishedState;
    if (d->replyTimer)
        d->replyTimer->stop();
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

void QXmppTransferJob::_q_terminated()
{
    emit stateChanged(d->state);
    if (d->error != NoError)
        emit error(d->error);
    emit finished();
}

bool QXmppTransferJob::storeReceivedData(const QByteArray &data)
{
    if (!d->device)
        return false;
    // The file never grows past the size the offer announced: what a peer
    // sends beyond it is dropped, and the transfer cannot end well.
    QByteArray accepted = data;
    const qint64 room = d->fileInfo.size() - d->done;
    if (accepted.size() > room) {
        accepted.truncate(int(qMax<qint64>(room, 0)));
        d->receiveFailed = true;
    }
    if (accepted.isEmpty())
        return !d->receiveFailed;
    const qint64 written = d->device->write(accepted);
    if (written != accepted.size()) {
        d->receiveFailed = true;
        return false;
    }
    d->done += written;
    if (!d->fileInfo.hash().isEmpty())
        d->hash.addData(accepted);
    emit progress(d->done, d->fileInfo.size());
    return !d->receiveFailed;
}

void QXmppTransferJob::verifyReceivedData()
{
    const bool corrupt = d->receiveFailed || d->done != d->fileInfo.size()
        || (!d->fileInfo.hash().isEmpty() && d->hash.result() != d->fileInfo.hash());
    finishJob(corrupt ? FileCorruptError : NoError);
}

void QXmppTransferJob::_q_receiveData()
{
    if (d->direction != IncomingDirection || d->state != TransferState || !d->socksSocket)
        return;
    storeReceivedData(d->socksSocket->readAll());
    if (d->receiveFailed || d->done >= d->fileInfo.size())
        verifyReceivedData();
}

void QXmppTransferJob::_q_sendData()
{
    if (d->state != TransferState || !d->socksSocket || !d->device)
        return;
    const qint64 size = d->fileInfo.size();
    // Reading stops while two blocks wait in the socket, so memory stays
    // bounded whatever the file size.
    while (d->state == TransferState && d->socksSocket->bytesToWrite() <= 2 * d->blockSize) {
        if (size != 0 && d->done >= size) {
            if (d->socksSocket->bytesToWrite() == 0)
                finishJob(NoError);
            return;
        }
        qint64 wanted = d->blockSize;
        if (size != 0)
            wanted = qMin(wanted, size - d->done);
        QByteArray block(int(wanted), Qt::Uninitialized);
        const qint64 read = d->device->read(block.data(), wanted);
        if (read < 0) {
            finishJob(FileAccessError);
            return;
        }
        if (read == 0)
            return;
        block.truncate(int(read));
        if (d->socksSocket->write(block) != block.size()) {
            // The connection is gone: nothing sent from here on counts.
            warning(QStringLiteral("Could not send to %1: %2")
                        .arg(d->jid, d->socksSocket->errorString()));
            releaseSocket(false);
            finishJob(ProtocolError);
            return;
        }
        d->done += block.size();
        emit progress(d->done, size);
    }
}

void QXmppTransferJob::_q_disconnected()
{
    if (d->state == FinishedState)
        return;
    if (d->direction == IncomingDirection) {
        // Bytes may still wait in the socket's buffer when it closes.
        if (d->state == TransferState && d->socksSocket && d->socksSocket->bytesAvailable() > 0)
            storeReceivedData(d->socksSocket->readAll());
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
    releaseSocket(false);
    finishJob(ProtocolError);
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
