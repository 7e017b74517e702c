#include "../support/executablefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using testing::writeScript;

// The package installer and the busy-machine runner, each copied into a tree
// of its own with stand-ins for the commands it calls; every call is written
// to one log.
class tst_Scripts : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tree;
    QString m_log;

    // Copies the script into the tree's scripts/ and puts stand-ins that log
    // their name and arguments (and exit 0) into tools/.
    bool prepare(const char *script, const QStringList &standIns)
    {
        if (!m_tree.isValid() || !QDir(m_tree.path()).mkpath(QStringLiteral("scripts"))
            || !QDir(m_tree.path()).mkpath(QStringLiteral("tools")))
            return false;
        const QString copy = m_tree.filePath(QStringLiteral("scripts/") + script);
        QFile::remove(copy);
        if (!QFile::copy(QStringLiteral(VELTO_SOURCE_DIR "/scripts/") + script, copy))
            return false;
        for (const QString &name : standIns) {
            if (!writeScript(m_tree.filePath(QStringLiteral("tools/") + name),
                    "#!/bin/sh\necho \"" + name.toUtf8() + " $*\" >> \"$LOG\"\n"))
                return false;
        }
        m_log = m_tree.filePath(QStringLiteral("calls.log"));
        QFile::remove(m_log);
        return true;
    }
    // Runs the copied script; its exit code, or -1 when it did not end.
    int run(const char *script, const QStringList &arguments, const QStringList &variables,
        QByteArray *said)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
            m_tree.filePath(QStringLiteral("tools")) + QLatin1Char(':') + env.value("PATH"));
        env.insert(QStringLiteral("LOG"), m_log);
        env.remove(QStringLiteral("HOGS"));
        for (const QString &variable : variables)
            env.insert(
                variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("sh"),
            QStringList{m_tree.filePath(QStringLiteral("scripts/") + script)} + arguments);
        if (!process.waitForFinished(veltotest::waitTimeout())
            || process.exitStatus() != QProcess::NormalExit)
            return -1;
        *said = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    }
    QStringList calls() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    // Only missing packages are installed, of the set asked for: "run" for
    // the manager leaves out what only the tests use (Prosody, Xvfb), and no
    // service of the machine is touched. dpkg-query's stand-in reports the
    // packages named in MISSING as not installed.
    void installDeps_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("installed");
        QTest::newRow("everything there") << QStringList() << "" << 0 << "";
        QTest::newRow("test: Prosody and Xvfb missing")
            << QStringList{"test"} << "prosody xvfb" << 0 << " xvfb prosody";
        QTest::newRow("run: Prosody and Xvfb missing")
            << QStringList{"run"} << "prosody xvfb" << 0 << "";
        QTest::newRow("run: cmake and Prosody missing")
            << QStringList{"run"} << "cmake prosody" << 0 << " cmake";
        QTest::newRow("unknown set") << QStringList{"all"} << "cmake" << 2 << "";
        QTest::newRow("two sets") << QStringList{"run", "test"} << "cmake" << 2 << "";
    }
    void installDeps()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, missing);
        QFETCH(int, exitCode);
        QFETCH(QString, installed);
        QVERIFY(prepare("install-deps.sh", {"apt-get", "systemctl", "service", "sudo"}));
        QVERIFY(writeScript(m_tree.filePath(QStringLiteral("tools/dpkg-query")),
            "#!/bin/sh\n"
            "for p in $MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\n"
            "echo 'install ok installed'\n"));
        QByteArray said;
        QCOMPARE(run("install-deps.sh", arguments, {"MISSING=" + missing}, &said), exitCode);
        QStringList expected;
        if (!installed.isEmpty()) {
            expected << QStringLiteral("apt-get update -qq")
                     << QStringLiteral("apt-get install -y -qq --no-install-recommends")
                    + installed;
        }
        // As root the script calls apt-get itself; otherwise through sudo.
        QStringList seen = calls();
        for (QString &call : seen) {
            if (call.startsWith(QLatin1String("sudo ")))
                call.remove(0, 5);
        }
        QCOMPARE(seen, expected);
        if (exitCode != 0)
            QVERIFY2(said.contains("usage: scripts/install-deps.sh [run|test]"), said);
    }

    // The arguments are checked before anything is built: --help prints the
    // usage and ends with 0, a bad argument prints it and ends with 2, and
    // only good ones build and run the suite.
    void testBusyArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hogs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << "usage:";
        QTest::newRow("-h") << QStringList{"-h"} << "" << 0 << "usage:";
        QTest::newRow("runs not a number") << QStringList{"three"} << "" << 2 << "not 'three'";
        QTest::newRow("no runs") << QStringList{"0"} << "" << 2 << "not '0'";
        QTest::newRow("an option for a build folder")
            << QStringList{"1", "-R"} << "" << 2 << "'-R' is not a build folder";
        QTest::newRow("HOGS not a number") << QStringList{"1"} << "many" << 2 << "not 'many'";
        QTest::newRow("good") << QStringList{"2", "build-x", "-R", "tst_a"} << "0" << 0
                              << "run 2 of 2 in build-x";
    }
    void testBusyArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hogs);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QVERIFY(prepare("test-busy.sh", {"cmake", "ctest"}));
        QVERIFY(QDir(m_tree.path()).mkpath(QStringLiteral("build-x")));
        QVERIFY(writeScript(m_tree.filePath(QStringLiteral("build-x/build.ninja")), ""));
        QByteArray output;
        QStringList variables;
        if (!hogs.isEmpty())
            variables << "HOGS=" + hogs;
        QCOMPARE(run("test-busy.sh", arguments, variables, &output), exitCode);
        QVERIFY2(output.contains(said.toUtf8()), output);
        if (exitCode != 0)
            QVERIFY2(output.contains("usage:"), output);
        // The build, then one ctest per run, with as many jobs as cores.
        const QString expected = said.startsWith(QLatin1String("run"))
            ? QStringLiteral("cmake --build build-x -j (\\d+)\n"
                             "ctest --test-dir build-x --output-on-failure -j \\1 -R tst_a\n"
                             "ctest --test-dir build-x --output-on-failure -j \\1 -R tst_a\n")
            : QString();
        const QString seen = calls().join(QLatin1Char('\n')) + QLatin1Char('\n');
        QVERIFY2(expected.isEmpty()
                ? seen == QLatin1String("\n")
                : QRegularExpression("^" + expected + "$").match(seen).hasMatch(),
            qPrintable(seen));
    }
};

QTEST_GUILESS_MAIN(tst_Scripts)
#include "tst_scripts.moc"
