/*
 * Checks that files cross intact between this project's transfer manager and the stock QXmpp one.
 * initTestCase writes the random source file, builds both clients with their managers and waits
 * until both are connected. Each transfer row sets proxy and method choices on both managers,
 * listens for the incoming offer on the receiving side, starts sendFile on the other and waits for
 * both jobs to finish. It then checks that neither job reports an error and that size and MD5
 * match the source.
 */
#include "prosodyinfo.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmpppresence.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmppClient.h>
#include <QXmppTransferManager.h>
#include <QtTest>

namespace {

enum Direction { AliceToBob, BobToAlice };

// A file that cannot be opened yields an empty hash; a missing target is already caught by the
// size comparison before it.
QByteArray md5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result();
}

} // namespace

// This project's transfer manager (alice) against the installed QXmpp 1.4
// manager (bob), both signed in to the throwaway Prosody: a 1 MiB random file
// each way over the direct SOCKS5 host, Prosody's proxy and in-band streams.
// Nothing is offered or reached outside 127.0.0.0/8: alice's only local host
// is 127.0.0.1 and bob offers the proxy alone.
class tst_TransferInterop : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    QTemporaryDir m_dir;
    QString m_source;
    xmpp::QXmppClient *m_alice = nullptr;
    xmpp::QXmppTransferManager *m_aliceManager = nullptr;
    QXmppClient *m_bob = nullptr;
    QXmppTransferManager *m_bobManager = nullptr;

    // Reconnection is off on both sides so that a dropped stream ends the row with an error.
    xmpp::QXmppConfiguration aliceConfiguration() const
    {
        // Resources of its own: other tests sign the same accounts in meanwhile.
        auto config = m_prosody.configuration<xmpp::QXmppConfiguration>(
            0, QStringLiteral("transfer-interop"));
        config.setAutoReconnectionEnabled(false);
        config.setKeepAliveInterval(0);
        return config;
    }

    QXmppConfiguration bobConfiguration() const
    {
        auto config =
            m_prosody.configuration<QXmppConfiguration>(1, QStringLiteral("transfer-stock"));
        // Bob insists on TLS for its stream to Prosody.
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        config.setAutoReconnectionEnabled(false);
        return config;
    }

private slots:
    void initTestCase()
    {
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        QVERIFY(!m_prosody.proxyJid.isEmpty());
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source.bin"));
        QFile file(m_source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray data(1024 * 1024, Qt::Uninitialized);
        // 1,048,576 bytes divide into 262,144 quint32 values, so the random fill covers the whole
        // buffer with no tail left uninitialised.
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32 *>(data.data()), data.size() / int(sizeof(quint32)));
        file.write(data);
        file.close();

        m_alice = new xmpp::QXmppClient;
        m_aliceManager = new xmpp::QXmppTransferManager;
        m_alice->addExtension(m_aliceManager);
        m_aliceManager->setLocalAddressSource(
            [] { return QList<QHostAddress>{QHostAddress::LocalHost}; });
        m_bob = new QXmppClient;
        m_bobManager = new QXmppTransferManager;
        m_bob->addExtension(m_bobManager);
        // QXmpp 1.4 offers no loopback host of its own: the proxy only.
        m_bobManager->setProxy(m_prosody.proxyJid);
        m_bobManager->setProxyOnly(true);

        QSignalSpy aliceUp(m_alice, &xmpp::QXmppClient::connected);
        QSignalSpy bobUp(m_bob, &QXmppClient::connected);
        m_alice->connectToServer(
            aliceConfiguration(), xmpp::QXmppPresence(xmpp::QXmppPresence::Available));
        m_bob->connectToServer(bobConfiguration());
        QTRY_COMPARE(aliceUp.count(), 1);
        QTRY_COMPARE(bobUp.count(), 1);
    }

    void transfer_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("inBand");
        QTest::addColumn<bool>("proxy");
        QTest::newRow("alice to bob, direct") << int(AliceToBob) << false << false;
        QTest::newRow("alice to bob, proxy") << int(AliceToBob) << false << true;
        QTest::newRow("bob to alice, proxy") << int(BobToAlice) << false << true;
        QTest::newRow("alice to bob, in-band") << int(AliceToBob) << true << false;
        QTest::newRow("bob to alice, in-band") << int(BobToAlice) << true << false;
    }
    void transfer()
    {
        QFETCH(int, direction);
        QFETCH(bool, inBand);
        QFETCH(bool, proxy);

        // Proxy rows force alice through Prosody's proxy alone; other rows clear it and leave her
        // offering her own loopback host.
        m_aliceManager->setProxy(proxy ? m_prosody.proxyJid : QString());
        m_aliceManager->setProxyOnly(proxy);
        // In-band rows give alice only in-band, so negotiation with bob, who accepts any method,
        // can only settle on it. Other rows limit both to SOCKS5.
        m_aliceManager->setSupportedMethods(
            inBand ? xmpp::QXmppTransferJob::InBandMethod : xmpp::QXmppTransferJob::SocksMethod);
        m_bobManager->setSupportedMethods(
            inBand ? QXmppTransferJob::AnyMethod : QXmppTransferJob::SocksMethod);
        const QString aliceJid = m_alice->configuration().jid();
        const QString bobJid = m_bob->configuration().jid();

        // Connections of this row only.
        QObject row;
        // Each row writes its own file, for example received-0-1-0.bin for alice to bob in-band,
        // so output from an earlier row cannot pass the checks.
        const QString target = m_dir.filePath(
            QStringLiteral("received-%1-%2-%3.bin").arg(direction).arg(inBand).arg(proxy));
        // Both stay -1 until their job's finished signal stores its error code; the wait below
        // needs both set.
        int aliceError = -1;
        int bobError = -1;
        if (direction == AliceToBob) {
            // QXmpp 1.4 leaves a file it opened itself unflushed after an
            // in-band transfer: bob writes into a file the test closes.
            auto *output = new QFile(target, &row);
            QVERIFY(output->open(QIODevice::WriteOnly));
            // The lambdas capture locals by reference, which is only sound because each connection
            // has row as its context and is therefore cut when row is destroyed at the end of this
            // function.
            connect(m_bobManager, &QXmppTransferManager::fileReceived, &row,
                [&, output](QXmppTransferJob *job) {
                    connect(job, &QXmppTransferJob::finished, &row, [&, job, output] {
                        // Closing flushes bob's writes before the size and hash are read; the file
                        // object itself belongs to row.
                        output->close();
                        bobError = job->error();
                    });
                    job->accept(output);
                });
            xmpp::QXmppTransferJob *job = m_aliceManager->sendFile(bobJid, m_source);
            QVERIFY(job);
            connect(job, &xmpp::QXmppTransferJob::finished, &row,
                [&, job] { aliceError = job->error(); });
        } else {
            connect(m_aliceManager, &xmpp::QXmppTransferManager::fileReceived, &row,
                [&](xmpp::QXmppTransferJob *job) {
                    connect(job, &xmpp::QXmppTransferJob::finished, &row,
                        [&, job] { aliceError = job->error(); });
                    // Alice, unlike bob, is given a path and opens the file herself.
                    job->accept(target);
                });
            QXmppTransferJob *job = m_bobManager->sendFile(aliceJid, m_source);
            QVERIFY(job);
            connect(job, &QXmppTransferJob::finished, &row, [&, job] { bobError = job->error(); });
        }
        QTRY_VERIFY(aliceError >= 0 && bobError >= 0);
        QCOMPARE(aliceError, 0);
        QCOMPARE(bobError, 0);
        // Size is compared before the hash so that a short or missing file fails with a clear
        // count.
        QCOMPARE(QFileInfo(target).size(), QFileInfo(m_source).size());
        QCOMPARE(md5(target), md5(m_source));
    }

    void cleanupTestCase()
    {
        delete m_alice;
        delete m_bob;
    }
};

QTEST_MAIN(tst_TransferInterop)
#include "tst_transferinterop.moc"
