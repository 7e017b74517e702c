#include "coreversion.h"
#include "themestager.h"

#include <QDir>
#include <QJsonArray>
#include <QPluginLoader>
#include <QProcess>
#include <QtTest>

// The four deliverables build, link and can be loaded the way the instance
// program and the manager load them.
class tst_Deliverables : public QObject
{
    Q_OBJECT

private slots:
    // The core library is linked in and answers.
    void coreLoads() { QCOMPARE(velto::coreVersion(), QStringLiteral(VELTO_VERSION)); }

    // The skin manager is one object for the whole process.
    void themestHasOneInstance()
    {
        ThemeStager *stager = ThemeStager::instance();
        QVERIFY(stager);
        QCOMPARE(ThemeStager::instance(), stager);
    }

    // The skin plug-in sits in "plugins" beside the programs and declares the
    // skin interface before it is loaded.
    void lookfolioMetadata()
    {
        const QString path = QStringLiteral(VELTO_BIN_DIR "/plugins/liblookfolio.so");
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QPluginLoader loader(path);
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value(QLatin1String("IID")).toString(),
            QStringLiteral("com.velto.plugin.SkinsInterface/1.0"));
        QCOMPARE(meta.value(QLatin1String("className")).toString(), QStringLiteral("Lookfolio"));
        const QJsonArray keys =
            meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
        QCOMPARE(keys, QJsonArray{QStringLiteral("lookfolio")});
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        QVERIFY(loader.instance());
    }

    // The manager program starts and reports its version.
    void veltoStarts()
    {
        QProcess velto;
        velto.start(QStringLiteral(VELTO_BIN_DIR "/velto"), {QStringLiteral("--version")});
        QVERIFY(velto.waitForFinished(veltotest::waitTimeout()));
        QCOMPARE(velto.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velto.exitCode(), 0);
        QVERIFY(velto.readAllStandardOutput().contains(VELTO_VERSION));
    }
};

QTEST_MAIN(tst_Deliverables)
#include "tst_deliverables.moc"
