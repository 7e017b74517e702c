/*
 * Tests ChatImageSrv's upload (post) and download (get) of chat pictures against a local
 * HttpTestServer that stands in for the file cache. init gives each test an empty image folder for
 * user "alice", a fresh server and a fresh service pointed at it. Outcomes are read from the
 * postFinished and getFinished signals, whose arguments are (peer, file name, success), and from
 * the requests the server logged. Checks that something must not happen wait a fixed time and pass
 * only if nothing arrived.
 */
#include "media/chatimagesrv.h"

#include "session/core.h"

#include "../support/picturebytes.h"
#include "httptestserver.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QtTest>

namespace {

// A PNG header followed by more bytes than a chat picture may have.
QByteArray oversizedPng()
{
    QByteArray bytes = testing::pictureBytes(Qt::red, "PNG", 8, 8);
    // Pads with zero bytes so the total is exactly one byte over maxImageBytes, whatever size
    // pictureBytes returned; if the cap is the 10485760 named in the warnings below, the result is
    // 10485761 bytes.
    bytes.append(QByteArray(int(ChatImageSrv::maxImageBytes) + 1 - bytes.size(), '\0'));
    return bytes;
}

// Gives real, decodable image bytes: a 16x8 picture encoded in memory in the given Qt format, so
// "JPG" yields JPEG data.
QByteArray encodedImage(const char *format)
{
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// Qt Test calls init before each slot and before each data row, so every case starts from nothing.
class TestChatImageSrv : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void post_data();
    void post();
    void sameImageToTwoPeers();
    void get_data();
    void get();
    void getKeepsOnlyPictures_data();
    void getKeepsOnlyPictures();
    void duplicateGetWhileInFlight();
    void peerFileNames_data();
    void peerFileNames();
    void refusesNonHttpHost();

private:
    // Names are appended to this path with no separator, so it is used as ending in one.
    QString imageDir() const { return Core::imageDir(QStringLiteral("alice")); }
    void writeImage(const QString &name, const QByteArray &bytes);
    QByteArray readImage(const QString &name);

    // Both pointers are reset in init, which destroys the previous test's server and service.
    QScopedPointer<HttpTestServer> m_server;
    QScopedPointer<ChatImageSrv> m_srv;
};

void TestChatImageSrv::init()
{
    // Without this, files from an earlier row would show up in later entryList checks.
    QDir(imageDir()).removeRecursively();
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
    m_server->addUploadRoute(
        QStringLiteral("/QTService/"), QStringLiteral("filename"), QStringLiteral("/img/"));
    m_srv.reset(new ChatImageSrv);
    m_srv->setMyUsername(QStringLiteral("alice"));
    // Both post and get then go to the test server.
    m_srv->setFileCacheUrl(m_server->url());
}

void TestChatImageSrv::writeImage(const QString &name, const QByteArray &bytes)
{
    QFile file(imageDir() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A failing QVERIFY or QCOMPARE here returns only from this helper; the test is still marked
    // failed.
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray TestChatImageSrv::readImage(const QString &name)
{
    QFile file(imageDir() + name);
    // The marker keeps a missing file apart from an empty one in QCOMPARE output.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The upload is the raw file as the POST body with filename, filetype and
// filesize in the query; files that are missing or no image send nothing.
void TestChatImageSrv::post_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("query"); // empty: nothing is sent; %1 is the size

    const QByteArray jpeg = encodedImage("JPG");
    const QByteArray png = encodedImage("PNG");
    // The whole dotted name goes out as filename; filetype is the last suffix only.
    QTest::newRow("dotted jpeg") << "a.b.jpg" << jpeg << 200
                                 << QByteArray("filename=a.b.jpg&filetype=jpg&filesize=%1");
    // A name without a suffix is still sent, with an empty filetype.
    QTest::newRow("no suffix") << "picture" << png << 200
                               << QByteArray("filename=picture&filetype=&filesize=%1");
    // The name is percent-encoded: & as %26, space as %20, # as %23 and ? as %3F.
    QTest::newRow("delimiters in the name")
        << "a&b #1?.png" << png << 200
        << QByteArray("filename=a%26b%20%231%3F.png&filetype=png&filesize=%1");
    // A 500 reply still means exactly one request, but postFinished reports failure.
    QTest::newRow("server error") << "e.png" << png << 500
                                  << QByteArray("filename=e.png&filetype=png&filesize=%1");
    // The .png suffix alone does not make it an image: nothing is sent.
    QTest::newRow("text named .png")
        << "fake.png" << QByteArray("just text") << 200 << QByteArray();
    QTest::newRow("missing file") << "gone.png" << QByteArray() << 200 << QByteArray();
    QTest::newRow("larger than 10 MiB") << "big.png" << oversizedPng() << 200 << QByteArray();
    // The folder also holds what peers sent: nothing is decoded to tell.
    for (const testing::HostilePicture &hostile : testing::hostilePictures()) {
        // Only hostile pictures whose size is invalid are used; each is written as h.png and must
        // send nothing.
        if (!hostile.size.isValid())
            QTest::newRow(hostile.name) << "h.png" << hostile.bytes << 200 << QByteArray();
    }
    // Content is null, so no file is written either.
    QTest::newRow("empty name") << "" << QByteArray() << 200 << QByteArray();
}

void TestChatImageSrv::post()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QByteArray, query);
    // Rows use the null QByteArray() to mean no file; a non-null empty array would still be
    // written.
    if (!content.isNull())
        writeImage(fileName, content);
    if (status != 200)
        m_server->setStatus(QStringLiteral("/QTService/"), status);

    // The spy is attached before post so a signal emitted during the call is not missed.
    QSignalSpy finished(m_srv.data(), &ChatImageSrv::postFinished);
    m_srv->post(QStringLiteral("bob"), fileName);
    if (query.isEmpty()) {
        // qWaitFor spins the event loop, so a request sent asynchronously within 200 ms would be
        // caught here.
        QVERIFY(!QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }, 200));
        QVERIFY(finished.isEmpty());
        return;
    }
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first(), QVariantList({"bob", fileName, status == 200}));
    QCOMPARE(m_server->requests().size(), 1);
    const HttpTestServer::Request request = m_server->requests().first();
    // For example, "picture" with a PNG of N bytes must give "POST
    // /QTService/?filename=picture&filetype=&filesize=N HTTP/1.1".
    QCOMPARE(request.line,
        "POST /QTService/?" + QString::fromLatin1(query).arg(content.size()).toLatin1()
            + " HTTP/1.1");
    // The body is the file's bytes unchanged.
    QCOMPARE(request.body, content);
}

// Two uploads of one image in flight at once each send the whole file.
void TestChatImageSrv::sameImageToTwoPeers()
{
    const QByteArray png = encodedImage("PNG");
    writeImage(QStringLiteral("twice.png"), png);
    // Holding the route keeps both uploads open at once; heldCount reaching 2 shows the second was
    // not queued behind the first.
    m_server->hold(QStringLiteral("/QTService/"));
    QSignalSpy finished(m_srv.data(), &ChatImageSrv::postFinished);
    m_srv->post(QStringLiteral("bob"), QStringLiteral("twice.png"));
    m_srv->post(QStringLiteral("carol"), QStringLiteral("twice.png"));
    QTRY_COMPARE(m_server->heldCount(), 2);
    m_server->release(QStringLiteral("/QTService/"));
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(m_server->requests().at(0).body, png);
    QCOMPARE(m_server->requests().at(1).body, png);
    // Sorted, because the order in which the two uploads finish is not fixed.
    QStringList peers = {finished.at(0).at(0).toString(), finished.at(1).at(0).toString()};
    peers.sort();
    QCOMPARE(peers, QStringList({"bob", "carol"}));
}

// A download replaces the image only when the whole reply came with a success
// status; otherwise the earlier image stays and no temporary file is left.
void TestChatImageSrv::get_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("linked"); // the image's path is a link to a file elsewhere
    QTest::newRow("success") << "" << false;
    QTest::newRow("not found") << "404" << false;
    QTest::newRow("server error") << "500" << false;
    QTest::newRow("cut short") << "cut" << false;
    // A 302 counts as a failure, and the request log must show only the GET of /img/pic.png.
    QTest::newRow("redirect, not followed") << "302" << false;
    QTest::newRow("success, a link at the path") << "" << true;
    QTest::newRow("not found, a link at the path") << "404" << true;
}

void TestChatImageSrv::get()
{
    QFETCH(QString, failure);
    QFETCH(bool, linked);
    const QByteArray fresh = encodedImage("PNG");
    m_server->setFile(QStringLiteral("/img/pic.png"), fresh);
    // The reply is cut short, so the body arrives incomplete.
    if (failure == QLatin1String("cut"))
        m_server->setCutShort(QStringLiteral("/img/pic.png"), 10);
    else if (!failure.isEmpty())
        m_server->setStatus(QStringLiteral("/img/pic.png"), failure.toInt(), "<html>error</html>");
    // One level above the image folder, so outside it.
    const QString elsewhere = imageDir() + QStringLiteral("../elsewhere.txt");
    if (linked) {
        QVERIFY(QDir().mkpath(imageDir()));
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("the image we had");
        outside.close();
        QVERIFY(QFile::link(elsewhere, imageDir() + QStringLiteral("pic.png")));
    } else {
        writeImage(QStringLiteral("pic.png"), "the image we had");
    }

    QSignalSpy finished(m_srv.data(), &ChatImageSrv::getFinished);
    m_srv->get(QStringLiteral("room@groups"), QStringLiteral("pic.png"));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first(), QVariantList({"room@groups", "pic.png", failure.isEmpty()}));
    QCOMPARE(m_server->requests().first().line, QByteArray("GET /img/pic.png HTTP/1.1"));
    // On failure the earlier bytes must still read back, through the link in the linked rows.
    QCOMPARE(readImage(QStringLiteral("pic.png")),
        failure.isEmpty() ? fresh : QByteArray("the image we had"));
    // QTRY because a temporary file may go only after the signal; Hidden also catches dot-named
    // leftovers.
    QTRY_COMPARE(QDir(imageDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"pic.png"}));
    if (linked) {
        // What the link pointed to is never written.
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("the image we had"));
        // A successful download replaces the link with a regular file; after a failure the link is
        // left in place.
        QCOMPARE(QFileInfo(imageDir() + QStringLiteral("pic.png")).isSymLink(), !failure.isEmpty());
        // init clears only the image folder, so the outside file is removed here.
        QVERIFY(QFile::remove(elsewhere));
    }
}

void TestChatImageSrv::getKeepsOnlyPictures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning");

    QTest::newRow("text") << QByteArray("<html>hello</html>") << "ChatImageSrv::getDone: refused a";
    QTest::newRow("larger than 10 MiB")
        << oversizedPng() << "ChatImageSrv::getDone: refused pic.png, larger than 10485760 bytes";
    for (const testing::HostilePicture &hostile : testing::hostilePictures()) {
        if (!hostile.size.isValid())
            QTest::newRow(hostile.name) << hostile.bytes << "ChatImageSrv::getDone: refused a";
    }
}

// A peer names the file the chat view will decode: only a picture the client
// reads, of at most 10 MiB, replaces the earlier one.
void TestChatImageSrv::getKeepsOnlyPictures()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);
    m_server->setFile(QStringLiteral("/img/pic.png"), body);
    // The earlier image must survive every refused body.
    writeImage(QStringLiteral("pic.png"), "the image we had");
    // Qt Test fails the test if an ignored message is never emitted, so the refusal must actually
    // be logged.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
    QSignalSpy finished(m_srv.data(), &ChatImageSrv::getFinished);
    m_srv->get(QStringLiteral("bob"), QStringLiteral("pic.png"));
    QTRY_COMPARE(finished.count(), 1);
    // A refused body is reported as a failure.
    QCOMPARE(finished.first(), QVariantList({"bob", "pic.png", false}));
    QCOMPARE(readImage(QStringLiteral("pic.png")), QByteArray("the image we had"));
    QTRY_COMPARE(QDir(imageDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"pic.png"}));
}

// A second get of the same name while the first is in flight is dropped; once
// finished, the name can be fetched again.
void TestChatImageSrv::duplicateGetWhileInFlight()
{
    m_server->setFile(QStringLiteral("/img/d.png"), encodedImage("PNG"));
    m_server->hold(QStringLiteral("/img/d.png"));
    QSignalSpy finished(m_srv.data(), &ChatImageSrv::getFinished);
    m_srv->get(QStringLiteral("bob"), QStringLiteral("d.png"));
    // The first request must reach the server before the duplicate get is made.
    QTRY_COMPARE(m_server->heldCount(), 1);
    QTest::ignoreMessage(QtDebugMsg, "has same image file downloading: d.png");
    m_srv->get(QStringLiteral("bob"), QStringLiteral("d.png"));
    m_server->release(QStringLiteral("/img/d.png"));
    QTRY_COMPARE(finished.count(), 1);
    // After release, no second request may come within 200 ms: the duplicate was dropped, not
    // deferred.
    QVERIFY(!QTest::qWaitFor([&] { return m_server->requests().size() > 1; }, 200));

    // Once the first download is done, the same name is fetched again: a second request and a
    // second signal.
    m_srv->get(QStringLiteral("bob"), QStringLiteral("d.png"));
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(m_server->requests().size(), 2);
}

// Image tips name files chosen by the peer: only a bare leaf name may reach
// the image folder.
void TestChatImageSrv::peerFileNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("stored"); // empty: refused
    // Leading path parts are dropped, so this is requested as /img/settings.xml and stored as
    // settings.xml.
    QTest::newRow("path climbing out") << "../../settings.xml"
                                       << "settings.xml";
    // Backslashes count as separators too.
    QTest::newRow("windows path") << "C:\\temp\\x.png"
                                  << "x.png";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("trailing separator") << "dir/"
                                        << "";
    QTest::newRow("control character") << "a\tb.png"
                                       << "";
}

void TestChatImageSrv::peerFileNames()
{
    QFETCH(QString, fileName);
    QFETCH(QString, stored);
    const QByteArray png = encodedImage("PNG");
    // Only rows that should be fetched get a served file.
    if (!stored.isEmpty())
        m_server->setFile(QStringLiteral("/img/") + stored, png);
    QSignalSpy finished(m_srv.data(), &ChatImageSrv::getFinished);
    if (stored.isEmpty()) {
        // A refused name must be logged, and must send no request and emit no signal.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatImageSrv::get: refused"));
        m_srv->get(QStringLiteral("bob"), fileName);
        QVERIFY(!QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }, 200));
        QVERIFY(finished.isEmpty());
        return;
    }
    m_srv->get(QStringLiteral("bob"), fileName);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first(), QVariantList({"bob", stored, true}));
    QCOMPARE(readImage(stored), png);
    // The stored leaf name is the only file in the folder.
    QCOMPARE(QDir(imageDir()).entryList(QDir::Files), QStringList({stored}));
}

// Only http and https hosts are contacted.
void TestChatImageSrv::refusesNonHttpHost()
{
    writeImage(QStringLiteral("p.png"), encodedImage("PNG"));
    // A file: URL is neither http nor https, so both calls below must be refused.
    m_srv->setFileCacheUrl(QUrl(QStringLiteral("file:///tmp/")));
    QSignalSpy posted(m_srv.data(), &ChatImageSrv::postFinished);
    QSignalSpy got(m_srv.data(), &ChatImageSrv::getFinished);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatImageSrv::post: refused"));
    m_srv->post(QStringLiteral("bob"), QStringLiteral("p.png"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ChatImageSrv::get: refused"));
    m_srv->get(QStringLiteral("bob"), QStringLiteral("q.png"));
    // Neither signal may arrive within 100 ms.
    QVERIFY(!QTest::qWaitFor([&] { return !posted.isEmpty() || !got.isEmpty(); }, 100));
    // A refused get must not create the file either.
    QVERIFY(!QFile::exists(imageDir() + QStringLiteral("q.png")));
}

// Runs the slots in a QCoreApplication event loop; no GUI application is created.
QTEST_GUILESS_MAIN(TestChatImageSrv)
#include "tst_chatimagesrv.moc"
