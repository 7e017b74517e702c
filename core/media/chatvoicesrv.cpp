#include "media/chatvoicesrv.h"

#include "media/amrtowav.h"
#include "media/httpmediahelper.h"
#include "session/core.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

#include <cstdio>

ChatVoiceSrv::ChatVoiceSrv(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{}

// Clips still being fetched end unreported and leave no temporary files.
ChatVoiceSrv::~ChatVoiceSrv()
{
    const QList<Clip *> clips = m_clips.values();
    for (Clip *clip : clips)
        abandon(clip);
}

QString ChatVoiceSrv::wavFileName(const QString &clipFileName)
{
    const int dot = clipFileName.indexOf(QLatin1Char('.'));
    return (dot < 0 ? clipFileName : clipFileName.left(dot)) + QStringLiteral(".wav");
}

void ChatVoiceSrv::get(const VoiceTipMessage &message, bool historyMessage)
{
    if (message.fileName().isEmpty())
        return;
    const QString fileName = HttpMediaHelper::leafName(message.fileName(), "ChatVoiceSrv::get");
    const QString serverName =
        HttpMediaHelper::leafName(message.serverFileName(), "ChatVoiceSrv::get");
    if (fileName.isEmpty() || serverName.isEmpty())
        return;
    const int total = message.totalBlock();
    if (total <= 0 || total > MaxBlocks) {
        qWarning("ChatVoiceSrv::get: refused clip of %d blocks", total);
        return;
    }
    if (m_clips.contains(fileName)) {
        qDebug("has same voice file downloading: %s", fileName.toLatin1().constData());
        return;
    }
    const QString folder = Core::voiceDir(m_myUsername);
    if (folder.isEmpty())
        return;

    auto *clip = new Clip;
    clip->message = message;
    clip->historyMessage = historyMessage;
    clip->fileName = fileName;
    clip->folder = folder;
    // The joined clip replaces an earlier file of that name only once it is
    // whole, so a failed fetch never destroys a clip that played before.
    clip->file = new QSaveFile(folder + fileName);
    if (!clip->file->open(QIODevice::WriteOnly)) {
        delete clip->file;
        delete clip;
        return;
    }
    m_clips.insert(fileName, clip);

    for (int i = 0; i < total; ++i) {
        // Joined, not arg()-filled: a server name may hold "%1".
        const QString blockName = serverName + QStringLiteral("_%1.tmp").arg(i);
        const QUrl url = HttpMediaHelper::serviceUrl(
            m_fileCacheUrl, QStringLiteral("/OfflineFiles/") + blockName, {}, "ChatVoiceSrv::get");
        auto *block = new QFile(folder + blockName);
        clip->blocks.append(block);
        if (!url.isValid() || !block->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qWarning("ChatVoiceSrv::get: cannot fetch block %d of %s", i, qPrintable(fileName));
            abandon(clip);
            return;
        }
        QNetworkReply *reply = m_network->get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::readyRead, this, &ChatVoiceSrv::getReadyRead);
        connect(reply, &QNetworkReply::finished, this, &ChatVoiceSrv::getDone);
        clip->replies.insert(reply, i);
        m_requests.insert(reply, clip);
    }
}

void ChatVoiceSrv::getReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    Clip *clip = m_requests.value(reply);
    if (clip)
        receive(clip, reply, "ChatVoiceSrv::getReadyRead");
}

// Appends what the reply has brought to its block's file; a clip that grows
// past its cap is given up (and false returned) before more reaches the disk.
bool ChatVoiceSrv::receive(Clip *clip, QNetworkReply *reply, const char *caller)
{
    const QByteArray bytes = reply->readAll();
    clip->receivedBytes += bytes.size();
    if (clip->receivedBytes > MaxClipBytes) {
        qWarning("%s: clip %s is over %lld bytes; given up", caller, qPrintable(clip->fileName),
            MaxClipBytes);
        abandon(clip);
        return false;
    }
    clip->blocks.at(clip->replies.value(reply))->write(bytes);
    return true;
}

void ChatVoiceSrv::getDone()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->disconnect(this);
    reply->deleteLater();
    Clip *clip = m_requests.value(reply);
    if (!clip || !receive(clip, reply, "ChatVoiceSrv::getDone"))
        return;
    m_requests.remove(reply);
    const int index = clip->replies.take(reply);
    QFile *block = clip->blocks.at(index);

    // A clip with a failed block is given up whole, so that a later tip for it
    // starts afresh instead of being refused as a duplicate.
    if (!HttpMediaHelper::replySucceeded(reply) || !block->flush()) {
        qWarning("ChatVoiceSrv::getDone: block %d of %s failed (%d)", index,
            qPrintable(clip->fileName), int(reply->error()));
        abandon(clip);
        return;
    }
    block->close();
    if (++clip->finishedBlocks == clip->blocks.size())
        join(clip);
}

void ChatVoiceSrv::join(Clip *clip)
{
    for (QFile *block : qAsConst(clip->blocks)) {
        if (!block->open(QIODevice::ReadOnly)) {
            qWarning("ChatVoiceSrv::join: cannot reopen %s", qPrintable(block->fileName()));
            abandon(clip);
            return;
        }
        // A piece at a time: the clip never has to fit in memory.
        char piece[64 * 1024];
        qint64 read = 0;
        while ((read = block->read(piece, sizeof piece)) > 0) {
            if (clip->file->write(piece, read) != read)
                break;
        }
        const bool copied = read == 0;
        block->close();
        if (!copied) {
            abandon(clip);
            return;
        }
    }
    const bool joined = clip->file->commit();
    // The tip names the file written: the peer's name may carry a path that
    // was stripped, and the session looks the clip up by this name.
    VoiceTipMessage message = clip->message;
    message.setFileName(clip->fileName);
    const bool historyMessage = clip->historyMessage;
    const QString amrPath = clip->folder + clip->fileName;
    const QString wavPath = clip->folder + wavFileName(clip->fileName);
    abandon(clip); // the blocks are no longer needed; the committed clip stays

    if (!joined) {
        qWarning("ChatVoiceSrv::join: cannot write %s", qPrintable(amrPath));
        return;
    }
    if (convert(amrPath, wavPath))
        emit getFinished(message, historyMessage);
}

// Converts into a temporary file and moves it over the WAV file only when the
// conversion succeeded, so that a bad clip never replaces a good WAV file.
bool ChatVoiceSrv::convert(const QString &amrPath, const QString &wavPath)
{
    const QString partPath = wavPath + QStringLiteral(".part");
    const QByteArray part = QFile::encodeName(partPath);
    const bool ok = convertAmrToWav(QFile::encodeName(amrPath).constData(), part.constData()) == 1
        && std::rename(part.constData(), QFile::encodeName(wavPath).constData()) == 0;
    if (!ok) {
        qWarning("ChatVoiceSrv::convert: cannot convert %s", qPrintable(amrPath));
        QFile::remove(partPath);
    }
    return ok;
}

void ChatVoiceSrv::abandon(Clip *clip)
{
    for (auto it = clip->replies.cbegin(); it != clip->replies.cend(); ++it) {
        QNetworkReply *reply = it.key();
        m_requests.remove(reply);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    for (QFile *block : qAsConst(clip->blocks)) {
        block->close();
        block->remove();
        delete block;
    }
    delete clip->file; // an uncommitted clip file takes its temporary copy with it
    m_clips.remove(clip->fileName);
    delete clip;
}
