// The stand-in for the instance program "veltoinstance", which is not part
// of this project: the manager starts it from its own folder, and the tests
// start it directly. It connects to the manager's socket and obeys commands,
// one per line, answering one line each:
//   send <type> <subType> <value> [payload]   -> "sent"   (payload: the rest of the line)
//   sendfile <type> <subType> <value> <path>  -> "sent"   (payload: the file's bytes)
//   sendhex <hex>                             -> "sent"   (raw bytes, no framing)
//   next                                      -> "frame <hex of the whole frame>", "timeout" or
//   "closed" expect <hex>                              -> "ok", or what next would have answered
//   waitfor <path>                            -> "ok" once the file exists, or "timeout"
//   quit                                      -> "bye", then it disconnects and ends
// Commands come from VELTO_INSTANCE_SCRIPT (separated by ';') when it is set,
// otherwise from standard input. Every line it writes, and each frame as it
// arrives ("received <hex>"), is also appended to the file VELTO_INSTANCE_LOG
// when that is set, after a first line "args <arguments>".
// Like a real instance it answers the manager's version request with value 2
// and the version XML of VELTO_INSTANCE_VERSION (a built-in one when unset,
// none when it is "none"), and ends when told to quit for an update.
#include "localcommmessage.h"
#include "testwait.h"
#include "userlocalsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QQueue>
#include <QSocketNotifier>
#include <QtEndian>

#include <cstdio>
#include <unistd.h>

namespace {

const char DefaultVersion[] = "<version><release_dt>2026_12_01_10_30_00</release_dt>"
                              "<strversion>1.0.100</strversion>"
                              "<installer_file>velto-setup.exe</installer_file>"
                              "<patch_file>velto-patch.zip</patch_file>"
                              "<reversion>100</reversion>"
                              "<minupdatereversion>90</minupdatereversion></version>";

class StandIn : public QObject
{
public:
    StandIn()
        : m_log(qEnvironmentVariable("VELTO_INSTANCE_LOG"))
    {
        if (!m_log.fileName().isEmpty())
            m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        connect(&m_socket, &QLocalSocket::readyRead, this, [this] { readFrames(); });
        connect(&m_socket, &QLocalSocket::disconnected, this, [this] {
            log("closed");
            if (!m_inCommand)
                QCoreApplication::exit(0);
        });
    }

    int run(const QStringList &args)
    {
        log("args " + args.join(QLatin1Char(' ')).toUtf8());
        m_socket.connectToServer(UserLocalSocket::path(QStringLiteral("veltu_manager_server")));
        if (!m_socket.waitForConnected(veltotest::waitTimeout())) {
            say("failed");
            return 1;
        }
        say("connected");
        if (qEnvironmentVariableIsSet("VELTO_INSTANCE_SCRIPT")) {
            const QStringList commands =
                qEnvironmentVariable("VELTO_INSTANCE_SCRIPT").split(QLatin1Char(';'));
            for (const QString &command : commands) {
                if (!command.trimmed().isEmpty() && !execute(command.trimmed().toUtf8()))
                    return 0;
            }
        } else {
            m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(m_stdin, &QSocketNotifier::activated, this, [this] { readCommand(); });
        }
        return QCoreApplication::exec();
    }

private:
    void say(const QByteArray &line)
    {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        log(line);
    }

    void log(const QByteArray &line)
    {
        if (m_log.isOpen())
            m_log.write(line + '\n');
    }

    void readCommand()
    {
        QByteArray line;
        char c;
        ssize_t got;
        while ((got = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n')
            line.append(c);
        if (got <= 0 && line.isEmpty()) {
            m_socket.disconnectFromServer();
            QCoreApplication::exit(0);
            return;
        }
        if (!execute(line))
            QCoreApplication::exit(0);
    }

    // False once the program is to end.
    bool execute(const QByteArray &line)
    {
        m_inCommand = true;
        const QList<QByteArray> words = line.split(' ');
        const QByteArray verb = words.value(0);
        bool goOn = true;
        if (verb == "send" || verb == "sendfile") {
            LocalCommMessage msg;
            msg.setType(words.value(1).toInt());
            msg.setSubType(words.value(2).toInt());
            msg.setValue(words.value(3).toInt());
            int start = -1;
            for (int word = 0; word < 4 && (start = line.indexOf(' ', start + 1)) >= 0; ++word) {}
            const QByteArray rest = start >= 0 ? line.mid(start + 1) : QByteArray();
            if (verb == "send") {
                msg.setPayload(rest);
            } else {
                QFile file(QString::fromUtf8(rest));
                file.open(QIODevice::ReadOnly);
                msg.setPayload(file.readAll());
            }
            write(msg.toByteArray());
        } else if (verb == "sendhex") {
            write(QByteArray::fromHex(words.value(1)));
        } else if (verb == "next") {
            say(nextFrame());
        } else if (verb == "expect") {
            const QByteArray got = nextFrame();
            say(got == "frame " + words.value(1).toLower() ? QByteArray("ok") : got);
        } else if (verb == "waitfor") {
            say(waitForFile(QString::fromUtf8(line.mid(line.indexOf(' ') + 1))));
        } else if (verb == "quit") {
            say("bye");
            m_socket.disconnectFromServer();
            goOn = false;
        } else {
            say("unknown " + verb);
        }
        m_inCommand = false;
        if (goOn && m_socket.state() != QLocalSocket::ConnectedState)
            goOn = false;
        return goOn;
    }

    // Serves the socket meanwhile, so that frames are answered and logged.
    QByteArray waitForFile(const QString &path)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(path)) {
            if (timer.elapsed() > veltotest::waitTimeout())
                return "timeout";
            m_socket.waitForReadyRead(20);
        }
        return "ok";
    }

    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(veltotest::waitTimeout());
        say("sent");
    }

    QByteArray nextFrame()
    {
        const QDeadlineTimer deadline(veltotest::waitTimeout());
        while (m_frames.isEmpty() && m_socket.state() == QLocalSocket::ConnectedState
            && !deadline.hasExpired())
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        if (!m_frames.isEmpty())
            return "frame " + m_frames.dequeue().toHex();
        return m_socket.state() == QLocalSocket::ConnectedState ? "timeout" : "closed";
    }

    void readFrames()
    {
        m_buffer.append(m_socket.readAll());
        while (m_buffer.size() >= LocalCommMessage::HeaderSize) {
            const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData());
            if (length < quint32(LocalCommMessage::HeaderSize)) {
                log("broken frame " + m_buffer.toHex());
                m_buffer.clear();
                return;
            }
            if (quint32(m_buffer.size()) < length)
                return;
            const QByteArray frame = m_buffer.left(int(length));
            m_buffer.remove(0, int(length));
            log("received " + frame.toHex());
            m_frames.enqueue(frame);
            react(frame);
        }
    }

    void react(const QByteArray &frame)
    {
        LocalCommMessage msg;
        msg.fromByteArray(frame);
        if (msg.type() == ServiceType && msg.subType() == VersionReport && msg.value() == 0) {
            const QByteArray version = qEnvironmentVariableIsSet("VELTO_INSTANCE_VERSION")
                ? qgetenv("VELTO_INSTANCE_VERSION")
                : QByteArray(DefaultVersion);
            if (version != "none") {
                LocalCommMessage answer = msg;
                answer.setValue(2);
                answer.setPayload(version);
                m_socket.write(answer.toByteArray());
                log("answered version request");
            }
        } else if (msg.type() == ServiceType && msg.subType() == QuitForUpdate) {
            log("quitting for update");
            m_socket.disconnectFromServer();
        }
    }

    QLocalSocket m_socket;
    QFile m_log;
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_buffer;
    QQueue<QByteArray> m_frames;
    bool m_inCommand = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StandIn standIn;
    return standIn.run(QCoreApplication::arguments().mid(1));
}
