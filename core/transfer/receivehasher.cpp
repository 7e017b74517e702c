#include "transfer/receivehasher.h"

#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>

namespace xmpp {

namespace {

// Enough for the reader to go on while the worker hashes one, not so many
// that a slow worker lets much memory pile up.
constexpr int bufferCount = 4;

} // namespace

ReceiveHasher::ReceiveHasher(int bufferSize, const std::function<void()> &wake)
    : m_wake(wake)
{
    m_buffers.resize(bufferCount);
    for (QByteArray &buffer : m_buffers) {
        buffer.resize(bufferSize);
        m_free << &buffer;
    }
}

ReceiveHasher::~ReceiveHasher()
{
    QMutexLocker locker(&m_mutex);
    m_wakeWanted = false;
    while (m_working)
        m_idle.wait(&m_mutex);
}

QByteArray *ReceiveHasher::takeBuffer()
{
    QMutexLocker locker(&m_mutex);
    if (m_free.isEmpty()) {
        m_wakeWanted = true;
        return nullptr;
    }
    return m_free.takeLast();
}

void ReceiveHasher::hash(QByteArray *buffer, int length)
{
    QMutexLocker locker(&m_mutex);
    m_pending.append(Piece{buffer, length});
    if (m_working)
        return;
    m_working = true;
    QThreadPool::globalInstance()->start(QRunnable::create([this] { work(); }));
}

void ReceiveHasher::wait()
{
    QMutexLocker locker(&m_mutex);
    while (m_working)
        m_idle.wait(&m_mutex);
}

QByteArray ReceiveHasher::result()
{
    wait();
    return m_hash.result();
}

void ReceiveHasher::work()
{
    for (;;) {
        Piece piece;
        {
            QMutexLocker locker(&m_mutex);
            if (m_pending.isEmpty()) {
                m_working = false;
                m_idle.wakeAll();
                return;
            }
            piece = m_pending.first();
        }
        // The reader leaves a buffer alone until it is free again.
        m_hash.addData(piece.buffer->constData(), piece.length);
        QMutexLocker locker(&m_mutex);
        m_pending.removeFirst();
        m_free << piece.buffer;
        if (m_wakeWanted) {
            m_wakeWanted = false;
            m_wake();
        }
    }
}

} // namespace xmpp
