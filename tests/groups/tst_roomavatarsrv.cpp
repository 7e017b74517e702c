/*
 * Drives a RoomAvatarSrv against an HttpTestServer on loopback and checks what lands in the user's
 * room-icon folder given by Core::roomAvatarDir. init empties that folder and makes a fresh server
 * and service before each function, so no function sees another's files, rules or downloads. Each
 * download starts with get(url, room JID, user) and is observed through the roomAvatarReceived
 * signal, the server's request log and the bytes on disk. initTestCase sets the XMPP domain and
 * the room service host once; the expected file names below rest on those two values.
 */
#include "../support/picturebytes.h"
#include "contacts/roomavatarsrv.h"
#include "httptestserver.h"
#include "session/core.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

namespace {

// An 8-by-8 PNG by default; the size gives both sides, so picture(Qt::blue, 300) is 300 by 300.
// Comparisons with the file on disk call this again, so they rest on equal arguments giving equal
// bytes.
QByteArray picture(Qt::GlobalColor colour, int size = 8)
{
    return testing::pictureBytes(colour, "PNG", size, size);
}

// A file that cannot be opened reads as a marker, so comparing it with a picture fails rather than
// matching an empty read.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Room icons over real HTTP on loopback: the file lands where the room's
// name says only when that name is safe, only complete pictures replace the
// old one, and one download runs per room.
class tst_RoomAvatarSrv : public QObject
{
    Q_OBJECT

private:
    // Replaced in init before each function, so held paths, status rules and the request log start
    // afresh.
    QScopedPointer<HttpTestServer> m_http;
    // A scoped pointer so that destroyedWhileDownloading can drop the service with reset while a
    // download is still open.
    QScopedPointer<RoomAvatarSrv> m_srv;

    QString url(const QString &path) const { return m_http->url().toString() + path; }
    // Expected paths are this plus a file name, so the tests take its result to end in a
    // separator.
    QString dir() const { return Core::roomAvatarDir("alice"); }

private slots:
    void initTestCase();
    void init();
    void fileNames_data();
    void fileNames();
    void urls_data();
    void urls();
    void download();
    void oneDownloadPerRoom();
    void failuresKeepTheOldIcon_data();
    void failuresKeepTheOldIcon();
    void destroyedWhileDownloading();
};

void tst_RoomAvatarSrv::initTestCase()
{
    Core::setXmppDomain("corp.test");
    Core::setRoomServiceHost("room.corp.test");
}

void tst_RoomAvatarSrv::init()
{
    // Emptying the folder first lets fileNames and failuresKeepTheOldIcon assert the exact list of
    // files.
    QDir(dir()).removeRecursively();
    m_http.reset(new HttpTestServer);
    QVERIFY(m_http->listen());
    m_srv.reset(new RoomAvatarSrv(Core::instance()));
}

// An empty expected file means the room JID must be refused. Accepted rows sit beside near misses:
// a different case in the service host is accepted and the local part keeps its case, and 200 x's
// pass while 300 are refused.
void tst_RoomAvatarSrv::fileNames_data()
{
    QTest::addColumn<QString>("roomJid");
    QTest::addColumn<QString>("file");

    QTest::newRow("a room") << "r1@room.corp.test"
                            << "r1.jpg";
    QTest::newRow("service name in another case") << "R1@Room.Corp.Test"
                                                  << "R1.jpg";
    QTest::newRow("climbs out") << "../../x@room.corp.test"
                                << "";
    QTest::newRow("a folder") << "a/b@room.corp.test"
                              << "";
    QTest::newRow("a backslash") << "a\\b@room.corp.test"
                                 << "";
    QTest::newRow("the parent") << "..@room.corp.test"
                                << "";
    QTest::newRow("no local part") << "@room.corp.test"
                                   << "";
    QTest::newRow("no @") << "noat"
                          << "";
    QTest::newRow("another domain") << "r1@evil.test"
                                    << "";
    QTest::newRow("the group service") << "r1@group.corp.test"
                                       << "";
    QTest::newRow("the longest name a file takes")
        << QString(200, 'x') + "@room.corp.test" << QString(200, 'x') + ".jpg";
    QTest::newRow("a name too long for a file") << QString(300, 'x') + "@room.corp.test"
                                                << "";
}

// The file is named after the room's local part only when that is a safe
// leaf name of a room of the room service; otherwise nothing is fetched.
void tst_RoomAvatarSrv::fileNames()
{
    QFETCH(QString, roomJid);
    QFETCH(QString, file);
    // avatarFile gives an empty QString for a refused JID, hence the choice between that and the
    // full path.
    QCOMPARE(
        RoomAvatarSrv::avatarFile(roomJid, "alice"), file.isEmpty() ? QString() : dir() + file);

    m_http->setFile("/i.png", picture(Qt::red));
    QSignalSpy received(m_srv.data(), &RoomAvatarSrv::roomAvatarReceived);
    // ignoreMessage has to come before the call that logs the warning.
    if (file.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RoomAvatarSrv::get: no icon"));
    m_srv->get(url("/i.png"), roomJid, "alice");
    if (file.isEmpty()) {
        // A refusal emits nothing to wait on, so a fixed wait gives any stray request time to
        // reach the server before checking that none did.
        QTest::qWait(100);
        QVERIFY(m_http->requests().isEmpty());
        QCOMPARE(received.count(), 0);
        QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList());
        return;
    }
    QTRY_COMPARE(received.count(), 1);
    // The signal carries the room JID as given and the full path of the written file.
    QCOMPARE(received.first(), (QVariantList{roomJid, dir() + file}));
    QCOMPARE(fileBytes(dir() + file), picture(Qt::red));
}

void tst_RoomAvatarSrv::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("a local file") << "file:///etc/passwd";
    QTest::newRow("a relative file") << "file:i.png";
    QTest::newRow("ftp") << "ftp://127.0.0.1/i.png";
    QTest::newRow("no scheme") << "/i.png";
}

// Only http and https are fetched.
void tst_RoomAvatarSrv::urls()
{
    QFETCH(QString, url);
    QSignalSpy received(m_srv.data(), &RoomAvatarSrv::roomAvatarReceived);
    // Every row fails the scheme check, so one warning pattern covers them all.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not an http or https URL"));
    m_srv->get(url, "r1@room.corp.test", "alice");
    QTest::qWait(100);
    QCOMPARE(received.count(), 0);
    QVERIFY(!QFile::exists(dir() + "r1.jpg"));
    // Nothing empty starts a download either.
    m_srv->get(QString(), "r1@room.corp.test", "alice");
    m_srv->get(this->url("/i.png"), QString(), "alice");
    m_srv->get(this->url("/i.png"), "r1@room.corp.test", QString());
    QTest::qWait(50);
    QVERIFY(m_http->requests().isEmpty());
}

// Served bytes are written bytes; a later icon replaces the file.
void tst_RoomAvatarSrv::download()
{
    m_http->setFile("/a.png", picture(Qt::red));
    // The two pictures differ in colour and in size, so the replaced file cannot match the first
    // by chance.
    m_http->setFile("/b.png", picture(Qt::blue, 300));
    QSignalSpy received(m_srv.data(), &RoomAvatarSrv::roomAvatarReceived);
    m_srv->get(url("/a.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(fileBytes(dir() + "r1.jpg"), picture(Qt::red));
    m_srv->get(url("/b.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(fileBytes(dir() + "r1.jpg"), picture(Qt::blue, 300));
}

// A second request for a room whose icon is on its way is dropped.
void tst_RoomAvatarSrv::oneDownloadPerRoom()
{
    m_http->setFile("/a.png", picture(Qt::red));
    m_http->setFile("/b.png", picture(Qt::blue));
    // hold keeps the reply to /a.png unsent, so the first download is still open when the second
    // get arrives; heldCount shows the request reached the server.
    m_http->hold("/a.png");
    QSignalSpy received(m_srv.data(), &RoomAvatarSrv::roomAvatarReceived);
    m_srv->get(url("/a.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(m_http->heldCount(), 1);
    m_srv->get(url("/b.png"), "r1@room.corp.test", "alice");
    m_http->release("/a.png");
    QTRY_COMPARE(received.count(), 1);
    // After the first signal this wait shows that no late second signal follows.
    QTest::qWait(100);
    QCOMPARE(received.count(), 1);
    // /b.png was never asked for: the second get was dropped, not queued behind the first.
    QCOMPARE(m_http->requests("/b.png").size(), 0);
    QCOMPARE(fileBytes(dir() + "r1.jpg"), picture(Qt::red));
}

void tst_RoomAvatarSrv::failuresKeepTheOldIcon_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("cutShort");
    QTest::addColumn<QString>("warning");

    // A cutShort of -1 sends the whole body; 40 sends only the first 40 bytes of a 64-by-64 PNG.
    // Each warning is a pattern that must precede "the old one stays" in the logged message.
    QTest::newRow("404") << 404 << QByteArray("gone") << -1 << "could not be downloaded";
    // The body is a valid picture, so only the status keeps it from replacing the icon.
    QTest::newRow("redirect") << 302 << picture(Qt::blue) << -1 << "no 2xx status";
    QTest::newRow("no picture") << 200 << QByteArray("<html>hi</html>") << -1 << "not a picture";
    QTest::newRow("cut short") << 200 << picture(Qt::blue, 64) << 40 << "could not be downloaded";
    QTest::newRow("claims too many pixels")
        << 200 << testing::claimingJpeg(8193, 8193) << -1 << "not a picture";
    for (const testing::HostilePicture &hostile : testing::hostilePictures()) {
        // Only hostile pictures without a valid size are expected to be refused here.
        if (!hostile.size.isValid())
            QTest::newRow(hostile.name) << 200 << hostile.bytes << -1 << "not a picture";
    }
    // One byte over MaxIconBytes, the smallest body the size limit must refuse.
    QTest::newRow("over 2 MiB") << 200 << QByteArray(RoomAvatarSrv::MaxIconBytes + 1, 'x') << -1
                                << "larger than 2 MiB";
}

// A failed download leaves the old picture and reports nothing; the next
// request for the room starts afresh.
void tst_RoomAvatarSrv::failuresKeepTheOldIcon()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, cutShort);
    QFETCH(QString, warning);
    m_http->setFile("/old.png", picture(Qt::red));
    QSignalSpy received(m_srv.data(), &RoomAvatarSrv::roomAvatarReceived);
    m_srv->get(url("/old.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(received.count(), 1);

    // A 200 body is served as a file; any other status goes through setStatus with the body
    // attached.
    if (status == 200)
        m_http->setFile("/new.png", body);
    else
        m_http->setStatus("/new.png", status, body);
    if (cutShort >= 0)
        m_http->setCutShort("/new.png", cutShort);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning + ".*the old one stays"));
    m_srv->get(url("/new.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(m_http->requests("/new.png").size(), 1);
    // No signal marks a failure, so the test waits until the room is no longer downloading before
    // checking the disk.
    QTRY_VERIFY(!m_srv->isDownloading("r1@room.corp.test"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(fileBytes(dir() + "r1.jpg"), picture(Qt::red));
    // Only r1.jpg is in the folder: a failed download leaves no partial or extra file behind.
    QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList{"r1.jpg"});

    // clearRules drops the status and cut-short rules so /new.png is served whole; the success
    // that follows shows the failure left the room free for a new download.
    m_http->clearRules();
    m_http->setFile("/new.png", picture(Qt::green));
    m_srv->get(url("/new.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(fileBytes(dir() + "r1.jpg"), picture(Qt::green));
}

// A service that goes while downloading reports nothing and writes nothing.
void tst_RoomAvatarSrv::destroyedWhileDownloading()
{
    m_http->setFile("/a.png", picture(Qt::red));
    m_http->hold("/a.png");
    m_srv->get(url("/a.png"), "r1@room.corp.test", "alice");
    QTRY_COMPARE(m_http->heldCount(), 1);
    // The service goes while the reply is still held; releasing it afterwards checks that the late
    // reply writes nothing.
    m_srv.reset();
    m_http->release("/a.png");
    // Gives the released reply time to arrive before checking that no file appeared.
    QTest::qWait(100);
    QVERIFY(!QFile::exists(dir() + "r1.jpg"));
}

QTEST_MAIN(tst_RoomAvatarSrv)
#include "tst_roomavatarsrv.moc"
