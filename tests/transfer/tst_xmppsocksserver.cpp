#include "../support/warningcounter.h"
#include "transfer/xmppsocksserver.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

using xmpp::QXmppSocksServer;

namespace {

const QByteArray streamName = "d82dabeaea3f37545fd1d2434581782d731c5412";

// Connections from one source address each, opened again as soon as the
// server drops them, that say nothing or greet at once and say nothing more:
// what a third party on the network does to keep every place of the
// server's taken.
class Holders
{
public:
    Holders(const QList<QHostAddress> &sources, quint16 port, bool greet)
        : m_port(port)
        , m_count(sources.size())
        , m_greet(greet)
    {
        for (const QHostAddress &source : sources)
            open(source);
    }

    // As many connections made as there are holders, however often they
    // were dropped since.
    bool allConnected() const { return m_connected >= m_count; }

private:
    void open(const QHostAddress &source)
    {
        auto *socket = new QTcpSocket(&m_owner);
        QObject::connect(socket, &QAbstractSocket::disconnected, &m_owner, [this, socket, source] {
            socket->deleteLater();
            open(source);
        });
        QObject::connect(socket, &QAbstractSocket::connected, &m_owner, [this, socket] {
            ++m_connected;
            if (m_greet)
                socket->write(QByteArray::fromHex("050100"));
        });
        socket->bind(source);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    int m_count;
    bool m_greet;
    int m_connected = 0;
    QObject m_owner;
};

} // namespace

// The local SOCKS5 server against peers that hold its places and against a
// process out of file handles: the target of a transfer still gets in.
class tst_XmppSocksServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::WarningCounter> m_warnings;

private:
    // A target as QXmpp's SOCKS5 client behaves: the greeting as soon as it
    // is connected, the request once it is answered. True when the server
    // said yes to the request.
    static bool targetGetsIn(quint16 port, const QHostAddress &source)
    {
        QTcpSocket target;
        target.bind(source);
        QByteArray received;
        QObject::connect(&target, &QAbstractSocket::connected,
            [&] { target.write(QByteArray::fromHex("050100")); });
        QObject::connect(&target, &QIODevice::readyRead, [&] {
            received += target.readAll();
            if (received == QByteArray::fromHex("0500")) {
                target.write(
                    QByteArray::fromHex("0501000328") + streamName + QByteArray::fromHex("0000"));
            }
        });
        target.connectToHost(QHostAddress::LocalHost, port);
        veltotest::waitUntil([&] {
            return received.size() >= 4 || target.state() == QAbstractSocket::UnconnectedState;
        });
        return received.mid(2, 2) == QByteArray::fromHex("0500");
    }

    static int openFiles()
    {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QTcpSocket *>();
        m_warnings =
            std::make_unique<testing::WarningCounter>(QStringLiteral("QXmppSocksServer::"));
    }

    void init() { m_warnings->clear(); }

    // Whoever holds connections, silent or greeting and stalling, from one
    // address or from many, even the target's own, the target gets in every
    // time; the server never holds more than its places.
    void targetNotLockedOut_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("greet");
        // The target comes once the system has handed silent ones over and
        // the server has turned some away, every place taken.
        QTest::addColumn<bool>("untilTurnedAway");
        QTest::newRow("one address holds 160") << 1 << 160 << "127.0.0.1" << false << false;
        QTest::newRow("four addresses hold 40 each") << 4 << 40 << "127.0.0.1" << false << false;
        QTest::newRow("160 addresses hold 1 each") << 160 << 1 << "127.0.0.1" << false << false;
        QTest::newRow("ten addresses hold 16 each") << 10 << 16 << "127.0.0.1" << false << false;
        QTest::newRow("200 addresses hold 1 each") << 200 << 1 << "127.0.0.1" << false << false;
        QTest::newRow("200 addresses, the target among them")
            << 200 << 1 << "127.0.0.2" << false << false;
        // More than a queue of 1,024 holds (past it the system hands them over
        // silent at once); the system hands over those it held once their
        // handshake time is up.
        QTest::newRow("2000 addresses hold 1 each") << 2000 << 1 << "127.0.0.1" << false << true;
        QTest::newRow("one address greets 160 times, then stalls")
            << 1 << 160 << "127.0.0.1" << true << false;
        QTest::newRow("200 addresses greet, then stall")
            << 200 << 1 << "127.0.0.1" << true << false;
        QTest::newRow("200 addresses greet and stall, the target among them")
            << 200 << 1 << "127.0.0.2" << true << false;
    }
    void targetNotLockedOut()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        QFETCH(QString, target);
        QFETCH(bool, greet);
        QFETCH(bool, untilTurnedAway);
        QXmppSocksServer server;
        server.listen({QHostAddress::LocalHost});
        const quint16 port = server.serverPort(QHostAddress::LocalHost);
        QVERIFY(port);
        int taken = 0;
        QObject takenSockets;
        connect(&server, &QXmppSocksServer::newConnection, this,
            [&](QTcpSocket *socket, const QString &hostName, quint16 targetPort) {
                if (hostName.toLatin1() != streamName || targetPort != 0)
                    return;
                ++taken;
                socket->setParent(&takenSockets);
            });

        QList<QHostAddress> sources;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < perAddress; ++i)
                sources << QHostAddress(
                    QStringLiteral("127.0.%1.%2").arg((a + 2) / 256).arg((a + 2) % 256));
        }
        Holders holders(sources, port, greet);
        QTRY_VERIFY(holders.allConnected());
        // Until the server has taken them all in.
        QTest::qWait(300);
        if (untilTurnedAway) {
            // The system's own 5 s come on top of the suite's time-out.
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_warnings->texts().filter("QXmppSocksServer::admit").isEmpty(),
                10000 + veltotest::waitTimeout());
        }

        for (int attempt = 1; attempt <= 20; ++attempt) {
            QVERIFY2(
                targetGetsIn(port, QHostAddress(target)), qPrintable(QString::number(attempt)));
            QTRY_COMPARE(taken, attempt);
        }

        QVERIFY(
            server.findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly).size() <= 128);
        // Said once at most, however often places were made.
        QVERIFY(m_warnings->texts().filter("QXmppSocksServer::makeRoom").size() <= 1);
    }

    // The name a peer asks for is handed on whole: cut at a NUL, one ending
    // in a stream's own name would pass for it.
    void nameWithNul()
    {
        QXmppSocksServer server;
        server.listen({QHostAddress::LocalHost});
        const quint16 port = server.serverPort(QHostAddress::LocalHost);
        QStringList names;
        connect(&server, &QXmppSocksServer::newConnection, this,
            [&](QTcpSocket *, const QString &hostName, quint16) { names << hostName; });
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        peer.write(QByteArray::fromHex("050100"));
        QTRY_COMPARE(peer.bytesAvailable(), qint64(2));
        peer.read(2);
        const QByteArray name = streamName + QByteArray("\0x", 2);
        peer.write(QByteArray::fromHex("05010003") + char(name.size()) + name
            + QByteArray::fromHex("0000"));
        QTRY_COMPARE(names.size(), 1);
        QCOMPARE(names.first().toLatin1(), name);
    }

    // Out of file handles, the listener cannot accept; once handles are free
    // again, it accepts the connection that waited, with one warning however
    // long it had to try.
    void resumesAfterFailedAccept()
    {
        QXmppSocksServer server;
        server.listen({QHostAddress::LocalHost});
        const quint16 port = server.serverPort(QHostAddress::LocalHost);
        QVERIFY(port);
        QSignalSpy connections(&server, &QXmppSocksServer::newConnection);

        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(openFiles() + 16);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> spent;
        auto release = [&] {
            for (const int fd : spent)
                ::close(fd);
            spent.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        };

        // Connected before the handles run out; the listener sees it after.
        QTcpSocket target;
        target.connectToHost(QHostAddress::LocalHost, port);
        target.write(QByteArray::fromHex("050100"));
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            spent.push_back(fd);
        }
        const bool failed = veltotest::waitUntil([this] {
            return !m_warnings->texts().filter("QXmppSocksServer::acceptFailed").isEmpty();
        });
        if (!failed)
            release();
        QVERIFY(failed);
        // Retried meanwhile, in vain.
        QTest::qWait(2500);
        release();

        QTRY_COMPARE(target.bytesAvailable(), qint64(2));
        QCOMPARE(target.readAll(), QByteArray::fromHex("0500"));
        target.write(QByteArray::fromHex("0501000328") + streamName + QByteArray::fromHex("0000"));
        QTRY_COMPARE(connections.count(), 1);
        QCOMPARE(m_warnings->texts().filter("QXmppSocksServer::acceptFailed").size(), 1);
    }
};

QTEST_MAIN(tst_XmppSocksServer)
#include "tst_xmppsocksserver.moc"
