// Transfer tips: small payloads that tell the peer how a file transfer goes,
// and the start of direct transfers.

#include "session/core.h"

#include "media/filetransfer.h"
#include "session/clientsettings.h"
#include "session/xmppclient.h"
#include "transfer/xmpptransfermanager.h"

#include <QFileInfo>

namespace {

// The resource every client of the system signs in with.
const char clientResource[] = "/Velto";

} // namespace

// Every tip in this file goes out through here, as a chat-type payload stamped with the current
// local time.
void Core::sendTransferTip(const QString &to, const TransferTipMessage &tip)
{
    sendPayload(to, tip, xmpp::QXmppMessage::Chat, QDateTime::currentDateTime());
}

TransferTipMessage Core::tipFromTransfer(
    const FileTransfer *transfer, TransferTipMessage::TipType type)
{
    // Only the last component of the local path goes to the peer: "/home/a/report.pdf" is sent as
    // "report.pdf". The size is sent as decimal digits.
    TransferTipMessage tip(transfer->friendUserName(),
        QFileInfo(transfer->localFileName()).fileName(), QString::number(transfer->fileSize()),
        type, QStringLiteral("Cancel transfer"));
    // The server file name and block counts let the peer follow a server-side transfer's progress.
    tip.setServerFileName(transfer->serverFileName());
    tip.setTotalBlock(transfer->totalBlock());
    tip.setCompleteBlock(transfer->completeBlock());
    tip.setDir(Message::DirSend);
    return tip;
}

void Core::cancelTransferJob(const QString &jid, const QString &fileName, const QString &fileSize)
{
    // The tag names the caller, so any message nameOfJid gives about this call says where it came
    // from.
    const QString user = nameOfJid(jid, "Core::cancelTransferJob");
    TransferTipMessage tip(
        user, fileName, fileSize, TransferTipMessage::TipCancel, QStringLiteral("Cancel transfer"));
    tip.setDir(Message::DirSend);
    sendTransferTip(jid, tip);
    // The peer is also recorded as a recent user name in the settings.
    m_settings->insertRecentUsername(user);
}

void Core::cancelTransferJob(const QString &jid, const QString &sid)
{
    sendSidTip(jid, sid, TransferTipMessage::TipCancel);
}

void Core::startOfflineTransfer(FileTransfer *transfer)
{
    sendTransferTip(userNameToBareJid(transfer->friendUserName()),
        tipFromTransfer(transfer, TransferTipMessage::TipOfflineTransferStart));
}

void Core::startOfflineTransfer(const QString &jid, const QString &sid)
{
    sendSidTip(jid, sid, TransferTipMessage::TipOfflineTransferStart);
}

// A tip about a direct transfer names it by its stream id and no text.
void Core::sendSidTip(const QString &jid, const QString &sid, TransferTipMessage::TipType type)
{
    const QString user = nameOfJid(jid, "Core::sendSidTip");
    // The stream id takes the file name's place, and the text is left empty.
    TransferTipMessage tip(user, sid, type, QString());
    tip.setDir(Message::DirSend);
    sendTransferTip(jid, tip);
    m_settings->insertRecentUsername(user);
}

void Core::startServerTransfer(FileTransfer *transfer)
{
    sendTransferTip(userNameToBareJid(transfer->friendUserName()),
        tipFromTransfer(transfer, TransferTipMessage::TipServerTransferStart));
}

void Core::sendServerTransferProcess(FileTransfer *transfer)
{
    // This progress tip goes to the friend's bare JID. It leaves the recent user names as they
    // are.
    sendTransferTip(userNameToBareJid(transfer->friendUserName()),
        tipFromTransfer(transfer, TransferTipMessage::TipServerTransferProcess));
}

// A tip about an offline file names the file and its size in plain digits.
void Core::sendFileTip(
    const QString &userName, const QString &fileName, qint64 size, TransferTipMessage::TipType type)
{
    TransferTipMessage tip(
        userName, fileName, QString::number(size), type, QStringLiteral("Cancel transfer"));
    tip.setDir(Message::DirSend);
    // sendFileTip itself does not touch the recent user names. The received and cancelled callers
    // record the name themselves, and requestServerTransfer does not.
    sendTransferTip(userNameToBareJid(userName), tip);
}

void Core::requestServerTransfer(const QString &userName, const QString &fileName, qint64 size)
{
    sendFileTip(userName, fileName, size, TransferTipMessage::TipRequestServerTransfer);
}

void Core::sendOfflineFileDone(FileTransfer *transfer)
{
    sendTransferTip(userNameToBareJid(transfer->friendUserName()),
        tipFromTransfer(transfer, TransferTipMessage::TipOfflineFileSent));
    m_settings->insertRecentUsername(transfer->friendUserName());
}

void Core::recieveOfflineFileDone(const QString &userName, const QString &fileName, qint64 size)
{
    sendFileTip(userName, fileName, size, TransferTipMessage::TipOfflineFileRecieved);
    m_settings->insertRecentUsername(userName);
}

void Core::cancelRecieveOfflineFile(const QString &userName, const QString &fileName, qint64 size)
{
    sendFileTip(userName, fileName, size, TransferTipMessage::TipOfflineFileRecieveCancelled);
    m_settings->insertRecentUsername(userName);
}

xmpp::QXmppTransferJob *Core::createTransferJob(const QString &userName, const QString &filePath)
{
    // Direct transfers need a full JID: the bare JID with the fixed resource "/Velto" appended.
    const QString jid = userNameToBareJid(userName) + QLatin1String(clientResource);
    m_settings->insertRecentUsername(userName);
    return m_client->transferManager()->createJob(jid, filePath, QString());
}

xmpp::QXmppTransferJob *Core::sendFile(const QString &userName, const QString &filePath)
{
    // Addressing matches createTransferJob, but the file goes to the manager's sendFile rather
    // than createJob.
    const QString jid = userNameToBareJid(userName) + QLatin1String(clientResource);
    m_settings->insertRecentUsername(userName);
    return m_client->transferManager()->sendFile(jid, filePath, QString());
}
