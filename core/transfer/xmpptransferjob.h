#ifndef VELTO_TRANSFER_XMPPTRANSFERJOB_H
#define VELTO_TRANSFER_XMPPTRANSFERJOB_H

#include "core_global.h"

#include <QDateTime>
#include <QSharedDataPointer>
#include <QUrl>
#include <QXmppLogger.h>

#include <memory>

class QIODevice;

namespace xmpp {

class QXmppTransferFileInfoPrivate;
class QXmppTransferJobPrivate;
class QXmppTransferManager;

// The description of one transferred file: what the sender read from its disk,
// or what the peer's offer announced.
class CORE_EXPORT QXmppTransferFileInfo
{
public:
    QXmppTransferFileInfo();
    QXmppTransferFileInfo(const QXmppTransferFileInfo &other);
    ~QXmppTransferFileInfo();
    QXmppTransferFileInfo &operator=(const QXmppTransferFileInfo &other);

    QDateTime date() const;
    void setDate(const QDateTime &date);
    // Raw MD5 digest of the whole file; empty when none is known.
    QByteArray hash() const;
    void setHash(const QByteArray &hash);
    QString name() const;
    void setName(const QString &name);
    qint64 size() const;
    void setSize(qint64 size);

private:
    QSharedDataPointer<QXmppTransferFileInfoPrivate> d;
};

// One file moving directly between this user and one peer. Jobs are made and
// negotiated by QXmppTransferManager; the application accepts or aborts
// incoming ones and follows every job through its signals. A protocol error is
// reported but never ends a job; every other end is announced from the event
// loop, after the call that caused it has returned.
class CORE_EXPORT QXmppTransferJob : public QXmppLoggable
{
    Q_OBJECT
    Q_PROPERTY(Direction direction READ direction CONSTANT)
    Q_PROPERTY(QUrl localFileUrl READ localFileUrl WRITE setLocalFileUrl NOTIFY localFileUrlChanged)
    Q_PROPERTY(QString jid READ jid CONSTANT)
    Q_PROPERTY(Method method READ method CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(qint64 fileSize READ fileSize CONSTANT)

public:
    enum Direction { IncomingDirection = 0, OutgoingDirection = 1 };
    Q_ENUM(Direction)
    enum Error {
        NoError = 0,
        AbortError = 1,
        FileAccessError = 2,
        FileCorruptError = 3,
        ProtocolError = 4
    };
    Q_ENUM(Error)
    enum Method { NoMethod = 0, InBandMethod = 1, SocksMethod = 2, AnyMethod = 3 };
    Q_ENUM(Method)
    Q_DECLARE_FLAGS(Methods, Method)
    Q_FLAG(Methods)
    enum State { OfferState = 0, StartState = 1, TransferState = 2, FinishedState = 3 };
    Q_ENUM(State)

    QXmppTransferJob(const QString &jid, Direction direction, QObject *parent);
    ~QXmppTransferJob() override;

    Direction direction() const;
    Error error() const;
    QString jid() const;
    Method method() const;
    State state() const;

    QString fileName() const;
    qint64 fileSize() const;
    QDateTime fileDate() const;
    QByteArray fileHash() const;
    QXmppTransferFileInfo fileInfo() const;

    QUrl localFileUrl() const;
    void setLocalFileUrl(const QUrl &localFileUrl);

    QString sid() const;

signals:
    void error(xmpp::QXmppTransferJob::Error error);
    void finished();
    void localFileUrlChanged(const QUrl &localFileUrl);
    void progress(qint64 done, qint64 total);
    void stateChanged(xmpp::QXmppTransferJob::State state);

public slots:
    void abort();
    void accept(const QString &filePath);
    void accept(QIODevice *output);

private slots:
    void _q_disconnected();
    void _q_receiveData();
    void _q_sendData();
    void _q_terminated();

private:
    void changeState(State state);
    // A protocol error is only reported; any other cause ends the job.
    void finishJob(Error error);
    // Ends the job with this cause, a protocol error too.
    void endJob(Error error);
    // Writes what fits the offered size; the number of bytes written, or -1
    // when the device refused them. Neither hashes nor tells the progress.
    qint64 writeReceivedData(const char *data, qint64 size);
    bool storeReceivedData(const QByteArray &data);
    // The peer showed a sign of life: the job's idle time starts again.
    void stillAlive();
    void reportProgress();
    void readSocket();
    void verifyReceivedData();
    Error placeReceivedFile(Error error);
    void peerDataReceived();
    // Graceful sends what is still buffered before closing; otherwise the
    // connection is cut at once.
    void releaseSocket(bool graceful);
    void refuseUnusedStreamHosts();
    void dropDigest();

    std::unique_ptr<QXmppTransferJobPrivate> d;
    friend class QXmppTransferManager;
};

} // namespace xmpp

Q_DECLARE_OPERATORS_FOR_FLAGS(xmpp::QXmppTransferJob::Methods)

#endif // VELTO_TRANSFER_XMPPTRANSFERJOB_H
