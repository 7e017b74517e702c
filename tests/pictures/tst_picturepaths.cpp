#include "../../bench/benchprobe.h"
#include "../directory/chartserver.h"
#include "../support/picturebytes.h"
#include "../support/roundtrip.h"
#include "../support/testwait.h"
#include "contacts/roommodel.h"
#include "directory/avatarmanager.h"
#include "hostilepictures.h"
#include "httptestserver.h"
#include "media/chatimagesrv.h"
#include "pictures/imagedecoder.h"
#include "session/accountscache.h"
#include "session/core.h"
#include "xmpp/rawiq.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QMimeData>
#include <QTextImageFormat>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// The application, which times every event it delivers on the main thread.
using TimedApplication = bench::TimedApplication<QApplication>;

// The growth of the process's resident memory at its peak since the last
// reset, in MB; -1 where the peak cannot be reset.
class PeakMeter
{
public:
    PeakMeter()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        m_ok = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        m_start = bench::statusMb("VmRSS:");
    }
    double growthMb() const { return m_ok ? bench::statusMb("VmHWM:") - m_start : -1; }

private:
    bool m_ok = false;
    double m_start = 0;
};

// The most processor time the main thread may spend without turning its
// event loop. The sanitizers make its own work (allocations, copies) two to
// three times slower; the faults this guards against held it from a tenth
// of a second to minutes.
constexpr double maxBlockMs = 50.0 * veltotest::SanitizerFactor;

// What a path may cost: the main thread's longest block, the growth of the
// process's memory, the wait until it is done.
struct Limits
{
    double blockMs = maxBlockMs;
    double growthMb = 100;
    int timeoutMs = veltotest::waitTimeout();
};

// Gives the avatar IQ to the manager as the stream's raw route does; the
// client's stream brings the server's answers to its requests.
class RawAvatarManager : public AvatarManager
{
public:
    explicit RawAvatarManager(xmpp::QXmppClient *client)
        : AvatarManager(client)
    {}
    using AvatarManager::handleRawIq;
};

// A user's avatar as the stream's raw route hands it over.
xmpp::RawIq avatarIq(const QString &user, const QByteArray &bytes)
{
    xmpp::RawIq iq;
    iq.type = QStringLiteral("result");
    iq.id = "avatar-" + user;
    iq.payloadNamespace = QLatin1String(xmpp::ns_vcard_avatar);
    iq.xml = "<iq type='result' id='" + iq.id.toUtf8()
        + "'><vcard xmlns='vcard-avatar'><avatar id='" + user.toUtf8()
        + "' stamp='1'><type>image/png</type><binval>" + bytes.toBase64()
        + "</binval></avatar></vcard></iq>";
    return iq;
}

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Every way a picture from outside enters the client, with pictures made to
// lie and honest ones: nothing crashes, neither the call that hands the
// picture over nor any event after it holds the main thread for more than
// maxBlockMs of its own processor time (which a busy machine does not
// stretch, unlike the wall time), no path grows the process by 100 MB, and
// the honest pictures are still shown. (A lying picture may still show what
// it honestly holds: the first frame of a GIF, a PNG without its text.)
class tst_PicturePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyPath_data();
    void everyPath();
    // What decodes at once stays within one bound, whatever the number of
    // workers and of pictures.
    void manyAtOnce_data();
    void manyAtOnce();

private:
    // Runs a path: act, then wait until done holds; checks the main thread's
    // longest block and the growth of the memory.
    void throughPath(const char *path, const std::function<void()> &act,
        const std::function<bool()> &done, const Limits &limits = Limits());
    QString writePicture(const QString &name, const QByteArray &bytes);

    // On a thread of its own: what the server does is not the client's work,
    // and the main thread's time is what is measured.
    QThread m_serverThread;
    QScopedPointer<HttpTestServer> m_server;
    QScopedPointer<ChatImageSrv> m_images;
    // The company's server, which answers every avatar request with the same
    // honest picture of 790 KB, and the client signed in to it, which owns
    // the avatar manager.
    QScopedPointer<FakeServerProcess> m_company;
    QScopedPointer<xmpp::QXmppClient> m_client;
    RawAvatarManager *m_avatars = nullptr;
    QScopedPointer<RoomModel> m_rooms;
    QScopedPointer<AccountsCache> m_accounts;
    QScopedPointer<UrlCatcher> m_opened;
    QString m_saveTarget;
    int m_row = 0;
};

void tst_PicturePaths::initTestCase()
{
    m_server.reset(new HttpTestServer);
    m_server->addUploadRoute(
        QStringLiteral("/QTService/"), QStringLiteral("filename"), QStringLiteral("/img/"));
    m_server->moveToThread(&m_serverThread);
    m_serverThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_server.data(), [&] { listening = m_server->listen(); }, Qt::BlockingQueuedConnection);
    QVERIFY(listening);
    m_images.reset(new ChatImageSrv);
    m_images->setMyUsername(QStringLiteral("alice"));
    m_images->setFileCacheUrl(m_server->url());
    m_company.reset(new FakeServerProcess);
    QVERIFY(
        m_company->start(QJsonObject{{"company",
                             QJsonObject{{"user", "alice"}, {"workers", 1}, {"contacts", 0},
                                 {"groups", 0}, {"rooms", 0}, {"staff", 0}, {"avatarSide", 512}}}},
            VELTO_FAKECOMPANY_PATH));
    m_client.reset(new xmpp::QXmppClient);
    m_avatars = new RawAvatarManager(m_client.data());
    QVERIFY(m_client->addExtension(m_avatars));
    // Without TLS: the server's side of it (Qt's over OpenSSL's memory
    // buffer) copies what waits to be sent again at each record, which made
    // 300 answers of a megabyte at once take it minutes.
    connectToFakeServer(m_client.data(), m_company.data(), xmpp::QXmppConfiguration::TLSDisabled);
    m_avatars->load();
    QTRY_VERIFY(m_avatars->isLoaded());
    m_rooms.reset(new RoomModel(nullptr));
    m_accounts.reset(new AccountsCache);
    m_opened.reset(new UrlCatcher);
    QVERIFY2(PeakMeter().growthMb() >= 0, "the peak of the resident memory cannot be reset here");
    QDesktopServices::setUrlHandler("file", m_opened.data(), "open");
    Core::setSaveFileAsker(
        [this](const QString &, const QString &, const QString &) { return m_saveTarget; });
    // The threads start, and the code is paged in, before anything is
    // measured.
    QVERIFY(m_avatars->handleRawIq(avatarIq("warm", testing::pictureBytes(Qt::red, "PNG", 8, 8))));
    QTRY_VERIFY(m_avatars->containsAvatar("warm"));
}

void tst_PicturePaths::cleanupTestCase()
{
    m_client.reset();
    m_company.reset();
    m_serverThread.quit();
    m_serverThread.wait();
    m_server.reset();
}

void tst_PicturePaths::everyPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("honest");

    QTest::newRow("PNG, zTXt and iTXt bombs before the data")
        << testing::pngWithTextBombs(50, true) << false;
    QTest::newRow("PNG, 120 text bombs (an abort once)")
        << testing::pngWithTextBombs(120, true) << false;
    QTest::newRow("PNG, text bombs after the data")
        << testing::pngWithTextBombs(50, false) << false;
    QTest::newRow("GIF hiding its frame behind a graphic control")
        << testing::lyingExtensionGif(0xf9) << false;
    QTest::newRow("GIF hiding its frame behind an application block")
        << testing::lyingExtensionGif(0xff) << false;
    QTest::newRow("GIF, restoring frames on a 4096 screen")
        << testing::restoringGif(4096, 4) << false;
    QTest::newRow("GIF on a screen of 8192x2100") << testing::gifWithScreen(8192, 2100) << false;
    QTest::newRow("PNG claiming 20000x20000") << testing::claimingPng(20000, 20000) << false;
    QTest::newRow("PNG claiming 4097x4097") << testing::claimingPng(4097, 4097) << false;
    QTest::newRow("JPEG of 65 scans") << testing::jpegWithScans(65) << false;
    QTest::newRow("JPEG of 1000 scans") << testing::jpegWithScans(1000) << false;
    QTest::newRow("CMYK JPEG claiming 20000 square")
        << testing::claimingCmykJpeg(20000, 10) << false;
    QTest::newRow("SVGZ unpacking to a megabyte") << testing::svgz(1024 * 1024) << false;
    QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='9000'/>")
                         << false;
    QTest::newRow("ICO holding 1200 square")
        << testing::icoHolding(testing::pictureBytes(Qt::red, "PNG", 1200, 1200)) << false;
    QTest::newRow("XPM") << testing::pictureBytes(Qt::red, "XPM", 8, 8) << false;
    QTest::newRow("BMP") << testing::pictureBytes(Qt::red, "BMP", 8, 8) << false;
    QTest::newRow("TGA") << testing::tgaHeader() << false;
    QTest::newRow("WebP") << testing::webpHeader() << false;
    QTest::newRow("TIFF") << testing::tiffHeader() << false;
    QTest::newRow("PNG cut short")
        << testing::pictureBytes(Qt::red, "PNG", 64, 64).left(60) << false;
    QTest::newRow("text") << QByteArray("hello, not a picture") << false;
    QTest::newRow("GIF of 2 MiB of clear codes")
        << testing::clearCodesGif(2 * 1024 * 1024 - 64) << false;
    QTest::newRow("GIF behind 690,000 empty comments")
        << testing::emptyCommentsGif(690 * 1000) << false;

    QTest::newRow("honest PNG") << testing::pictureBytes(Qt::red, "PNG", 300, 200) << true;
    QTest::newRow("honest JPEG") << testing::pictureBytes(Qt::blue, "JPEG", 640, 480) << true;
    QTest::newRow("honest GIF") << testing::honestGif(64, 48, false) << true;
    QTest::newRow("honest 16-bit PNG") << testing::sixteenBitPng(1024) << true;
    QTest::newRow("honest CMYK JPEG") << testing::cmykJpeg(256, 10) << true;
    QTest::newRow("honest 12 MP progressive photo") << testing::photo(4000, 3000, true) << true;
    QTest::newRow("honest 24 MP baseline photo") << testing::photo(6000, 4000, false) << true;
    QTest::newRow("honest 12 MP progressive photo, colour at every pixel")
        << testing::photo(4000, 3000, true, true) << true;
}

void tst_PicturePaths::throughPath(const char *path, const std::function<void()> &act,
    const std::function<bool()> &done, const Limits &limits)
{
    PeakMeter memory;
    TimedApplication *app = TimedApplication::instance();
    app->reset();
    const double before = bench::threadCpuMs();
    act();
    const double actMs = bench::threadCpuMs() - before;
    QVERIFY2(veltotest::waitUntil(done, limits.timeoutMs), path);
    const TimedApplication::Delivery busiest = app->busiest();
    const double cpuMs = qMax(actMs, busiest.cpuMs);
    const QString held = actMs >= busiest.cpuMs ? QStringLiteral("the call") : busiest.what;
    QVERIFY2(cpuMs <= limits.blockMs,
        qPrintable(QString("%1: the main thread ran %2 ms in %3").arg(path).arg(cpuMs).arg(held)));
    const double growth = memory.growthMb();
    QVERIFY2(growth < limits.growthMb, qPrintable(QString("%1: %2 MB").arg(path).arg(growth)));
}

QString tst_PicturePaths::writePicture(const QString &name, const QByteArray &bytes)
{
    const QString path = Core::imageDir(QStringLiteral("alice")) + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void tst_PicturePaths::everyPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, honest);

    const QString n = QString::number(++m_row);
    const QByteArray format = ImageUtils::formatOf(bytes);
    const QString name = "p" + n + "." + (format.isEmpty() ? QByteArray("png") : format);
    const QString file = writePicture(name, bytes);
    QVERIFY(!file.isEmpty());

    // The avatar IQ, read on the parse thread and decoded on a worker.
    const QString user = "user" + n;
    const xmpp::RawIq iq = avatarIq(user, bytes);
    throughPath(
        "avatar IQ", [&] { QVERIFY(m_avatars->handleRawIq(iq)); },
        [&] { return m_avatars->containsAvatar(user); });
    const QImage avatar = m_avatars->avatar(user);
    if (honest)
        QVERIFY(!avatar.isNull() && avatar != AvatarManager::defaultAvatar());

    // Its presences, which name the photo again: the picture kept, or the
    // one refused, is not asked of the server again; a presence naming
    // another photo is.
    const QString asked = QString("<avatar id=\"%1\"/>").arg(user);
    xmpp::QXmppPresence presence;
    presence.setFrom(user + "@corp.test/pc");
    presence.setVCardUpdateType(xmpp::QXmppPresence::VCardUpdateValidPhoto);
    presence.setPhotoHash(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
    throughPath(
        "presence",
        [&] {
            for (int i = 0; i < 100; ++i)
                m_avatars->presenceReceived(presence);
        },
        [] { return true; });
    QVERIFY(!m_avatars->isPending(user));
    roundTrip(m_client.data());
    QCOMPARE(m_company->receivedContaining(asked).size(), 0);
    presence.setPhotoHash(QCryptographicHash::hash("another photo", QCryptographicHash::Sha1));
    m_avatars->presenceReceived(presence);
    QTRY_COMPARE(m_company->receivedContaining(asked).size(), 1);
    ImageDecoder *replies = m_avatars->findChild<ImageDecoder *>();
    QTRY_VERIFY(!m_avatars->isPending(user) && !replies->isDecoding(user));

    // A room icon, downloaded to a file.
    const QString room = "room" + n + "@room.corp.test";
    m_rooms->appendRoom(room, room, QString());
    ImageDecoder *icons = m_rooms->findChild<ImageDecoder *>();
    throughPath(
        "room icon", [&] { m_rooms->refreshRoomAvatar(room, file); },
        [&] { return !icons->isDecoding(room); });
    if (honest)
        QVERIFY(!m_rooms->roomIcon(room).isNull());

    // The accounts file, or the manager's answer.
    const QString account = "account" + n;
    ImageDecoder *accountPictures = m_accounts->findChild<ImageDecoder *>();
    const QByteArray accounts = "<accounts><account><accountName>" + account.toUtf8()
        + "</accountName><avatar>" + bytes.toBase64() + "</avatar></account></accounts>";
    throughPath(
        "accounts file", [&] { QVERIFY(m_accounts->fromStream(accounts)); },
        [&] { return !m_accounts->isReading() && !accountPictures->isDecoding(account); });
    if (honest)
        QVERIFY(m_accounts->account(account).avatar() != Account().avatar());

    // A chat picture posted, and one downloaded. A picture of an earlier row
    // that is no harm to show (a GIF behind many comments) may still finish
    // while this one goes: each row counts its own.
    const auto told = [](const QSignalSpy &spy, const QString &fileName) {
        QList<bool> results;
        for (const QList<QVariant> &arguments : spy) {
            if (arguments.at(1).toString() == fileName)
                results << arguments.at(2).toBool();
        }
        return results;
    };
    QSignalSpy posted(m_images.data(), &ChatImageSrv::postFinished);
    throughPath(
        "chat post", [&] { m_images->post("bob", name); },
        [&] { return !honest || told(posted, name).size() == 1; });
    if (honest)
        QCOMPARE(told(posted, name).size(), 1);
    QMetaObject::invokeMethod(
        m_server.data(), [&] { m_server->setFile("/img/d" + name, bytes); },
        Qt::BlockingQueuedConnection);
    QSignalSpy got(m_images.data(), &ChatImageSrv::getFinished);
    throughPath(
        "download", [&] { m_images->get("bob", "d" + name); },
        [&] { return told(got, "d" + name).size() == 1; });
    if (honest)
        QVERIFY(told(got, "d" + name).first());

    // Copied, saved and opened from the chat view.
    // The clipboard takes the picture as it came, under its type.
    QGuiApplication::clipboard()->clear();
    const QString type = "image/" + format;
    throughPath(
        "copy", [&] { QVERIFY(Core::copyImage(file) || !honest); },
        [&] {
            const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
            return !honest || (copied && copied->data(type) == bytes);
        });
    m_saveTarget = file + ".saved." + format;
    throughPath(
        "save", [&] { QVERIFY(Core::saveImage(file, QString()) || !honest); },
        [&] { return !honest || QFile::exists(m_saveTarget); });
    QTextImageFormat image;
    image.setName(file);
    throughPath(
        "open", [&] { QVERIFY(Core::openDocumentImage(image) || !honest); },
        [&] { return !honest || m_opened->opened.count(QUrl::fromLocalFile(file)) == 1; });
}

void tst_PicturePaths::manyAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("honest");

    // A 1x1 frame on a 4096-square screen: a few dozen bytes that decode to
    // 64 MB each.
    QTest::newRow("8 screens of 4096 square side by side")
        << "avatar replies" << testing::gifWithScreen(4096, 4096, 1, 1) << 8 << false;
    // More than the decoders' queue holds: the rest waits for room.
    QTest::newRow("300 honest avatars in one burst")
        << "avatar replies" << testing::pictureBytes(Qt::magenta, "PNG", 128, 128) << 300 << true;
    // Past the bytes that may wait for room as well (237 MB in all; 126 MB
    // under the sanitizers, whose server makes its answers ten times
    // slower): only their keys wait, and the pictures are asked of the
    // server, or read from their files, again once there is room.
    const int burst = veltotest::SanitizerFactor > 1 ? 160 : 300;
    QTest::newRow("honest avatars of 790 KB asked in one burst")
        << "avatar requests" << QByteArray() << burst << true;
    QTest::newRow("honest room icons of 790 KB in one list")
        << "room icons" << testing::noisyPicture(512) << burst << true;
    // Each read from its file, none asked of the server.
    QTest::newRow("300 cached avatars painted at once")
        << "cached avatars" << QByteArray() << 300 << true;
}

// Every honest picture is shown, and announced: none is lost for want of
// room. What waits is bounded, by the replies being read and the queue of
// pictures with the pictures that wait for room, whatever the number of
// pictures sent.
void tst_PicturePaths::manyAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    QFETCH(int, pictures);
    QFETCH(bool, honest);

    const QString prefix = "many" + QString::number(++m_row) + "-";
    QStringList keys;
    for (int i = 0; i < pictures; ++i)
        keys << (path == "room icons" ? prefix + QString::number(i) + "@room.corp.test"
                                      : prefix + QString::number(i));
    QSet<QString> announced;
    connect(m_avatars, &AvatarManager::avatarReceived, this,
        [&announced](const QString &user) { announced.insert(user); });
    const QString file =
        path == "room icons" ? writePicture(prefix + "icon.png", bytes) : QString();
    if (path == "room icons") {
        for (const QString &room : qAsConst(keys))
            m_rooms->appendRoom(room, room, QString());
    }
    if (path == "cached avatars") {
        const QImage picture = QImage::fromData(testing::pictureBytes(Qt::darkBlue, "PNG", 64, 64));
        for (const QString &user : qAsConst(keys))
            AvatarManager::save(user, picture, "alice");
        m_avatars->load();
        QTRY_VERIFY(m_avatars->isLoaded());
        QVERIFY(m_avatars->containsAvatar(keys.last()));
    }
    Limits limits;
    const qint64 queued = (path == "room icons" ? 0 : AvatarManager::maxReadingBytes)
        + ImageDecoder::maxWaitingBytes + ImageDecoder::maxDeferredBytes;
    limits.growthMb = 100 + queued / 1000000;
    limits.timeoutMs = 4 * veltotest::waitTimeout();
    // The stream reads megabyte stanzas by copies and scans, and each
    // cached avatar's file name is built and checked, which the sanitizers
    // slow five to ten times, not two: in the Release build up to 39 ms in
    // a read slice and 18 ms for 300 files, under them 136 to 203 ms and
    // 165 ms on a loaded machine. The Release build holds them to 50 ms.
    if (path == "avatar requests" || path == "cached avatars")
        limits.blockMs *= 2 * veltotest::SanitizerFactor;
    // One reply, request or icon an event, as the stream and the room list
    // hand them over.
    throughPath(
        qPrintable(path),
        [&] {
            for (const QString &key : qAsConst(keys)) {
                if (path == "avatar replies") {
                    const xmpp::RawIq iq = avatarIq(key, bytes);
                    QTimer::singleShot(0, m_avatars, [this, iq] { m_avatars->handleRawIq(iq); });
                } else if (path == "avatar requests") {
                    QTimer::singleShot(
                        0, m_avatars, [this, key] { m_avatars->requestAvatar(key); });
                } else if (path == "cached avatars") {
                    m_avatars->avatar(key);
                } else {
                    QTimer::singleShot(0, m_rooms.data(),
                        [this, key, file] { m_rooms->refreshRoomAvatar(key, file); });
                }
            }
        },
        [&] {
            for (const QString &key : qAsConst(keys)) {
                if (path == "room icons" ? m_rooms->roomIcon(key).isNull()
                                         : !announced.contains(key) && honest)
                    return false;
                if (path != "room icons" && !m_avatars->containsAvatar(key))
                    return false;
            }
            return true;
        },
        limits);
    disconnect(m_avatars, &AvatarManager::avatarReceived, this, nullptr);
    if (path == "cached avatars") {
        roundTrip(m_client.data());
        QCOMPARE(m_company->receivedContaining("<avatar id=\"" + prefix).size(), 0);
    }
    if (!honest)
        return;
    for (const QString &key : qAsConst(keys)) {
        if (path == "room icons") {
            QVERIFY2(!m_rooms->roomIcon(key).isNull(), qPrintable(key));
            continue;
        }
        const QImage avatar = m_avatars->avatar(key);
        QVERIFY2(!avatar.isNull() && avatar != AvatarManager::defaultAvatar(), qPrintable(key));
        if (path == "avatar replies")
            QCOMPARE(avatar.pixelColor(4, 4), QColor(Qt::magenta));
    }
}

int main(int argc, char *argv[])
{
    TimedApplication app(argc, argv);
    tst_PicturePaths test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_picturepaths.moc"
