/*
 * Plays sound files on one worker thread, created by the first play. Each file has its own
 * QMediaPlayer, named by its path and parented to m_players. Main-thread calls only queue lambdas
 * onto that object. play drops a repeat of the same file within burstMs, and endBurst clears those
 * timers.
 */
#include "session/soundplayer.h"

#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

namespace {

// Cuts off every player of players that plays, but the one kept.
void stopPlaying(QObject *players, QMediaPlayer *kept = nullptr)
{
    const QList<QMediaPlayer *> all =
        players->findChildren<QMediaPlayer *>(QString(), Qt::FindDirectChildrenOnly);
    for (QMediaPlayer *player : all) {
        if (player != kept && player->state() == QMediaPlayer::PlayingState)
            player->stop();
    }
}

} // namespace

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
{}

SoundPlayer::~SoundPlayer()
{
    if (!m_thread)
        return;
    // The players go with their thread's end, on that thread.
    m_thread->quit();
    m_thread->wait();
}

void SoundPlayer::play(const QString &path)
{
    QElapsedTimer &last = m_lastStarted[path];
    // A path's timer starts invalid, so its first play passes. With a play at 0 ms, one at 400 ms
    // is dropped and one at 1000 ms plays. A dropped play does not restart the timer.
    if (last.isValid() && last.elapsed() < burstMs)
        return;
    last.start();
    if (!m_thread) {
        m_thread = new QThread(this);
        m_thread->setObjectName(QStringLiteral("SoundPlayer"));
        // No parent, so it can move threads. It is deleted on the thread's finish.
        m_players = new QObject;
        m_players->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_players, &QObject::deleteLater);
        m_thread->start();
    }
    // The lambda captures copies of these pointers rather than this.
    QObject *players = m_players;
    std::atomic<QThread *> *playerThread = &m_playerThread;
    QMetaObject::invokeMethod(
        m_players,
        [players, playerThread, path] {
            QMediaPlayer *player =
                players->findChild<QMediaPlayer *>(path, Qt::FindDirectChildrenOnly);
            stopPlaying(players, player);
            if (!player) {
                player = new QMediaPlayer(players);
                player->setObjectName(path);
                player->setMedia(QUrl::fromLocalFile(path));
                playerThread->store(QThread::currentThread());
            } else if (player->state() != QMediaPlayer::StoppedState) {
                player->setPosition(0);
            }
            player->setVolume(100);
            player->play();
        },
        Qt::QueuedConnection);
    // Emitted once the start is queued, before the player runs it.
    emit started(path);
}

void SoundPlayer::stop()
{
    // Before the first play there is nothing to stop.
    if (!m_players)
        return;
    QObject *players = m_players;
    QMetaObject::invokeMethod(
        m_players, [players] { stopPlaying(players); }, Qt::QueuedConnection);
}

void SoundPlayer::endBurst()
{
    m_lastStarted.clear();
}
