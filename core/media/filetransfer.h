#ifndef VELTO_MESSAGING_FILETRANSFER_H
#define VELTO_MESSAGING_FILETRANSFER_H

#include "core_global.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class TransferManager;

// One offline file moving through the file-cache host in blocks of 262,144
// bytes, in one direction. Blocks go one at a time; the peer's transfer tips
// tell a download how many blocks the server holds so far.
class CORE_EXPORT FileTransfer : public QObject
{
    Q_OBJECT

public:
    enum Direction { DirSend = 0, DirRecieve = 1 };
    Q_ENUM(Direction)

    static const qint64 BlockSize = 262144;
    // The host's answer to a block sent: only its status is read.
    static const qint64 MaxAnswerSize = 64 * 1024;

    FileTransfer(TransferManager *manager, const QString &friendUserName, Direction dir,
        QObject *parent = nullptr);
    ~FileTransfer() override;

    QString localFileName() const { return m_localFileName; }
    void setLocalFileName(const QString &name) { m_localFileName = name; }
    QString serverFileName() const { return m_serverFileName; }
    void setServerFileName(const QString &name) { m_serverFileName = name; }
    QString friendUserName() const { return m_friendUserName; }
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 size) { m_fileSize = size; }
    int totalBlock() const { return m_totalBlock; }
    void setTotalBlock(int count) { m_totalBlock = count; }
    int completeBlock() const { return m_completeBlock; }
    void setCompleteBlock(int count) { m_completeBlock = count; }
    Direction dir() const { return m_dir; }
    void setDir(Direction dir) { m_dir = dir; }
    void setServerBlocks(int count) { m_serverBlocks = count; }
    bool isTransfering() const { return m_isTransfering; }

    static int blockCount(qint64 fileSize);

    void startSend();
    void startRecieve();
    // Requests the next block when none is in flight and the server holds it.
    void get();

public slots:
    void post();
    void stop();

signals:
    void blockProcess(int nComplete, int nTotal);
    void byteProcess(qint64 nTransferByte, qint64 nTotalByte);
    void postError(QNetworkReply::NetworkError code);
    void getError(QNetworkReply::NetworkError code);

private slots:
    void blockPostDone();
    void updateDateUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void blockGetDone();
    void getReadyRead();
    void updateDateDownloadProgress(qint64 bytesRecieved, qint64 bytesTotal);

private:
    bool loadBlock();
    void failAtStart();
    QString blockName() const; // the current block's name on the server
    bool placeReceivedFile();
    void discardReceivedFile();

    QString m_localFileName;
    QString m_serverFileName;
    QString m_friendUserName;
    qint64 m_fileSize = 0;
    int m_totalBlock = 0;
    int m_completeBlock = 0;
    Direction m_dir;
    QPointer<TransferManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QFile m_file; // read when sending
    // Written when receiving, beside the target, which it replaces only once
    // complete; owned.
    QFile *m_saveFile = nullptr;
    QByteArray m_blockBytes;
    int m_serverBlocks = 0;
    bool m_isTransfering = false;
    bool m_mayRequest = true;
    bool m_halted = false; // stopped, failed or finished: nothing more is sent
};

#endif // VELTO_MESSAGING_FILETRANSFER_H
