#include "contacts/searchmanager.h"
#include "contacts/searchuserdata.h"
#include "fakeserverprocess.h"
#include "session/account.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

namespace {

const char kimPage[] =
    "<iq type='result'><query xmlns='jabber:iq:search'>"
    "<search currentpage='3' rowsofpage='20'><nickname>Kim</nickname></search>"
    "<users currentpage='1' rowsofpage='2' totalrows='5'>"
    "<user id='7' jid='kim@corp.test' nickname='Kim'/>"
    "<user id='8' jid='kim2@corp.test' nickname='Kimberly'/></users></query></iq>";

// Reads the users when its queued call arrives, after the emission is over.
class LateReader : public QObject
{
    Q_OBJECT

public:
    QStringList nicknames;
    QList<QPointer<SearchUserData>> watched;

public slots:
    void read(int, int, int, int, QList<SearchUserData *> users)
    {
        for (SearchUserData *user : users) {
            nicknames << user->nickname;
            watched << user;
        }
        emit haveRead();
    }

signals:
    void haveRead();
};

} // namespace

// User search on the wire against the fake company server, through the
// session's client and its relay.
class tst_SearchManager : public QObject
{
    Q_OBJECT

private:
    FakeServerProcess *m_server = nullptr;
    Core *m_core = nullptr;

    XmppClient *client() const { return m_core->client(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QXmppIq>();
        m_server = new FakeServerProcess(this);
        const QJsonArray replies{
            QJsonObject{{"namespace", "jabber:iq:search"}, {"contains", "<nickname>Kim"},
                {"reply", kimPage}},
            QJsonObject{{"namespace", "jabber:iq:search"}, {"contains", "<recommend>1"},
                {"reply",
                    "<iq type='result'><query xmlns='jabber:iq:search'><search>"
                    "<recommend>1</recommend><account>bob</account></search>"
                    "<users currentpage='1' rowsofpage='10' totalrows='0'/></query></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:search"}, {"contains", "<account>bob"},
                {"reply",
                    "<iq type='error'><query xmlns='jabber:iq:search'><search>"
                    "<account>bob</account></search></query><error type='cancel'>"
                    "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                    "</error></iq>"}},
            QJsonObject{{"namespace", "jabber:iq:search"}, {"contains", "<account>gone"},
                {"reply",
                    "<iq type='error'><error type='cancel'><service-unavailable "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"}},
        };
        QVERIFY(m_server->start(QJsonObject{{"domain", "corp.test"},
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
            {"replies", replies}}));
        Core::setXmppServerHost(QStringLiteral("127.0.0.1"));
        Core::setXmppDomain(m_server->domain());
        m_core = new Core(this);
        client()->configuration().setPort(m_server->port());
        client()->configuration().setCaCertificates(m_server->caCertificates());
        client()->configuration().setKeepAliveInterval(0);
        Account account;
        account.setAccountName(QStringLiteral("alice"));
        account.setPasswd(QStringLiteral("pw"));
        account.setStatus(1);
        client()->signin(account);
        QTRY_VERIFY(client()->isConnected());
    }

    void feature()
    {
        QCOMPARE(client()->searchManager()->discoveryFeatures(), QStringList{"jabber:iq:search"});
    }

    // The request names its page and only the criteria given; the signal
    // reports the page the server's <users> gives, relayed by the client
    // with the same arguments.
    void searchByConditions()
    {
        QSignalSpy done(client()->searchManager(), &SearchManager::searchDone);
        QSignalSpy relayed(client(), &XmppClient::searchComplete);
        QStringList seen;
        QObject scope;
        connect(client(), &XmppClient::searchComplete, &scope,
            [&seen](int, int, int, int, QList<SearchUserData *> users) {
                for (SearchUserData *user : users)
                    seen << user->nickname + "/" + user->jid;
            });
        client()->searchUser(3, 20, "", "", "Kim", "", "", "", "", "", "");

        QTRY_COMPARE(relayed.count(), 1);
        const QDomElement iq = m_server->lastReceivedContaining("jabber:iq:search");
        QCOMPARE(iq.attribute("type"), QStringLiteral("get"));
        QVERIFY(!iq.hasAttribute("to"));
        const QDomElement search = iq.firstChildElement("query").firstChildElement("search");
        QCOMPARE(search.namespaceURI(), QStringLiteral("jabber:iq:search"));
        QCOMPARE(search.attribute("currentpage"), QStringLiteral("3"));
        QCOMPARE(search.attribute("rowsofpage"), QStringLiteral("20"));
        QCOMPARE(search.childNodes().count(), 1);
        QCOMPARE(search.firstChildElement().tagName(), QStringLiteral("nickname"));
        QCOMPARE(search.firstChildElement().text(), QStringLiteral("Kim"));

        QCOMPARE(done.count(), 1);
        const QList<QVariant> args = relayed.first();
        QCOMPARE(args.at(0).toInt(), int(SearchManager::ByConditions));
        QCOMPARE(args.at(1).toInt(), 1); // current page, as the reply says
        QCOMPARE(args.at(2).toInt(), 5); // total rows
        QCOMPARE(args.at(3).toInt(), 2); // rows per page
        QCOMPARE(seen, (QStringList{"Kim/kim@corp.test", "Kimberly/kim2@corp.test"}));
        disconnect(client(), &XmppClient::searchComplete, this, nullptr);
    }

    // The echoed criteria say the kind: recommend "1" wins over an account;
    // an error that echoes an account is still a search by account; an error
    // without the request is reported as the kind that was asked.
    void searchTypes_data()
    {
        QTest::addColumn<QString>("recommend");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("type");

        QTest::newRow("recommended") << "1"
                                     << "" << int(SearchManager::Recommended);
        QTest::newRow("error echoing an account") << ""
                                                  << "bob" << int(SearchManager::ByAccount);
        QTest::newRow("error without the request") << ""
                                                   << "gone" << int(SearchManager::ByAccount);
    }
    void searchTypes()
    {
        QFETCH(QString, recommend);
        QFETCH(QString, account);
        QFETCH(int, type);

        QSignalSpy done(client(), &XmppClient::searchComplete);
        client()->searchUser(1, 10, recommend, account, "", "", "", "", "", "", "");
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().at(0).toInt(), type);
        QVERIFY(done.first().at(4).value<QList<SearchUserData *>>().isEmpty());
    }

    // A receiver called later, by a queued connection, still reads the users;
    // they are gone once the event loop has run on.
    void queuedReceiverReadsLiveUsers()
    {
        LateReader reader;
        connect(client(), &XmppClient::searchComplete, &reader, &LateReader::read,
            Qt::QueuedConnection);
        QSignalSpy done(client(), &XmppClient::searchComplete);
        QSignalSpy haveRead(&reader, &LateReader::haveRead);
        client()->searchUser(3, 20, "", "", "Kim", "", "", "", "", "", "");
        // A plain event loop, as the application's: the test macros' polling
        // would flush the users' deferred deletion before the queued call.
        QVERIFY(haveRead.wait(veltotest::waitTimeout()));
        QCOMPARE(reader.nicknames, (QStringList{"Kim", "Kimberly"}));
        QTRY_VERIFY(std::all_of(reader.watched.cbegin(), reader.watched.cend(),
            [](const QPointer<SearchUserData> &user) { return user.isNull(); }));
    }

    // A page beyond what a stanza that becomes a DOM may hold, in bytes or in
    // nodes, is taken whole and shown; the connection stays up.
    void largePage_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("pictureBytes");

        QTest::newRow("pictures of 2 MiB in all") << 16 << 128 * 1024;
        QTest::newRow("users past the node cap") << 2000 << 0;
    }
    void largePage()
    {
        QFETCH(int, users);
        QFETCH(int, pictureBytes);

        QByteArray picture(pictureBytes, '\0');
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = char(i * 7 + i / 251);
        QByteArray page;
        for (int i = 0; i < users; ++i) {
            const QByteArray n = QByteArray::number(i);
            page += "<user id='" + n + "' jid='u" + n + "@corp.test' nickname='U" + n + "'>";
            if (!picture.isEmpty())
                page += "<avatar id='a" + n + "'><type>image/png</type><binval>"
                    + picture.toBase64() + "</binval></avatar>";
            page += "</user>";
        }
        QSignalSpy done(client(), &XmppClient::searchComplete);
        QStringList lastUser;
        QObject scope;
        connect(client(), &XmppClient::searchComplete, &scope,
            [&lastUser](int, int, int, int, QList<SearchUserData *> found) {
                if (!found.isEmpty())
                    lastUser = QStringList{found.last()->jid, found.last()->avatarType,
                        QString::number(qHash(found.last()->avatar))};
            });
        QCOMPARE(m_server->push("alice@corp.test/Velto",
                     "<iq type='result' id='large'><query xmlns='jabber:iq:search'>"
                     "<search><nickname>u</nickname></search><users currentpage='1' rowsofpage='"
                         + QString::number(users) + "' totalrows='9000'>" + page
                         + "</users></query></iq>"),
            1);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().at(2).toInt(), 9000);
        QCOMPARE(done.first().at(4).value<QList<SearchUserData *>>().size(), users);
        QCOMPARE(lastUser,
            (QStringList{QString("u%1@corp.test").arg(users - 1),
                picture.isEmpty() ? QString() : QString("image/png"),
                QString::number(qHash(picture))}));
        QVERIFY(client()->isConnected());
    }

    // A page from anyone but the own server is not taken.
    void foreignSender()
    {
        QSignalSpy done(client(), &XmppClient::searchComplete);
        QSignalSpy unclaimed(client(), &xmpp::QXmppClient::iqReceived);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SearchManager.*mallory"));
        QCOMPARE(m_server->push("alice@corp.test/Velto",
                     "<iq type='result' id='forged' from='mallory@corp.test/pc' "
                     "to='alice@corp.test/Velto'>"
                     "<query xmlns='jabber:iq:search'><search><account>x</account></search>"
                     "<users totalrows='1'><user id='6' nickname='Evil'/></users></query></iq>"),
            1);
        // On a busy machine a late answer to an earlier request can come
        // first: what matters is that the forged page is left unclaimed.
        QTRY_VERIFY(std::any_of(unclaimed.cbegin(), unclaimed.cend(), [](const QVariantList &args) {
            return args.first().value<QXmppIq>().id() == QLatin1String("forged");
        }));
        QCOMPARE(done.count(), 0);
    }
};

QTEST_MAIN(tst_SearchManager)
#include "tst_searchmanager.moc"
