#include "../support/executablefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using testing::writeScript;

// The run command against a tree of its own: the sources linked in, its
// package installer a stand-in that installs nothing, and cmake wrapped so
// that the configuration is real but the build only listed (the commands
// Ninja would run for the targets asked for) and the program a stand-in that
// says it started.
class tst_RunScript : public QObject
{
    Q_OBJECT

private slots:
    void buildsOnlyTheProgram();
};

// The first run installs what the manager needs (not what only the tests
// use) and builds the manager alone: it loads none of the tree's libraries or
// its skin plug-in, which are for the instance programs, and the tests and
// benchmarks are left out too. Then it starts the manager with the arguments
// given.
void tst_RunScript::buildsOnlyTheProgram()
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    const QString ninja = QStandardPaths::findExecutable(QStringLiteral("ninja"));
    QVERIFY(!cmake.isEmpty() && !ninja.isEmpty());
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QDir source(QStringLiteral(VELTO_SOURCE_DIR));
    const QStringList entries = source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        if (name == QLatin1String("scripts") || name.startsWith(QLatin1String("build")))
            continue;
        QVERIFY(QFile::link(source.filePath(name), tree.filePath(name)));
    }
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("scripts")));
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("tools")));
    QVERIFY(QFile::copy(source.filePath(QStringLiteral("scripts/run.sh")),
        tree.filePath(QStringLiteral("scripts/run.sh"))));
    QVERIFY(writeScript(tree.filePath(QStringLiteral("scripts/install-deps.sh")),
        "#!/bin/sh\necho \"$@\" >> \"$DEPS\"\n"));
    QVERIFY(writeScript(tree.filePath(QStringLiteral("tools/cmake")),
        "#!/bin/sh\n"
        "if [ \"$1\" = --build ]; then\n"
        "    dir=$2; shift 2; targets=\n"
        "    while [ $# -gt 0 ]; do\n"
        "        case $1 in\n"
        "            --target|-t) shift\n"
        "                while [ $# -gt 0 ] && [ \"${1#-}\" = \"$1\" ]; do targets=\"$targets "
        "$1\"; shift; done ;;\n"
        "            -j|--parallel) shift 2 ;;\n"
        "            *) shift ;;\n"
        "        esac\n"
        "    done\n"
        "    \"$NINJA\" -C \"$dir\" -t commands $targets >> \"$PLAN\" || exit 1\n"
        "    mkdir -p build/bin\n"
        "    printf '#!/bin/sh\\necho started \"$@\"\\n' > build/bin/velto\n"
        "    chmod +x build/bin/velto\n"
        "    exit 0\n"
        "fi\n"
        "exec \"$REAL_CMAKE\" \"$@\"\n"));

    const QString plan = tree.filePath(QStringLiteral("plan.txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
        tree.filePath(QStringLiteral("tools")) + QLatin1Char(':')
            + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("REAL_CMAKE"), cmake);
    env.insert(QStringLiteral("NINJA"), ninja);
    env.insert(QStringLiteral("PLAN"), plan);
    const QString deps = tree.filePath(QStringLiteral("deps.txt"));
    env.insert(QStringLiteral("DEPS"), deps);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("sh"),
        {tree.filePath(QStringLiteral("scripts/run.sh")), QStringLiteral("--version")});
    // A cold configuration of the tree and the build's listing.
    QVERIFY(run.waitForFinished(16 * veltotest::waitTimeout()));
    const QByteArray said = run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, said.constData());
    QVERIFY2(said.endsWith("started --version\n"), said.right(2000).constData());

    QFile planned(plan);
    QVERIFY(planned.open(QIODevice::ReadOnly));
    const QByteArray steps = planned.readAll();
    QVERIFY(steps.contains("bin/velto"));
    for (const char *left :
        {"tests/", "bench/", "bin/libcore.so", "bin/libthemest.so", "bin/plugins/", "bin/sound/"})
        QVERIFY2(!steps.contains(left), left);

    QFile asked(deps);
    QVERIFY(asked.open(QIODevice::ReadOnly));
    QCOMPARE(asked.readAll(), QByteArray("run\n"));
}

QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_runscript.moc"
