#ifndef VELTO_DIRECTORY_ENTSTRUCTPARSETHREAD_H
#define VELTO_DIRECTORY_ENTSTRUCTPARSETHREAD_H

#include "core_global.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>

class EntStructCompanyNode;

// Builds the organisation chart from the bytes of a structure result, off the
// main thread. It reads the bytes with a stream reader (no DOM is shared
// between threads) and announces each finished chart with the queued signal
// companyParsed(); the receiver takes it with takeResult(). Until then the
// main thread never sees the nodes.
//
// A structure result given while a parse runs is kept, the newest one only,
// and parsed next; the running parse, which it supersedes, ends after its
// current company. Each parse has a generation, and only the result of the
// newest one is ever handed out: whatever an older one built is freed.
class CORE_EXPORT EntStructParseThread : public QThread
{
    Q_OBJECT

public:
    // The companies of one parse, by company id.
    struct Result
    {
        bool valid = false;
        quint64 generation = 0;
        QMap<QString, EntStructCompanyNode *> companies;
    };

    explicit EntStructParseThread(QObject *parent = nullptr);
    // Stops and waits for the thread; frees every result not taken.
    ~EntStructParseThread() override;

    // Queues the bytes of a structure result (the <iq>, its <query> or the
    // <ents>) and returns the generation of its parse.
    quint64 parse(const QByteArray &bytes);
    // The finished chart of the newest parse, which the caller now owns;
    // invalid when there is none (it was superseded or stopped meanwhile).
    Result takeResult();

signals:
    void companyParsed();

public slots:
    // Makes every parse so far stale: a running one ends after its current
    // company, a queued one is dropped.
    void stop();

protected:
    void run() override;

private:
    // Fills the result of its generation; false when the bytes hold no
    // <ents>, which is no chart at all.
    bool parseBytes(const QByteArray &bytes, Result &result);
    // Starts the thread unless it runs; called with m_mutex held.
    void startIfIdle(QMutexLocker &locker);

    QMutex m_mutex;
    // Guarded by m_mutex.
    QByteArray m_pending;
    quint64 m_pendingGeneration = 0;
    bool m_hasPending = false;
    bool m_idle = true;
    QList<Result> m_results;

    // The generation whose result is wanted; every parse checks it between
    // companies and ends once it has moved on.
    std::atomic<quint64> m_generation{0};
};

#endif // VELTO_DIRECTORY_ENTSTRUCTPARSETHREAD_H
