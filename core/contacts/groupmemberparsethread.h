#ifndef VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H
#define VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H

#include "contacts/groupmemberiq.h"
#include "core_global.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>

// Reads member replies off the main thread. A reply goes in as the bytes
// of its <iq> (no DOM is shared between threads) with the generation it
// belongs to, and comes out as the plain lists of a GroupMemberIq (no IQ is
// made off the main thread) announced by the queued signal
// groupMemberParsed(); the receiver drains every finished reply with
// takeParsed().
//
// Whether the queue is empty and whether the worker still runs are decided
// together under the input lock, so a reply enqueued while the worker is
// leaving is either still seen by it or starts it again.
class CORE_EXPORT GroupMemberParseThread : public QThread
{
    Q_OBJECT

public:
    explicit GroupMemberParseThread(QObject *parent = nullptr);
    // Stops and waits for the worker.
    ~GroupMemberParseThread() override;

    void enqueue(const QByteArray &iqXml, quint64 generation);
    // Clears the stop flag and starts the worker unless it is running.
    void startParsing();
    bool hasParsed();
    // The oldest finished reply and the generation it was enqueued with;
    // empty lists when there is none.
    GroupMemberIq::Lists takeParsed(quint64 *generation = nullptr);
    // Empties both queues.
    void clear();
    // Whether the worker has a reply in hand or waiting.
    bool isBusy();

signals:
    void groupMemberParsed();

public slots:
    // The worker ends after the group or member it is reading; the reply in
    // hand is dropped.
    void stop();

protected:
    void run() override;

private:
    struct Job
    {
        QByteArray xml;
        quint64 generation = 0;
    };
    struct Parsed
    {
        GroupMemberIq::Lists lists;
        quint64 generation = 0;
    };

    std::atomic<bool> m_stop{false};
    QMutex m_inputMutex;
    // Guarded by m_inputMutex.
    QList<Job> m_input;
    bool m_running = false;
    QMutex m_outputMutex;
    // Guarded by m_outputMutex.
    QList<Parsed> m_output;
};

#endif // VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H
