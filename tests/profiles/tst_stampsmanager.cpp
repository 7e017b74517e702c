#include "directory/avatarmanager.h"
#include "directory/stampsiq.h"
#include "directory/stampsmanager.h"
#include "directory/stampsparsethread.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "profilefixture.h"
#include "session/fileutils.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppconfiguration.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

namespace {

QByteArray stampsReply(const QByteArray &vcards, const QByteArray &avatars = QByteArray(),
    const QByteArray &workers = QByteArray())
{
    return "<iq type='result'><query xmlns='jabber:iq:stamps'><vcards>" + vcards
        + "</vcards><avatars>" + avatars + "</avatars><workers>" + workers
        + "</workers></query></iq>";
}

QByteArray entries(const char *child, const QList<QPair<QByteArray, qint64>> &stamps)
{
    QByteArray xml;
    for (const auto &stamp : stamps)
        xml += "<" + QByteArray(child) + " id='" + stamp.first + "' stamp='"
            + QByteArray::number(stamp.second) + "'/>";
    return xml;
}

// "a=1 b=2" as stamps; "=3" is the empty key.
StampsIq::Stamps stampsOf(const QString &text)
{
    StampsIq::Stamps stamps;
    for (const QString &entry : text.split(' ', Qt::SkipEmptyParts))
        stamps.insert(entry.section('=', 0, 0), entry.section('=', 1).toLongLong());
    return stamps;
}

QString stampFile(const char *name)
{
    return StampsManager::stampsDir("alice") + "/" + name;
}

} // namespace

// The stamps manager against the fake company server: loading the stamp
// files, comparing a reply through the raw route, the paced re-fetches,
// confirmations and the writing of the files.
class tst_StampsManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    Core *m_core = nullptr;
    XmppClient *m_client = nullptr;
    StampsManager *m_manager = nullptr;

    QStringList vcardRequests()
    {
        QStringList ids;
        for (const QString &xml : m_server->receivedContaining("<temp id=\"")) {
            const int at = xml.indexOf("<temp id=\"") + 10;
            ids << xml.mid(at, xml.indexOf('"', at) - at);
        }
        return ids;
    }
    void loadStamps()
    {
        QSignalSpy loaded(m_manager, &StampsManager::stampsLoaded);
        m_manager->load();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(m_manager->isLoaded());
    }
    void reconnect()
    {
        QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
        m_client->disconnectFromServer();
        QTRY_COMPARE(down.count(), 1);
        connectToFakeServer(m_client, m_server);
    }
    // The manager takes a reply's result in only when the test lets it
    // (takeResults()): the parse thread's signal is held back.
    StampsParseThread *holdResults()
    {
        auto *parse = m_manager->findChild<StampsParseThread *>();
        if (parse)
            parse->blockSignals(true);
        return parse;
    }
    void takeResults(StampsParseThread *parse)
    {
        parse->blockSignals(false);
        emit parse->parsed();
    }
    // The answer to a request, read and compared but not taken in.
    void pushHeldReply(StampsParseThread *parse, const QByteArray &reply)
    {
        exchange(reply);
        QTRY_VERIFY(parse->hasParsed() && !parse->isBusy());
    }
    // Sends the stamps request and lets the server answer it with reply.
    void exchange(const QByteArray &reply)
    {
        QVERIFY(m_server->addScript(
            QJsonObject{{"replies", QJsonArray{answer("jabber:iq:stamps", QString(), reply)}}}));
        m_manager->requestStamps({"alice", "bob"}, {"bob"}, {"w1"});
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadFiles();
    void loadedStampsTakenOver();
    void comparison();
    void comparedOffThread_data();
    void comparedOffThread();
    void confirmedWhileComparing();
    void staleReplyDropped_data();
    void staleReplyDropped();
    void pacing();
    void confirmationsAndFiles();
    void savesBeforeStamps();
    void stampsBehindRecords();
    void forgedReply();
    void unaskedReplyDropped_data();
    void unaskedReplyDropped();
    void requestMadeOffThread();
};

void tst_StampsManager::initTestCase()
{
    m_server = new FakeServerProcess(this);
    QVERIFY(m_server->start(profileServerScript()));
    // Requests for profiles go unanswered, so that only the test confirms.
    QVERIFY(m_server->addScript(QJsonObject{{"replies",
        QJsonArray{QJsonObject{{"namespace", "vcard-temp"}, {"reply", QJsonArray()}},
            QJsonObject{{"namespace", "vcard-avatar"}, {"reply", QJsonArray()}},
            QJsonObject{{"namespace", "vcard-worker"}, {"reply", QJsonArray()}}}}}));
}

// Each function has a session of its own: the profile managers ask again at
// the next connection for what went unanswered, and the stamps manager paces
// its requests a second apart, so a shared session would carry one
// function's requests into the next.
void tst_StampsManager::init()
{
    m_core = new Core;
    QCOMPARE(Core::instance(), m_core);
    m_client = m_core->client();
    m_manager = m_client->stampsManager();
    QVERIFY(m_manager);
    connectToFakeServer(m_client, m_server);
    m_server->clearReceived();
}

void tst_StampsManager::cleanup()
{
    if (m_client->isConnected()) {
        QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
        m_client->disconnectFromServer();
        QTRY_COMPARE(down.count(), 1);
    }
    // The server reports a session's end after everything it received in
    // it, none of which may count for the next function.
    QTRY_VERIFY(m_server->connectedJids().isEmpty());
    delete m_core;
    m_core = nullptr;
    // The account's cached profiles and stamp files, whatever the function
    // left behind.
    QDir(QFileInfo(StampsManager::stampsDir("alice")).path()).removeRecursively();
}

// The three files are read whatever else the folder holds; other names and
// other letter cases are not read, and a broken file adds nothing, nor does
// one with a start tag beyond the bound or a document type (the parser would
// spend seconds on either).
void tst_StampsManager::loadFiles()
{
    QByteArray crowded = "<avatars><avatar id='bob' stamp='1'";
    for (int i = 0; i < xmpp::StartTagBound::MaxAttributes; ++i)
        crowded += " a" + QByteArray::number(i) + "=''";
    QVERIFY(FileUtils::writeAtomically(stampFile("avatars.xml"), crowded + "/></avatars>"));
    QVERIFY(FileUtils::writeAtomically(stampFile("vcards.xml"),
        "<anything><vcard id='bob' stamp='7'/><vcard id='carol'/><other id='x' stamp='1'/>"
        "</anything>"));
    QVERIFY(FileUtils::writeAtomically(stampFile("workers.xml"), "<workers><worker id='w1'"));
    QVERIFY(FileUtils::writeAtomically(
        stampFile("Avatars.xml"), "<avatars><avatar id='bob' stamp='1'/></avatars>"));
    QVERIFY(FileUtils::writeAtomically(
        stampFile("extra.xml"), "<avatars><avatar id='bob' stamp='1'/></avatars>"));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^readStampFile: refused .*/avatars.xml: a start tag with more than"));
    loadStamps();
    QCOMPARE(m_manager->savedVCardStamps(), (StampsIq::Stamps{{"bob", 7}, {"carol", 0}}));
    QVERIFY(m_manager->savedAvatarStamps().isEmpty());
    QVERIFY(m_manager->savedWorkerStamps().isEmpty());
    for (const char *name :
        {"vcards.xml", "workers.xml", "avatars.xml", "Avatars.xml", "extra.xml"})
        QFile::remove(stampFile(name));

    // A document type's attribute defaults reach the parser without any
    // '=' for the bound to count: such a file is refused whole.
    QVERIFY(FileUtils::writeAtomically(stampFile("workers.xml"),
        "<!DOCTYPE workers [<!ATTLIST worker stamp CDATA '3'>]>"
        "<workers><worker id='w1'/></workers>"));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^readStampFile: refused .*/workers.xml: a document type declaration"));
    loadStamps();
    QVERIFY(m_manager->savedWorkerStamps().isEmpty());
    QFile::remove(stampFile("workers.xml"));
}

// What the load thread read is the manager's alone once taken: the thread's
// copy of a company's stamps would be the last one after a disconnection,
// freed on the main thread with the session.
void tst_StampsManager::loadedStampsTakenOver()
{
    for (const char *kind : {"vcard", "avatar", "worker"}) {
        QVERIFY(FileUtils::writeAtomically(stampFile(qPrintable(QString("%1s.xml").arg(kind))),
            "<" + QByteArray(kind) + "s>" + entries(kind, {{"bob", 7}}) + "</" + kind + "s>"));
    }
    loadStamps();
    const StampsIq::Stamps bob{{"bob", 7}};
    QCOMPARE(m_manager->savedVCardStamps(), bob);
    QCOMPARE(m_manager->savedAvatarStamps(), bob);
    QCOMPARE(m_manager->savedWorkerStamps(), bob);
    auto *thread = m_manager->findChild<StampsLoadThread *>();
    QVERIFY(thread->takeVCards().isEmpty());
    QVERIFY(thread->takeAvatars().isEmpty());
    QVERIFY(thread->takeWorkers().isEmpty());
    for (const char *name : {"vcards.xml", "avatars.xml", "workers.xml"})
        QFile::remove(stampFile(name));
}

// Only changed or unknown keys are fetched again; never the own user's card
// or avatar, never the key "0".
void tst_StampsManager::comparison()
{
    QVERIFY(FileUtils::writeAtomically(stampFile("vcards.xml"),
        "<vcards><vcard id='same' stamp='5'/><vcard id='old' "
        "stamp='4'/></vcards>"));
    reconnect();
    loadStamps();
    exchange(stampsReply(
        entries("vcard", {{"0", 1}, {"alice", 9}, {"new", 0}, {"old", 5}, {"same", 5}})));
    QTRY_VERIFY(vcardRequests().contains("new"));
    QTRY_VERIFY(vcardRequests().contains("old"));
    QVERIFY(vcardRequests().indexOf("new") < vcardRequests().indexOf("old"));
    roundTrip(m_client);
    for (const char *never : {"0", "alice", "same"})
        QVERIFY2(!vcardRequests().contains(never), never);
    QFile::remove(stampFile("vcards.xml"));
}

// The parse thread reads a reply and compares it with the stamps held as
// the main thread did: "0" and the own user's card and avatar never, the own
// user's worker id fetched, a later entry of a key winning, only the first
// vCard and avatar sections read.
void tst_StampsManager::comparedOffThread_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("vcards");
    QTest::addColumn<QString>("avatars");
    QTest::addColumn<QString>("workers");

    QTest::newRow("changed, new and skipped keys") << stampsReply(
        entries("vcard", {{"0", 1}, {"alice", 9}, {"new", 0}, {"old", 5}, {"same", 5}}),
        entries("avatar", {{"alice", 2}, {"same", 6}}), entries("worker", {{"alice", 3}, {"0", 1}}))
                                                   << "same=5 old=4" << true << "new=0 old=5"
                                                   << "same=6"
                                                   << "alice=3";
    QTest::newRow("later entry wins, first sections only")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:stamps'><vcards><vcard id='a' "
                      "stamp='1'/><vcard id='a' stamp='2'/><vcard stamp='3'/><vcard id='b'/>"
                      "</vcards><vcards><vcard id='c' stamp='1'/></vcards><avatars/><avatars>"
                      "<avatar id='d' stamp='1'/></avatars><workers><worker id='w1' stamp='x'/>"
                      "</workers><workers><worker id='w2' stamp='2'/></workers></query></iq>")
        << "a=2 b=0" << true << "=3"
        << ""
        << "w1=0 w2=2";
    QTest::newRow("nothing held") << stampsReply(entries("vcard", {{"a", 1}})) << "" << true
                                  << "a=1"
                                  << ""
                                  << "";
    QTest::newRow("not well-formed")
        << QByteArray("<iq type='result'><query xmlns='jabber:iq:stamps'><vcards><vcard id='a'/>")
        << "" << false << ""
        << ""
        << "";
}

void tst_StampsManager::comparedOffThread()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, held);
    QFETCH(bool, ok);

    StampsParseThread parse;
    parse.setHeld({stampsOf(held), stampsOf(held), stampsOf(held)}, "alice");
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg,
            "StampsParseThread::read: dropped a stamps reply that is not well-formed");
    parse.enqueue(reply, 7);
    parse.startParsing();
    QTRY_VERIFY(parse.hasParsed());
    quint64 run = 0;
    bool read = !ok;
    const StampsIq::Lists changed = parse.takeParsed(&run, &read);
    QCOMPARE(run, quint64(7));
    QCOMPARE(read, ok);
    QFETCH(QString, vcards);
    QFETCH(QString, avatars);
    QFETCH(QString, workers);
    QCOMPARE(changed.vcards, stampsOf(vcards));
    QCOMPARE(changed.avatars, stampsOf(avatars));
    QCOMPARE(changed.workers, stampsOf(workers));
}

// A card that arrives while a reply is compared with the stamps held before
// it is not fetched again for the same stamp.
void tst_StampsManager::confirmedWhileComparing()
{
    reconnect();
    loadStamps();
    exchange(stampsReply(entries("vcard", {{"k1", 5}})));
    QTRY_VERIFY(vcardRequests().contains("k1"));

    StampsParseThread *parse = holdResults();
    QVERIFY(parse);
    pushHeldReply(parse, stampsReply(entries("vcard", {{"k1", 5}, {"k2", 1}})));
    QSignalSpy received(m_client->vcardManager(), &VCardManager::vCardReceived);
    m_server->push("alice@corp.test/Velto",
        "<iq type='result' from='corp.test' id='p'><vcard xmlns='vcard-temp'><temp "
        "id='k1'><name>K</name></temp></vcard></iq>");
    QTRY_COMPARE(received.count(), 1);
    takeResults(parse);

    QTRY_VERIFY(vcardRequests().contains("k2"));
    roundTrip(m_client);
    QCOMPARE(vcardRequests().count("k1"), 1);
}

// A reply still being read when its connection ends, a later request is
// sent or the stamps are loaded again is compared with stamps that are no
// longer the ones held: its result is dropped.
void tst_StampsManager::staleReplyDropped_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("earlier connection") << "reconnect";
    QTest::newRow("earlier request") << "request";
    QTest::newRow("stamps loaded again") << "load";
}

void tst_StampsManager::staleReplyDropped()
{
    QFETCH(QString, after);
    reconnect();
    loadStamps();
    StampsParseThread *parse = holdResults();
    QVERIFY(parse);
    pushHeldReply(parse, stampsReply(entries("vcard", {{"stale", 1}})));
    if (after == "reconnect") {
        reconnect();
        loadStamps();
    } else if (after == "request") {
        QVERIFY(m_server->addScript(
            QJsonObject{{"replies", QJsonArray{swallow("jabber:iq:stamps", "fresh")}}}));
        QSignalSpy sent(m_manager, &StampsManager::stampsRequested);
        m_manager->requestStamps({"fresh"}, {}, {});
        QTRY_COMPARE(sent.count(), 1);
        QTRY_COMPARE(m_server->receivedContaining("fresh").size(), 1);
    } else {
        loadStamps();
    }
    takeResults(parse);
    // Had the result been taken, this would fetch its entry.
    m_manager->doCheckVCards();
    roundTrip(m_client);
    QVERIFY(!vcardRequests().contains("stale"));
}

// Three changed avatars: the first request at once, then one a second.
void tst_StampsManager::pacing()
{
    reconnect();
    loadStamps();
    QElapsedTimer timer;
    timer.start();
    exchange(stampsReply(QByteArray(), entries("avatar", {{"a1", 1}, {"a2", 1}, {"a3", 1}})));
    QTRY_COMPARE(m_server->receivedContaining("<avatar id=\"a1\"/>").size(), 1);
    QTRY_COMPARE(m_server->receivedContaining("<avatar id=\"a3\"/>").size(), 1);
    // Coarse timers may fire up to 5% early.
    QVERIFY(timer.elapsed() >= 2 * 950);
    QCOMPARE(m_server->receivedContaining("<avatar id=\"a2\"/>").size(), 1);
}

// Ten confirmations write nothing, the eleventh writes the file; a
// confirmation of a key never requested counts for nothing; what is left
// is written at disconnection.
void tst_StampsManager::confirmationsAndFiles()
{
    reconnect();
    loadStamps();
    QList<QPair<QByteArray, qint64>> changed;
    for (int i = 10; i < 24; ++i)
        changed.append({"k" + QByteArray::number(i), i});
    exchange(stampsReply(entries("vcard", changed)));
    QTRY_VERIFY(vcardRequests().contains("k10"));
    for (int i = 1; i < changed.size(); ++i)
        m_manager->doCheckVCards();

    m_manager->onVCardReceived("never-requested");
    for (int i = 10; i < 20; ++i)
        m_manager->onVCardReceived(QString("k%1").arg(i));
    m_manager->onVCardReceived("k10");
    m_client->vcardManager()->flushSaves();
    QVERIFY(!QFile::exists(stampFile("vcards.xml")));
    m_manager->onVCardReceived("k20");
    QTRY_VERIFY(QFile::exists(stampFile("vcards.xml")));
    verifyCacheXml(stampFile("vcards.xml"));
    QCOMPARE(StampsLoadThread::loadVCardStamps(stampFile("vcards.xml")).size(), 11);
    QByteArray bytes;
    QVERIFY(FileUtils::readFile(stampFile("vcards.xml"), &bytes));
    QVERIFY2(bytes.contains("<vcards>\n  <vcard id=\"k10\" stamp=\"10\"/>\n  <vcard id=\"k11\""),
        bytes.constData());
    QVERIFY(!bytes.startsWith("<?xml"));
    QVERIFY(!QFile::exists(stampFile("avatars.xml")));

    for (const char *key : {"k21", "k22", "k23"})
        m_manager->onVCardReceived(key);
    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    QTRY_COMPARE(StampsLoadThread::loadVCardStamps(stampFile("vcards.xml")).size(), 14);
    m_client->avatarManager()->flushSaves();
    m_client->workerManager()->flushSaves();
    // With nothing saved, nothing is written, even at disconnection.
    QVERIFY(!QFile::exists(stampFile("avatars.xml")));
    QVERIFY(!QFile::exists(stampFile("workers.xml")));
    QFile::remove(stampFile("vcards.xml"));
}

// A card received just before the disconnection is on disk when its stamp is.
void tst_StampsManager::savesBeforeStamps()
{
    reconnect();
    loadStamps();
    exchange(stampsReply(entries("vcard", {{"late", 3}})));
    QTRY_VERIFY(vcardRequests().contains("late"));
    QByteArray push = "<iq type='result' from='corp.test' id='p'><vcard xmlns='vcard-temp'><temp "
                      "id='late'><name>Late</name></temp></vcard></iq>";
    QSignalSpy received(m_client->vcardManager(), &VCardManager::vCardReceived);
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(push));
    QTRY_COMPARE(received.count(), 1);
    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    QTRY_COMPARE(StampsLoadThread::loadVCardStamps(stampFile("vcards.xml")),
        (StampsIq::Stamps{{"late", 3}}));
    QVERIFY(QFile::exists(VCardManager::vCardFilename("alice", "late")));
}

// The save thread may hold thousands of records at a disconnection: the main
// thread does not wait for them, and a stamp file, at the eleventh
// confirmation as at the disconnection, reaches the disk only behind the
// records it describes. Here the save thread is held by a write that waits
// for the main thread.
void tst_StampsManager::stampsBehindRecords()
{
    reconnect();
    m_client->vcardManager()->flushSaves();
    QFile::remove(stampFile("vcards.xml"));
    loadStamps();
    QList<QPair<QByteArray, qint64>> changed;
    for (int i = 30; i < 42; ++i)
        changed.append({"h" + QByteArray::number(i), i});
    exchange(stampsReply(entries("vcard", changed)));
    QTRY_VERIFY(vcardRequests().contains("h30"));
    for (int i = 1; i < changed.size(); ++i)
        m_manager->doCheckVCards();

    VCardManager *cards = m_client->vcardManager();
    QSemaphore gate;
    std::atomic<bool> passed{false};
    cards->writeBehindSaves([&gate, &passed] { passed = gate.tryAcquire(1, 30000); });
    for (int i = 30; i < 41; ++i) {
        VCardManager::_VCard card;
        card.userName = QString("h%1").arg(i);
        QVERIFY(cards->setVCard(card, true));
        m_manager->onVCardReceived(card.userName);
    }
    // The eleventh confirmation: its file waits behind the held records.
    QVERIFY(!QFile::exists(stampFile("vcards.xml")));

    VCardManager::_VCard last;
    last.userName = "h41";
    QVERIFY(cards->setVCard(last, true));
    m_manager->onVCardReceived("h41");
    QSignalSpy down(m_client, &xmpp::QXmppClient::disconnected);
    m_client->disconnectFromServer();
    QTRY_COMPARE(down.count(), 1);
    QVERIFY(!QFile::exists(stampFile("vcards.xml")));
    gate.release();

    QTRY_COMPARE(StampsLoadThread::loadVCardStamps(stampFile("vcards.xml")).size(), 12);
    QVERIFY(passed);
    for (int i = 30; i < 42; ++i)
        QVERIFY(QFile::exists(VCardManager::vCardFilename("alice", QString("h%1").arg(i))));
    QFile::remove(stampFile("vcards.xml"));
}

// A stamps reply from another account never leads to a request.
void tst_StampsManager::forgedReply()
{
    reconnect();
    loadStamps();
    QByteArray xml = stampsReply(entries("vcard", {{"victim", 1}}));
    xml.replace("<iq ", "<iq from='bob@corp.test/pc' id='forged' ");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignored a <iq"));
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    roundTrip(m_client);
    // Requests left unanswered by the tests before may be asked again after
    // the reconnection; only the forged key matters here.
    QVERIFY(!vcardRequests().contains("victim"));
}

void tst_StampsManager::unaskedReplyDropped_data()
{
    QTest::addColumn<bool>("asked");
    QTest::newRow("no request") << false;
    QTest::newRow("request answered already") << true;
}

// Only the answer to the manager's own request is read, and only once: a
// stamps reply sent unasked, or again, is not queued for the parse thread.
void tst_StampsManager::unaskedReplyDropped()
{
    QFETCH(bool, asked);
    reconnect();
    loadStamps();
    StampsParseThread *parse = holdResults();
    QVERIFY(parse);
    QString id = "unasked";
    if (asked) {
        pushHeldReply(parse, stampsReply(entries("vcard", {{"k1", 5}})));
        takeResults(parse);
        QVERIFY(!parse->hasParsed());
        holdResults();
        const QString request = m_server->receivedContaining("jabber:iq:stamps").last();
        id = QRegularExpression("id=\"([^\"]+)\"").match(request).captured(1);
        QVERIFY(!id.isEmpty());
    }
    QByteArray xml = stampsReply(entries("vcard", {{"again", 1}}));
    xml.replace("<iq ", "<iq from='corp.test' id='" + id.toUtf8() + "' ");
    QTest::ignoreMessage(QtWarningMsg,
        "StampsManager::handleRawIq: dropped a stamps IQ that answers no request of ours");
    m_server->push("alice@corp.test/Velto", QString::fromUtf8(xml));
    roundTrip(m_client);
    QVERIFY(!parse->isBusy());
    QVERIFY(!parse->hasParsed());
}

QTEST_MAIN(tst_StampsManager)
#include "tst_stampsmanager.moc"

// The request is made on a thread of its own and sent when ready, with
// stampsRequested.
void tst_StampsManager::requestMadeOffThread()
{
    QSignalSpy sent(m_manager, &StampsManager::stampsRequested);
    m_manager->requestStamps({"alice", "bob"}, {"bob"}, {"w1"});
    QCOMPARE(sent.count(), 0);
    QTRY_COMPARE(sent.count(), 1);
    QTRY_COMPARE(m_server->receivedContaining("jabber:iq:stamps").size(), 1);
    const QString request = m_server->receivedContaining("jabber:iq:stamps").first();
    QVERIFY(request.contains("<vcards><vcard id=\"alice\"/><vcard id=\"bob\"/></vcards>"));
    QVERIFY(request.contains("<avatars><avatar id=\"bob\"/></avatars>"));
    QVERIFY(request.contains("<workers><worker id=\"w1\"/></workers>"));
}
