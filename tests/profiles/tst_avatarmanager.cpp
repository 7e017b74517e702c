#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "directory/avatariq.h"
#include "directory/avatarmanager.h"
#include "pictures/imagedecoder.h"
#include "profilefixture.h"
#include "session/clientsettings.h"
#include "session/datapaths.h"
#include "session/fileutils.h"
#include "session/passbudget.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QImageReader>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

using testing::pictureBytes;

QByteArray avatarXml(const QByteArray &id, const QByteArray &binval,
    const QByteArray &type = "result", const QByteArray &stamp = "5")
{
    const QByteArray idAttr = id.isNull() ? QByteArray() : " id='" + id + "'";
    return "<iq type='" + type + "'><vcard xmlns='vcard-avatar'><avatar" + idAttr + " stamp='"
        + stamp + "'><type>image/png</type><binval>" + binval + "</binval></avatar></vcard></iq>";
}

bool sameColor(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return false;
    const QColor pixel = image.pixelColor(image.width() / 2, image.height() / 2);
    // JPEG shifts colours a little.
    return qAbs(pixel.red() - color.red()) < 12 && qAbs(pixel.green() - color.green()) < 12
        && qAbs(pixel.blue() - color.blue()) < 12;
}

} // namespace

// The avatar manager against the fake company server: requests on the wire,
// replies and what they leave in memory and on disk, senders, keys that
// would reach outside the cache folder, the paced check and reconnections.
class tst_AvatarManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    AvatarManager *m_manager = nullptr;

    void waitForSaves() { m_manager->findChild<AvatarSaveThread *>()->wait(); }
    ImageDecoder *decoder() const { return m_manager->findChild<ImageDecoder *>(); }
    // The reply for the user has been handled, its picture decoded or refused.
    bool settled(const QString &user) const
    {
        return !m_manager->isPending(user) && !decoder()->isDecoding(user);
    }
    void announcePhoto(const QString &user, const QByteArray &hash)
    {
        xmpp::QXmppPresence presence;
        presence.setFrom(user + "@corp.test/pc");
        presence.setVCardUpdateType(xmpp::QXmppPresence::VCardUpdateValidPhoto);
        presence.setPhotoHash(hash);
        m_manager->presenceReceived(presence);
    }
    QString fileOf(const QString &user)
    {
        return AvatarManager::avatarDir("alice") + "/" + user + ".avatar";
    }
    QStringList requestsFor(const QString &user)
    {
        return m_server->receivedContaining(QString("<avatar id=\"%1\"/>").arg(user));
    }
    // A reply as the stream hands it over, a mebibyte long.
    void handOver(const QByteArray &from, const QByteArray &id, const QByteArray &user)
    {
        QByteArray xml = avatarXml(user, QByteArray());
        xml.replace("<iq ",
            "<iq from='" + from + "' id='" + id + "' pad='" + QByteArray(1 << 20, 'x') + "' ");
        QDomDocument document;
        QVERIFY(document.setContent(xml, true));
        QVERIFY(m_manager->handleStanza(document.documentElement()));
    }

private slots:
    void initTestCase();
    void init();
    void requestAndResult();
    void replies_data();
    void replies();
    void resultWithoutId();
    void decodedOffTheMainThread();
    void hostilePictures_data();
    void hostilePictures();
    void photoUnchanged_data();
    void photoUnchanged();
    void memoryBoundedByBytes();
    void senders_data();
    void senders();
    void repliesPastTheBound_data();
    void repliesPastTheBound();
    void waitingKeysEndWithTheSession();
    void traversal_data();
    void traversal();
    void pacedCheck();
    void companyCheckInParts();
    void reconnectAsksAgain();
    void reconnectAsksQueuedOnce();
    void restart();
    void readBack();
    void emptyAccount();
};

void tst_AvatarManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(profileServerScript()));
    m_client = Core::instance()->client();
    // The tests drive the managers by hand: the session's own requests at
    // each connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_manager = m_client->avatarManager();
    QVERIFY(m_manager);
    connectToFakeServer(m_client, m_server);
}

void tst_AvatarManager::init()
{
    if (!m_client->isConnected())
        connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
}

// One request for two lookups; the result is shown, written as JPEG and its
// stamp reaches the settings.
void tst_AvatarManager::requestAndResult()
{
    const QByteArray png = pictureBytes(Qt::red);
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", "id=\"bob\"",
            avatarXml("bob", png.toBase64(), "result", "9000000000"))}}}));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    QVERIFY(m_manager->avatar("bob").isNull());
    QVERIFY(m_manager->avatar("bob").isNull());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), "bob");
    QTRY_COMPARE(requestsFor("bob").size(), 1);
    const QStringList requests = requestsFor("bob");
    QVERIFY2(requests.first().contains("to=\"bob@corp.test\""), qPrintable(requests.first()));
    QVERIFY2(requests.first().contains("type=\"get\""), qPrintable(requests.first()));
    QVERIFY(!m_manager->isPending("bob"));
    QVERIFY(sameColor(m_manager->avatar("bob"), Qt::red));
    QCOMPARE(Core::instance()->settings()->timeStamp(), quint64(9000000000));

    waitForSaves();
    QVERIFY(runTool("file", {"-b", fileOf("bob")}).startsWith("JPEG image data"));
    QVERIFY(sameColor(AvatarManager::load("alice", "bob"), Qt::red));
}

void tst_AvatarManager::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // What the cache holds afterwards: "before" (the picture it had), "new"
    // (the blue one sent), "default" (the built-in picture).
    QTest::addColumn<QString>("cached");
    QTest::addColumn<bool>("fileReplaced");
    QTest::addColumn<bool>("announced");

    const QByteArray blue = pictureBytes(Qt::blue).toBase64();
    QTest::newRow("result") << avatarXml("ID", blue) << "new" << true << true;
    QTest::newRow("result without a picture gives the default one")
        << avatarXml("ID", "") << "default" << true << true;
    QTest::newRow("bytes that do not decode")
        << avatarXml("ID", QByteArray("garbage").toBase64()) << "default" << false << false;
    QTest::newRow("above 2 MiB") << avatarXml(
        "ID", QByteArray(AvatarIq::maxImageBytes + 10, 'x').toBase64())
                                 << "default" << false << false;
    QTest::newRow("error with the payload")
        << avatarXml("ID", "", "error") << "before" << false << false;
    QTest::newRow("error without the payload")
        << QByteArray("<iq type='error'><error type='cancel'><item-not-found "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << "before" << false << false;
}

// Errors are not data: only a result changes the cache or the file, and no
// reply leaves the user pending.
void tst_AvatarManager::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, cached);
    QFETCH(bool, fileReplaced);
    QFETCH(bool, announced);

    const QString user = QString("u%1").arg(QTest::currentDataTag()).remove(' ').left(30);
    const QImage before = QImage::fromData(pictureBytes(Qt::green));
    QVERIFY(m_manager->setAvatar(user, before, true));
    waitForSaves();
    QByteArray fileBefore;
    QVERIFY(FileUtils::readFile(fileOf(user), &fileBefore));

    reply.replace("ID", user.toUtf8());
    QVERIFY(m_server->addScript(QJsonObject{
        {"replies", QJsonArray{answer("vcard-avatar", QString("id=\"%1\"").arg(user), reply)}}}));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    if (!fileReplaced && reply.contains("result"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AvatarManager::handleStanza"));
    m_manager->requestAvatar(user);
    QTRY_VERIFY(settled(user));
    roundTrip(m_client);

    QCOMPARE(received.count(), announced ? 1 : 0);
    const QImage now = m_manager->avatar(user);
    if (cached == "before")
        QVERIFY(sameColor(now, Qt::green));
    else if (cached == "new")
        QVERIFY(sameColor(now, Qt::blue));
    else
        QCOMPARE(now, AvatarManager::defaultAvatar());
    waitForSaves();
    QByteArray fileAfter;
    QVERIFY(FileUtils::readFile(fileOf(user), &fileAfter));
    QCOMPARE(fileAfter != fileBefore, fileReplaced);
}

// The server answers for the own user without an id.
void tst_AvatarManager::resultWithoutId()
{
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", "id=\"alice\"",
            "<iq type='result' from='corp.test'><vcard xmlns='vcard-avatar'><avatar><binval>"
                + pictureBytes(Qt::yellow).toBase64() + "</binval></avatar></vcard></iq>")}}}));
    QSignalSpy own(m_manager, &AvatarManager::clientAvatarReceived);
    QSignalSpy other(m_manager, &AvatarManager::avatarReceived);
    m_manager->requestAvatar(QString());
    QTRY_COMPARE(own.count(), 1);
    QCOMPARE(other.count(), 0);
    QVERIFY(m_manager->containsAvatar(QString()));
    QVERIFY(sameColor(m_manager->avatar("alice"), Qt::yellow));
}

// An honest picture that takes a quarter second to decode: the stanza
// handler returns before it is read and decoded, nobody asks for it
// meanwhile, and it is announced, at the size avatars are shown, once the
// worker is done.
void tst_AvatarManager::decodedOffTheMainThread()
{
    QByteArray xml = avatarXml("slow", pictureBytes(Qt::darkGreen, "PNG", 2048, 2048).toBase64());
    xml.replace("<iq ", "<iq from='corp.test' id='slow' ");
    QDomDocument document;
    QVERIFY(document.setContent(xml, true));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    QVERIFY(m_manager->handleStanza(document.documentElement()));
    QCOMPARE(received.count(), 0);
    QVERIFY(!m_manager->containsAvatar("slow"));
    QVERIFY(m_manager->avatar("slow").isNull());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(m_manager->avatar("slow").size(), QSize(64, 64));
    QVERIFY(sameColor(m_manager->avatar("slow"), Qt::darkGreen));
    roundTrip(m_client);
    QCOMPARE(requestsFor("slow").size(), 0);
}

void tst_AvatarManager::hostilePictures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("refusal");

    int n = 0;
    for (const testing::HostilePicture &picture : testing::hostilePictures()) {
        QTest::newRow(picture.name)
            << QString("hostile%1").arg(n++) << picture.bytes << picture.size << picture.refusal;
    }
}

// Pictures made to lie, as the server's answer: refused with a warning (the
// user shows the built-in picture, nothing is written or announced) or kept,
// written and announced at the size avatars are shown.
void tst_AvatarManager::hostilePictures()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, refusal);

    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", QString("id=\"%1\"").arg(user),
            avatarXml(user.toUtf8(), bytes.toBase64()))}}}));
    if (!size.isValid()) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^AvatarManager::handleStanza: refused a .*"
                + QRegularExpression::escape(refusal) + "$"));
    }
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    m_manager->requestAvatar(user);
    QTRY_VERIFY(m_manager->containsAvatar(user) && settled(user));
    waitForSaves();
    QCOMPARE(received.count(), size.isValid() ? 1 : 0);
    if (size.isValid()) {
        const QSize shown = size.scaled(64, 64, Qt::KeepAspectRatio);
        QCOMPARE(m_manager->avatar(user).size(), shown);
        QCOMPARE(AvatarManager::load("alice", user).size(), shown);
    } else {
        QCOMPARE(m_manager->avatar(user), AvatarManager::defaultAvatar());
        QVERIFY(!QFile::exists(fileOf(user)));
    }
}

void tst_AvatarManager::photoUnchanged_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("honest");

    QTest::newRow("honest") << "pat" << pictureBytes(Qt::darkBlue) << true;
    // Bytes of its own: the decoder remembers what the other tests refused.
    QTest::newRow("refused") << "eve" << testing::jpegWithScans(1000, 48, 48) << false;
}

// Each presence announces the photo again, by the SHA-1 of its bytes: the
// picture held, or the one refused, is not asked for again while the
// presences name it; a picture refused under one user is not asked for under
// another; a new photo is asked for.
void tst_AvatarManager::photoUnchanged()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, honest);

    const QByteArray photo = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", QString("id=\"%1\"").arg(user),
            avatarXml(user.toUtf8(), bytes.toBase64()))}}}));
    testing::WarningCounter warnings("AvatarManager::handleStanza: refused");
    announcePhoto(user, photo);
    QTRY_VERIFY(m_manager->containsAvatar(user) && settled(user));
    QCOMPARE(warnings.count(), honest ? 0 : 1);
    for (int i = 0; i < 3; ++i)
        announcePhoto(user, photo);
    announcePhoto(user + "2", photo);
    roundTrip(m_client);
    QCOMPARE(requestsFor(user).size(), 1);
    QCOMPARE(requestsFor(user + "2").size(), honest ? 1 : 0);

    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", QString("id=\"%1\"").arg(user),
            avatarXml(user.toUtf8(), pictureBytes(Qt::red).toBase64()))}}}));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    announcePhoto(user, QCryptographicHash::hash(pictureBytes(Qt::red), QCryptographicHash::Sha1));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(requestsFor(user).size(), 2);
    QVERIFY(sameColor(m_manager->avatar(user), Qt::red));
}

// The pictures in memory are bounded by bytes: one that left memory is read
// again from its file, off the main thread, and announced when it is back.
void tst_AvatarManager::memoryBoundedByBytes()
{
    const QImage big(1500, 1500, QImage::Format_RGB32);
    QImage first = big;
    first.fill(Qt::darkYellow);
    QImage second = big;
    second.fill(Qt::darkMagenta);
    QVERIFY(m_manager->setAvatar("first", first, true));
    m_manager->findChild<AvatarSaveThread *>()->flush();
    QVERIFY(sameColor(m_manager->avatar("first"), Qt::darkYellow));
    QVERIFY(m_manager->setAvatar("second", second, true));
    m_manager->findChild<AvatarSaveThread *>()->flush();
    QVERIFY(QFile::exists(fileOf("first")));

    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    QVERIFY(m_manager->avatar("first").isNull());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), "first");
    QCOMPARE(m_manager->avatar("first").size(), QSize(64, 64));
    QVERIFY(sameColor(m_manager->avatar("first"), Qt::darkYellow));
    roundTrip(m_client);
    QCOMPARE(requestsFor("first").size(), 0);
}

void tst_AvatarManager::senders_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("taken");

    QTest::newRow("the server") << QByteArray("corp.test") << "s1" << true;
    QTest::newRow("no sender") << QByteArray() << "s2" << true;
    QTest::newRow("the owner's bare JID") << QByteArray("s3@corp.test") << "s3" << true;
    QTest::newRow("the owner's bare JID, other case") << QByteArray("S4@CORP.test") << "s4" << true;
    QTest::newRow("another account's bare JID") << QByteArray("bob@corp.test") << "s5" << false;
    QTest::newRow("the owner's full JID") << QByteArray("s6@corp.test/pc") << "s6" << false;
    QTest::newRow("another domain") << QByteArray("s7@evil.test") << "s7" << false;
}

void tst_AvatarManager::senders()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, id);
    QFETCH(bool, taken);

    const QByteArray fromAttr = from.isNull() ? QByteArray() : " from='" + from + "'";
    QByteArray xml = avatarXml(id.toUtf8(), pictureBytes(Qt::cyan).toBase64());
    xml.replace("<iq ", "<iq" + fromAttr + " id='push-" + id.toUtf8() + "' ");
    testing::WarningCounter ignored("ignored a <");
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <"));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    roundTrip(m_client);
    // A picture taken is decoded on a worker thread, and one from another
    // account is ignored once the parse thread has read which user it
    // names: either may come after the ping's answer.
    if (taken)
        QTRY_COMPARE(received.count(), 1);
    else
        QTRY_COMPARE(ignored.count(), 1);
    QCOMPARE(received.count(), taken ? 1 : 0);
    QCOMPARE(m_manager->containsAvatar(id), taken);
}

void tst_AvatarManager::repliesPastTheBound_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<bool>("askedAgain");

    QTest::newRow("ours, from the server")
        << "gina" << QByteArray("gina") << QByteArray("corp.test") << true;
    QTest::newRow("ours, from the user himself")
        << "hank" << QByteArray("hank") << QByteArray("hank@corp.test") << true;
    QTest::newRow("ours, from another account")
        << "kim" << QByteArray("kim") << QByteArray("bob@corp.test") << false;
    QTest::newRow("ours, naming another user")
        << "mia" << QByteArray("ned") << QByteArray("corp.test") << false;
    QTest::newRow("never asked, from the server")
        << QString() << QByteArray("leo") << QByteArray("corp.test") << false;
    QTest::newRow("never asked, from another account, naming an address elsewhere")
        << QString() << QByteArray("victim@evil.test/x") << QByteArray("bob@corp.test") << false;
}

// A reply past the bytes being read is asked for again only when it answers
// a request of ours, for the user it names, from the server or that user: no
// one else chooses what is asked for, and of whom.
void tst_AvatarManager::repliesPastTheBound()
{
    QFETCH(QString, requested);
    QFETCH(QByteArray, named);
    QFETCH(QByteArray, from);
    QFETCH(bool, askedAgain);

    QByteArray id = "stray-" + named;
    if (!requested.isEmpty()) {
        QVERIFY(m_server->addScript(QJsonObject{{"replies",
            QJsonArray{swallow("vcard-avatar", QString("id=\"%1\"").arg(requested))}}}));
        m_manager->requestAvatar(requested);
        QTRY_COMPARE(requestsFor(requested).size(), 1);
        const QRegularExpressionMatch match =
            QRegularExpression("<iq[^>]* id=\"([^\"]+)\"").match(requestsFor(requested).first());
        QVERIFY(match.hasMatch());
        id = match.captured(1).toUtf8();
    }
    // Replies being read up to the bound, none of them let out to be read
    // before the one past it comes.
    const int fillers = int(AvatarManager::maxReadingBytes >> 20) - 1;
    for (int i = 0; i < fillers; ++i)
        handOver("corp.test", "fill-" + QByteArray::number(i), "filler");
    if (!askedAgain)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped an avatar reply, "));
    handOver(from, id, named);
    QVERIFY(!m_manager->isPending(requested));
    roundTrip(m_client);
    QTRY_VERIFY(!m_manager->isPending("filler"));
    roundTrip(m_client);
    QCOMPARE(requestsFor(QString::fromUtf8(named)).size(),
        int(requested == QString::fromUtf8(named)) + int(askedAgain));
    QCOMPARE(m_server->receivedContaining("evil.test").size(), 0);
}

// A reply still waiting for room when the session ends is not asked for in
// the next one, which may be another account's.
void tst_AvatarManager::waitingKeysEndWithTheSession()
{
    const QByteArray large = pictureBytes(Qt::darkCyan, "PNG", 4000, 4000);
    for (int i = 0; i < 6; ++i) {
        decoder()->decode(QString("large%1").arg(i), large, nullptr, ImageUtils::FitMaxSide,
            QSize(ImageDecoder::shownSide, ImageDecoder::shownSide));
    }
    decoder()->decodeLater("frank", 1 << 20);
    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    // Still decoding at the session's end, else there is nothing to learn.
    QVERIFY(decoder()->isDecoding("large5"));
    QTRY_VERIFY_WITH_TIMEOUT(!decoder()->isDecoding("large5"), 60000);
    QCoreApplication::processEvents();

    connectToFakeServer(m_client, m_server);
    QSignalSpy loaded(m_manager, &AvatarManager::avatarsLoaded);
    m_manager->load();
    QTRY_COMPARE(loaded.count(), 1);
    roundTrip(m_client);
    roundTrip(m_client);
    QCOMPARE(requestsFor("frank").size(), 0);
}

void tst_AvatarManager::traversal_data()
{
    QTest::addColumn<QString>("id");

    QTest::newRow("climbing") << "../../../evil";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("300 bytes") << QString(300, 'z');
    QTest::newRow("empty: the own user") << "";
}

// Whatever id a reply names, nothing is written outside the account's cache
// folders; the picture is still shown from memory.
void tst_AvatarManager::traversal()
{
    QFETCH(QString, id);

    const QStringList before = filesUnder(testRoot());
    QByteArray xml = avatarXml(id.toUtf8(), pictureBytes(Qt::magenta).toBase64());
    xml.replace("<iq ", "<iq from='corp.test' id='t' ");
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    QSignalSpy own(m_manager, &AvatarManager::clientAvatarReceived);
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    QTRY_COMPARE(received.count() + own.count(), 1);
    QCOMPARE(own.count(), id.isEmpty() ? 1 : 0);
    waitForSaves();
    QVERIFY(sameColor(m_manager->avatar(id), Qt::magenta));

    verifyNewFilesInside(before, AvatarManager::avatarDir("alice"));
}

// The own user first, cached users skipped, one request per 300 ms, and a
// second check does not start a second chain.
void tst_AvatarManager::pacedCheck()
{
    QVERIFY(m_manager->setAvatar("c2", QImage(), false));
    QJsonArray replies;
    for (const char *user : {"alice", "c1", "c3", "c4"})
        replies.append(swallow("vcard-avatar", QString("id=\"%1\"").arg(user)));
    QVERIFY(m_server->addScript(QJsonObject{{"replies", replies}}));
    QElapsedTimer timer;
    timer.start();
    m_manager->checkAvatars({"c1", "c2", "c3"});
    m_manager->checkAvatars({"c1", "c2", "c3", "c4"});
    QTRY_COMPARE(requestsFor("alice").size(), 1);
    QTRY_COMPARE(requestsFor("c4").size(), 1);
    // Coarse timers may fire up to 5% early.
    QVERIFY(timer.elapsed() >= 3 * 285);
    QTRY_COMPARE(m_server->receivedContaining("vcard-avatar").size(), 4);
    const QStringList all = m_server->receivedContaining("vcard-avatar");
    QVERIFY(all.at(0).contains("<avatar id=\"alice\"/>"));
    QVERIFY(all.at(1).contains("<avatar id=\"c1\"/>"));
    QVERIFY(all.at(2).contains("<avatar id=\"c3\"/>"));
    QCOMPARE(requestsFor("c2").size(), 0);
    // Unanswered: answered now, so the next tests start clean.
    for (const char *user : {"alice", "c1", "c3", "c4"})
        QVERIFY(m_manager->setAvatar(user, QImage(), false));
}

// A check of a whole company looks its keys up a part per pass of the event
// loop: the own avatar is asked for at once, the one key the cache lacks,
// the last, once its part is reached, and a key cached meanwhile (near the
// end, so after check() returns) is not asked for.
void tst_AvatarManager::companyCheckInParts()
{
    // A sign-in's check starts on a fresh connection; an earlier function's
    // paced chain may still wait for its next turn on this one.
    m_client->disconnectFromServer();
    QTRY_VERIFY(!m_client->isConnected());
    connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
    const int keys = 60000;
    QStringList users;
    for (int i = 0; i < keys; ++i)
        users.append(QStringLiteral("staff%1").arg(i));
    for (int i = 0; i + 1 < keys; ++i) {
        if (i != keys - 2)
            QVERIFY(m_manager->setAvatar(users.at(i), QImage(), false));
    }
    QJsonArray replies;
    for (const QString &user : {QStringLiteral("alice"), users.last()})
        replies.append(swallow("vcard-avatar", QString("id=\"%1\"").arg(user)));
    QVERIFY(m_server->addScript(QJsonObject{{"replies", replies}}));

    // The pass's time is spent before the check begins, so that its first
    // part ends early however fast this build looks the keys up.
    PassBudget::passElapsed();
    QTest::qSleep(PassBudget::partMs + 2);
    m_manager->checkAvatars(users);
    QVERIFY(m_manager->isChecking());
    QVERIFY(m_manager->isPending("alice"));
    QVERIFY(m_manager->setAvatar(users.at(keys - 2), QImage(), false));
    QTRY_VERIFY(!m_manager->isChecking());
    QTRY_COMPARE(requestsFor(users.last()).size(), 1);
    QCOMPARE(requestsFor(users.at(keys - 2)).size(), 0);
    for (const QString &user : {QStringLiteral("alice"), users.last()})
        QVERIFY(m_manager->setAvatar(user, QImage(), false));
}

// A request the server never answered is asked again after a reconnection;
// nothing is sent while the stream is down.
void tst_AvatarManager::reconnectAsksAgain()
{
    QVERIFY(m_server->addScript(
        QJsonObject{{"replies", QJsonArray{swallow("vcard-avatar", "id=\"dave\"")}}}));
    m_manager->requestAvatar("dave");
    QTRY_COMPARE(requestsFor("dave").size(), 1);
    QVERIFY(m_manager->isPending("dave"));

    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    QVERIFY(!m_manager->isPending("dave"));
    QVERIFY(!m_manager->isLoaded());
    m_manager->requestAvatar("erin");
    QVERIFY(!m_manager->isPending("erin"));

    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-avatar", "id=\"dave\"",
            avatarXml("dave", pictureBytes(Qt::gray).toBase64()))}}}));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    connectToFakeServer(m_client, m_server);
    QTRY_COMPARE(received.count(), 1);
    QTRY_COMPARE(requestsFor("dave").size(), 2);
    QVERIFY(sameColor(m_manager->avatar("dave"), Qt::gray));
}

// Requests in flight at a disconnection that a later check queued as well
// are asked again first at the next connection, once each, even when their
// answers come before the check reaches their places in its queue.
void tst_AvatarManager::reconnectAsksQueuedOnce()
{
    QJsonArray swallowed;
    for (const char *user : {"alice", "k1", "k2"})
        swallowed.append(swallow("vcard-avatar", QString("id=\"%1\"").arg(user)));
    QVERIFY(m_server->addScript(QJsonObject{{"replies", swallowed}}));
    m_manager->checkAvatars({"k1", "k2"});
    QTRY_COMPARE(requestsFor("k1").size(), 1);
    m_manager->checkAvatars({"k1", "k2"});
    QVERIFY(m_manager->isPending("alice"));
    QVERIFY(m_manager->isPending("k1"));

    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    QJsonArray answers;
    for (const char *user : {"alice", "k1", "k2"}) {
        answers.append(answer("vcard-avatar", QString("id=\"%1\"").arg(user),
            avatarXml(user, pictureBytes(Qt::gray).toBase64())));
    }
    QVERIFY(m_server->addScript(QJsonObject{{"replies", answers}}));
    m_server->clearReceived();
    connectToFakeServer(m_client, m_server);
    QTRY_COMPARE(requestsFor("k2").size(), 1);
    const QStringList all = m_server->receivedContaining("vcard-avatar");
    QCOMPARE(all.size(), 3);
    QVERIFY(all.at(0).contains("<avatar id=\"alice\"/>"));
    QVERIFY(all.at(1).contains("<avatar id=\"k1\"/>"));
    QVERIFY(all.at(2).contains("<avatar id=\"k2\"/>"));
    // Whichever reply answers k2, the next tests start clean.
    for (const char *user : {"alice", "k1", "k2"})
        QVERIFY(m_manager->setAvatar(user, QImage(), false));
}

// The files written here are read back by a new process of this test.
void tst_AvatarManager::restart()
{
    if (qEnvironmentVariableIsSet("VELTO_READBACK"))
        QSKIP("the read-back process itself");
    m_manager->setAvatar("r1", QImage::fromData(pictureBytes(Qt::red)), true);
    m_manager->setAvatar("john.smith", QImage::fromData(pictureBytes(Qt::blue)), true);
    m_manager->setAvatar("r2", QImage::fromData(pictureBytes(Qt::red)), true);
    m_manager->setAvatar("gone.later", QImage::fromData(pictureBytes(Qt::red)), true);
    waitForSaves();
    // A file that does not decode is cached as such and asked for again.
    QVERIFY(FileUtils::writeAtomically(fileOf("broken"), "not a picture"));
    // So is a picture that claims more pixels than any avatar has.
    QVERIFY(FileUtils::writeAtomically(fileOf("bomb"), testing::claimingJpeg(8193, 8193)));
    // What is no regular file is not read: a device never ends, a pipe
    // blocks the reader.
    QVERIFY(QFile::link("/dev/zero", fileOf("zero")));
    QCOMPARE(::mkfifo(QFile::encodeName(fileOf("pipe")).constData(), 0600), 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELTO_READBACK", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"readBack"});
    // A whole test run: its start-up and its own waits, each of which may
    // take up to the suite's time-out on a busy machine.
    QVERIFY(child.waitForFinished(4 * veltotest::waitTimeout()));
    QCOMPARE(child.exitCode(), 0);
}

void tst_AvatarManager::readBack()
{
    if (!qEnvironmentVariableIsSet("VELTO_READBACK"))
        QSKIP("run by restart() in a process of its own");
    // Cached before the load and on no disk: the load empties the cache.
    m_manager->setAvatar("gone", QImage::fromData(pictureBytes(Qt::gray)), false);
    QSignalSpy loaded(m_manager, &AvatarManager::avatarsLoaded);
    m_manager->load();
    QVERIFY(!m_manager->containsAvatar("gone"));
    // The server's picture, sent while the folder is read, is newer than
    // the file.
    m_manager->setAvatar("r2", QImage::fromData(pictureBytes(Qt::green)), false);
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(m_manager->isLoaded());
    // A file is read, off the main thread, when its picture is first asked
    // for: one removed after the load is asked of the server, like one that
    // does not decode.
    QVERIFY(QFile::remove(fileOf("gone.later")));
    QVERIFY(m_manager->containsAvatar("gone.later"));
    QVERIFY(m_manager->avatar("gone.later").isNull());
    QTRY_COMPARE(requestsFor("gone.later").size(), 1);
    QVERIFY(sameColor(m_manager->avatar("r2"), Qt::green));
    QVERIFY(!m_manager->containsAvatar("gone"));
    QSignalSpy received(m_manager, &AvatarManager::avatarReceived);
    QVERIFY(m_manager->avatar("r1").isNull());
    QTRY_VERIFY(sameColor(m_manager->avatar("r1"), Qt::red));
    QCOMPARE(received.count(), 1);
    QTRY_VERIFY(sameColor(m_manager->avatar("john.smith"), Qt::blue));
    QVERIFY(m_manager->containsAvatar("broken"));
    QVERIFY(m_manager->avatar("broken").isNull());
    QTRY_COMPARE(requestsFor("broken").size(), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AvatarManager::avatar: refused"));
    QVERIFY(m_manager->avatar("bomb").isNull());
    QTRY_COMPARE(requestsFor("bomb").size(), 1);
    QVERIFY(!m_manager->containsAvatar("zero"));
    QVERIFY(!m_manager->containsAvatar("pipe"));
    QCOMPARE(loaded.count(), 1);
}

// Without an account nothing is created and the load never completes.
void tst_AvatarManager::emptyAccount()
{
    QCOMPARE(AvatarManager::avatarDir(QString()), QString());
    QVERIFY(AvatarManager::load(QString(), "bob").isNull());
    const QStringList before = filesUnder(testRoot());
    AvatarManager::save("bob", QImage::fromData(pictureBytes(Qt::red)), QString());
    QCOMPARE(filesUnder(testRoot()), before);
}

QTEST_MAIN(tst_AvatarManager)
#include "tst_avatarmanager.moc"
