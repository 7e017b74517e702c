#include "media/unhandleoaappmanager.h"

#include "media/httpfetcher.h"

#include "httptestserver.h"

#include <QDomDocument>
#include <QtTest>

namespace {

const QString kPath = QStringLiteral("/u/default/unreadmsg/index/");
const QString kToken = QStringLiteral("tok-SECRET-4711");

QStringList g_log;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}

// "company:app=count,app=count;company:..." for compact table rows.
QString describe(const UnhandleOaAppManager &manager, const QStringList &companies)
{
    QStringList parts;
    for (const QString &company : companies) {
        const UnhandleOaAppManager::AppCounts apps = manager.companyUnhandleOaApp(company);
        if (apps.isEmpty())
            continue;
        QStringList counts;
        for (auto it = apps.cbegin(); it != apps.cend(); ++it)
            counts.append(it.key() + QLatin1Char('=') + QString::number(it.value()));
        parts.append(company + QLatin1Char(':') + counts.join(QLatin1Char(',')));
    }
    return parts.join(QLatin1Char(';'));
}

const QByteArray kTwoCompanies =
    "<result>"
    "<company id=\"1\"><app id=\"100001\" unreadcount=\"3\"/>"
    "<app id=\"100002\" unreadcount=\"0\"/></company>"
    "<company id=\"2\"><app id=\"100007\" unreadcount=\"12\"/></company>"
    "</result>";

} // namespace

class TestUnhandleOaAppManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void requestLine_data();
    void requestLine();
    void replies_data();
    void replies();
    void laterReplyKeepsOtherCompanies();
    void repeatsCountOverWholeLife_data();
    void repeatsCountOverWholeLife();
    void setUnhandleOaApp();
    void tokenNeverLogged();
    void refusesNonHttpHost();

private:
    // Waits until the manager's fetcher has finished `count`
    // replies; a repeat is sent from within the reply's own finished handling.
    bool waitForReplies(UnhandleOaAppManager &manager, int count);

    QScopedPointer<HttpTestServer> m_server;
};

void TestUnhandleOaAppManager::init()
{
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
}

bool TestUnhandleOaAppManager::waitForReplies(UnhandleOaAppManager &manager, int count)
{
    auto *fetcher = manager.findChild<HttpFetcher *>();
    QSignalSpy finished(fetcher, &HttpFetcher::finished);
    return QTest::qWaitFor([&] { return finished.count() >= count; }, veltotest::waitTimeout());
}

// Query keys in this order, lists joined by ",", values that need it
// percent-encoded so that they stay one value.
void TestUnhandleOaAppManager::requestLine_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<QByteArray>("target");

    const QStringList apps = {"100001", "100002", "100007"};
    QTest::newRow("two companies")
        << "alice"
        << "tok" << QStringList{"1", "2"} << apps
        << QByteArray("/u/default/unreadmsg/index/?oauth_token=tok&uid=alice&companyIds=1,2"
                      "&appIds=100001,100002,100007");
    QTest::newRow("empty lists") << "alice"
                                 << "tok" << QStringList() << QStringList()
                                 << QByteArray("/u/default/unreadmsg/index/"
                                               "?oauth_token=tok&uid=alice&companyIds=&appIds=");
    QTest::newRow("token with delimiters")
        << "bob"
        << "a+b/c&uid=mallory #x" << QStringList{"7"} << QStringList{"100001"}
        << QByteArray("/u/default/unreadmsg/index/?oauth_token=a%2Bb%2Fc%26uid%3Dmallory%20%23x"
                      "&uid=bob&companyIds=7&appIds=100001");
}

void TestUnhandleOaAppManager::requestLine()
{
    QFETCH(QString, uid);
    QFETCH(QString, token);
    QFETCH(QStringList, companies);
    QFETCH(QStringList, apps);
    QFETCH(QByteArray, target);

    m_server->setFile(kPath, "<r/>");
    UnhandleOaAppManager manager;
    manager.setServerUrl(m_server->url());
    QSignalSpy received(&manager, &UnhandleOaAppManager::unhandleOaAppReceived);
    manager.requestUnhandleOaApp(uid, token, companies, apps);
    QTRY_COMPARE(received.count(), 1);

    QCOMPARE(m_server->requests().size(), 1);
    const HttpTestServer::Request request = m_server->requests().first();
    QCOMPARE(request.line, "GET " + target + " HTTP/1.1");
    QCOMPARE(
        request.query.queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded), token);
    QVERIFY(request.body.isEmpty());
}

// What each kind of reply leaves in the counts, whether it is announced, and
// how many requests it takes (failures are repeated while at most three
// requests were sent, so a lasting failure costs four).
void TestUnhandleOaAppManager::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("announced");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<int>("requests");

    QTest::newRow("two companies")
        << 200 << kTwoCompanies << 1 << "1:100001=3,100002=0;2:100007=12" << 1;
    QTest::newRow("no company element") << 200 << QByteArray("<result/>") << 1 << "" << 1;
    QTest::newRow("count not a number")
        << 200
        << QByteArray("<r><company id=\"5\"><app id=\"100001\" unreadcount=\"x\"/>"
                      "</company></r>")
        << 1 << "5:100001=0" << 1;
    QTest::newRow("second app without count")
        << 200
        << QByteArray("<r><company id=\"1\"><app id=\"100001\" unreadcount=\"3\"/>"
                      "<app id=\"100002\"/></company></r>")
        << 0 << "" << 4;
    QTest::newRow("company without id")
        << 200 << QByteArray("<r><company><app id=\"1\" unreadcount=\"3\"/></company></r>") << 0
        << "" << 4;
    QTest::newRow("not well-formed") << 200 << QByteArray("<r><company id=\"1\">") << 0 << "" << 4;
    QTest::newRow("server error") << 500 << QByteArray("<r/>") << 0 << "" << 4;
    // Refused by the bounded reader at once (read whole, each held the main
    // thread for seconds), and so repeated like any failure.
    QByteArray attributes = "<r><company id=\"1\"";
    for (int i = 0; i < 12000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("a tag of 12,000 attributes") << 200 << attributes + "/></r>" << 0 << "" << 4;
    QByteArray entities = "<!DOCTYPE r [";
    for (int i = 0; i < 12000; ++i)
        entities += "<!ENTITY e" + QByteArray::number(i) + " \"x\">";
    QTest::newRow("12,000 entity declarations") << 200 << entities + "]><r/>" << 0 << "" << 4;
    QTest::newRow("processing instruction")
        << 200 << QByteArray("<r><?evil x?></r>") << 0 << "" << 4;
    const FileUtils::DocumentCaps caps = UnhandleOaAppManager::replyCaps;
    QTest::newRow("more nodes than a reply holds")
        << 200 << "<r>" + QByteArray("<a/>").repeated(caps.maxNodes) + "</r>" << 0 << "" << 4;
    QTest::newRow("larger than a reply holds")
        << 200 << "<r>" + QByteArray(int(caps.maxBytes), 'x') + "</r>" << 0 << "" << 4;
}

void TestUnhandleOaAppManager::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, announced);
    QFETCH(QString, counts);
    QFETCH(int, requests);

    if (status == 200)
        m_server->setFile(kPath, body);
    else
        m_server->setStatus(kPath, status, body);
    UnhandleOaAppManager manager;
    manager.setServerUrl(m_server->url());
    QSignalSpy received(&manager, &UnhandleOaAppManager::unhandleOaAppReceived);
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2", "5"}, {"100001"});

    QVERIFY(waitForReplies(manager, requests));
    QCOMPARE(manager.requestCount(), requests);
    QCOMPARE(m_server->requests().size(), requests);
    QCOMPARE(received.count(), announced);
    QCOMPARE(describe(manager, {"1", "2", "5"}), counts);
}

// A reply replaces only the companies it names; a failing reply empties all.
void TestUnhandleOaAppManager::laterReplyKeepsOtherCompanies()
{
    m_server->setFile(kPath, kTwoCompanies);
    UnhandleOaAppManager manager;
    manager.setServerUrl(m_server->url());
    QSignalSpy received(&manager, &UnhandleOaAppManager::unhandleOaAppReceived);
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2"}, {"100001"});
    QTRY_COMPARE(received.count(), 1);

    m_server->setFile(kPath,
        "<r><company id=\"2\"><app id=\"100001\" unreadcount=\"4\"/></company>"
        "</r>");
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2"}, {"100001"});
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(describe(manager, {"1", "2"}), QString("1:100001=3,100002=0;2:100001=4"));

    m_server->setFile(kPath, "<r/>");
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2"}, {"100001"});
    QTRY_COMPARE(received.count(), 3);
    QCOMPARE(describe(manager, {"1", "2"}), QString("1:100001=3,100002=0;2:100001=4"));

    m_server->setFile(kPath, "<r><company id=\"3\"/><company/></r>");
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2"}, {"100001"});
    QVERIFY(waitForReplies(manager, 1)); // the fourth request fails and is not repeated
    QCOMPARE(manager.requestCount(), 4);
    QCOMPARE(received.count(), 3);
    QCOMPARE(describe(manager, {"1", "2", "3"}), QString());
}

// The repeat budget counts every request since the manager was made.
void TestUnhandleOaAppManager::repeatsCountOverWholeLife_data()
{
    QTest::addColumn<int>("goodRequests");
    QTest::addColumn<int>("totalRequests");
    QTest::newRow("failure on first request") << 0 << 4;
    QTest::newRow("failure on third request") << 2 << 4;
    QTest::newRow("failure on fourth request") << 3 << 4;
    QTest::newRow("failure on fifth request") << 4 << 5;
}

void TestUnhandleOaAppManager::repeatsCountOverWholeLife()
{
    QFETCH(int, goodRequests);
    QFETCH(int, totalRequests);
    m_server->setFile(kPath, "<r/>");
    UnhandleOaAppManager manager;
    manager.setServerUrl(m_server->url());
    QSignalSpy received(&manager, &UnhandleOaAppManager::unhandleOaAppReceived);
    for (int i = 1; i <= goodRequests; ++i) {
        manager.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
        QTRY_COMPARE(received.count(), i);
    }
    m_server->setStatus(kPath, 404);
    manager.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
    QVERIFY(waitForReplies(manager, totalRequests - goodRequests));
    QCOMPARE(manager.requestCount(), totalRequests);
    QCOMPARE(m_server->requests().size(), totalRequests);
}

// Only counts already known can be overwritten, and silently.
void TestUnhandleOaAppManager::setUnhandleOaApp()
{
    m_server->setFile(kPath, kTwoCompanies);
    UnhandleOaAppManager manager;
    manager.setServerUrl(m_server->url());
    QSignalSpy received(&manager, &UnhandleOaAppManager::unhandleOaAppReceived);
    manager.requestUnhandleOaApp("alice", kToken, {"1", "2"}, {"100001"});
    QTRY_COMPARE(received.count(), 1);

    manager.setUnhandleOaApp("1", "100002", 9);
    manager.setUnhandleOaApp("1", "100007", 5); // application unknown in company 1
    manager.setUnhandleOaApp("9", "100001", 5); // company unknown
    QCOMPARE(describe(manager, {"1", "2", "9"}), QString("1:100001=3,100002=9;2:100007=12"));
    QCOMPARE(received.count(), 1);
}

// The token is a credential: no warning or debug line may carry it, whatever
// goes wrong.
void TestUnhandleOaAppManager::tokenNeverLogged()
{
    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    {
        m_server->setStatus(kPath, 500, kToken.toUtf8());
        UnhandleOaAppManager manager;
        manager.setServerUrl(m_server->url());
        manager.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
        waitForReplies(manager, 4);

        m_server->clearRules();
        m_server->setFile(kPath, "<r attr=\"" + kToken.toUtf8() + "\"><company id=");
        UnhandleOaAppManager second;
        second.setServerUrl(m_server->url());
        second.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
        waitForReplies(second, 4);

        UnhandleOaAppManager refused;
        refused.setServerUrl(QUrl("ftp://127.0.0.1/?oauth_token=" + kToken));
        refused.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
    }
    qInstallMessageHandler(previous);

    QVERIFY(!g_log.isEmpty()); // the failures were reported
    for (const QString &line : qAsConst(g_log))
        QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
}

// Only http and https hosts are contacted.
void TestUnhandleOaAppManager::refusesNonHttpHost()
{
    UnhandleOaAppManager manager;
    manager.setServerUrl(QUrl(QStringLiteral("file:///etc/")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("requestUnhandleOaApp: refused"));
    manager.requestUnhandleOaApp("alice", kToken, {"1"}, {"100001"});
    QCOMPARE(manager.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestUnhandleOaAppManager)
#include "tst_unhandleoaappmanager.moc"
