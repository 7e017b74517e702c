#include "media/filetransfer.h"
#include "media/transfermanager.h"

#include "httptestserver.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const qint64 kBlock = 262144;
const QString kUploadPath = QStringLiteral("/QTService/offlinefiles.php");

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(quint32(size + 1));
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

using Progress = QList<QPair<int, int>>;

Progress progressOf(const QSignalSpy &spy)
{
    Progress progress;
    for (const QList<QVariant> &args : spy)
        progress.append({args.at(0).toInt(), args.at(1).toInt()});
    return progress;
}

Progress fullProgress(int blocks)
{
    Progress progress;
    for (int i = 1; i <= blocks; ++i)
        progress.append({i, blocks});
    return progress;
}

} // namespace

Q_DECLARE_METATYPE(Progress)

class TestTransferManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void serverFileNamePattern();
    void roundTrip_data();
    void roundTrip();
    void downloadWaitsForServerBlocks();
    void failedUploadBlockStopsUpload_data();
    void failedUploadBlockStopsUpload();
    void failedDownloadBlock_data();
    void failedDownloadBlock();
    void stopDuringTransfer_data();
    void stopDuringTransfer();
    void unreadableLocalFile();
    void openFailureReachesCaller_data();
    void openFailureReachesCaller();
    void refusedServerFileNames_data();
    void refusedServerFileNames();

private:
    QString writeFile(const QString &name, const QByteArray &data);
    QByteArray readFile(const QString &path);
    TransferManager *makeManager();

    QScopedPointer<HttpTestServer> m_server;
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<TransferManager> m_manager;
};

void TestTransferManager::init()
{
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
    m_server->addUploadRoute(
        kUploadPath, QStringLiteral("filename"), QStringLiteral("/OfflineFiles/"));
    m_dir.reset(new QTemporaryDir);
    m_manager.reset(makeManager());
}

TransferManager *TestTransferManager::makeManager()
{
    auto *manager = new TransferManager;
    manager->setMyUsername(QStringLiteral("alice"));
    manager->setFileCacheUrl(m_server->url());
    return manager;
}

QString TestTransferManager::writeFile(const QString &name, const QByteArray &data)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray TestTransferManager::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Own name, peer, local time and a 16-bit random number: two uploads to the
// same peer in the same second still get different names (nearly always).
void TestTransferManager::serverFileNamePattern()
{
    const QRegularExpression pattern(
        QStringLiteral("^alice_bob_(\\d{4})_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_(\\d+)$"));
    QSet<QString> names;
    for (int i = 0; i < 20; ++i) {
        const QString name = m_manager->generateSvrFileName(QStringLiteral("bob"));
        const QRegularExpressionMatch match = pattern.match(name);
        QVERIFY2(match.hasMatch(), qPrintable(name));
        QCOMPARE(match.captured(1).toInt(), QDate::currentDate().year());
        QVERIFY(match.captured(2).toInt() <= 65535);
        names.insert(name);
    }
    QVERIFY(names.size() > 1);

    // A peer name is taken as it is, place markers and all.
    const QString odd = m_manager->generateSvrFileName(QStringLiteral("%1b%2"));
    QVERIFY2(QRegularExpression(QStringLiteral("^alice_%1b%2_\\d{4}(_\\d\\d){5}_\\d+$"))
                 .match(odd)
                 .hasMatch(),
        qPrintable(odd));
}

// Upload cuts the file into 262,144-byte blocks named S_0.tmp, S_1.tmp, ...;
// the download joins them back into the same bytes.
void TestTransferManager::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("linked"); // the target is a link to a file elsewhere
    QTest::newRow("one byte") << qint64(1) << 1 << false;
    QTest::newRow("exactly one block") << kBlock << 1 << false;
    QTest::newRow("one block and one byte") << kBlock + 1 << 2 << false;
    QTest::newRow("three blocks and a bit") << 3 * kBlock + 7 << 4 << false;
    QTest::newRow("a link at the target") << kBlock + 1 << 2 << true;
}

void TestTransferManager::roundTrip()
{
    QFETCH(qint64, size);
    QFETCH(int, blocks);
    QFETCH(bool, linked);
    const QByteArray content = randomBytes(size);
    const QString source = writeFile(QStringLiteral("source.bin"), content);

    FileTransfer *upload = m_manager->sendFile(QStringLiteral("bob"), source);
    QSignalSpy sent(upload, &FileTransfer::blockProcess);
    QSignalSpy postErrors(upload, &FileTransfer::postError);
    const QString serverName = upload->serverFileName();
    QVERIFY(m_manager->isContains(serverName));
    QCOMPARE(upload->totalBlock(), blocks);
    QCOMPARE(upload->fileSize(), size);
    QVERIFY(m_server->requests().isEmpty()); // the first block goes out from the event loop

    QSignalSpy sentBytes(upload, &FileTransfer::byteProcess);
    QTRY_COMPARE(sent.count(), blocks);
    QCOMPARE(progressOf(sent), fullProgress(blocks));
    QVERIFY(!sentBytes.isEmpty());
    for (const QList<QVariant> &args : sentBytes) {
        QVERIFY(args.at(0).toLongLong() <= size);
        QCOMPARE(args.at(1).toLongLong(), size);
    }
    QCOMPARE(sentBytes.last().at(0).toLongLong(), size);
    QVERIFY(postErrors.isEmpty());
    QVERIFY(!m_manager->isContains(serverName));

    const QList<HttpTestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), blocks);
    QByteArray joined;
    for (int i = 0; i < blocks; ++i) {
        const QString block = QStringLiteral("%1_%2.tmp").arg(serverName).arg(i);
        QCOMPARE(requests[i].line,
            "POST /QTService/offlinefiles.php?filename=" + block.toUtf8() + " HTTP/1.1");
        const qint64 expectedSize = i + 1 < blocks ? kBlock : size - (blocks - 1) * kBlock;
        QCOMPARE(qint64(requests[i].body.size()), expectedSize);
        QCOMPARE(m_server->file("/OfflineFiles/" + block), requests[i].body);
        joined += requests[i].body;
    }
    QCOMPARE(joined, content);

    m_server->clearRequests();
    const QString target = m_dir->filePath(QStringLiteral("received.bin"));
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("sixteen.txt");
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("sixteen bytes...");
    }
    if (linked)
        QVERIFY(QFile::link(outside, target));
    FileTransfer *download =
        m_manager->recieveFile(QStringLiteral("alice"), target, serverName, blocks);
    QVERIFY(download);
    QSignalSpy received(download, &FileTransfer::blockProcess);
    download->setFileSize(size);
    download->setServerBlocks(blocks);
    download->get();
    QSignalSpy receivedBytes(download, &FileTransfer::byteProcess);
    QTRY_COMPARE(received.count(), blocks);
    QCOMPARE(progressOf(received), fullProgress(blocks));
    QCOMPARE(receivedBytes.last().at(0).toLongLong(), size);
    QCOMPARE(receivedBytes.last().at(1).toLongLong(), size);
    QCOMPARE(readFile(target), content);
    QVERIFY(!m_manager->isContains(serverName));
    for (int i = 0; i < blocks; ++i) {
        QCOMPARE(m_server->requests()[i].line,
            QStringLiteral("GET /OfflineFiles/%1_%2.tmp HTTP/1.1").arg(serverName).arg(i).toUtf8());
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({"received.bin", "source.bin"}));
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(readFile(outside), QByteArray("sixteen bytes..."));
}

// The receiver only asks for blocks the sender's tips said are uploaded, one
// request at a time.
void TestTransferManager::downloadWaitsForServerBlocks()
{
    const QByteArray content = randomBytes(4 * kBlock + 100);
    for (int i = 0; i < 5; ++i)
        m_server->setFile(QStringLiteral("/OfflineFiles/S_%1.tmp").arg(i),
            content.mid(int(i * kBlock), int(kBlock)));
    const QString target = m_dir->filePath(QStringLiteral("out.bin"));
    FileTransfer *job =
        m_manager->recieveFile(QStringLiteral("bob"), target, QStringLiteral("S"), 5);
    QSignalSpy progress(job, &FileTransfer::blockProcess);
    job->get(); // no block on the server yet
    QVERIFY(m_server->requests().isEmpty());

    m_server->hold(QStringLiteral("/OfflineFiles/S_0.tmp"));
    job->setServerBlocks(2);
    job->get();
    QTRY_COMPARE(m_server->heldCount(), 1);
    job->get(); // a block is in flight
    job->get();
    m_server->release(QStringLiteral("/OfflineFiles/S_0.tmp"));
    QTRY_COMPARE(progress.count(), 2);
    QCOMPARE(m_server->requests().size(), 2);
    QVERIFY(!QFile::exists(target)); // nothing replaces the target before the last block

    job->setServerBlocks(5);
    job->get();
    QTRY_COMPARE(progress.count(), 5);
    QCOMPARE(progressOf(progress), fullProgress(5));
    QCOMPARE(m_server->requests().size(), 5);
    QCOMPARE(readFile(target), content);
}

// A block the server refused is not counted: the upload reports it and sends
// nothing more instead of finishing as if all went well.
void TestTransferManager::failedUploadBlockStopsUpload_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::newRow("server error") << 500 << QNetworkReply::InternalServerError;
    QTest::newRow("redirect, not followed") << 302 << QNetworkReply::UnknownServerError;
}

void TestTransferManager::failedUploadBlockStopsUpload()
{
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    connect(m_server.data(), &HttpTestServer::requestReceived, this, [this, status] {
        if (m_server->requests().size() == 2)
            m_server->setStatus(kUploadPath, status, "disk full");
    });
    const QString source = writeFile(QStringLiteral("source.bin"), randomBytes(3 * kBlock));
    FileTransfer *upload = m_manager->sendFile(QStringLiteral("bob"), source);
    QPointer<FileTransfer> guard(upload);
    QSignalSpy progress(upload, &FileTransfer::blockProcess);
    QSignalSpy errors(upload, &FileTransfer::postError);

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), error);
    QTRY_COMPARE(upload->completeBlock(), 1);
    QCOMPARE(progressOf(progress), Progress({{1, 3}}));
    QVERIFY(!QTest::qWaitFor([&] { return m_server->requests().size() > 2; }, 200));

    // The caller decides to give up.
    QVERIFY(m_manager->isContains(upload->serverFileName()));
    upload->stop();
    QVERIFY(!m_manager->isContains(upload->serverFileName()));
    QTRY_VERIFY(guard.isNull());
}

// A failed block neither reaches the file nor counts; asking again fetches it.
void TestTransferManager::failedDownloadBlock_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("error page") << "404";
    QTest::newRow("connection cut mid-block") << "cut";
    QTest::newRow("redirect, not followed") << "302";
    QTest::newRow("longer than a block") << "long";
    QTest::newRow("shorter than its block, without an error") << "short";
}

void TestTransferManager::failedDownloadBlock()
{
    QFETCH(QString, failure);
    const QByteArray content = randomBytes(2 * kBlock + 10);
    for (int i = 0; i < 3; ++i)
        m_server->setFile(QStringLiteral("/OfflineFiles/S_%1.tmp").arg(i),
            content.mid(int(i * kBlock), int(kBlock)));
    const QString broken = QStringLiteral("/OfflineFiles/S_1.tmp");
    if (failure == QLatin1String("cut"))
        m_server->setCutShort(broken, 1000);
    else if (failure == QLatin1String("long"))
        m_server->setFile(broken, content.mid(int(kBlock), int(kBlock)) + randomBytes(3 * kBlock));
    else if (failure == QLatin1String("short"))
        m_server->setFile(broken, content.mid(int(kBlock), int(kBlock) - 1));
    else
        m_server->setStatus(broken, failure.toInt(), "<html>no such block</html>");
    const QString target = writeFile(QStringLiteral("out.bin"), "an older file of that name");

    FileTransfer *job =
        m_manager->recieveFile(QStringLiteral("bob"), target, QStringLiteral("S"), 3);
    QSignalSpy progress(job, &FileTransfer::blockProcess);
    QSignalSpy errors(job, &FileTransfer::getError);
    job->setServerBlocks(3);
    job->get();
    QTRY_COMPARE(errors.count(), 1);
    QTRY_COMPARE(m_server->requests().size(), 2);
    QCOMPARE(progressOf(progress), Progress({{1, 3}}));
    QCOMPARE(job->completeBlock(), 1);
    QCOMPARE(readFile(target), QByteArray("an older file of that name"));

    m_server->clearRules();
    m_server->setFile(broken, content.mid(int(kBlock), int(kBlock)));
    job->get();
    QTRY_COMPARE(progress.count(), 3);
    QCOMPARE(readFile(target), content);
}

// stop() abandons the job silently; a download leaves the target as it was.
void TestTransferManager::stopDuringTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

void TestTransferManager::stopDuringTransfer()
{
    QFETCH(bool, upload);
    const QByteArray content = randomBytes(2 * kBlock);
    const QString target = writeFile(QStringLiteral("target.bin"), "keep me");
    FileTransfer *job;
    if (upload) {
        m_server->hold(kUploadPath);
        job = m_manager->sendFile(QStringLiteral("bob"), writeFile("source.bin", content));
    } else {
        m_server->setFile(QStringLiteral("/OfflineFiles/S_0.tmp"), content.left(int(kBlock)));
        m_server->hold(QStringLiteral("/OfflineFiles/S_0.tmp"));
        job = m_manager->recieveFile(QStringLiteral("bob"), target, QStringLiteral("S"), 2);
        job->setServerBlocks(2);
        job->get();
    }
    QPointer<FileTransfer> guard(job);
    const QString serverName = job->serverFileName();
    QSignalSpy progress(job, &FileTransfer::blockProcess);
    QSignalSpy bytes(job, &FileTransfer::byteProcess);
    QTRY_COMPARE(m_server->heldCount(), 1);

    job->stop();
    QVERIFY(!m_manager->isContains(serverName));
    QTRY_VERIFY(guard.isNull());
    m_server->release(upload ? kUploadPath : QStringLiteral("/OfflineFiles/S_0.tmp"));
    QVERIFY(!QTest::qWaitFor([&] { return m_server->requests().size() > 1; }, 200));
    QVERIFY(progress.isEmpty());
    QCOMPARE(readFile(target), QByteArray("keep me"));
    QStringList expected = {"target.bin"};
    if (upload)
        expected.prepend("source.bin");
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), expected);
}

// Empty and unreadable files: an empty file is done at once with (0, 0) and no
// request; one that cannot be read is reported as a failure, not as empty.
void TestTransferManager::unreadableLocalFile()
{
    FileTransfer *empty = m_manager->sendFile(QStringLiteral("bob"), writeFile("empty.bin", ""));
    QPointer<FileTransfer> emptyGuard(empty);
    QVERIFY(!m_manager->isContains(empty->serverFileName()));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FileTransfer::startSend: cannot read"));
    FileTransfer *missing =
        m_manager->sendFile(QStringLiteral("bob"), m_dir->filePath(QStringLiteral("nope")));
    QSignalSpy missingProgress(missing, &FileTransfer::blockProcess);

    const QString emptyTarget = m_dir->filePath(QStringLiteral("empty-in.bin"));
    FileTransfer *emptyDownload =
        m_manager->recieveFile(QStringLiteral("bob"), emptyTarget, QStringLiteral("E"), 0);
    QVERIFY(!m_manager->isContains(QStringLiteral("E")));
    QCOMPARE(readFile(emptyTarget), QByteArray());
    QCOMPARE(emptyDownload->completeBlock(), 0);

    QVERIFY(!QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }, 100));
    QVERIFY(emptyGuard); // an empty job stays until its manager goes
    QVERIFY(missingProgress.isEmpty());
    QVERIFY(missing->totalBlock() == 0);
}

// A local file that cannot be opened fails the job while the manager is still
// making it; the caller, who only then holds the job, must still hear of it,
// and the dead job must not stay in the table.
void TestTransferManager::openFailureReachesCaller_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload of a missing file") << true;
    QTest::newRow("download into a missing folder") << false;
}

void TestTransferManager::openFailureReachesCaller()
{
    QFETCH(bool, upload);
    const QString path = m_dir->filePath(QStringLiteral("no/such/file.bin"));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(upload ? "FileTransfer::startSend: cannot read"
                                  : "FileTransfer::startRecieve: cannot write"));
    FileTransfer *job = upload
        ? m_manager->sendFile(QStringLiteral("bob"), path)
        : m_manager->recieveFile(QStringLiteral("bob"), path, QStringLiteral("S"), 2);
    QVERIFY(job);
    QSignalSpy errors(job, upload ? &FileTransfer::postError : &FileTransfer::getError);
    QSignalSpy progress(job, &FileTransfer::blockProcess);
    QVERIFY(!m_manager->isContains(job->serverFileName()));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(),
        QNetworkReply::UnknownContentError);
    if (!upload) {
        job->setServerBlocks(2);
        job->get();
    }
    QVERIFY(!QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }, 100));
    QVERIFY(progress.isEmpty());
    QCOMPARE(errors.count(), 1);

    QPointer<FileTransfer> guard(job);
    job->stop();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!QFile::exists(path));
}

// Server file names come from the peer: they are reduced to a leaf name and
// percent-encoded on the wire, or refused with no request.
void TestTransferManager::refusedServerFileNames_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::newRow("plain") << "alice_bob_2026_01_02_03_04_05_77"
                           << QByteArray("GET /OfflineFiles/alice_bob_2026_01_02_03_04_05_77_0.tmp "
                                         "HTTP/1.1");
    QTest::newRow("delimiters") << "a&b #c?d"
                                << QByteArray("GET /OfflineFiles/a&b%20%23c%3Fd_0.tmp HTTP/1.1");
    QTest::newRow("place markers")
        << "S%1%2" << QByteArray("GET /OfflineFiles/S%251%252_0.tmp HTTP/1.1");
    QTest::newRow("path stripped")
        << "../../etc/x" << QByteArray("GET /OfflineFiles/x_0.tmp HTTP/1.1");
    QTest::newRow("dot dot") << ".." << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("ends in separator") << "x\\" << QByteArray();
    QTest::newRow("control character") << "a\nb" << QByteArray();
}

void TestTransferManager::refusedServerFileNames()
{
    QFETCH(QString, serverName);
    QFETCH(QByteArray, requestLine);
    const QString target = m_dir->filePath(QStringLiteral("out.bin"));
    if (requestLine.isEmpty())
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("TransferManager::recieveFile: refused"));
    FileTransfer *job = m_manager->recieveFile(QStringLiteral("bob"), target, serverName, 1);
    if (requestLine.isEmpty()) {
        QVERIFY(!job);
        QVERIFY(!QFile::exists(target));
        return;
    }
    QVERIFY(job);
    job->setServerBlocks(1);
    job->get();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().line, requestLine);
}

QTEST_GUILESS_MAIN(TestTransferManager)
#include "tst_transfermanager.moc"
