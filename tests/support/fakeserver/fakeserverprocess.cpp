/*
 * Drives a fake server in a child process over a line protocol. start() writes the script to a
 * temporary file, launches the program with --script and reads stdout until a "ready" event gives
 * the port. readEvents splits stdout into newline-ended JSON objects, and handleEvent files each
 * one by its "event" name into the received, stream, connected and ack records and re-emits the
 * matching signal. command() tags each request with a fresh id and runs a local event loop until
 * the ack with that id arrives, the process ends or the timeout fires; the helpers below each read
 * one field of that ack.
 */
#include "fakeserverprocess.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTimer>

FakeServerProcess::FakeServerProcess(QObject *parent)
    : QObject(parent)
{
    // Server warnings go straight to this process's stderr, so stdout carries only JSON events.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &FakeServerProcess::readEvents);
}

FakeServerProcess::~FakeServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Closing stdin tells the server to quit, because end of input ends it; kill is the
        // fallback when it does not finish in time.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(veltotest::waitTimeout())) {
            m_process.kill();
            m_process.waitForFinished(veltotest::waitTimeout());
        }
    }
}

bool FakeServerProcess::start(const QJsonObject &script, const QString &program)
{
    // The file is removed when start returns, but the server reads it before it emits "ready", and
    // start waits for that event.
    QTemporaryFile scriptFile;
    if (!scriptFile.open()) {
        qWarning("FakeServerProcess::start: no temporary file");
        return false;
    }
    scriptFile.write(QJsonDocument(script).toJson());
    // Flushing puts the whole script on disk before the child opens it.
    scriptFile.flush();

    m_process.start(program.isEmpty() ? QStringLiteral(VELTO_FAKESERVER_PATH) : program,
        {QStringLiteral("--script"), scriptFile.fileName()});
    if (!m_process.waitForStarted(veltotest::waitTimeout())) {
        qWarning("FakeServerProcess::start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // m_port becomes nonzero only once the "ready" event is parsed; the loop also stops early when
    // the child exits, for example after it returns 3 because it could not listen.
    while (m_port == 0 && m_process.state() == QProcess::Running
        && timer.elapsed() < veltotest::startTimeout()) {
        m_process.waitForReadyRead(1000);
        readEvents();
    }
    if (m_port == 0)
        qWarning("FakeServerProcess::start: the server did not come up");
    return m_port != 0;
}

void FakeServerProcess::readEvents()
{
    // Output may stop mid-line, so the unfinished tail stays in m_pending until its newline
    // arrives in a later read.
    m_pending += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            handleEvent(doc.object());
        else
            qWarning("FakeServerProcess: stray output: %s", line.constData());
    }
}

void FakeServerProcess::handleEvent(const QJsonObject &event)
{
    const QString name = event.value(QStringLiteral("event")).toString();
    const QString jid = event.value(QStringLiteral("jid")).toString();
    // "ready" carries the port, the domain and the path of the generated certificate, which
    // fromPath loads so that clients can trust it.
    if (name == QLatin1String("ready")) {
        m_port = quint16(event.value(QStringLiteral("port")).toInt());
        m_domain = event.value(QStringLiteral("domain")).toString();
        m_certificates =
            QSslCertificate::fromPath(event.value(QStringLiteral("certificate")).toString());
    } else if (name == QLatin1String("received")) {
        const QString xml = event.value(QStringLiteral("xml")).toString();
        m_received.append({jid, xml});
        emit elementReceived(jid, xml);
    } else if (name == QLatin1String("stream")) {
        m_streams.append(event);
    } else if (name == QLatin1String("connected")) {
        m_connected.append(jid);
        emit clientConnected(jid);
    } else if (name == QLatin1String("disconnected")) {
        // removeAll drops every copy of the JID, so a JID announced twice is gone after one
        // disconnect.
        m_connected.removeAll(jid);
        emit clientDisconnected(jid);
    } else if (name == QLatin1String("ack")) {
        // Acks are keyed by the id that command() inserted, so each waiter finds its own ack even
        // when others arrive in between.
        m_acks.insert(event.value(QStringLiteral("id")).toInt(), event);
    }
}

QJsonObject FakeServerProcess::command(const QJsonObject &command, int timeoutMs)
{
    // Ids start at 1 and grow with each call.
    const int id = m_nextId++;
    QJsonObject withId = command;
    withId.insert(QStringLiteral("id"), id);
    // Compact serialisation keeps the command on one line, because the server splits its input at
    // newlines.
    m_process.write(QJsonDocument(withId).toJson(QJsonDocument::Compact) + '\n');

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // readEvents was connected in the constructor, before this lambda, and Qt calls slots in
    // connection order, so by the time this runs the ack is already stored.
    connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [this, id, &loop] {
        if (m_acks.contains(id))
            loop.quit();
    });
    // A server that dies never acks; finished ends the wait instead of letting it run out the
    // timeout.
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
        &QEventLoop::quit);
    timeout.start(timeoutMs);
    if (!m_acks.contains(id))
        loop.exec();
    // The ack may already be stored, in which case the loop is skipped.
    if (!m_acks.contains(id))
        qWarning("FakeServerProcess::command: no answer to %s",
            qPrintable(command.value(QStringLiteral("cmd")).toString()));
    // take removes the ack. When no ack came, the result is an empty object, so push returns 0 and
    // listen returns false.
    return m_acks.take(id);
}

int FakeServerProcess::push(const QString &jid, const QString &xml)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("push")}, {QStringLiteral("to"), jid},
                       {QStringLiteral("xml"), xml}})
        .value(QStringLiteral("sent"))
        .toInt();
}

int FakeServerProcess::disconnectClients(const QString &jid)
{
    return command(
        {{QStringLiteral("cmd"), QStringLiteral("disconnect")}, {QStringLiteral("jid"), jid}})
        .value(QStringLiteral("closed"))
        .toInt();
}

void FakeServerProcess::stopListening()
{
    command({{QStringLiteral("cmd"), QStringLiteral("stop")}});
}

bool FakeServerProcess::listen()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("listen")}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool FakeServerProcess::addScript(const QJsonObject &script)
{
    return command(
        {{QStringLiteral("cmd"), QStringLiteral("script")}, {QStringLiteral("script"), script}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QStringList FakeServerProcess::receivedContaining(const QString &text) const
{
    QStringList found;
    // This is a plain substring test on the serialised XML, and results keep arrival order.
    for (const Received &item : m_received) {
        if (item.xml.contains(text))
            found << item.xml;
    }
    return found;
}

QDomElement FakeServerProcess::lastReceivedContaining(const QString &text) const
{
    const QStringList found = receivedContaining(text);
    if (found.isEmpty())
        return QDomElement();
    QDomDocument doc;
    // Namespace processing is on so that namespaceURI works on the result; text that fails to
    // parse yields a null element.
    doc.setContent(found.last(), true);
    return doc.documentElement();
}
