#include "directory/entstructparsethread.h"

#include "directory/entstructcompanynode.h"

#include <QBuffer>
#include <QXmlStreamReader>

namespace {

// The bytes of one parse, which stop reading once the parse is stale: the
// reader then ends within a few kilobytes even inside one large company.
class GenerationBuffer : public QBuffer
{
public:
    GenerationBuffer(
        const QByteArray &bytes, const std::atomic<quint64> &current, quint64 generation)
        : m_current(current)
        , m_generation(generation)
    {
        setData(bytes);
    }

    bool isStale() const { return m_current.load() != m_generation; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        return isStale() ? -1 : QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<quint64> &m_current;
    const quint64 m_generation;
};

// Lets the main thread, which gets the result next, and any other work take
// the processor between companies.
constexpr unsigned long PauseAfterCompanyMs = 10;

// Moves the reader into the first child element of that name of the current
// element; false when there is none.
bool enterChild(QXmlStreamReader &reader, QLatin1String name)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == name)
            return true;
        reader.skipCurrentElement();
    }
    return false;
}

// Leaves the reader on the <ents> element of the structure result.
bool findEnts(QXmlStreamReader &reader)
{
    if (!reader.readNextStartElement())
        return false;
    if (reader.name() == QLatin1String("iq") && !enterChild(reader, QLatin1String("query")))
        return false;
    if (reader.name() == QLatin1String("query") && !enterChild(reader, QLatin1String("ents")))
        return false;
    return reader.name() == QLatin1String("ents");
}

void deleteCompanies(const EntStructParseThread::Result &result)
{
    qDeleteAll(result.companies);
}

} // namespace

EntStructParseThread::EntStructParseThread(QObject *parent)
    : QThread(parent)
{}

EntStructParseThread::~EntStructParseThread()
{
    stop();
    wait();
    for (const Result &result : qAsConst(m_results))
        deleteCompanies(result);
}

quint64 EntStructParseThread::parse(const QByteArray &bytes)
{
    QMutexLocker locker(&m_mutex);
    const quint64 generation = ++m_generation;
    m_pending = bytes;
    m_pendingGeneration = generation;
    m_hasPending = true;
    startIfIdle(locker);
    return generation;
}

void EntStructParseThread::startIfIdle(QMutexLocker &locker)
{
    if (!m_idle)
        return;
    m_idle = false;
    locker.unlock();
    // A run that found nothing more to do may still be returning.
    wait();
    start(QThread::InheritPriority);
}

void EntStructParseThread::stop()
{
    QMutexLocker locker(&m_mutex);
    ++m_generation;
    m_hasPending = false;
    m_pending.clear();
}

EntStructParseThread::Result EntStructParseThread::takeResult()
{
    QList<Result> results;
    {
        QMutexLocker locker(&m_mutex);
        results.swap(m_results);
    }
    Result newest;
    for (const Result &result : qAsConst(results)) {
        if (result.generation == m_generation.load() && !newest.valid)
            newest = result;
        else
            deleteCompanies(result);
    }
    return newest;
}

void EntStructParseThread::run()
{
    forever
    {
        QByteArray bytes;
        quint64 generation;
        {
            QMutexLocker locker(&m_mutex);
            if (!m_hasPending) {
                m_idle = true;
                return;
            }
            bytes = m_pending;
            m_pending.clear();
            generation = m_pendingGeneration;
            m_hasPending = false;
        }
        Result result;
        result.generation = generation;
        const bool hasChart = parseBytes(bytes, result);
        bytes.clear();
        // A result without <ents> is no chart, not an empty one: the chart
        // shown stays, and nobody is told one arrived.
        if (!hasChart || generation != m_generation.load()) {
            // Superseded or stopped: nobody waits for it.
            deleteCompanies(result);
            continue;
        }
        result.valid = true;
        {
            QMutexLocker locker(&m_mutex);
            m_results.append(result);
        }
        qDebug("ent struct parsed");
        emit companyParsed();
    }
}

bool EntStructParseThread::parseBytes(const QByteArray &bytes, Result &result)
{
    GenerationBuffer buffer(bytes, m_generation, result.generation);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    if (!findEnts(reader)) {
        if (reader.hasError() && !buffer.isStale())
            qWarning("EntStructParseThread::run: unreadable structure result: %s",
                qPrintable(reader.errorString()));
        else if (!buffer.isStale())
            qWarning("EntStructParseThread::run: a structure result without <ents>; "
                     "the chart is left as it is");
        return false;
    }
    while (!buffer.isStale() && reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("company")) {
            reader.skipCurrentElement();
            continue;
        }
        if (EntStructCompanyNode *company = EntStructCompanyNode::parse(reader)) {
            // The first availability pass happens here, where no view
            // watches: the departments' counts are there before the model
            // shows them. The presences it gathers, and the sorted worker
            // ids, are what the session loads on the main thread as soon as
            // the chart arrives. The rows come into the model a part at a
            // time.
            if (!buffer.isStale()) {
                company->getAllWorkerPresences();
                company->allWorkerIds();
                company->indexWorkerRows();
                company->detachRows();
            }
            delete result.companies.value(company->id());
            result.companies.insert(company->id(), company);
        }
        msleep(PauseAfterCompanyMs);
    }
    if (reader.hasError() && !buffer.isStale())
        qWarning("EntStructParseThread::run: structure result cut short: %s",
            qPrintable(reader.errorString()));
    return true;
}
