#include "contacts/groupmemberparsethread.h"

GroupMemberParseThread::GroupMemberParseThread(QObject *parent)
    : QThread(parent)
{}

GroupMemberParseThread::~GroupMemberParseThread()
{
    stop();
    wait();
}

void GroupMemberParseThread::enqueue(const QByteArray &iqXml, quint64 generation)
{
    QMutexLocker locker(&m_inputMutex);
    m_input.append({iqXml, generation});
}

void GroupMemberParseThread::startParsing()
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

bool GroupMemberParseThread::hasParsed()
{
    QMutexLocker locker(&m_outputMutex);
    return !m_output.isEmpty();
}

GroupMemberIq::Lists GroupMemberParseThread::takeParsed(quint64 *generation)
{
    QMutexLocker locker(&m_outputMutex);
    if (m_output.isEmpty())
        return GroupMemberIq::Lists();
    const Parsed parsed = m_output.takeFirst();
    if (generation)
        *generation = parsed.generation;
    return parsed.lists;
}

void GroupMemberParseThread::clear()
{
    {
        QMutexLocker locker(&m_inputMutex);
        m_input.clear();
    }
    QMutexLocker locker(&m_outputMutex);
    m_output.clear();
}

bool GroupMemberParseThread::isBusy()
{
    QMutexLocker locker(&m_inputMutex);
    return m_running || !m_input.isEmpty();
}

void GroupMemberParseThread::stop()
{
    m_stop = true;
}

void GroupMemberParseThread::run()
{
    forever
    {
        Job job;
        {
            QMutexLocker locker(&m_inputMutex);
            if (m_input.isEmpty() || m_stop) {
                if (m_stop)
                    m_input.clear();
                m_running = false;
                return;
            }
            job = m_input.takeFirst();
        }
        Parsed parsed;
        parsed.generation = job.generation;
        if (!GroupMemberIq::readLists(job.xml, m_stop, &parsed.lists))
            qWarning("GroupMemberParseThread::run: dropped a member reply that is not "
                     "well-formed XML");
        job.xml.clear();
        if (m_stop)
            continue;
        {
            QMutexLocker locker(&m_outputMutex);
            m_output.append(parsed);
        }
        emit groupMemberParsed();
    }
}
