#include "media/chatvoicesrv.h"

#include "media/amrtowav.h"
#include "media/httpfetcher.h"
#include "media/httpmediahelper.h"
#include "session/core.h"
#include "session/fileutils.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>

#include <cstdio>
#include <memory>

#include <unistd.h>

ChatVoiceSrv::ChatVoiceSrv(QObject *parent)
    : QObject(parent)
    , m_http(new HttpFetcher(this))
{
    // One clip at a time: a second waits rather than take another core.
    m_worker.setMaxThreadCount(1);
}

// Clips still being fetched or waiting for the worker end unreported and
// leave no temporary files; a clip being converted is let finish first
// (bounded by its length), since the worker writes into the voice folder.
ChatVoiceSrv::~ChatVoiceSrv()
{
    m_ending = true;
    m_worker.waitForDone();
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
    clip->serverName = serverName;
    clip->folder = folder;
    m_clips.insert(fileName, clip);
    requestBlocks(clip);
}

bool ChatVoiceSrv::requestBlocks(Clip *clip)
{
    const int total = clip->message.totalBlock();
    while (clip->replies.size() < BlocksInFlight && clip->blocks.size() < total) {
        const int i = clip->blocks.size();
        // Joined, not arg()-filled: a server name may hold "%1".
        const QString blockName = clip->serverName + QStringLiteral("_%1.tmp").arg(i);
        const QUrl url = HttpMediaHelper::serviceUrl(
            m_fileCacheUrl, QStringLiteral("/OfflineFiles/") + blockName, {}, "ChatVoiceSrv::get");
        // Never a file of the server's naming: a link placed at that name
        // would be written through.
        QFile *block =
            url.isValid() ? FileUtils::createBeside(clip->folder + blockName, nullptr) : nullptr;
        if (!block) {
            qWarning(
                "ChatVoiceSrv::get: cannot fetch block %d of %s", i, qPrintable(clip->fileName));
            abandon(clip);
            return false;
        }
        clip->blocks.append(block);
        QNetworkReply *reply = m_http->get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::readyRead, this, &ChatVoiceSrv::getReadyRead);
        connect(reply, &QNetworkReply::finished, this, &ChatVoiceSrv::getDone);
        clip->replies.insert(reply, i);
        m_requests.insert(reply, clip);
    }
    return true;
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
    if (clip->blocks.at(clip->replies.value(reply))->write(bytes) != bytes.size()) {
        qWarning("%s: cannot write a block of %s", caller, qPrintable(clip->fileName));
        abandon(clip);
        return false;
    }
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

    // A clip with a failed block is given up whole, so that a later tip for it
    // starts afresh instead of being refused as a duplicate.
    if (!HttpMediaHelper::replySucceeded(reply)) {
        qWarning("ChatVoiceSrv::getDone: block %d of %s failed (%d)", index,
            qPrintable(clip->fileName), int(reply->error()));
        abandon(clip);
        return;
    }
    if (++clip->finishedBlocks == clip->message.totalBlock())
        join(clip);
    else
        requestBlocks(clip);
}

// The blocks go to the worker, which joins and converts them; the clip stays
// pending, so that a tip for it meanwhile is a duplicate.
void ChatVoiceSrv::join(Clip *clip)
{
    const QVector<QFile *> blocks = clip->blocks;
    clip->blocks.clear();
    clip->converting = true;
    const QString fileName = clip->fileName;
    const QString amrPath = clip->folder + fileName;
    const QString wavPath = clip->folder + wavFileName(fileName);
    m_worker.start([this, blocks, fileName, amrPath, wavPath] {
        if (m_ending) {
            removeBlocks(blocks);
            return;
        }
        const Outcome outcome = joinAndConvert(blocks, amrPath, wavPath);
        QMetaObject::invokeMethod(
            this, [this, fileName, outcome] { converted(fileName, outcome); },
            Qt::QueuedConnection);
    });
}

// Told here, on the main thread, once the clip is no longer pending.
void ChatVoiceSrv::converted(const QString &fileName, Outcome outcome)
{
    Clip *clip = m_clips.value(fileName);
    if (!clip || !clip->converting)
        return;
    const QString amrPath = clip->folder + fileName;
    const bool ok = outcome == Converted;
    // The tip names the file written: the peer's name may carry a path that
    // was stripped, and the session looks the clip up by this name.
    VoiceTipMessage message = clip->message;
    message.setFileName(clip->fileName);
    const bool historyMessage = clip->historyMessage;
    abandon(clip);
    if (outcome == NotJoined)
        qWarning("ChatVoiceSrv::join: cannot write %s", qPrintable(amrPath));
    else if (outcome == TooLong)
        qWarning("ChatVoiceSrv::convert: refused %s, longer than %d minutes", qPrintable(amrPath),
            MaxAmrFrames / 50 / 60);
    else if (outcome == NotConverted)
        qWarning("ChatVoiceSrv::convert: cannot convert %s", qPrintable(amrPath));
    if (ok)
        emit getFinished(message, historyMessage);
}

// On the worker. The joined clip replaces an earlier file of that name only
// once it is whole, and the WAV file only once the conversion succeeded, so
// that a failed fetch or a bad clip never destroys what played before.
ChatVoiceSrv::Outcome ChatVoiceSrv::joinAndConvert(
    const QVector<QFile *> &blocks, const QString &amrPath, const QString &wavPath)
{
    std::unique_ptr<QFile> clip(FileUtils::createBeside(amrPath, nullptr));
    bool joined = bool(clip);
    for (QFile *block : blocks) {
        // A piece at a time: the clip never has to fit in memory.
        char piece[64 * 1024];
        qint64 read = 0;
        if (joined)
            joined = block->seek(0);
        while (joined && (read = block->read(piece, sizeof piece)) > 0)
            joined = clip->write(piece, read) == read;
        joined = joined && read == 0;
        block->remove();
        delete block;
    }
    if (!joined) {
        if (clip)
            clip->remove();
        return NotJoined;
    }
    if (!FileUtils::moveOnto(clip.get(), amrPath))
        return NotJoined;

    std::unique_ptr<QFile> wav(FileUtils::createBeside(wavPath, nullptr));
    if (!wav)
        return NotConverted;
    // Written through the file made beside, never through a name.
    const int fd = ::dup(wav->handle());
    FILE *out = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!out && fd >= 0)
        ::close(fd);
    const AmrConversion result =
        out ? convertAmrToWav(QFile::encodeName(amrPath).constData(), out) : AmrConversion::Failed;
    if (result != AmrConversion::Converted) {
        wav->remove();
        return result == AmrConversion::TooLong ? TooLong : NotConverted;
    }
    return FileUtils::moveOnto(wav.get(), wavPath) ? Converted : NotConverted;
}

void ChatVoiceSrv::removeBlocks(const QVector<QFile *> &blocks)
{
    for (QFile *block : blocks) {
        block->remove();
        delete block;
    }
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
    removeBlocks(clip->blocks);
    m_clips.remove(clip->fileName);
    delete clip;
}
