// A stand-in instance program for the local server tests: connects to the
// socket named on the command line and obeys one command per input line,
// answering one line each:
//   write <hex>   -> "written"           (the bytes go out in one write)
//   read <n>      -> hex of n bytes, or "timeout"
//   waitclosed    -> "closed" once the server has ended the connection, or "open"
//   echo <n>      -> "echoed" once a RegisterShortcuts frame with n payload
//                    bytes, written as fast as the server takes it, has come
//                    back whole; else "timeout"
#include "testwait.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {
void answer(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(argv[1]));
    if (!socket.waitForConnected(veltotest::waitTimeout())) {
        answer("failed");
        return 1;
    }
    answer("connected");

    std::string input;
    while (std::getline(std::cin, input)) {
        const QByteArray line = QByteArray::fromStdString(input);
        if (line.startsWith("write ")) {
            socket.write(QByteArray::fromHex(line.mid(6)));
            socket.waitForBytesWritten(veltotest::waitTimeout());
            answer("written");
        } else if (line.startsWith("read ")) {
            const int wanted = line.mid(5).toInt();
            QByteArray got;
            while (got.size() < wanted) {
                if (socket.bytesAvailable() == 0
                    && !socket.waitForReadyRead(veltotest::waitTimeout()))
                    break;
                got += socket.read(wanted - got.size());
            }
            answer(got.size() == wanted ? got.toHex() : QByteArray("timeout"));
        } else if (line.startsWith("echo ")) {
            QByteArray frame(16, '\0');
            const int size = 16 + line.mid(5).toInt();
            const qint32 header[4] = {size, 1, 1, 0};
            std::memcpy(frame.data(), header, sizeof(header));
            frame.resize(size);
            socket.write(frame);
            qint64 got = 0;
            while (got < size && socket.waitForReadyRead(4 * veltotest::waitTimeout()))
                got += socket.readAll().size();
            answer(got == size ? "echoed" : "timeout");
        } else if (line == "waitclosed") {
            while (socket.state() == QLocalSocket::ConnectedState
                && socket.waitForReadyRead(veltotest::waitTimeout()))
                socket.readAll();
            answer(socket.state() == QLocalSocket::UnconnectedState ? "closed" : "open");
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
