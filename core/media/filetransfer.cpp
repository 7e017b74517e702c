#include "media/filetransfer.h"

#include "media/httpfetcher.h"
#include "media/httpmediahelper.h"
#include "media/transfermanager.h"
#include "session/fileutils.h"

#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

// The delay before the first block of an upload goes out.
const int kFirstPostDelayMs = 5;

} // namespace

FileTransfer::FileTransfer(
    TransferManager *manager, const QString &friendUserName, Direction dir, QObject *parent)
    : QObject(parent)
    , m_friendUserName(friendUserName)
    , m_dir(dir)
    , m_manager(manager)
{}

FileTransfer::~FileTransfer()
{
    // A reply in flight ends with its job, closing its connection.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    discardReceivedFile();
}

// The received file takes the target's place; false (warned) when it could
// not.
bool FileTransfer::placeReceivedFile()
{
    const std::unique_ptr<QFile> file(m_saveFile);
    m_saveFile = nullptr;
    return file && FileUtils::moveOnto(file.get(), m_localFileName);
}

// The target keeps what it held before.
void FileTransfer::discardReceivedFile()
{
    if (!m_saveFile)
        return;
    m_saveFile->remove();
    delete m_saveFile;
    m_saveFile = nullptr;
}

int FileTransfer::blockCount(qint64 fileSize)
{
    if (fileSize <= 0)
        return 0;
    return int(fileSize / BlockSize + (fileSize % BlockSize ? 1 : 0));
}

QString FileTransfer::blockName() const
{
    // Joined, not arg()-filled: a server name from a peer may hold "%1".
    return m_serverFileName + QStringLiteral("_%1.tmp").arg(m_completeBlock);
}

void FileTransfer::startSend()
{
    m_completeBlock = 0;
    m_file.setFileName(m_localFileName);
    // A file that cannot be read is a failure, not an empty file.
    if (!m_file.open(QIODevice::ReadOnly)) {
        qWarning("FileTransfer::startSend: cannot read %s", qPrintable(m_localFileName));
        failAtStart();
        return;
    }
    m_fileSize = m_file.size();
    m_totalBlock = blockCount(m_fileSize);
    if (m_totalBlock == 0) {
        m_file.close();
        emit blockProcess(0, 0);
        return;
    }
    if (!loadBlock()) {
        failAtStart();
        return;
    }
    m_isTransfering = true;
    QTimer::singleShot(kFirstPostDelayMs, this, &FileTransfer::post);
}

bool FileTransfer::loadBlock()
{
    const qint64 length = m_completeBlock + 1 == m_totalBlock
        ? m_fileSize - qint64(m_totalBlock - 1) * BlockSize
        : BlockSize;
    if (!m_file.seek(qint64(m_completeBlock) * BlockSize)) {
        m_blockBytes.clear();
    } else {
        m_blockBytes = m_file.read(length);
    }
    if (m_blockBytes.size() != length) {
        // The file shrank or became unreadable while it was being sent.
        qWarning("FileTransfer::loadBlock: cannot read block %d of %s", m_completeBlock,
            qPrintable(m_localFileName));
        return false;
    }
    return true;
}

void FileTransfer::post()
{
    if (m_dir != DirSend || m_halted || m_reply || !m_manager || m_blockBytes.isEmpty())
        return;
    const QUrl url = HttpMediaHelper::serviceUrl(m_manager->fileCacheUrl(),
        QStringLiteral("/QTService/offlinefiles.php"), {{QStringLiteral("filename"), blockName()}},
        "FileTransfer::post");
    if (!url.isValid()) {
        m_halted = true;
        emit postError(QNetworkReply::ProtocolUnknownError);
        return;
    }
    qDebug() << "post file:" << url;
    m_reply = m_manager->fetcher()->post(QNetworkRequest(url), m_blockBytes);
    HttpFetcher::dropBody(m_reply, MaxAnswerSize, "FileTransfer::post");
    connect(m_reply, &QNetworkReply::finished, this, &FileTransfer::blockPostDone);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &FileTransfer::updateDateUploadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &FileTransfer::postError);
}

void FileTransfer::blockPostDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;

    // A block the server did not take is not done: the upload stops here and
    // postError tells the caller why. A status outside 2xx that Qt does not
    // count as an error (a redirect) is reported here.
    if (!HttpMediaHelper::replySucceeded(reply)) {
        qWarning("FileTransfer::blockPostDone: block %d of %s failed (%d)", m_completeBlock,
            qPrintable(m_serverFileName), int(reply->error()));
        m_halted = true;
        if (reply->error() == QNetworkReply::NoError)
            emit postError(QNetworkReply::UnknownServerError);
        return;
    }

    ++m_completeBlock;
    emit blockProcess(m_completeBlock, m_totalBlock);
    if (m_halted)
        return; // stopped from a slot of blockProcess
    if (m_completeBlock >= m_totalBlock) {
        m_halted = true;
        m_file.close();
        deleteLater();
        return;
    }
    if (loadBlock()) {
        QTimer::singleShot(0, this, &FileTransfer::post);
    } else {
        m_halted = true;
        emit postError(QNetworkReply::UnknownContentError);
    }
}

// The job is still being made inside sendFile / recieveFile: a signal now
// would reach nobody, so the failure is reported on the next pass of the event
// loop, when the caller holds the job. A job that never started has no place
// in the table; it stays alive, like a finished one, until stopped or until
// its manager goes.
void FileTransfer::failAtStart()
{
    m_halted = true;
    if (m_manager)
        m_manager->removeTransfer(m_serverFileName);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_dir == DirSend)
                emit postError(QNetworkReply::UnknownContentError);
            else
                emit getError(QNetworkReply::UnknownContentError);
        },
        Qt::QueuedConnection);
}

void FileTransfer::updateDateUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // Qt reports (0, 0) when a reply ends; that is no progress of this block.
    if (bytesTotal <= 0)
        return;
    emit byteProcess(qint64(m_completeBlock) * BlockSize + bytesSent, m_fileSize);
}

void FileTransfer::startRecieve()
{
    m_serverBlocks = 0;
    m_mayRequest = true;
    m_completeBlock = 0;
    discardReceivedFile();
    // Blocks collect in a file beside the target, which is replaced only once
    // the last block arrived.
    m_saveFile = FileUtils::createBeside(m_localFileName, nullptr);
    if (!m_saveFile) {
        qWarning("FileTransfer::startRecieve: cannot write %s", qPrintable(m_localFileName));
        failAtStart();
        return;
    }
    if (m_totalBlock == 0) {
        // An empty file is complete at once.
        m_halted = true;
        placeReceivedFile();
        emit blockProcess(0, 0);
        return;
    }
    m_isTransfering = true;
}

void FileTransfer::get()
{
    if (m_dir != DirRecieve || m_halted || !m_mayRequest || !m_manager
        || m_completeBlock >= m_serverBlocks || m_completeBlock >= m_totalBlock || !m_saveFile)
        return;
    const QUrl url = HttpMediaHelper::serviceUrl(m_manager->fileCacheUrl(),
        QStringLiteral("/OfflineFiles/") + blockName(), {}, "FileTransfer::get");
    if (!url.isValid()) {
        m_halted = true;
        emit getError(QNetworkReply::ProtocolUnknownError);
        return;
    }
    m_blockBytes.clear();
    qDebug() << "get file:" << url;
    // Room for a whole block and one byte more, which tells a block that is
    // too long.
    m_reply = m_manager->fetcher()->get(QNetworkRequest(url), BlockSize + 1);
    connect(m_reply, &QNetworkReply::finished, this, &FileTransfer::blockGetDone);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileTransfer::getReadyRead);
    connect(
        m_reply, &QNetworkReply::downloadProgress, this, &FileTransfer::updateDateDownloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &FileTransfer::getError);
    m_mayRequest = false;
}

void FileTransfer::getReadyRead()
{
    // A block is kept apart until its reply succeeded, so that an error page or
    // a block cut short never reaches the file.
    if (!m_reply || sender() != m_reply)
        return;
    m_blockBytes += m_reply->readAll();
    // The server's reply may be longer than any block; it is not kept.
    if (m_blockBytes.size() > BlockSize) {
        qWarning("FileTransfer::getReadyRead: block %d of %s is longer than %lld bytes",
            m_completeBlock, qPrintable(m_serverFileName), BlockSize);
        m_blockBytes.clear();
        // Ends the reply as a failed block, through blockGetDone().
        m_reply->abort();
    }
}

void FileTransfer::blockGetDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    m_blockBytes += reply->readAll();
    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;
    m_mayRequest = true;

    // A failed block is not counted; the next get() asks for it again. A
    // status outside 2xx that Qt does not count as an error (a redirect) is
    // reported here.
    if (!HttpMediaHelper::replySucceeded(reply)) {
        qWarning("FileTransfer::blockGetDone: block %d of %s failed (%d)", m_completeBlock,
            qPrintable(m_serverFileName), int(reply->error()));
        m_blockBytes.clear();
        if (reply->error() == QNetworkReply::NoError)
            emit getError(QNetworkReply::UnknownServerError);
        return;
    }
    // Every block but the last is whole; none is empty or longer.
    const bool lastBlock = m_completeBlock + 1 >= m_totalBlock;
    if (m_blockBytes.isEmpty() || m_blockBytes.size() > BlockSize
        || (!lastBlock && m_blockBytes.size() != BlockSize)) {
        qWarning("FileTransfer::blockGetDone: block %d of %s has %d bytes, not %lld",
            m_completeBlock, qPrintable(m_serverFileName), m_blockBytes.size(), BlockSize);
        m_blockBytes.clear();
        emit getError(QNetworkReply::UnknownContentError);
        return;
    }
    if (m_saveFile->write(m_blockBytes) != m_blockBytes.size()) {
        qWarning("FileTransfer::blockGetDone: cannot write %s", qPrintable(m_localFileName));
        m_halted = true;
        discardReceivedFile();
        emit getError(QNetworkReply::UnknownContentError);
        return;
    }
    m_blockBytes.clear();
    ++m_completeBlock;

    const bool last = m_completeBlock >= m_totalBlock;
    if (last) {
        m_halted = true;
        if (!placeReceivedFile()) {
            emit getError(QNetworkReply::UnknownContentError);
            return;
        }
    }
    emit blockProcess(m_completeBlock, m_totalBlock);
    if (last)
        deleteLater();
    else
        get();
}

void FileTransfer::updateDateDownloadProgress(qint64 bytesRecieved, qint64 bytesTotal)
{
    qDebug() << "download file process:" << bytesRecieved << bytesTotal;
    emit byteProcess(qint64(m_completeBlock) * BlockSize + bytesRecieved, m_fileSize);
}

void FileTransfer::stop()
{
    m_halted = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_blockBytes.clear();
    m_file.close();
    discardReceivedFile();
    if (m_manager)
        m_manager->removeTransfer(m_serverFileName);
    deleteLater();
}
