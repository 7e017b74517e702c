#include "chartserver.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "prosodyinfo.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QXmppIq)

// The chart manager against a standard server, which knows none of the
// company namespaces: its payload-less errors must still let sign-in go on,
// and another account on it (bob) can address chart IQs to alice's full JID,
// none of which may be taken.
class tst_EntProsody : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    XmppClient *m_alice = nullptr;
    xmpp::QXmppClient *m_bob = nullptr;

    // Sends an IQ from bob to alice, then a second one that alice answers;
    // once its answer is in, alice has handled the first.
    QXmppIq sendFromBob(const QString &id, const QString &type, const QString &payload)
    {
        QSignalSpy answers(m_bob, &xmpp::QXmppClient::iqReceived);
        const QString to = m_alice->configuration().jid();
        m_bob->stream()->sendData(QStringLiteral("<iq type='%1' id='%2' to='%3'>%4</iq>")
                                      .arg(type, id, to, payload)
                                      .toUtf8());
        const QString marker = id + QStringLiteral("-after");
        m_bob->stream()->sendData(QStringLiteral(
            "<iq type='get' id='%1' to='%2'><query xmlns='urn:x-velto:nothing'/></iq>")
                                      .arg(marker, to)
                                      .toUtf8());
        auto answerTo = [&answers](const QString &wanted) {
            for (const auto &args : qAsConst(answers)) {
                if (args.first().value<QXmppIq>().id() == wanted)
                    return args.first().value<QXmppIq>();
            }
            return QXmppIq();
        };
        if (!QTest::qWaitFor(
                [&] { return answerTo(marker).id() == marker; }, veltotest::waitTimeout()))
            qWarning("tst_EntProsody: alice never answered %s", qPrintable(marker));
        return answerTo(id);
    }

    void signIn(xmpp::QXmppClient *client, int account, const QString &resource)
    {
        auto config = m_prosody.configuration<xmpp::QXmppConfiguration>(account, resource);
        config.setSASLAuthMechanism(xmpp::QXmppConfiguration::SASLPlain);
        config.setKeepAliveInterval(0);
        config.setAutoReconnectionEnabled(false);
        client->connectToServer(config, xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        QTRY_VERIFY(client->isConnected());
    }

private slots:
    void initTestCase();
    void payloadlessErrors();
    void forgedFromBob_data();
    void forgedFromBob();
};

void tst_EntProsody::initTestCase()
{
    qRegisterMetaType<QXmppIq>();
    m_prosody = ProsodyInfo::load();
    QVERIFY(m_prosody.isValid());
    Core::setXmppServerHost(m_prosody.host);
    Core::setXmppDomain(m_prosody.domain);
    m_alice = Core::instance()->client();
    // Resources of their own: other tests sign alice and bob in meanwhile.
    signIn(m_alice, 0, QStringLiteral("orgchart"));
    m_bob = new xmpp::QXmppClient(this);
    signIn(m_bob, 1, QStringLiteral("chartforger"));
}

// Prosody answers the company list and the structure request with errors
// that leave the query out. The list's error is the list's answer: the chart
// counts as received and empty, so the sign-in gate opens. The structure's
// error is no chart: it is reported as a refusal, and the chart stays as it
// was.
void tst_EntProsody::payloadlessErrors()
{
    EntManager *manager = m_alice->entManager();
    QSignalSpy companies(manager, &EntManager::allCompanyReceived);
    QSignalSpy structure(manager, &EntManager::entStructReceived);
    QVERIFY(!manager->requestEnts().isEmpty());
    QTRY_COMPARE(structure.count(), 1);
    QCOMPARE(companies.count(), 1);
    QVERIFY(companies.first().first().toStringList().isEmpty());
    QVERIFY(manager->isStructReceived());

    QSignalSpy refused(manager, &EntManager::entStructFailed);
    const QString id = manager->requestEntStruct({QStringLiteral("c1")});
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE(refused.count(), 1);
    QCOMPARE(structure.count(), 1);
    QVERIFY(!manager->isStructReceived());
    QCOMPARE(manager->entStructModel()->rowCount(), 0);
}

void tst_EntProsody::forgedFromBob_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("answered");

    QTest::newRow("change push") << "set"
                                 << "<query xmlns='jabber:iq:ent:update'><ents><company id='c1' "
                                    "stamp='9'/></ents></query>"
                                 << true;
    QTest::newRow("structure result")
        << "result" << QString::fromUtf8(structureXml({"c1"}, "-forged")) << false;
    QTest::newRow("company list result")
        << "result"
        << "<query xmlns='jabber:iq:ent'><ents><company id='c9' name='Forged'/></ents></query>"
        << false;
}

// Bob's chart IQs to alice's full JID: a push is answered with an error (as
// for a namespace nobody serves) and fetches nothing; a forged result never
// reaches the model or the gate.
void tst_EntProsody::forgedFromBob()
{
    QFETCH(QString, type);
    QFETCH(QString, payload);
    QFETCH(bool, answered);
    EntManager *manager = m_alice->entManager();
    // The gate as the error case above left it, open.
    if (!manager->isStructReceived()) {
        QSignalSpy received(manager, &EntManager::entStructReceived);
        manager->requestEnts();
        QTRY_COMPARE(received.count(), 1);
    }
    QSignalSpy companies(manager, &EntManager::allCompanyReceived);
    QSignalSpy structure(manager, &EntManager::entStructReceived);

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            "EntManager::handleStanza: ignored .*" + QRegularExpression::escape(m_prosody.jid(1))));
    const QString id = QStringLiteral("forged-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QXmppIq answer = sendFromBob(id, type, payload);
    if (answered) {
        QCOMPARE(answer.id(), id);
        QCOMPARE(answer.type(), QXmppIq::Error);
    }
    // No new fetch (it would close the gate), no chart, no company list.
    QVERIFY(manager->isStructReceived());
    QCOMPARE(companies.count(), 0);
    QCOMPARE(structure.count(), 0);
    QCOMPARE(manager->entStructModel()->rowCount(), 0);
}

QTEST_MAIN(tst_EntProsody)
#include "tst_entprosody.moc"
