#include "../support/warningcounter.h"
#include "transfer/shellhelper.h"
#include "transfer/shellhelper_p.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// ShellHelper against an xdg-open stand-in first on PATH, which writes each
// argument it gets on a line of its own, and the real xdg-mime over a desktop
// database of the test's own: files open by their path as one argument,
// runnable kinds, unreadable ones and kinds without a program show their
// folder, and the user hears why through the message hook. The desktop is
// asked without blocking, and the outcome comes by signal.
class tst_ShellHelper : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::WarningCounter> m_warnings;
    QTemporaryDir m_dir;
    QString m_log;
    QStringList m_messages;

    // The desktop database knows a viewer program; it is the default for
    // these kinds of file (none when empty).
    void setDefaultKinds(const QStringList &kinds)
    {
        const QString applications = m_dir.filePath("data/applications");
        QDir().mkpath(applications);
        QFile entry(applications + "/viewer.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType="
            + kinds.join(';').toUtf8() + (kinds.isEmpty() ? "" : ";") + "\n");
    }

    QString file(const QString &name, const QByteArray &content = "data",
        QFile::Permissions extra = QFile::Permissions())
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        f.setPermissions(f.permissions() | extra);
        return f.fileName();
    }

    // The calls of the stand-in so far, each a list of its arguments. A call
    // still writing (no record separator yet) is not counted: its arguments
    // may be only partly there.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return result;
        QList<QByteArray> blocks = log.readAll().split('\x1e');
        blocks.removeLast();
        for (const QByteArray &block : qAsConst(blocks)) {
            if (block.isEmpty())
                continue;
            QStringList args = QString::fromUtf8(block).split('\n');
            args.removeLast();
            result << args;
        }
        return result;
    }

    // A stand-in for xdg-mime first on PATH while the test runs: a shell
    // script of these lines.
    QByteArray putMimeTool(const QString &name, const QByteArray &script)
    {
        const QString bin = m_dir.filePath(name);
        QDir().mkpath(bin);
        QFile tool(bin + "/xdg-mime");
        tool.open(QIODevice::WriteOnly);
        tool.write("#!/bin/sh\n" + script);
        tool.close();
        tool.setPermissions(tool.permissions() | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);
        return path;
    }

private slots:
    // The real xdg-mime, once the file go is there.
    static QByteArray waitingMimeTool(const QString &go)
    {
        return "while [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.05; done\nexec '"
            + QStandardPaths::findExecutable("xdg-mime").toUtf8() + "' \"$@\"\n";
    }

    void initTestCase()
    {
        m_warnings = std::make_unique<testing::WarningCounter>(QString());
        QVERIFY(m_dir.isValid());
        QVERIFY(!QStandardPaths::findExecutable("xdg-mime").isEmpty());
        const QString bin = m_dir.filePath("bin");
        QDir().mkpath(bin);
        m_log = m_dir.filePath("calls.log");
        QFile opener(bin + "/xdg-open");
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
            + m_log.toUtf8() + "'\nprintf '\\036' >> '" + m_log.toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFile::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
        // xdg-mime reads only this test's database, the way it does outside
        // any particular desktop.
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        qputenv("XDG_DATA_DIRS", m_dir.filePath("none").toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_dir.filePath("none").toUtf8());
        // The real xdg-mime is a shell script that runs several programs: on
        // a busy machine it takes longer than a user is kept waiting, and the
        // file's folder would be shown instead.
        shellplatform::setDesktopQueryTimeout(veltotest::waitTimeout());
        for (const char *desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY"})
            qunsetenv(desktop);
        ShellHelper::setMessageHook(
            [this](ShellHelper::MessageIcon icon, const QString &title, const QString &text) {
                m_messages << QStringLiteral("%1|%2|%3")
                                  .arg(icon == ShellHelper::MessageIcon::Critical ? "critical"
                                                                                  : "warning",
                                      title, text);
            });
    }

    void init()
    {
        m_warnings->clear();
        QFile::remove(m_log);
        m_messages.clear();
        // The kinds of the files below: the shell script the documents hold,
        // and plain text.
        setDefaultKinds({"text/x-shellscript", "text/plain"});
    }

    void exec_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("folder");
        QTest::newRow("document") << "report.pdf" << false << false;
        QTest::newRow("shell characters in the name")
            << "a b;$(touch pwned)'\".txt" << false << false;
        QTest::newRow("leading dash") << "-x.txt" << false << false;
        QTest::newRow("exec bit") << "notes.txt" << true << true;
        QTest::newRow("script") << "install.sh" << false << true;
        QTest::newRow("desktop entry") << "app.desktop" << false << true;
        QTest::newRow("windows program") << "setup.exe" << false << true;
    }
    void exec()
    {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        QFETCH(bool, folder);
        const QString path = file(
            name, "#!/bin/sh\ntouch ran\n", executable ? QFile::ExeOwner : QFile::Permissions());
        QSignalSpy outcome(ShellHelper::instance(), &ShellHelper::execFinished);
        QVERIFY(ShellHelper::ShellExec(path));
        QTRY_COMPARE(outcome.count(), 1);
        QCOMPARE(outcome.first(), (QVariantList{path, true}));
        QTRY_COMPARE(calls().size(), 1);
        const QString expected =
            folder ? QFileInfo(path).absolutePath() : QFileInfo(path).absoluteFilePath();
        QCOMPARE(calls().first(), QStringList{expected});
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!QFile::exists(m_dir.filePath("pwned")));
        QVERIFY(!QFile::exists("ran"));
    }

    // A document whose kind has no program shows its folder instead, without
    // a word to the user; with a program for the kind, it opens.
    void noDefaultApplication_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("folder");
        QTest::newRow("default program") << QStringList{"text/plain"} << false;
        QTest::newRow("none for the kind") << QStringList{"image/png"} << true;
        QTest::newRow("none at all") << QStringList() << true;
    }
    void noDefaultApplication()
    {
        QFETCH(QStringList, kinds);
        QFETCH(bool, folder);
        setDefaultKinds(kinds);
        const QString path = file("letter.txt", "Dear Bob,\nhere is the file.\n");
        QSignalSpy outcome(ShellHelper::instance(), &ShellHelper::execFinished);
        QVERIFY(ShellHelper::ShellExec(path));
        QTRY_COMPARE(outcome.count(), 1);
        QCOMPARE(outcome.first(), (QVariantList{path, true}));
        QTRY_COMPARE(calls().size(), 1);
        QCOMPARE(calls().first(),
            QStringList{
                folder ? QFileInfo(path).absolutePath() : QFileInfo(path).absoluteFilePath()});
        QVERIFY(m_messages.isEmpty());
    }

    void missingFile()
    {
        QSignalSpy outcome(ShellHelper::instance(), &ShellHelper::execFinished);
        QVERIFY(!ShellHelper::ShellExec(m_dir.filePath("gone.txt")));
        QCOMPARE(m_messages,
            QStringList{"critical|Open file error|The specified file/path was not found."});
        // Told by signal as well, once the call has returned.
        QVERIFY(outcome.isEmpty());
        QTRY_COMPARE(outcome.count(), 1);
        QCOMPARE(outcome.first(), (QVariantList{m_dir.filePath("gone.txt"), false}));
        QTest::qWait(100);
        QVERIFY(calls().isEmpty());
    }

    // While the desktop takes its time to say which program opens a file,
    // the caller's event loop runs on: the call returns before the answer,
    // and the file opens once it comes.
    void execDoesNotWait()
    {
        const QString go = m_dir.filePath("go");
        const QByteArray path = putMimeTool("slow-bin", waitingMimeTool(go));

        const QString letter = file("slow.txt", "Dear Bob,\n");
        QSignalSpy outcome(ShellHelper::instance(), &ShellHelper::execFinished);
        const bool started = ShellHelper::ShellExec(letter);
        qputenv("PATH", path);
        QFile(go).open(QIODevice::WriteOnly);
        QVERIFY(started);
        QVERIFY(outcome.isEmpty());
        QTRY_COMPARE(outcome.count(), 1);
        QCOMPARE(outcome.first(), (QVariantList{letter, true}));
        QTRY_COMPARE(calls().size(), 1);
        QCOMPARE(calls().first(), QStringList{QFileInfo(letter).absoluteFilePath()});
        QVERIFY(m_messages.isEmpty());
    }

    // A desktop that does not say which program opens a file is given up
    // on: the file's folder is shown, with a warning in the log. The query
    // that hangs is killed and freed once it has ended, without waiting for
    // it; the queries run a few at a time, whatever the number of files.
    void desktopDoesNotAnswer()
    {
        const QString running = m_dir.filePath("hang-running");
        QDir().mkpath(running);
        const QString counts = m_dir.filePath("hang-counts.log");
        // Each query counts the queries alive (not yet freed) as it starts.
        const QByteArray path = putMimeTool("hang-bin",
            "cd '" + running.toUtf8()
                + "' && touch $$\nn=0\nfor p in *; do kill -0 $p "
                  "2>/dev/null && n=$((n + 1)); done\necho $n >> '"
                + counts.toUtf8() + "'\nexec sleep 600\n");
        shellplatform::setDesktopQueryTimeout(100);

        QStringList letters;
        for (int i = 0; i < 10; ++i)
            letters << file(QStringLiteral("unanswered%1.txt").arg(i), "Dear Bob,\n");
        QSignalSpy outcome(ShellHelper::instance(), &ShellHelper::execFinished);
        for (const QString &letter : qAsConst(letters))
            QVERIFY(ShellHelper::ShellExec(letter));
        QTRY_COMPARE(outcome.count(), letters.size());
        qputenv("PATH", path);
        shellplatform::setDesktopQueryTimeout(veltotest::waitTimeout());
        for (const QVariantList &told : qAsConst(outcome))
            QCOMPARE(told.at(1).toBool(), true);
        QTRY_COMPARE(calls().size(), letters.size());
        for (const QStringList &call : calls())
            QCOMPARE(call, QStringList{m_dir.path()});
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(
            m_warnings->texts().filter(QRegularExpression("xdg-mime .* did not answer")).size(),
            letters.size());
        QVERIFY2(m_warnings->texts().filter("QProcess").isEmpty(),
            qPrintable(m_warnings->texts().join('\n')));
        QFile log(counts);
        QVERIFY(log.open(QIODevice::ReadOnly));
        int most = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            most = qMax(most, line.trimmed().toInt());
        QVERIFY2(most >= 1 && most <= 4, qPrintable(QString::number(most)));
    }

    // The helper deleted while the desktop has not answered yet: the file
    // still opens when the answer comes, and nothing touches the helper.
    void helperDeletedBeforeAnswer()
    {
        const QString go = m_dir.filePath("go-deleted");
        const QByteArray path = putMimeTool("deleted-bin", waitingMimeTool(go));
        const QString letter = file("orphan.txt", "Dear Bob,\n");
        const bool started = ShellHelper::ShellExec(letter);
        qputenv("PATH", path);
        QVERIFY(started);
        delete ShellHelper::instance();
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_COMPARE(calls().size(), 1);
        QCOMPARE(calls().first(), QStringList{QFileInfo(letter).absoluteFilePath()});
        QVERIFY(ShellHelper::instance());
    }

    void explorerShowsFolder()
    {
        const QString path = file("with space.txt");
        QVERIFY(ShellHelper::ShellOpenExplorer(path));
        QTRY_COMPARE(calls().size(), 1);
        QCOMPARE(calls().first(), QStringList{m_dir.path()});
    }

    void openAppSplitsParameters()
    {
        QVERIFY(ShellHelper::ShellOpenApp("xdg-open", "one \"two three\" $HOME"));
        QTRY_COMPARE(calls().size(), 1);
        QCOMPARE(calls().first(), (QStringList{"one", "two three", "$HOME"}));
        QVERIFY(!ShellHelper::ShellOpenApp(m_dir.filePath("no-such-program"), QString()));
    }
};

QTEST_MAIN(tst_ShellHelper)
#include "tst_shellhelper.moc"
