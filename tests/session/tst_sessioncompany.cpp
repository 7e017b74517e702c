#include "contacts/groupmanager.h"
#include "contacts/roommanager.h"
#include "contacts/roommodel.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/companyinfomanager.h"
#include "directory/entmanager.h"
#include "directory/stampsmanager.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "fakeserver.h"
#include "fakeserverprocess.h"
#include "httptestserver.h"
#include "messaging/historymessagemanager.h"
#include "orgchartgenerator.h"
#include "scriptedcompany.h"
#include "session/account.h"
#include "session/core.h"
#include "session/oauthmanager.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmpprostermanager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QXmppRosterIq.h>
#include <QtTest>

#include <memory>

// The session signing in against a whole scripted company: every input of
// the gate and of the completion comes from the server, in orders the test
// chooses.
class tst_SessionCompany : public QObject
{
    Q_OBJECT

private:
    HttpTestServer *m_http = nullptr;
    Core *m_core = nullptr;
    // What the session announced, in order.
    QStringList m_events;
    // What the in-process server received, in order.
    QStringList m_wire;

    XmppClient *client() const { return m_core->client(); }

    // The company served from the test's own process, so that the test
    // decides when each held answer goes out.
    struct LocalCompany
    {
        explicit LocalCompany(const CompanyPlan &plan)
            : company(plan)
        {
            company.install(server);
        }
        FakeServer server;
        ScriptedCompany company;
    };

    // Starts the server, records what it receives and signs in to it.
    bool start(LocalCompany *local)
    {
        connect(&local->server, &FakeServer::elementReceived, this,
            [this](const QString &, const QString &xml) { m_wire << xml; });
        if (!local->server.start(local->company.plan().domain))
            return false;
        m_wire.clear();
        signin(local->company.plan(), local->server.port(), {local->server.certificate()});
        return true;
    }

    void signout()
    {
        if (!client()->isConnected())
            return;
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        m_core->signout();
        QTRY_COMPARE(gone.count(), 1);
    }

    void signin(const CompanyPlan &plan, quint16 port, const QList<QSslCertificate> &certificates)
    {
        client()->configuration().setPort(port);
        client()->configuration().setCaCertificates(certificates);
        m_events.clear();
        m_http->clearRequests();
        Account account;
        account.setAccountName(plan.userName());
        account.setPasswd(plan.password);
        account.setStatus(1);
        m_core->signin(account);
    }

    // The position in the wire record of the first element that holds the
    // text, or -1.
    int wireIndex(const QString &text) const
    {
        for (int i = 0; i < m_wire.size(); ++i) {
            if (m_wire.at(i).contains(text))
                return i;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_http = new HttpTestServer(this);
        QVERIFY(m_http->listen());
        m_http->setFile("/u/default/unreadmsg/index/",
            "<result><company id=\"c1\"><app id=\"100001\" unreadcount=\"3\"/></company></result>");
        const CompanyPlan defaults;
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(defaults.domain);
        Core::setGroupServiceHost(defaults.groupHost);
        Core::setRoomServiceHost(defaults.roomHost);
        Core::setFileCacheUrl(m_http->url());
        Core::setUserCenterUrl(m_http->url());
        m_core = new Core(this);
        connect(m_core, &Core::signinStarted, [this] { m_events << "signinStarted"; });
        connect(m_core, &Core::settingLoaded, [this] { m_events << "settingLoaded"; });
        connect(m_core, &Core::signined, [this] { m_events << "signined"; });
        client()->configuration().setKeepAliveInterval(0);
    }

    void cleanup() { signout(); }

    // The company in a process of its own, sized by its script: the session
    // signs in once, with the group list never answered and the token late.
    void companyProcess()
    {
        FakeServerProcess server;
        QVERIFY(server.start(
            QJsonObject{{"company",
                QJsonObject{{"workers", 40}, {"contacts", 6}, {"groups", 3}, {"rooms", 2},
                    {"unanswered", QJsonArray{"groups"}}, {"delay", QJsonObject{{"oauth", 500}}}}}},
            QStringLiteral(VELTO_FAKECOMPANY_PATH)));
        CompanyPlan plan;
        // The token is asked for before settingLoaded and comes at least
        // the delay later.
        QElapsedTimer sinceAsked;
        qint64 tokenAfter = -1;
        QObject scope;
        connect(m_core, &Core::settingLoaded, &scope, [&] { sinceAsked.start(); });
        connect(client()->oauthManager(), &OauthManager::oauthReceived, &scope,
            [&] { tokenAfter = sinceAsked.elapsed(); });
        signin(plan, server.port(), server.caCertificates());
        QTRY_VERIFY(m_events.contains("signined"));
        QVERIFY2(tokenAfter >= 450, qPrintable(QString::number(tokenAfter)));
        QCOMPARE(m_events, (QStringList{"signinStarted", "settingLoaded", "signined"}));
        QVERIFY(client()->rosterManager().getRosterBareJids().size() >= 6);
        QCOMPARE(client()->roomManager()->model()->roomJids().size(), 2);
        QVERIFY(!client()->groupManager()->isAllGroupReceived());
        QCOMPARE(m_core->oauth().token, plan.token);
        QTRY_COMPARE(
            client()->vcardManager()->vCard(OrgChart::userName(1)).name, OrgChart::workerName(1));
        // Its office-notice request is in, so it cannot reach the next test.
        QTRY_COMPARE(m_http->requests().size(), 1);
    }

    // The gate's inputs from the company come in the order of the row (the
    // group list never): nothing of the completion goes out before the last
    // one, then the company-information, stamps and contact-staff requests
    // in that order, one office-notice request with the company's token,
    // and exactly one signined, which later answers do not repeat.
    void gate_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::newRow("roster, chart, rooms, token")
            << QStringList{"roster", "chart", "rooms", "oauth"};
        QTest::newRow("token, rooms, chart, roster")
            << QStringList{"oauth", "rooms", "chart", "roster"};
        QTest::newRow("chart, token, roster, rooms")
            << QStringList{"chart", "oauth", "roster", "rooms"};
    }
    void gate()
    {
        QFETCH(QStringList, order);
        CompanyPlan plan;
        plan.unanswered = {CompanyInput::Groups};
        QList<CompanyInput> inputs;
        for (const QString &name : qAsConst(order)) {
            CompanyInput input;
            QVERIFY(CompanyPlan::inputFromName(name, &input));
            inputs << input;
            plan.held.insert(input);
        }
        LocalCompany local(plan);
        ScriptedCompany &company = local.company;
        QVERIFY(start(&local));
        for (CompanyInput input : qAsConst(inputs))
            QTRY_VERIFY2(
                company.requestCount(input) > 0, qPrintable(CompanyPlan::inputName(input)));
        QCOMPARE(m_events, (QStringList{"signinStarted", "settingLoaded"}));

        const QStringList completion{"xmlns=\"vcard-company\"", "xmlns=\"jabber:iq:stamps\"",
            "xmlns=\"jabber:iq:contact-staff\""};
        for (int i = 0; i < inputs.size(); ++i) {
            const CompanyInput input = inputs.at(i);
            company.release(input);
            if (i + 1 == inputs.size())
                break;
            // The answer is in before the next one goes out.
            QTRY_VERIFY(
                input != CompanyInput::Roster || client()->rosterManager().isRosterReceived());
            QTRY_VERIFY(input != CompanyInput::Chart || client()->entManager()->isStructReceived());
            QTRY_VERIFY(
                input != CompanyInput::Rooms || client()->roomManager()->isAllRoomReceived());
            QTRY_VERIFY(
                input != CompanyInput::Oauth || client()->oauthManager()->isOauthReceived());
            QVERIFY(!m_events.contains("signined"));
            for (const QString &request : completion)
                QCOMPARE(wireIndex(request), -1);
        }
        QTRY_VERIFY(m_events.contains("signined"));
        QCOMPARE(m_events, (QStringList{"signinStarted", "settingLoaded", "signined"}));

        QTRY_VERIFY(wireIndex(completion.last()) >= 0);
        const int info = wireIndex(completion.at(0));
        const int stamps = wireIndex(completion.at(1));
        const int staff = wireIndex(completion.at(2));
        QVERIFY2(info >= 0 && info < stamps && stamps < staff,
            qPrintable(QStringLiteral("%1 %2 %3").arg(info).arg(stamps).arg(staff)));

        QTRY_COMPARE(m_http->requests().size(), 1);
        QCOMPARE(m_http->requests().first().query.queryItemValue("oauth_token"), plan.token);
        QCOMPARE(m_http->requests().first().query.queryItemValue("uid"), plan.userName());

        // The company's later answers (contact staff, cards) change nothing.
        QTRY_VERIFY(client()->rosterManager().getRosterBareJids().contains(
            ScriptedCompany::staffName(0) + "@" + plan.domain));
        QTRY_VERIFY(client()->vcardManager()->isVcardReceived(company.contactName(0)));
        QCOMPARE(m_events.count("signined"), 1);
        QCOMPARE(m_http->requests().size(), 1);
        QCOMPARE(company.requestCount(CompanyInput::Groups), 1);
        QVERIFY(!client()->groupManager()->isAllGroupReceived());
        signout();
    }

    // Every input the gate waits for and every answer the completion asks
    // for comes from the company; the profiles land in the caches, and the
    // contact staff reach the contact list beside the roster's contacts,
    // with the built-in secretary, as local entries the server never hears
    // of; the chart's online colleagues are online, again after a chart that
    // comes after sign-in (which signs in nobody); a room's history page
    // reads as the company pages it. A second sign-in finds the server's
    // profiles in the caches it loads before the gate opens.
    void profilesAndContactStaff()
    {
        CompanyPlan plan;
        plan.unanswered = {CompanyInput::Groups};
        plan.historyPerPage = 3;
        LocalCompany local(plan);
        ScriptedCompany &company = local.company;
        QVERIFY(start(&local));
        QTRY_VERIFY(m_events.contains("signined"));

        // Cards, pictures, staff records and the company's record, each as
        // the company wrote it.
        const QString own = plan.userName();
        const QString colleague = company.contactName(0);
        VCardManager *cards = client()->vcardManager();
        QTRY_VERIFY(cards->isVcardReceived(own));
        QCOMPARE(cards->vCard(own).name, OrgChart::workerName(0));
        QTRY_VERIFY(cards->isVcardReceived(colleague));
        QCOMPARE(cards->vCard(colleague).nickname, OrgChart::workerName(1));
        // A picture on disk is read off the main thread when first shown.
        QTRY_COMPARE(client()->avatarManager()->avatar(colleague).size(), QSize(1, 1));
        QTRY_COMPARE(client()->workerManager()->worker(OrgChart::workerId(0)).name(),
            OrgChart::workerName(0));
        QCOMPARE(client()->workerManager()->worker(OrgChart::workerId(0)).job(),
            QStringLiteral("工程师"));
        QCOMPARE(client()->workerManager()->myWorkerId(), QStringList{OrgChart::workerId(0)});
        QTRY_VERIFY(client()->companyInfoManager()->containsCompanyInfo("c1"));
        QCOMPARE(client()->companyInfoManager()->companyInfo("c1").shortName(),
            QStringLiteral("示例科技"));

        // The roster's contacts and the contact staff, side by side.
        RosterModel *contacts = m_core->rosterModel();
        for (int i = 0; i < plan.contacts; ++i)
            QVERIFY2(contacts->isContainsRoster(company.contactName(i)),
                qPrintable(company.contactName(i)));
        xmpp::QXmppRosterManager &roster = client()->rosterManager();
        for (int i = 0; i < plan.staff; ++i) {
            const QString staff = ScriptedCompany::staffName(i);
            const QString bare = staff + "@" + plan.domain;
            QTRY_VERIFY2(roster.getRosterBareJids().contains(bare), qPrintable(bare));
            QCOMPARE(
                roster.getRosterEntry(bare).groups(), QSet<QString>{Core::contactStaffGroupName()});
            QCOMPARE(roster.getRosterEntry(bare).subscriptionType(), QXmppRosterIq::Item::Both);
            QVERIFY(contacts->isContainsRoster(staff));
            QVERIFY(PresenceManager::isAvailable(client()->presenceManager()->presences(staff)));
            QTRY_VERIFY(cards->isVcardReceived(staff));
        }
        // The secretary has a local card and no contact-list entry.
        QVERIFY(cards->containsVCard("secretary"));
        QVERIFY(!cards->vCard("secretary").name.isEmpty());
        QVERIFY(!roster.getRosterBareJids().contains("secretary@" + plan.domain));
        QVERIFY(!contacts->isContainsRoster("secretary"));
        for (const QString &xml : qAsConst(m_wire))
            QVERIFY2(!(xml.contains("jabber:iq:roster") && xml.contains("type=\"set\"")),
                qPrintable(xml));
        QCOMPARE(m_events.count("signined"), 1);

        // The colleagues the chart reports online are online; a chart that
        // comes again after sign-in puts them back, and signs in nobody.
        const QString online = OrgChart::userName(plan.onlineEvery);
        PresenceManager *presences = client()->presenceManager();
        QVERIFY(PresenceManager::isAvailable(presences->presences(online)));
        xmpp::QXmppPresence gone(xmpp::QXmppPresence::Unavailable);
        gone.setFrom(online + "@" + plan.domain + "/pc");
        presences->presenceReceived(gone);
        QVERIFY(!PresenceManager::isAvailable(presences->presences(online)));
        QSignalSpy charts(client()->entManager(), &EntManager::entStructReceived);
        client()->entManager()->requestEnts(QString());
        QTRY_COMPARE(charts.count(), 1);
        QVERIFY(PresenceManager::isAvailable(presences->presences(online)));
        QCOMPARE(m_events.count("signined"), 1);

        // A room's history page, as the company pages it.
        HistoryMessageManager *history = client()->historyMessageManager();
        QSignalSpy pages(history, &HistoryMessageManager::historyMessageReceived);
        history->getEarlierMessage(company.roomJid(0), 0, plan.historyPerPage);
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(pages.first().first().toString(), company.roomJid(0));
        QCOMPARE(pages.first().at(1).toBool(), false);
        const QList<xmpp::QXmppMessage> page = history->takeMessages(company.roomJid(0));
        QCOMPARE(page.size(), plan.historyPerPage);
        QCOMPARE(page.first().type(), xmpp::QXmppMessage::GroupChat);

        // Signed in again, the caches hold what the company sent before
        // the gate opens.
        signout();
        bool cached = false;
        QObject scope;
        connect(m_core, &Core::signined, &scope, [&] {
            cached = cards->containsVCard(colleague)
                && cards->vCard(colleague).nickname == OrgChart::workerName(1)
                && client()->avatarManager()->containsAvatar(colleague);
        });
        signin(plan, local.server.port(), {local.server.certificate()});
        QTRY_VERIFY(m_events.contains("signined"));
        QVERIFY(cached);
        // The contact staff come back with the new list.
        QTRY_VERIFY(contacts->isContainsRoster(ScriptedCompany::staffName(0)));
        QVERIFY(PresenceManager::isAvailable(
            client()->presenceManager()->presences(ScriptedCompany::staffName(0))));
        QCOMPARE(company.requestCount(CompanyInput::ContactStaff), 2);
        signout();
    }

    // The completion runs over several passes of the event loop, so that a
    // large company's lists do not hold it in one block. With the chart last,
    // a sign-out in the same pass as the chart (after the completion's first
    // step) drops the rest: no stamps or contact-staff request, no signined;
    // the next sign-in completes once.
    void signoutDuringCompletion()
    {
        CompanyPlan plan;
        plan.held = {CompanyInput::Chart};
        LocalCompany local(plan);
        ScriptedCompany &company = local.company;
        QVERIFY(start(&local));
        QTRY_VERIFY(client()->rosterManager().isRosterReceived()
            && client()->roomManager()->isAllRoomReceived()
            && client()->oauthManager()->isOauthReceived() && client()->vcardManager()->isLoaded()
            && client()->avatarManager()->isLoaded() && client()->workerManager()->isLoaded()
            && client()->stampsManager()->isLoaded()
            && company.requestCount(CompanyInput::Chart) == 1);

        bool signedOut = false;
        // Only this chart signs out: the one of the next sign-in comes in.
        auto out = std::make_unique<QObject>();
        connect(client()->entManager(), &EntManager::entStructReceived, out.get(), [&] {
            signedOut = true;
            m_core->signout();
        });
        QSignalSpy gone(client(), &xmpp::QXmppClient::disconnected);
        company.release(CompanyInput::Chart);
        QTRY_VERIFY(signedOut);
        out.reset();
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(!m_events.contains("signined"));
        QCOMPARE(company.requestCount(CompanyInput::Stamps), 0);
        QCOMPARE(company.requestCount(CompanyInput::ContactStaff), 0);

        signin(plan, local.server.port(), {local.server.certificate()});
        QTRY_VERIFY(m_events.contains("signined"));
        QTRY_COMPARE(company.requestCount(CompanyInput::ContactStaff), 1);
        QCOMPARE(company.requestCount(CompanyInput::Stamps), 1);
        QCOMPARE(m_events.count("signined"), 1);
    }
};

QTEST_MAIN(tst_SessionCompany)
#include "tst_sessioncompany.moc"
