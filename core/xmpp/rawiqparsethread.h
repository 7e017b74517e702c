#ifndef VELTO_XMPP_RAWIQPARSETHREAD_H
#define VELTO_XMPP_RAWIQPARSETHREAD_H

#include "core_global.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>

namespace xmpp {

// The signal of every RawIqParseThread, in a class of its own since a class
// template cannot declare signals.
class CORE_EXPORT RawIqParseThreadBase : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

signals:
    // One or more replies are read; drain them with takeParsed().
    void parsed();
};

// Reads the bytes of raw IQs (RawIq::xml) off the main thread. A reply goes in
// as the bytes of its <iq> (no DOM is shared between threads) with the
// generation it belongs to, and comes out as the plain value the reader made
// of it (no IQ is made off the main thread: QXmppIq's constructor draws from
// QXmpp's id counter, which is not thread-safe), announced by the queued
// signal parsed(); the receiver drains every finished reply with
// takeParsed(), in the order they went in.
//
// Whether the queue is empty and whether the worker still runs are decided
// together under the input lock, so a reply enqueued while the worker is
// leaving is either still seen by it or starts it again.
template<class Parsed>
class RawIqParseThread : public RawIqParseThreadBase
{
public:
    // Reads the bytes of one <iq>, on the worker. It looks at the stop flag
    // between the entries it reads and gives up once it is set. False when
    // the reply is to be dropped (not well-formed, or beyond a bound of the
    // reader's); the reader has then said why. A reader that reads state of
    // its owner guards it itself.
    using Reader =
        std::function<bool(const QByteArray &iqXml, const std::atomic<bool> &stop, Parsed *parsed)>;

    RawIqParseThread(Reader reader, QObject *parent = nullptr)
        : RawIqParseThreadBase(parent)
        , m_reader(reader)
    {}
    // Stops and waits for the worker.
    ~RawIqParseThread() override
    {
        stop();
        wait();
    }

    void enqueue(const QByteArray &iqXml, quint64 generation)
    {
        QMutexLocker locker(&m_inputMutex);
        m_input.append({iqXml, generation});
    }

    // Clears the stop flag and starts the worker unless it is running.
    void startParsing()
    {
        QMutexLocker locker(&m_inputMutex);
        m_stop = false;
        if (m_running || m_input.isEmpty())
            return;
        m_running = true;
        locker.unlock();
        // A worker that found the queue empty may still be returning from run().
        wait();
        start(QThread::InheritPriority);
    }

    bool hasParsed()
    {
        QMutexLocker locker(&m_outputMutex);
        return !m_output.isEmpty();
    }

    // The oldest finished reply, with the generation it was enqueued with and
    // whether the reader took it (false: dropped, the value is empty); an
    // empty value when there is none.
    Parsed takeParsed(quint64 *generation = nullptr, bool *ok = nullptr)
    {
        QMutexLocker locker(&m_outputMutex);
        if (m_output.isEmpty())
            return Parsed();
        Done done = m_output.takeFirst();
        if (generation)
            *generation = done.generation;
        if (ok)
            *ok = done.ok;
        return std::move(done.parsed);
    }

    // Empties both queues.
    void clear()
    {
        {
            QMutexLocker locker(&m_inputMutex);
            m_input.clear();
        }
        QMutexLocker locker(&m_outputMutex);
        m_output.clear();
    }

    // Ends the work of a connection: the worker gives up the entry it reads
    // (the reader looks at the stop flag between entries, so the wait is
    // short), and nothing of that connection is left in either queue. Only
    // here, on the owner's thread, is the input cleared: a worker that
    // cleared it itself could take the next connection's reply with it.
    void stopParsing()
    {
        stop();
        wait();
        clear();
    }

    // Whether the worker has a reply in hand or waiting.
    bool isBusy()
    {
        QMutexLocker locker(&m_inputMutex);
        return m_running || !m_input.isEmpty();
    }

    // The worker ends after the entry it is reading; the reply in hand is
    // dropped, the queue kept for the next startParsing().
    void stop() { m_stop = true; }

protected:
    void run() override
    {
        forever
        {
            Job job;
            {
                QMutexLocker locker(&m_inputMutex);
                if (m_input.isEmpty() || m_stop) {
                    m_running = false;
                    return;
                }
                job = m_input.takeFirst();
            }
            Done done;
            done.generation = job.generation;
            done.ok = m_reader(job.xml, m_stop, &done.parsed);
            if (!done.ok)
                done.parsed = Parsed();
            job.xml.clear();
            if (m_stop)
                continue;
            {
                QMutexLocker locker(&m_outputMutex);
                m_output.append(std::move(done));
            }
            emit parsed();
        }
    }

private:
    struct Job
    {
        QByteArray xml;
        quint64 generation = 0;
    };
    struct Done
    {
        Parsed parsed;
        quint64 generation = 0;
        bool ok = false;
    };

    const Reader m_reader;
    std::atomic<bool> m_stop{false};
    QMutex m_inputMutex;
    // Guarded by m_inputMutex.
    QList<Job> m_input;
    bool m_running = false;
    QMutex m_outputMutex;
    // Guarded by m_outputMutex.
    QList<Done> m_output;
};

} // namespace xmpp

#endif // VELTO_XMPP_RAWIQPARSETHREAD_H
