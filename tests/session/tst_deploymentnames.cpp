#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every name the deployment gives, as the file writes it and as the session
// reports it back.
struct Name
{
    const char *key; // in the file
    const char *reported; // in the probe's output
    const char *value;
};

const Name names[] = {
    {"xmppHost", "xmppServerHost", "xmpp.corp.example"},
    {"xmppDomain", "xmppDomain", "corp.example"},
    {"groupHost", "groupServiceHost", "group.corp.example"},
    {"roomHost", "roomServiceHost", "room.corp.example"},
    {"socks5ProxyHost", "socks5ProxyHost", "proxy.corp.example"},
    {"proxyPublicAddress", "proxyPublicAddress", "203.0.113.7"},
    {"fileCacheUrl", "fileCacheUrl", "http://files.corp.example:8080/cache/"},
    {"userCenterUrl", "userCenterUrl", "https://uc.corp.example/"},
    {"downloadSiteUrl", "downloadSiteUrl", "https://www.corp.example/download"},
};

struct Run
{
    QJsonObject reported;
    QString warnings;
    bool ok = false;
};

} // namespace

// The deployment's server names come from "veltoupdate.ini" beside the
// program, the file a deployer edits (the manager reads its update host
// there too): each one reaches the session and its client's configuration,
// and each one missing is warned about once.
class tst_DeploymentNames : public QObject
{
    Q_OBJECT

private:
    // A copy of the probe in a folder of its own, with the file beside it
    // (none for an empty text), run once.
    Run runProbe(const QByteArray &file)
    {
        Run run;
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("deploymentnames_probe"));
        if (!dir.isValid()
            || !QFile::copy(QStringLiteral(VELTO_BIN_DIR "/deploymentnames_probe"), program))
            return run;
        if (!file.isEmpty()) {
            QFile ini(dir.filePath(QStringLiteral("veltoupdate.ini")));
            if (!ini.open(QIODevice::WriteOnly) || ini.write(file) != file.size())
                return run;
        }
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The copy finds the library beside the original.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VELTO_BIN_DIR));
        probe.setProcessEnvironment(environment);
        probe.start(program, QStringList());
        if (!probe.waitForFinished(veltotest::waitTimeout())
            || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            qWarning("probe failed: %s", probe.readAllStandardError().constData());
            return run;
        }
        run.reported = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        run.warnings = QString::fromUtf8(probe.readAllStandardError());
        run.ok = !run.reported.isEmpty();
        return run;
    }

    static QByteArray fileWith(const QStringList &skipped, const QMap<QString, QString> &changed)
    {
        // The manager's own key, outside the session's group.
        QByteArray text = "host=updates.corp.example:8080\n\n[server]\n";
        for (const Name &name : names) {
            const QString key = QString::fromLatin1(name.key);
            if (skipped.contains(key))
                continue;
            text += name.key + QByteArray("=")
                + changed.value(key, QString::fromLatin1(name.value)).toUtf8() + "\n";
        }
        return text;
    }

private slots:
    // Every name reaches Core; the host and domain the client's
    // configuration, the proxy names the transfer manager; the group and
    // room hosts tell their JIDs.
    void everyNameArrives()
    {
        const Run run = runProbe(fileWith({}, {}));
        QVERIFY(run.ok);
        for (const Name &name : names)
            QCOMPARE(run.reported.value(QLatin1String(name.reported)).toString(),
                QString::fromLatin1(name.value));
        QCOMPARE(run.reported.value("configurationHost").toString(),
            QStringLiteral("xmpp.corp.example"));
        QCOMPARE(
            run.reported.value("configurationDomain").toString(), QStringLiteral("corp.example"));
        QCOMPARE(
            run.reported.value("transferProxy").toString(), QStringLiteral("proxy.corp.example"));
        QCOMPARE(run.reported.value("transferProxyPublicAddress").toString(),
            QStringLiteral("203.0.113.7"));
        QVERIFY(run.reported.value("groupJid").toBool());
        QVERIFY(run.reported.value("roomJid").toBool());
        QVERIFY2(!run.warnings.contains("Core::serverNames"), qPrintable(run.warnings));
    }

    // A name the file lacks, or one that is no address of its kind, stays
    // empty, with one warning naming it; the others still arrive.
    void missingOrBadNames_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("empty");

        QStringList all;
        for (const Name &name : names)
            all << QString::fromLatin1(name.key);
        QTest::newRow("no [server] group") << QByteArray("host=updates.corp.example\n") << all;
        QTest::newRow("room host missing") << fileWith({"roomHost"}, {}) << QStringList{"roomHost"};
        QTest::newRow("blank domain")
            << fileWith({}, {{"xmppDomain", "  "}}) << QStringList{"xmppDomain"};
        QTest::newRow("not addresses") << fileWith({},
            {{"fileCacheUrl", "ftp://files.corp.example/"}, {"userCenterUrl", "uc.corp.example"},
                {"proxyPublicAddress", "proxy.corp.example"}})
                                       << QStringList{"fileCacheUrl", "userCenterUrl",
                                              "proxyPublicAddress"};
        QTest::newRow("hosts with a port, a path, a user, a scheme")
            << fileWith({},
                   {{"xmppHost", "xmpp.corp.example:5223"}, {"xmppDomain", "corp.example/evil"},
                       {"groupHost", "a@b"}, {"socks5ProxyHost", "http://proxy/"},
                       {"roomHost", "room corp.example"}})
            << QStringList{"xmppHost", "xmppDomain", "groupHost", "socks5ProxyHost", "roomHost"};
    }
    void missingOrBadNames()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, empty);

        const Run run = runProbe(file);
        QVERIFY(run.ok);
        for (const Name &name : names) {
            const QString key = QString::fromLatin1(name.key);
            const QString value = run.reported.value(QLatin1String(name.reported)).toString();
            if (!empty.contains(key)) {
                QCOMPARE(value, QString::fromLatin1(name.value));
                QVERIFY2(!run.warnings.contains(" " + key + " "), qPrintable(run.warnings));
                continue;
            }
            QVERIFY2(value.isEmpty(), qPrintable(key));
            // One warning for it, however often the session reads it.
            QCOMPARE(run.warnings.count(" " + key + " "), 1);
        }
        const QStringList lines = run.warnings.split('\n', Qt::SkipEmptyParts)
                                      .filter(QStringLiteral("Core::serverNames"));
        QCOMPARE(lines.size(), empty.size());
    }

    // Without the file every name stays empty, and one warning says the file
    // is missing instead of one for each name.
    void missingFile()
    {
        const Run run = runProbe(QByteArray());
        QVERIFY(run.ok);
        for (const Name &name : names)
            QVERIFY(run.reported.value(QLatin1String(name.reported)).toString().isEmpty());
        const QStringList lines = run.warnings.split('\n', Qt::SkipEmptyParts)
                                      .filter(QStringLiteral("Core::serverNames"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains("veltoupdate.ini is missing"), qPrintable(lines.first()));
    }

    // A value is the whole text after '=': a ',' or ';' in it is part of it,
    // and a value in double quotes (as files written for QSettings have
    // them) is read without the quotes. Comment lines are skipped.
    void valuesReadWhole_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("reported");
        QTest::newRow("comma") << "userCenterUrl"
                               << "https://uc.corp.example/notice?apps=oa,mail"
                               << "https://uc.corp.example/notice?apps=oa,mail";
        QTest::newRow("semicolon") << "downloadSiteUrl"
                                   << "https://www.corp.example/download;jsessionid=1"
                                   << "https://www.corp.example/download;jsessionid=1";
        QTest::newRow("quoted, with a comma") << "fileCacheUrl"
                                              << "\"http://files.corp.example/a,b/\""
                                              << "http://files.corp.example/a,b/";
        QTest::newRow("'=' in the value") << "userCenterUrl"
                                          << "https://uc.corp.example/?a=1&b=2"
                                          << "https://uc.corp.example/?a=1&b=2";
        QTest::newRow("host name in another script")
            << "xmppDomain" << QString::fromUtf8("例子.测试") << QString::fromUtf8("例子.测试");
        QTest::newRow("IPv6 host") << "xmppHost"
                                   << "2001:db8::1"
                                   << "2001:db8::1";
    }
    void valuesReadWhole()
    {
        QFETCH(QString, key);
        QFETCH(QString, written);
        QFETCH(QString, reported);
        const QByteArray file =
            "; written by the deployer\n# and checked\n" + fileWith({}, {{key, written}});
        const Run run = runProbe(file);
        QVERIFY(run.ok);
        for (const Name &name : names) {
            const QString expected = name.key == key ? reported : QString::fromLatin1(name.value);
            QCOMPARE(run.reported.value(QLatin1String(name.reported)).toString(), expected);
        }
        QVERIFY2(!run.warnings.contains("Core::serverNames"), qPrintable(run.warnings));
    }
};

QTEST_GUILESS_MAIN(tst_DeploymentNames)
#include "tst_deploymentnames.moc"
