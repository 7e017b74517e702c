/*
 * Drives HttpFetcher, and the chat services built on it, against loopback hosts that send
 * scripted, held, endless or TLS answers. It checks what each reply delivers, in which signal
 * order, and how far it reads ahead of its reader. StreamingHost and HttpTestServer supply the
 * plain hosts. The local TlsHost serves one fixed answer under a self-signed certificate,
 * generated once per run. The memory checks read the process's resident set and its peak from
 * /proc/self, so they need Linux, and the service cases depend on the domain and room host set in
 * initTestCase.
 */
#include "media/httpfetcher.h"

#include "contacts/roomavatarsrv.h"
#include "media/chatimagesrv.h"
#include "media/chatvoicesrv.h"
#include "media/filetransfer.h"
#include "media/transfermanager.h"
#include "media/unhandleoaappmanager.h"
#include "session/core.h"

#include "../support/picturebytes.h"
#include "httptestserver.h"
#include "streaminghost.h"

#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>

using testing::StreamingHost;

namespace {

// Body length given to StreamingHost::setGenerated for an answer that never ends: at the largest
// qint64, no loopback run can reach it.
constexpr qint64 Endless = std::numeric_limits<qint64>::max();
constexpr qint64 MiB = 1024 * 1024;

// A field of /proc/self/status, in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // After the field name and one separator, the line is trimmed and its first
        // space-separated token kept. For example, "VmRSS:\t  5120 kB" gives 5120, and times 1024
        // that is 5242880 bytes.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong()
                * 1024;
    }
    // -1 when the file cannot be opened or has no such field.
    return -1;
}

// The peak of the resident set starts again from what is resident now.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opens for writing and the single byte is written, so a kernel
    // without this file fails the case that calls it.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The thread does nothing, its event loop included, for this long.
void holdThread(int milliseconds)
{
    // msleep blocks the whole thread, so queued socket signals and timers wait too. During the
    // sleep no reader drains any reply, and only a bound inside the fetcher can keep incoming
    // bytes from piling up.
    QThread::msleep(ulong(milliseconds));
}

// A TLS host on loopback for "localhost", made once per run, that answers
// each request with one fixed answer and closes.
class TlsHost : public QTcpServer
{
public:
    // The certificate and private key every TlsHost presents. Both are null when generation
    // failed, which tls() checks before listening.
    struct Identity
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    static const Identity &identity()
    {
        // A function-local static is built once, on the first call, and C++ makes that
        // initialisation thread-safe. Later calls return the same pair.
        static const Identity identity = [] {
            Identity made;
            QTemporaryDir dir;
            const QString keyPath = dir.filePath("key.pem");
            const QString certificatePath = dir.filePath("certificate.pem");
            QProcess openssl;
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            // The openssl command-line tool makes a self-signed P-256 certificate for the name
            // localhost, with an unencrypted key (-nodes) that loads without a passphrase.
            openssl.start("openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost", "-keyout", keyPath, "-out", certificatePath});
            // A missing tool, a timeout or a nonzero exit leaves the identity null instead of
            // aborting the run.
            if (!openssl.waitForFinished(veltotest::waitTimeout()) || openssl.exitCode() != 0)
                return made;
            // Both files are read while dir still exists: the temporary directory and its files
            // are removed when the lambda returns.
            const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
            QFile keyFile(keyPath);
            if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
                return made;
            made.certificate = certificates.first();
            made.key = QSslKey(&keyFile, QSsl::Ec);
            return made;
        }();
        return identity;
    }

    // Raw bytes, head and body alike, written back to every request on every connection. tls()
    // sets it before any client connects.
    QByteArray answer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server, so each socket is deleted with the host at the end of its test
        // case.
        auto *socket = new QSslSocket(this);
        // When the descriptor cannot be adopted, the connection is dropped unanswered.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(identity().certificate);
        socket->setPrivateKey(identity().key);
        // Shared with the lambda, so bytes from several readyRead calls on one connection add up
        // until the head is complete.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            // Waits for the blank line that ends a request head; any request body is not waited
            // for.
            if (!request->contains("\r\n\r\n") || request->isEmpty())
                return;
            request->clear();
            // The answer is written once per complete head. disconnectFromHost closes only after
            // the pending bytes have been written out.
            socket->write(answer);
            socket->disconnectFromHost();
        });
        // The handshake starts at once, and readyRead fires only with decrypted bytes, so a client
        // that rejects the certificate never gets an answer.
        socket->startServerEncryption();
    }
};

} // namespace

// The one way the services fetch over HTTP: what it takes of an answer in
// every form a host may give it, and that no answer is read beyond its bound
// whatever the calling thread does meanwhile.
class tst_HttpFetcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Lengths, chunks, a body ended by the close, interim answers and every
    // way a head or body can be broken, as the services see them.
    void answers_data();
    void answers();
    // A reply nobody reads holds its read buffer and no more, and the host
    // waits: for a download and for the answer to an upload, whose request
    // starts only once the connection is up.
    void unreadAnswerWaits_data();
    void unreadAnswerWaits();
    // Each service against an endless answer, sent as fast as loopback goes,
    // with the calling thread held for a second right after its call and
    // again once the answer flows: the process grows by less than the
    // service's cap and 100 MB, and the connection is closed.
    void endlessAnswerWithThreadHeld_data();
    void endlessAnswerWithThreadHeld();
    // Requests beyond the connections a fetcher opens at once, to one host
    // and in all, wait for one to end, however it ends: a peer's many
    // picture tips cannot make the services hold a capped answer each.
    void connectionsBounded();
    void notHttp();
    // Over TLS: the host must be trusted as any TLS peer, and an answer many
    // read buffers long arrives whole within the bound.
    void tls_data();
    void tls();
};

void tst_HttpFetcher::initTestCase()
{
    Core::setXmppDomain(QStringLiteral("corp.test"));
    Core::setRoomServiceHost(QStringLiteral("room.corp.test"));
}

void tst_HttpFetcher::answers_data()
{
    // error is kept as an int so rows can mix NoError with any QNetworkReply code. status 0 means
    // no status line was taken, as toInt gives 0 for a missing attribute.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const int none = QNetworkReply::NoError;
    const int closed = QNetworkReply::RemoteHostClosedError;
    const int broken = QNetworkReply::ProtocolFailure;
    // Content-Length 5 bounds the body, so the two extra bytes "XX" are dropped rather than read.
    QTest::newRow("length, bytes after it left") << QByteArray("HTTP/1.1 200 OK\r\n"
                                                               "Content-Length: 5\r\n\r\nhelloXX")
                                                 << none << 200 << QByteArray("hello");
    QTest::newRow("chunks with extensions and a trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-After: 1\r\n\r\n")
        << none << 200 << QByteArray("hello world");
    // Chunked encoding is used and Content-Length 2 is ignored, so all three chunk bytes arrive.
    QTest::newRow("chunks win over a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << none << 200 << QByteArray("abc");
    // HTTP/1.0 with no length: the body runs until the close, and that close counts as a normal
    // end.
    QTest::newRow("ended by the close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << none << 200 << QByteArray("all of it");
    QTest::newRow("bare line ends") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")
                                    << none << 200 << QByteArray("ok");
    // The 100 Continue head is skipped; only the 200 answer after it sets the status and body.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << none << 200 << QByteArray("ok");
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << none << 204
                                << QByteArray();
    QTest::newRow("redirect, not followed") << QByteArray(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2/\r\nContent-Length: 0\r\n\r\n")
                                            << none << 302 << QByteArray();
    // Error statuses still deliver their body and status code, alongside the matching
    // QNetworkReply error.
    QTest::newRow("not found, with its page")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
        << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray("gone");
    QTest::newRow("unavailable") << QByteArray("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n")
                                 << int(QNetworkReply::ServiceUnavailableError) << 503
                                 << QByteArray();
    QTest::newRow("other server error")
        << QByteArray("HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n")
        << int(QNetworkReply::UnknownServerError) << 599 << QByteArray();
    // 10 bytes are promised and 3 sent: the 3 are delivered, then the early close is reported as
    // an error.
    QTest::newRow("body cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << closed << 200
        << QByteArray("abc");
    QTest::newRow("chunk cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc") << closed
        << 200 << QByteArray("abc");
    QTest::newRow("last chunk never comes")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << closed
        << 200 << QByteArray("abc");
    // A head that never completes yields no status and no body.
    QTest::newRow("head cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nX: y") << closed << 0 << QByteArray();
    QTest::newRow("nothing at all") << QByteArray("") << closed << 0 << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << broken << 0
                              << QByteArray();
    QTest::newRow("header line without a name")
        << QByteArray("HTTP/1.1 200 OK\r\n: y\r\n\r\n") << broken << 0 << QByteArray();
    // One header value of 70000 bytes, and in the next row 200 header lines: each is rejected as a
    // protocol failure before any status is reported.
    QTest::newRow("head past its bound")
        << QByteArray("HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n") << broken << 0
        << QByteArray();
    QTest::newRow("too many header lines")
        << QByteArray("HTTP/1.1 200 OK\r\n" + QByteArray("X: y\r\n").repeated(200) + "\r\n")
        << broken << 0 << QByteArray();
    // A negative length fails after the status line was taken, so the status stays 200, with no
    // body.
    QTest::newRow("broken length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc")
                                   << broken << 200 << QByteArray();
    QTest::newRow("broken chunk size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc") << broken
        << 200 << QByteArray();
    // Sixteen hex digits reach 2^64 - 1, more than a qint64 holds, so the size is refused rather
    // than wrapped.
    QTest::newRow("chunk size past any file")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n")
        << broken << 200 << QByteArray();
    // What came before a broken part is told (readyRead) before the end.
    QTest::newRow("chunk size line past its bound after a chunk") << QByteArray(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n" + QByteArray(2000, '1'))
                                                                  << broken << 200
                                                                  << QByteArray("abc");
    QTest::newRow("trailer past the line cap after a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
               + QByteArray("X: y\r\n").repeated(200) + "\r\n")
        << broken << 200 << QByteArray("abc");
    // The size says 2 but three bytes follow. "ab" is delivered, then a "c" where the chunk's line
    // end should be breaks the answer.
    QTest::newRow("chunk longer than it said")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n")
        << broken << 200 << QByteArray("ab");
}

void tst_HttpFetcher::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    StreamingHost host;
    host.setRaw(QStringLiteral("/a"), answer);
    HttpFetcher fetcher;
    QSignalSpy fetched(&fetcher, &HttpFetcher::finished);
    QNetworkReply *reply = fetcher.get(QNetworkRequest(QUrl(host.url() + "/a?x=1")));
    QByteArray read;
    QList<QByteArray> order;
    // order records the signal sequence. readyRead adds "data" only when the previous entry is not
    // already "data", so a run of readyReads counts once.
    connect(reply, &QNetworkReply::metaDataChanged, this, [&] { order << "meta"; });
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        if (order.isEmpty() || order.last() != "data")
            order << "data";
        read += reply->readAll();
    });
    connect(reply, &QNetworkReply::errorOccurred, this, [&] { order << "error"; });
    // A reader that reads on readyRead has every byte by the end.
    QByteArray readByTheEnd;
    connect(reply, &QNetworkReply::finished, this, [&] {
        order << "finished";
        // Snapshot taken inside finished; the later readAll adds to read but not to this copy.
        readByTheEnd = read;
    });
    QTRY_VERIFY(reply->isFinished());
    // Picks up anything still buffered. Since readByTheEnd must also equal body, this must add
    // nothing.
    read += reply->readAll();
    QCOMPARE(int(reply->error()), error);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(read, body);
    QCOMPARE(readByTheEnd, body);
    QCOMPARE(order.count("finished"), 1);
    QCOMPARE(order.last(), QByteArray("finished"));
    QCOMPARE(order.count("error"), error == QNetworkReply::NoError ? 0 : 1);
    // metaDataChanged must come first only when a real status arrived and the head was not broken.
    // "broken length" has status 200 but fails with ProtocolFailure, so it is excluded.
    if (status >= 200 && error != QNetworkReply::ProtocolFailure)
        QCOMPARE(order.first(), QByteArray("meta"));
    QCOMPARE(fetched.count(), 1);
    // Exactly one request reached the host per row: a broken or cut answer is not retried.
    QCOMPARE(host.requests(), 1);
}

void tst_HttpFetcher::unreadAnswerWaits_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("answer to an upload") << true;
}

void tst_HttpFetcher::unreadAnswerWaits()
{
    QFETCH(bool, upload);
    StreamingHost host;
    host.setGenerated(QStringLiteral("/endless"), Endless);
    HttpFetcher fetcher;
    const QNetworkRequest request(QUrl(host.url() + "/endless"));
    // 256 KiB = 262144 bytes, passed to get or post as the most the reply may buffer unread.
    const qint64 readBuffer = 256 * 1024;
    // The upload sends a 1000-byte body; its answer is the same endless stream.
    QNetworkReply *reply = upload ? fetcher.post(request, QByteArray(1000, 'u'), readBuffer)
                                  : fetcher.get(request, readBuffer);
    QTRY_VERIFY(host.sent() > 0);
    // Long enough for loopback to bring gigabytes.
    QTest::qWait(500);
    // Nothing has been read, so the reply must hold exactly readBuffer: not less, not more.
    QCOMPARE(reply->bytesAvailable(), readBuffer);
    QVERIFY(!reply->isFinished());
    // The reply, its socket and the system's buffers on both sides.
    QVERIFY2(host.sent() < 32 * MiB, qPrintable(QString::number(host.sent())));

    // Reading makes room for more, never past the bound.
    const qint64 before = host.sent();
    qint64 most = 0;
    // Each poll notes the buffered size, then reads up to readBuffer. Polling stops once the host
    // has sent 16 MiB past before, which is 64 full buffers let through.
    QVERIFY(QTest::qWaitFor(
        [&] {
            most = qMax(most, reply->bytesAvailable());
            reply->read(readBuffer);
            return host.sent() > before + 16 * MiB;
        },
        veltotest::waitTimeout()));
    QCOMPARE(most, readBuffer);

    // Aborting sets the error at once and closes the connection, which the host sees as a cut from
    // the client.
    reply->abort();
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QTRY_VERIFY(host.cutByClient());
}

void tst_HttpFetcher::endlessAnswerWithThreadHeld_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<qint64>("cap");
    // cap is the byte limit each service puts on one answer; the casts bring all of them to qint64
    // for the column.
    QTest::newRow("chat picture") << "picture" << qint64(ChatImageSrv::maxImageBytes);
    QTest::newRow("answer to a chat picture sent")
        << "picture sent" << qint64(ChatImageSrv::maxImageBytes);
    QTest::newRow("room icon") << "icon" << qint64(RoomAvatarSrv::MaxIconBytes);
    QTest::newRow("voice-clip block") << "voice" << ChatVoiceSrv::MaxClipBytes;
    QTest::newRow("offline-file block") << "offline file" << qint64(FileTransfer::BlockSize);
    QTest::newRow("answer to an offline-file block sent")
        << "offline file sent" << qint64(FileTransfer::BlockSize);
    QTest::newRow("user centre") << "user centre" << UnhandleOaAppManager::replyCaps.maxBytes;
}

void tst_HttpFetcher::endlessAnswerWithThreadHeld()
{
    QFETCH(QString, service);
    QFETCH(qint64, cap);
    StreamingHost host;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString alice = QStringLiteral("alice");
    // Whether the service has given the answer up, and what it does next.
    std::function<bool()> givenUp;
    std::function<void()> start;
    // Owns the service under test; being declared after host and dir, it is deleted before them
    // when the case ends.
    std::unique_ptr<QObject> owner;

    if (service.startsWith(QLatin1String("picture"))) {
        auto *images = new ChatImageSrv;
        owner.reset(images);
        images->setMyUsername(alice);
        images->setFileCacheUrl(QUrl(host.url()));
        // Shared between the slot and givenUp. ok false from either getFinished or postFinished
        // marks the answer as given up.
        auto failed = std::make_shared<bool>(false);
        const auto finished = [failed](
                                  const QString &, const QString &, bool ok) { *failed = !ok; };
        connect(images, &ChatImageSrv::getFinished, this, finished);
        connect(images, &ChatImageSrv::postFinished, this, finished);
        givenUp = [failed] { return *failed; };
        if (service == QLatin1String("picture")) {
            host.setGenerated(QStringLiteral("/img/endless.png"), Endless);
            start = [images] { images->get(QStringLiteral("bob"), QStringLiteral("endless.png")); };
        } else {
            // post needs a real picture on disk: an 8 by 8 red PNG written under alice's image dir
            // as sent.png.
            QDir().mkpath(Core::imageDir(alice));
            QFile picture(Core::imageDir(alice) + "sent.png");
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write(testing::pictureBytes(Qt::red, "PNG", 8, 8));
            picture.close();
            host.setGenerated(QStringLiteral("/QTService/"), Endless);
            start = [images] { images->post(QStringLiteral("bob"), QStringLiteral("sent.png")); };
        }
    } else if (service == QLatin1String("icon")) {
        auto *icons = new RoomAvatarSrv(Core::instance());
        owner.reset(icons);
        host.setGenerated(QStringLiteral("/icon.jpg"), Endless);
        const QString room = QStringLiteral("r1@room.corp.test");
        // The icon counts as given up once the service no longer reports the room as downloading.
        givenUp = [icons, room] { return !icons->isDownloading(room); };
        // host is captured by reference and outlives start, which runs inside this function.
        start = [icons, room, &host, alice] { icons->get(host.url() + "/icon.jpg", room, alice); };
    } else if (service == QLatin1String("voice")) {
        auto *voice = new ChatVoiceSrv;
        owner.reset(voice);
        voice->setMyUsername(alice);
        voice->setFileCacheUrl(QUrl(host.url()));
        // The first block never ends; the others wait behind it.
        host.setGenerated(QStringLiteral("/OfflineFiles/S_0.tmp"), Endless);
        // The tip's server file name S matches the endless path /OfflineFiles/S_0.tmp served
        // above; 8 blocks are announced.
        VoiceTipMessage tip(QStringLiteral("bob"), QStringLiteral("v.amr"), QStringLiteral("1"),
            VoiceTipMessage::TipOfflineFileSent, QStringLiteral("voice"));
        tip.setServerFileName(QStringLiteral("S"));
        tip.setTotalBlock(8);
        // A clip given up leaves none of its block files.
        const QString folder = Core::voiceDir(alice);
        givenUp = [folder] { return QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty(); };
        start = [voice, tip] { voice->get(tip, false); };
    } else if (service.startsWith(QLatin1String("offline file"))) {
        auto *manager = new TransferManager;
        owner.reset(manager);
        manager->setMyUsername(alice);
        manager->setFileCacheUrl(QUrl(host.url()));
        auto failed = std::make_shared<bool>(false);
        if (service == QLatin1String("offline file")) {
            host.setGenerated(QStringLiteral("/OfflineFiles/S_0.tmp"), Endless);
            // dir is captured by reference and lives until the case ends. The job is told of one
            // server block, whose path is the endless one.
            start = [manager, failed, &dir] {
                FileTransfer *job = manager->recieveFile(
                    QStringLiteral("bob"), dir.filePath("received"), QStringLiteral("S"), 1);
                // The failure flag is set only through getError, connected before get() starts the
                // request.
                connect(job, &FileTransfer::getError, job, [failed] { *failed = true; });
                job->setServerBlocks(1);
                job->get();
            };
        } else {
            // A 1000-byte source file to send; the answer to its block never ends.
            QFile source(dir.filePath("source"));
            QVERIFY(source.open(QIODevice::WriteOnly));
            source.write(QByteArray(1000, 's'));
            source.close();
            host.setGenerated(QStringLiteral("/QTService/offlinefiles.php"), Endless);
            start = [manager, failed, &dir] {
                FileTransfer *job =
                    manager->sendFile(QStringLiteral("bob"), dir.filePath("source"));
                connect(job, &FileTransfer::postError, job, [failed] { *failed = true; });
            };
        }
        givenUp = [failed] { return *failed; };
    } else {
        auto *counts = new UnhandleOaAppManager;
        owner.reset(counts);
        counts->setServerUrl(QUrl(host.url()));
        host.setGenerated(QStringLiteral("/u/default/unreadmsg/index/"), Endless);
        // A failed request is repeated while the manager has sent at most
        // three: each repeat meets the same endless answer.
        givenUp = [counts, &host] { return counts->requestCount() == 4 && host.requests() == 4; };
        start = [counts] {
            counts->requestUnhandleOaApp(QStringLiteral("alice"), QStringLiteral("token"),
                {QStringLiteral("1")}, {QStringLiteral("100001")});
        };
    }

    // Resident size before start(). The peak is then reset, so VmHWM afterwards measures only this
    // case's growth. For example, 80 MiB before and a 130 MiB peak give grown = 50 MiB.
    const qint64 before = statusBytes("VmRSS:");
    QVERIFY(resetPeak());
    start();
    // Held between the request and anything read: the bound is in place.
    holdThread(1000);
    // The polls allow 10 s for the first byte and 20 s for the give-up, leaving room for the two
    // one-second holds.
    QTRY_VERIFY_WITH_TIMEOUT(host.sent() > 0, 10000);
    // And again while the answer flows.
    holdThread(1000);
    QTRY_VERIFY_WITH_TIMEOUT(givenUp(), 20000);
    // The service must also close the connection, not merely stop reading from it.
    QTRY_VERIFY(host.cutByClient());
    const qint64 grown = statusBytes("VmHWM:") - before;
    QVERIFY2(grown < cap + 100 * MiB,
        qPrintable(
            QStringLiteral("grew by %1 MB, %2 MB sent").arg(grown / MiB).arg(host.sent() / MiB)));
    // What was sent is what the service read up to its cap, and what the
    // system buffers held.
    QVERIFY2(host.sent() < cap + 64 * MiB, qPrintable(QString::number(host.sent())));
}

void tst_HttpFetcher::connectionsBounded()
{
    // 30 requests in all across three hosts.
    const int hostCount = 3;
    const int perHost = 10;
    std::vector<std::unique_ptr<HttpTestServer>> hosts;
    for (int h = 0; h < hostCount; ++h) {
        hosts.emplace_back(new HttpTestServer);
        QVERIFY(hosts.back()->listen());
        hosts.back()->setFile(QStringLiteral("/a"), "x");
        // Each host takes the request for /a but holds its answer, so every connection stays busy
        // until released.
        hosts.back()->hold(QStringLiteral("/a"));
    }
    const auto held = [&hosts](int h) { return hosts[size_t(h)]->heldCount(); };
    const auto heldInAll = [&] { return held(0) + held(1) + held(2); };

    HttpFetcher fetcher;
    QList<QNetworkReply *> replies;
    for (int h = 0; h < hostCount; ++h) {
        for (int i = 0; i < perHost; ++i) {
            replies << fetcher.get(QNetworkRequest(
                hosts[size_t(h)]->url().resolved(QUrl(QStringLiteral("/a?i=%1").arg(i)))));
        }
    }
    // Exactly MaxConnections requests reach the hosts, and 200 ms later still no more: the rest
    // wait inside the fetcher.
    QTRY_COMPARE(heldInAll(), HttpFetcher::MaxConnections);
    QTest::qWait(200);
    QCOMPARE(heldInAll(), HttpFetcher::MaxConnections);
    for (int h = 0; h < hostCount; ++h)
        QVERIFY2(held(h) <= HttpFetcher::ConnectionsPerHost, qPrintable(QString::number(held(h))));

    // One aborted and one deleted under way, one deleted and one aborted
    // while waiting: the two places go to the next waiting.
    const int before = heldInAll();
    // replies is in request order: its last entries are still waiting and its first are already at
    // a host.
    QNetworkReply *waitingDeleted = replies.takeLast();
    QNetworkReply *waitingAborted = replies.last();
    delete waitingDeleted;
    waitingAborted->abort();
    QNetworkReply *runningDeleted = replies.takeFirst();
    delete runningDeleted;
    replies.first()->abort();
    // Only the two running replies freed places, so two waiting requests now reach the hosts. The
    // two waiting replies removed never do.
    QTRY_COMPARE(heldInAll(), before + 2);

    // Lets the held answers go. The loop below calls release again on every poll, until every
    // remaining reply has finished.
    for (int h = 0; h < hostCount; ++h)
        hosts[size_t(h)]->release(QStringLiteral("/a"));
    // The rest, as places come free.
    QTRY_VERIFY([&] {
        for (int h = 0; h < hostCount; ++h)
            hosts[size_t(h)]->release(QStringLiteral("/a"));
        for (QNetworkReply *reply : qAsConst(replies)) {
            if (!reply->isFinished())
                return false;
        }
        return true;
    }());
    int served = 0;
    for (QNetworkReply *reply : qAsConst(replies)) {
        if (reply->error() == QNetworkReply::NoError) {
            QCOMPARE(reply->readAll(), QByteArray("x"));
            ++served;
        }
    }
    // All but the two aborted; nothing is asked for twice.
    QCOMPARE(served, hostCount * perHost - 4);
    int asked = 0;
    for (int h = 0; h < hostCount; ++h)
        asked += hosts[size_t(h)]->requests().size();
    // 30 - 2 = 28 requests reached a host. The two running replies that were cut did, the two
    // waiting ones did not, and no request was repeated.
    QCOMPARE(asked, hostCount * perHost - 2);
}

// Only http and https: anything else fails on the next pass of the event
// loop, with nothing sent.
void tst_HttpFetcher::notHttp()
{
    HttpFetcher fetcher;
    QNetworkReply *reply = fetcher.get(QNetworkRequest(QUrl("ftp://127.0.0.1/x")));
    // Not finished on return, so a caller can still connect to finished and see it fire exactly
    // once.
    QVERIFY(!reply->isFinished());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::ProtocolUnknownError);
}

void tst_HttpFetcher::tls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("size");
    QTest::newRow("trusted") << true << 5;
    QTest::newRow("trusted, many read buffers long") << true << 4 * 1024 * 1024;
    QTest::newRow("not trusted") << false << 5;
}

void tst_HttpFetcher::tls()
{
    QFETCH(bool, trusted);
    QFETCH(int, size);
    // Without a TLS backend in Qt, the case is skipped rather than failed.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    // Fails here if openssl could not make the identity.
    QVERIFY(!TlsHost::identity().certificate.isNull());
    TlsHost host;
    QVERIFY(host.listen(QHostAddress::LocalHost));
    const QByteArray body(size, 'b');
    host.answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
    // The default configuration is process-wide. The scope guard restores it whenever the case
    // returns, including an early return or a failed check.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const auto restore =
        qScopeGuard([before] { QSslConfiguration::setDefaultConfiguration(before); });
    if (trusted) {
        QSslConfiguration configuration = before;
        // Trust comes only from adding the self-signed certificate as a CA to the default
        // configuration, which the fetcher's connections then use.
        configuration.addCaCertificate(TlsHost::identity().certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    HttpFetcher fetcher;
    QNetworkReply *reply = fetcher.get(
        QNetworkRequest(QUrl(QStringLiteral("https://localhost:%1/x").arg(host.serverPort()))));
    QByteArray read;
    qint64 most = 0;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        most = qMax(most, reply->bytesAvailable());
        read += reply->readAll();
    });
    QTRY_VERIFY(reply->isFinished());
    // An untrusted host fails in the handshake, before any answer byte is delivered.
    if (!trusted) {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(read.isEmpty());
        return;
    }
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    read += reply->readAll();
    QCOMPARE(read.size(), body.size());
    QVERIFY(read == body);
    // most is the largest buffered amount seen at any readyRead. For the 4 MiB row (4194304 bytes)
    // it must stay within DefaultReadBuffer.
    QVERIFY2(most <= HttpFetcher::DefaultReadBuffer, qPrintable(QString::number(most)));
}

QTEST_MAIN(tst_HttpFetcher)
#include "tst_httpfetcher.moc"
