#ifndef VELTO_SESSION_SOUNDPLAYER_H
#define VELTO_SESSION_SOUNDPLAYER_H

#include "core_global.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;

// Plays the notification sounds on a thread of its own. The process's first
// player sets up the media back end, GStreamer scanning its plug-ins (a
// second or more, a few with a fresh plug-in cache): the main thread hands
// the sound over and goes on. One player per file, each loading its file
// once; a sound still cuts off the one before.
class CORE_EXPORT SoundPlayer : public QObject
{
    Q_OBJECT

public:
    // A burst of messages sounds once, however many reads it comes in: a
    // group's chatter, a replay's slices. A file started less than this long
    // ago is not started again. About the length of the message sound, so
    // that it is neither restarted mid-way nor held back for long after.
    static constexpr int burstMs = 1000;

    explicit SoundPlayer(QObject *parent = nullptr);
    // Waits for the sound thread, which drops its players.
    ~SoundPlayer() override;

    // Starts the file, cutting off whatever still plays; nothing when the
    // file started less than burstMs ago.
    void play(const QString &path);
    // Cuts off whatever plays.
    void stop();
    // The next sound of each file starts whenever it comes, as after a quiet
    // while.
    void endBurst();

    // The thread the players live on, once the first is built; null before.
    QThread *playerThread() const { return m_playerThread.load(); }

signals:
    // The file went to its player to be started.
    void started(const QString &path);

private:
    // Started at the first sound; owns the players.
    QThread *m_thread = nullptr;
    QObject *m_players = nullptr;
    std::atomic<QThread *> m_playerThread{nullptr};
    QHash<QString, QElapsedTimer> m_lastStarted;
};

#endif // VELTO_SESSION_SOUNDPLAYER_H
