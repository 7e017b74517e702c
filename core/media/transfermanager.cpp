/*
 * Creates offline-file transfers and keeps them in a map keyed by server file name. A transfer
 * leaves the map once it reports its last block. A sent file gets a fresh server name, and a
 * received one keeps the peer's name only after it is reduced to a safe leaf.
 */
#include "media/transfermanager.h"

#include "media/filetransfer.h"
#include "media/httpfetcher.h"
#include "media/httpmediahelper.h"

#include <QDateTime>
#include <QRandomGenerator>

TransferManager::TransferManager(QObject *parent)
    : QObject(parent)
    , m_http(new HttpFetcher(this))
{}

// The name is both user names, then the time to the second, then a number below 65536, so two
// files for one friend in the same second share a name with a chance of 1 in 65536.
QString TransferManager::generateSvrFileName(const QString &friendUserName) const
{
    // One arg() call, so that a "%1" in a user name stays as it is.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(m_myUsername, friendUserName,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")),
            QString::number(QRandomGenerator::global()->bounded(65536)));
}

FileTransfer *TransferManager::sendFile(const QString &friendUserName, const QString &localFile)
{
    auto *transfer = new FileTransfer(this, friendUserName, FileTransfer::DirSend, this);
    transfer->setServerFileName(generateSvrFileName(friendUserName));
    transfer->setLocalFileName(localFile);
    // Registered and connected before the start, so a blockProcess emitted while starting is
    // already received.
    addTransfer(transfer);
    transfer->startSend();
    return transfer;
}

FileTransfer *TransferManager::recieveFile(const QString &friendUserName,
    const QString &localFileName, const QString &serverFileName, int totalBlock)
{
    // The name comes from the peer's tip and ends up in a URL.
    const QString name = HttpMediaHelper::leafName(serverFileName, "TransferManager::recieveFile");
    if (name.isEmpty())
        return nullptr;
    if (totalBlock < 0) {
        qWarning("TransferManager::recieveFile: refused block count %d", totalBlock);
        return nullptr;
    }
    auto *transfer = new FileTransfer(this, friendUserName, FileTransfer::DirRecieve, this);
    transfer->setServerFileName(name);
    transfer->setTotalBlock(totalBlock);
    transfer->setLocalFileName(localFileName);
    addTransfer(transfer);
    transfer->startRecieve();
    return transfer;
}

void TransferManager::addTransfer(FileTransfer *transfer)
{
    // QMap::insert replaces an entry with the same server file name, and the replaced transfer is
    // no longer tracked.
    m_transfers.insert(transfer->serverFileName(), transfer);
    connect(transfer, &FileTransfer::blockProcess, this, &TransferManager::transferBlockProcess);
}

FileTransfer *TransferManager::getTransfer(const QString &serverFileName) const
{
    return m_transfers.value(serverFileName);
}

bool TransferManager::isContains(const QString &serverFileName) const
{
    return m_transfers.contains(serverFileName);
}

void TransferManager::removeTransfer(const QString &serverFileName)
{
    m_transfers.remove(serverFileName);
}

void TransferManager::transferBlockProcess(int nComplete, int nTotal)
{
    if (nComplete < nTotal)
        return;
    auto *transfer = qobject_cast<FileTransfer *>(sender());
    // Searched by pointer because the slot is given no name; only the map entry is removed, and
    // the transfer object is not deleted.
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it.value() == transfer) {
            m_transfers.erase(it);
            return;
        }
    }
}
