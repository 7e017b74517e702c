#include "skinpluginsearch.h"
#include "themestager.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString skinPlugin = QStringLiteral(VELTO_BIN_DIR "/plugins/liblookfolio.so");

bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A Qt plug-in of another kind, loadable on this machine.
QString otherQtPlugin()
{
    const QDir formats(QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/imageformats");
    const QStringList plugins = formats.entryList({"*.so"}, QDir::Files, QDir::Name);
    return plugins.isEmpty() ? QString() : formats.filePath(plugins.first());
}

// Whether the process has the file mapped, that is, whether it was loaded.
bool isLoaded(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read the process's memory map");
    return maps.readAll().contains(QFileInfo(fileName).canonicalFilePath().toUtf8());
}

} // namespace

// The skin manager library: it finds the skin plug-in beside the program
// and applies skins through it.
class tst_ThemeStager : public QObject
{
    Q_OBJECT

private slots:
    // This test program sits beside the "plugins" folder of the build, as a
    // program of the installation does.
    void findsThePlugin()
    {
        QCOMPARE(
            ThemeStager::instance()->skinIds(), (QStringList{"veltoinstance", "veltomanager"}));
        QCOMPARE(ThemeStager::instance(), ThemeStager::instance());
    }

    // Steps applied in order to the one manager: a change emits skinChanged
    // once and replaces the application's sheet; a repeat, an unknown id or
    // an empty one changes nothing.
    void setSkin_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<bool>>("results");
        QTest::addColumn<QList<int>>("emitted");
        QTest::newRow("choose, repeat, refuse") << QStringList{"", "unknown", "veltomanager",
            "veltomanager", "unknown", "", "veltoinstance", "veltoinstance",
            "veltomanager"} << QList<bool>{false, false, true, true, false, false, true, true, true}
                                                << QList<int>{0, 0, 1, 1, 1, 1, 2, 2, 3};
    }

    void setSkin()
    {
        QFETCH(QStringList, ids);
        QFETCH(QList<bool>, results);
        QFETCH(QList<int>, emitted);
        ThemeStager *stager = ThemeStager::instance();
        QSignalSpy changed(stager, &ThemeStager::skinChanged);
        QString sheet = qApp->styleSheet();
        for (int i = 0; i < ids.size(); ++i) {
            const bool changes = changed.count() < emitted.at(i);
            QCOMPARE(stager->setSkin(ids.at(i)), results.at(i));
            QCOMPARE(changed.count(), emitted.at(i));
            if (changes)
                sheet = stager->widgetStyleSheet("app");
            QCOMPARE(qApp->styleSheet(), sheet);
        }
        QVERIFY(sheet.startsWith("QWidget{font: "));
    }

    // The manager answers from the set its provider has loaded.
    void forwardsToProvider()
    {
        ThemeStager *stager = ThemeStager::instance();
        QVERIFY(stager->setSkin("veltoinstance"));
        QVERIFY(stager->widgetSkin("mainDialog").valid);
        QVERIFY(stager->setSkin("veltomanager"));
        QVERIFY(!stager->widgetSkin("mainDialog").valid);
        QCOMPARE(stager->widgetStyleSheet("mainDialog"), QString());
        QVERIFY(stager->widgetSkin("updateDialog").valid);
        QVERIFY(stager->widgetStyleSheet("updateDialog").startsWith("QWidget{font: "));
    }

    void pluginFolder_data()
    {
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plugins beside") << "app/bin"
                                        << "app/bin/plugins";
        QTest::newRow("release build") << "app/build/Release"
                                       << "app/plugins";
        QTest::newRow("debug build") << "app/build/debug"
                                     << "app/plugins";
        QTest::newRow("no plugins folder") << "bare/bin"
                                           << "bare/bin";
    }

    void pluginFolder()
    {
        QFETCH(QString, exeDir);
        QFETCH(QString, expected);
        QTemporaryDir temp;
        for (const char *dir :
            {"app/bin/plugins", "app/plugins", "app/build/Release", "app/build/debug", "bare/bin"})
            QVERIFY(QDir(temp.path()).mkpath(dir));
        QCOMPARE(skinPluginFolder(temp.filePath(exeDir)), temp.filePath(expected));
    }

    // Other Qt plug-ins (named before and after it) and broken files in the
    // folder are neither loaded nor a reason to miss the skin plug-in; of two
    // skin plug-ins the first by name is taken.
    void searchSkipsOtherFiles()
    {
        const QString other = otherQtPlugin();
        if (other.isEmpty())
            QSKIP("no Qt image-format plug-in installed");
        QTemporaryDir temp;
        const QDir dir(temp.path());
        QVERIFY(QFile::copy(other, dir.filePath("liba_other.so")));
        QVERIFY(writeFile(dir.filePath("libb_broken.so"),
            QByteArray("\x7f"
                       "ELF junk",
                8)));
        QVERIFY(writeFile(dir.filePath("libc_text.so"), "not a library"));
        QVERIFY(QFile::copy(skinPlugin, dir.filePath("libd_skins.so")));
        QVERIFY(QFile::copy(skinPlugin, dir.filePath("libe_skins.so")));
        QVERIFY(QFile::copy(other, dir.filePath("libz_other.so")));
        QVERIFY(dir.mkdir("libf_folder.so"));

        SkinsInterface *provider = loadSkinProvider(temp.path());
        QVERIFY(provider);
        QCOMPARE(provider->skinIds(), (QStringList{"veltoinstance", "veltomanager"}));
        QVERIFY(provider->setSkin("veltomanager"));
        QVERIFY(provider->widgetSkin("app").valid);
        QVERIFY(isLoaded(dir.filePath("libd_skins.so")));
        QVERIFY(!isLoaded(dir.filePath("libe_skins.so")));
        QVERIFY(!isLoaded(dir.filePath("liba_other.so")));
        QVERIFY(!isLoaded(dir.filePath("libz_other.so")));
    }

    void searchWithoutSkinPlugin()
    {
        QTemporaryDir temp;
        const QDir dir(temp.path());
        QVERIFY(writeFile(dir.filePath("libbroken.so"),
            "\x7f"
            "ELF"));
        const QString other = otherQtPlugin();
        if (!other.isEmpty())
            QVERIFY(QFile::copy(other, dir.filePath("libother.so")));
        QCOMPARE(loadSkinProvider(temp.path()), nullptr);
        QCOMPARE(loadSkinProvider(dir.filePath("missing")), nullptr);
    }
};

QTEST_MAIN(tst_ThemeStager)
#include "tst_themestager.moc"
