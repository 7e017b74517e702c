#ifndef VELTO_TRANSFER_RECEIVEHASHER_H
#define VELTO_TRANSFER_RECEIVEHASHER_H

// Private to the transfer engine: the MD5 of received bytes, taken on a
// thread of Qt's pool while the main thread goes on reading. MD5 costs more
// than everything else a received byte goes through, so on one thread the
// transfer ran at a fraction of the socket's speed.

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <functional>

namespace xmpp {

class ReceiveHasher
{
public:
    // The bytes are read into a few buffers of the hasher's own, reused
    // for the whole transfer; wake runs on the worker thread when a buffer
    // comes back after none was free.
    ReceiveHasher(int bufferSize, const std::function<void()> &wake);
    // Waits for the worker.
    ~ReceiveHasher();
    ReceiveHasher(const ReceiveHasher &) = delete;
    ReceiveHasher &operator=(const ReceiveHasher &) = delete;

    // A free buffer to read into, or null while every one waits for the
    // worker (then wake runs once one is free again).
    QByteArray *takeBuffer();
    // The first length bytes of a buffer from takeBuffer are hashed next.
    void hash(QByteArray *buffer, int length);
    // Waits until the worker has hashed everything and every buffer is free.
    void wait();
    // The digest of everything hashed; waits for the worker.
    QByteArray result();

private:
    void work();

    struct Piece
    {
        QByteArray *buffer;
        int length;
    };

    QMutex m_mutex;
    QWaitCondition m_idle;
    QVector<QByteArray> m_buffers;
    QVector<QByteArray *> m_free;
    QVector<Piece> m_pending;
    bool m_working = false;
    bool m_wakeWanted = false;
    std::function<void()> m_wake;
    // Touched by the worker alone while it works.
    QCryptographicHash m_hash{QCryptographicHash::Md5};
};

} // namespace xmpp

#endif // VELTO_TRANSFER_RECEIVEHASHER_H
