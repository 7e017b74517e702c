#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "profilefixture.h"
#include "session/clientsettings.h"
#include "session/datapaths.h"
#include "session/fileutils.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

QByteArray cardXml(const QByteArray &id, const QByteArray &fields,
    const QByteArray &type = "result", const QByteArray &stamp = "3")
{
    const QByteArray idAttr = id.isNull() ? QByteArray() : " id='" + id + "'";
    return "<iq type='" + type + "'><vcard xmlns='vcard-temp'><temp" + idAttr + " stamp='" + stamp
        + "'>" + fields + "</temp></vcard></iq>";
}

VCardManager::_VCard card(const QString &userName, const QString &name)
{
    VCardManager::_VCard vcard;
    vcard.userName = userName;
    vcard.name = name;
    return vcard;
}

// Holds a save thread at a write queued behind what came before, until
// released; shared with the thread, which may outlive a failed test.
struct Gate
{
    QSemaphore semaphore;
    std::atomic<bool> passed{false};
};

void hold(ProfileCacheManager *cache, const std::shared_ptr<Gate> &gate)
{
    cache->writeBehindSaves(
        [gate] { gate->passed = gate->semaphore.tryAcquire(1, veltotest::waitTimeout()); });
}

} // namespace

// The vCard manager against the fake company server: requests, replies, the
// cache files and their loading at a connection, and the save queue at a
// disconnection.
class tst_VCardManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    XmppClient *m_client = nullptr;
    VCardManager *m_manager = nullptr;

    void waitForSaves() { m_manager->findChild<VCardSaveThread *>()->wait(); }
    QString fileOf(const QString &user) { return VCardManager::vCardFilename("alice", user); }
    QStringList requestsFor(const QString &user)
    {
        return m_server->receivedContaining(QString("<temp id=\"%1\"/>").arg(user));
    }
    void disconnectClient()
    {
        QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
        m_client->disconnectFromServer();
        QTRY_COMPARE(down.count(), 1);
    }

private slots:
    void initTestCase();
    void init();
    void requestAndResult();
    void signatureCut_data();
    void signatureCut();
    void replies_data();
    void replies();
    void resultWithoutId();
    void refusedUntilNextConnection();
    void senders_data();
    void senders();
    void traversal_data();
    void traversal();
    void presences_data();
    void presences();
    void ownCard();
    void setVCard();
    void loadMany();
    void loadWhileDisconnected();
    void askedAfterReconnection();
    void savesWrittenAtDisconnect();
    void deletedWithQueue();
    void laterCacheOfAccount();
    void restart();
    void readBack();
};

void tst_VCardManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(profileServerScript()));
    m_client = Core::instance()->client();
    // The tests drive the managers by hand: the session's own requests at
    // each connection stay out of the way.
    QObject::disconnect(m_client, &xmpp::QXmppClient::connected, Core::instance(), nullptr);
    m_manager = m_client->vcardManager();
    QVERIFY(m_manager);
    connectToFakeServer(m_client, m_server);
}

void tst_VCardManager::init()
{
    if (!m_client->isConnected())
        connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
}

// One request for two lookups; the signature loses its line breaks and is
// cut to 50 characters, in memory and in the file, which keeps the order of
// its elements.
void tst_VCardManager::requestAndResult()
{
    const QByteArray signature = "line one\r\nline two " + QByteArray(60, 's');
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-temp", "id=\"bob\"",
            cardXml("bob",
                "<name>Bob</name><birthday>1980-05-06</birthday><gender>1</gender><nickname>B"
                "</nickname><msn>m</msn><qq>q</qq><signature>"
                    + signature
                    + "</signature><account>acc</account><province>p</province>"
                      "<city>c</city>",
                "result", "8000000001"))}}}));
    QSignalSpy received(m_manager, &VCardManager::vCardReceived);
    QCOMPARE(m_manager->vCard("bob").name, QString());
    QCOMPARE(m_manager->vCard("bob").name, QString());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), "bob");
    QTRY_COMPARE(requestsFor("bob").size(), 1);
    const QStringList requests = requestsFor("bob");
    QVERIFY2(requests.first().contains("to=\"bob@corp.test\""), qPrintable(requests.first()));

    const VCardManager::_VCard bob = m_manager->vCard("bob");
    QCOMPARE(bob.userName, "bob");
    QCOMPARE(bob.name, "Bob");
    QCOMPARE(bob.birthday, QDate(1980, 5, 6));
    QCOMPARE(bob.account, "acc");
    const QString cleaned = QString("line oneline two " + QByteArray(60, 's')).left(50);
    QCOMPARE(bob.signature, cleaned);
    QVERIFY(m_manager->isVcardReceived("bob"));
    QCOMPARE(Core::instance()->settings()->timeStamp(), quint64(8000000001));

    waitForSaves();
    verifyCacheXml(fileOf("bob"));
    QByteArray file;
    QVERIFY(FileUtils::readFile(fileOf("bob"), &file));
    QCOMPARE(file,
        "<vCard>\n  <userName>bob</userName>\n  <name>Bob</name>\n  <birthday>1980-05-06</birthday>"
        "\n  <gender>1</gender>\n  <nickname>B</nickname>\n  <signature>"
            + cleaned.toUtf8()
            + "</signature>\n  <qq>q</qq>\n  <msn>m</msn>\n  <province>p</province>\n  "
              "<city>c</city>\n</vCard>\n");
}

void tst_VCardManager::signatureCut_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("kept");

    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("a pair across the cut goes whole")
        << "sig1" << QString(49, 'x') + emoji << QString(49, 'x');
    QTest::newRow("a pair ending at the cut stays")
        << "sig2" << QString(48, 'x') + emoji + "y" << QString(48, 'x') + emoji;
    QTest::newRow("a pair after the cut") << "sig3" << QString(50, 'x') + emoji << QString(50, 'x');
}

// A signature is cut between characters, never inside one: what the cache
// holds is exactly what its file gives back.
void tst_VCardManager::signatureCut()
{
    QFETCH(QString, user);
    QFETCH(QString, signature);
    QFETCH(QString, kept);

    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-temp", QString("id=\"%1\"").arg(user),
            cardXml(user.toUtf8(), "<signature>" + signature.toUtf8() + "</signature>"))}}}));
    QSignalSpy received(m_manager, &VCardManager::vCardReceived);
    m_manager->requestVCard(user);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(m_manager->vCard(user).signature, kept);

    waitForSaves();
    VCardManager::_VCard fromFile;
    QCOMPARE(VCardManager::load(fileOf(user), fromFile), user);
    QCOMPARE(fromFile.signature, kept);
}

void tst_VCardManager::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("announced");

    QTest::newRow("result") << cardXml("ID", "<name>New</name>") << "New" << true;
    QTest::newRow("error with the payload") << cardXml("ID", "", "error") << "Old" << false;
    QTest::newRow("error without the payload")
        << QByteArray("<iq type='error'><error type='cancel'><item-not-found "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        << "Old" << false;
}

// Errors are not data: the card and its file stay, and the user is no
// longer pending.
void tst_VCardManager::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, name);
    QFETCH(bool, announced);

    const QString user = QString("u%1").arg(QTest::currentDataTag()).remove(' ');
    QVERIFY(m_manager->setVCard(card(user, "Old"), true));
    reply.replace("ID", user.toUtf8());
    QVERIFY(m_server->addScript(QJsonObject{
        {"replies", QJsonArray{answer("vcard-temp", QString("id=\"%1\"").arg(user), reply)}}}));
    QSignalSpy received(m_manager, &VCardManager::vCardReceived);
    m_manager->requestVCard(user);
    QVERIFY(m_manager->isPending(user));
    QTRY_VERIFY(!m_manager->isPending(user));
    QCOMPARE(received.count(), announced ? 1 : 0);
    QCOMPARE(m_manager->vCard(user).name, name);
    waitForSaves();
    VCardManager::_VCard onDisk;
    QCOMPARE(VCardManager::load(fileOf(user), onDisk), user);
    QCOMPARE(onDisk.name, name);
}

// The contact list and display names look a user up again and again: after
// an error reply nobody is asked again until the next connection.
void tst_VCardManager::refusedUntilNextConnection()
{
    const QByteArray error = "<iq type='error'><error type='cancel'><item-not-found "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    QVERIFY(m_server->addScript(
        QJsonObject{{"replies", QJsonArray{answer("vcard-temp", "id=\"ghost\"", error)}}}));
    m_manager->requestVCard("ghost");
    QTRY_VERIFY(!m_manager->isPending("ghost"));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(m_manager->vCard("ghost").name, QString());
        m_manager->requestVCard("ghost");
    }
    m_manager->checkVCards({"ghost"});
    QVERIFY(!m_manager->isPending("ghost"));
    roundTrip(m_client);
    QCOMPARE(requestsFor("ghost").size(), 1);
    QVERIFY(!m_manager->containsVCard("ghost"));

    disconnectClient();
    connectToFakeServer(m_client, m_server);
    m_manager->vCard("ghost");
    QVERIFY(m_manager->isPending("ghost"));
    QTRY_COMPARE(requestsFor("ghost").size(), 2);
}

void tst_VCardManager::resultWithoutId()
{
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{answer("vcard-temp", "id=\"alice\"",
            "<iq type='result' from='corp.test'><vcard xmlns='vcard-temp'><temp><name>Alice"
            "</name></temp></vcard></iq>")}}}));
    QSignalSpy own(m_manager, &VCardManager::clientVCardReceived);
    QSignalSpy other(m_manager, &VCardManager::vCardReceived);
    m_manager->requestVCard(QString());
    QTRY_COMPARE(own.count(), 1);
    QCOMPARE(other.count(), 0);
    QVERIFY(m_manager->isClientVCardReceived());
    QCOMPARE(m_manager->vCard(QString()).name, "Alice");
}

void tst_VCardManager::senders_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("taken");

    QTest::newRow("the server") << QByteArray("corp.test") << "s1" << true;
    QTest::newRow("the owner's bare JID") << QByteArray("s2@corp.test") << "s2" << true;
    QTest::newRow("another account's bare JID") << QByteArray("bob@corp.test") << "s3" << false;
    QTest::newRow("another account's full JID") << QByteArray("bob@corp.test/pc") << "s4" << false;
}

void tst_VCardManager::senders()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, id);
    QFETCH(bool, taken);

    QByteArray xml = cardXml(id.toUtf8(), "<name>Forged</name>");
    xml.replace("<iq ", "<iq from='" + from + "' id='push-" + id.toUtf8() + "' ");
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <vcard"));
    QSignalSpy received(m_manager, &VCardManager::vCardReceived);
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    roundTrip(m_client);
    QCOMPARE(received.count(), taken ? 1 : 0);
    QCOMPARE(m_manager->containsVCard(id), taken);
}

void tst_VCardManager::traversal_data()
{
    QTest::addColumn<QString>("id");

    QTest::newRow("climbing") << "../../../evil";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("300 bytes") << QString(300, 'z');
}

void tst_VCardManager::traversal()
{
    QFETCH(QString, id);

    const QStringList before = filesUnder(testRoot());
    QByteArray xml = cardXml(id.toUtf8(), "<name>Far</name>");
    xml.replace("<iq ", "<iq from='corp.test' id='t' ");
    QSignalSpy received(m_manager, &VCardManager::vCardReceived);
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    QTRY_COMPARE(received.count(), 1);
    waitForSaves();
    QCOMPARE(m_manager->vCard(id).name, "Far");
    verifyNewFilesInside(before, VCardManager::vCardDir("alice"));
}

void tst_VCardManager::presences_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("avatar");
    QTest::addColumn<bool>("cardAsked");

    QTest::newRow("no update element")
        << int(xmpp::QXmppPresence::VCardUpdateNone) << false << false;
    QTest::newRow("empty photo") << int(xmpp::QXmppPresence::VCardUpdateNoPhoto) << false << true;
    QTest::newRow("photo hash") << int(xmpp::QXmppPresence::VCardUpdateValidPhoto) << true << true;
    QTest::newRow("update without photo")
        << int(xmpp::QXmppPresence::VCardUpdateNotReady) << false << false;
}

// A presence fetches the card on an empty photo or a photo hash, the avatar
// only on a hash; a second such presence before the answer sends nothing.
void tst_VCardManager::presences()
{
    QFETCH(int, state);
    QFETCH(bool, avatar);
    QFETCH(bool, cardAsked);

    const QString user = QString("p%1").arg(state);
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{swallow("vcard-temp", "id=\"" + user + "\""),
            swallow("vcard-avatar", "id=\"" + user + "\"")}}}));
    xmpp::QXmppPresence presence;
    presence.setFrom(user + "@corp.test/pc");
    presence.setVCardUpdateType(xmpp::QXmppPresence::VCardUpdateType(state));
    // As the client delivers it: to both managers, twice.
    for (int i = 0; i < 2; ++i)
        emit m_client->presenceReceived(presence);
    roundTrip(m_client);
    QTRY_COMPARE(requestsFor(user).size(), cardAsked ? 1 : 0);
    QTRY_COMPARE(m_server->receivedContaining(QString("<avatar id=\"%1\"/>").arg(user)).size(),
        avatar ? 1 : 0);
    m_manager->setVCard(card(user, "answered"), false);
    m_client->avatarManager()->setAvatar(user, QImage(), false);
}

// The own card goes out as a set without recipient, the signature as it
// was typed; the cache file has an empty birthday for an invalid date.
void tst_VCardManager::ownCard()
{
    VCardManager::_VCard mine = card("ignored", "Alice");
    mine.birthday = QDate(2001, 2, 30);
    mine.signature = "a\nb";
    m_manager->setClientVCard(mine);
    QTRY_COMPARE(m_server->receivedContaining("type=\"set\"").size(), 1);
    const QString sent = m_server->receivedContaining("type=\"set\"").first();
    QVERIFY2(!sent.contains(" to=\""), qPrintable(sent));
    QVERIFY2(sent.contains("<temp id=\"alice\"><name>Alice</name><gender>0</gender>"
                           "<signature>a\nb</signature></temp>"),
        qPrintable(sent));
    QCOMPARE(m_manager->vCard("alice").name, "Alice");

    m_manager->setClientSignature("new words");
    QTRY_COMPARE(m_server->receivedContaining("new words").size(), 1);
    QCOMPARE(m_manager->vCard(QString()).signature, "new words");
    waitForSaves();
    verifyCacheXml(fileOf("alice"));
    QByteArray file;
    QVERIFY(FileUtils::readFile(fileOf("alice"), &file));
    QVERIFY(file.contains("<birthday></birthday>") || file.contains("<birthday/>"));
}

void tst_VCardManager::setVCard()
{
    QVERIFY(!m_manager->setVCard(card(QString(), "Nobody"), true));
    QVERIFY(m_manager->setVCard(card("planted", "Secretary"), false));
    QCOMPARE(m_manager->vCard("planted").name, "Secretary");
    waitForSaves();
    QVERIFY(!QFile::exists(fileOf("planted")));
}

// 500 cached cards, loaded twice in a row as at a quick reconnection, arrive
// once and whole; a card the server sent meanwhile is not replaced by the
// older one on disk; foreign and broken files are skipped.
void tst_VCardManager::loadMany()
{
    for (int i = 0; i < 500; ++i) {
        VCardManager::_VCard vcard = card(QString(), QString("Name %1").arg(i));
        vcard.signature = "x\r\n" + QString(60, 'y');
        VCardManager::save(QString("v%1").arg(i), vcard, "alice");
    }
    VCardManager::save("john.smith", card(QString(), "John"), "alice");
    QVERIFY(FileUtils::writeAtomically(VCardManager::vCardDir("alice") + "/mallory.xml",
        "<vCard><userName>bob</userName></vCard>"));
    QVERIFY(FileUtils::writeAtomically(VCardManager::vCardDir("alice") + "/broken.xml", "<vCard>"));

    QSignalSpy loaded(m_manager, &VCardManager::vCardsLoaded);
    m_manager->load();
    m_manager->load();
    QVERIFY(m_manager->setVCard(card("v7", "From the server"), false));
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(m_manager->isLoaded());
    for (int i = 0; i < 500; ++i)
        QVERIFY(m_manager->containsVCard(QString("v%1").arg(i)));
    QCOMPARE(m_manager->vCard("v8").name, "Name 8");
    QCOMPARE(m_manager->vCard("v8").signature, "x" + QString(49, 'y'));
    QCOMPARE(m_manager->vCard("v7").name, "From the server");
    QCOMPARE(m_manager->vCard("john.smith").name, "John");
    QVERIFY(!m_manager->containsVCard("mallory"));
    QVERIFY(!m_manager->containsVCard("bob") || m_manager->vCard("bob").name == "Bob");
    QVERIFY(!m_manager->containsVCard("broken"));
    // No late signal of the first run.
    roundTrip(m_client);
    QCOMPARE(loaded.count(), 1);
}

// A load that ends while the stream is down is dropped.
void tst_VCardManager::loadWhileDisconnected()
{
    disconnectClient();
    QSignalSpy loaded(m_manager, &VCardManager::vCardsLoaded);
    m_manager->load();
    QVERIFY(m_manager->findChild<VCardLoadThread *>()->wait(veltotest::waitTimeout()));
    QCoreApplication::processEvents();
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!m_manager->isLoaded());
}

// Cards looked up or asked for while the stream is down are asked for once
// the next connection has read the cache, unless the disk had them.
void tst_VCardManager::askedAfterReconnection()
{
    VCardManager::save("kept", card(QString(), "Kept"), "alice");
    disconnectClient();
    QCOMPARE(m_manager->vCard("drawn").name, QString());
    m_manager->requestVCard("asked");
    QCOMPARE(m_manager->vCard("kept").name, QString());

    connectToFakeServer(m_client, m_server);
    QSignalSpy loaded(m_manager, &VCardManager::vCardsLoaded);
    m_manager->load();
    QTRY_COMPARE(loaded.count(), 1);
    QTRY_COMPARE(requestsFor("drawn").size(), 1);
    QTRY_COMPARE(requestsFor("asked").size(), 1);
    roundTrip(m_client);
    QVERIFY(requestsFor("kept").isEmpty());
    QCOMPARE(m_manager->vCard("kept").name, "Kept");
}

// Records still queued at a disconnection are written, not dropped: the
// version stamps written then describe them.
void tst_VCardManager::savesWrittenAtDisconnect()
{
    for (int i = 0; i < 40; ++i)
        m_manager->saveVCard(QString("q%1").arg(i), card(QString("q%1").arg(i), "Queued"));
    disconnectClient();
    for (int i = 0; i < 40; ++i)
        QTRY_VERIFY(QFile::exists(fileOf(QString("q%1").arg(i))));
}

// A cache deleted with a long queue (a sign-out right after a sign-in) does
// not wait for it: the deletion returns while its thread is still held before
// the first record, every record lands afterwards, and what is queued behind
// them (as the version stamps are) sees them all on disk.
void tst_VCardManager::deletedWithQueue()
{
    const int count = 300;
    const auto key = [](int i) { return QString("held%1").arg(i); };
    for (int i = 0; i < count; ++i)
        QFile::remove(fileOf(key(i)));
    auto *cache = new VCardManager(m_client);
    auto gate = std::make_shared<Gate>();
    hold(cache, gate);
    for (int i = 0; i < count; ++i)
        cache->saveVCard(key(i), card(key(i), "Held"));
    auto behind = std::make_shared<std::atomic<int>>(-1);
    cache->writeBehindSaves([behind, key, this] {
        int found = 0;
        for (int i = 0; i < count; ++i)
            found += QFile::exists(fileOf(key(i))) ? 1 : 0;
        *behind = found;
    });
    delete cache;
    QVERIFY(!QFile::exists(fileOf(key(0))));
    QCOMPARE(behind->load(), -1);

    gate->semaphore.release();
    ProfileSaveThread::finishRetired();
    QVERIFY(gate->passed);
    QCOMPARE(behind->load(), count);
    for (int i = 0; i < count; ++i) {
        VCardManager::_VCard onDisk;
        QCOMPARE(VCardManager::load(fileOf(key(i)), onDisk), key(i));
        QCOMPARE(onDisk.name, "Held");
        QFile::remove(fileOf(key(i)));
    }
}

// A later cache of the same account, made while an earlier one's queue is
// still held (a sign-in right after a sign-out): its load reads the folder
// only once the held records are there, and its own newer record is not
// overwritten by the held older one, which comes after a hundred others.
void tst_VCardManager::laterCacheOfAccount()
{
    const int count = 100;
    const auto key = [](int i) { return QString("early%1").arg(i); };
    const auto removeFiles = [&] {
        for (int i = 0; i < count; ++i)
            QFile::remove(fileOf(key(i)));
        QFile::remove(fileOf("shared"));
    };
    removeFiles();
    auto *earlier = new VCardManager(m_client);
    auto gate = std::make_shared<Gate>();
    hold(earlier, gate);
    for (int i = 0; i < count; ++i)
        earlier->saveVCard(key(i), card(key(i), "Held"));
    earlier->saveVCard("shared", card("shared", "Older"));
    delete earlier;

    auto *later = new VCardManager(m_client);
    QSignalSpy loaded(later, &VCardManager::vCardsLoaded);
    later->load();
    later->saveVCard("shared", card("shared", "Newer"));
    QVERIFY(!QFile::exists(fileOf(key(0))));

    gate->semaphore.release();
    QTRY_COMPARE(loaded.count(), 1);
    for (int i = 0; i < count; ++i)
        QCOMPARE(later->vCard(key(i)).name, "Held");
    later->flushSaves();
    ProfileSaveThread::finishRetired();
    QVERIFY(gate->passed);
    VCardManager::_VCard onDisk;
    QCOMPARE(VCardManager::load(fileOf("shared"), onDisk), "shared");
    QCOMPARE(onDisk.name, "Newer");
    delete later;
    ProfileSaveThread::finishRetired();
    removeFiles();
}

void tst_VCardManager::restart()
{
    if (qEnvironmentVariableIsSet("VELTO_READBACK"))
        QSKIP("the read-back process itself");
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

// In a new process: what the earlier tests wrote is read back.
void tst_VCardManager::readBack()
{
    if (!qEnvironmentVariableIsSet("VELTO_READBACK"))
        QSKIP("run by restart() in a process of its own");
    QSignalSpy loaded(m_manager, &VCardManager::vCardsLoaded);
    m_manager->load();
    QTRY_COMPARE(loaded.count(), 1);
    const VCardManager::_VCard bob = m_manager->vCard("bob");
    QCOMPARE(bob.name, "Bob");
    QCOMPARE(bob.nickname, "B");
    QCOMPARE(bob.birthday, QDate(1980, 5, 6));
    QCOMPARE(bob.gender, 1);
    QCOMPARE(bob.qq, "q");
    QCOMPARE(bob.msn, "m");
    QCOMPARE(bob.province, "p");
    QCOMPARE(bob.city, "c");
    QCOMPARE(bob.account, QString());
    QCOMPARE(m_manager->vCard("q39").name, "Queued");
    QCOMPARE(m_manager->vCard("alice").signature, "new words");
}

QTEST_MAIN(tst_VCardManager)
#include "tst_vcardmanager.moc"
