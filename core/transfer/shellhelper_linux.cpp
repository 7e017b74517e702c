#include "transfer/shellhelper_p.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QQueue>
#include <QTimer>

#include <memory>

namespace shellplatform {

namespace {

const QString opener = QStringLiteral("xdg-open");
const QString mimeTool = QStringLiteral("xdg-mime");
// The desktop's database answers at once; one that hangs must not keep the
// user waiting long for the file to open.
constexpr int defaultMimeQueryTimeoutMs = 5000;
int mimeQueryTimeoutMs = defaultMimeQueryTimeoutMs;
// Opening many files at once must not start a process per file, each one a
// fork on the main thread and a few file handles: the others wait their turn.
constexpr int maxQueriesUnderWay = 4;

// Kinds that the desktop would run rather than show: opening one of these
// from a received file would run the sender's code.
bool isRunnable(const QFileInfo &file)
{
    if (file.isDir())
        return false;
    if (file.isExecutable())
        return true;
    static const QStringList suffixes = {QStringLiteral("desktop"), QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("csh"), QStringLiteral("run"), QStringLiteral("bin"),
        QStringLiteral("appimage"), QStringLiteral("exe"), QStringLiteral("com"),
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("msi"), QStringLiteral("jar"),
        QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("rb"), QStringLiteral("js"),
        QStringLiteral("vbs"), QStringLiteral("ps1"), QStringLiteral("deb"), QStringLiteral("rpm")};
    if (suffixes.contains(file.suffix().toLower()))
        return true;
    static const QStringList kinds = {QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"), QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-java-archive"),
        QStringLiteral("text/x-python"), QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const QString &kind : kinds) {
        if (type.inherits(kind))
            return true;
    }
    return false;
}

// The questions to the desktop: each is a process of xdg-mime with its
// pipes, so only a few run at once and the rest wait their turn. A process
// is freed once it has ended, never while it runs: QProcess's destructor
// would kill it and wait for it on the caller's thread.
class DesktopQueries
{
public:
    static DesktopQueries &instance()
    {
        static DesktopQueries queries;
        return queries;
    }

    // then gets one line of xdg-mime's answer, from the event loop; empty
    // when it has none or did not answer in time.
    void ask(const QStringList &arguments, const std::function<void(const QString &)> &then)
    {
        m_waiting.enqueue({arguments, then});
        startWaiting();
    }

private:
    struct Question
    {
        QStringList arguments;
        std::function<void(const QString &)> then;
    };

    void startWaiting()
    {
        while (m_underWay < maxQueriesUnderWay && !m_waiting.isEmpty())
            start(m_waiting.dequeue());
    }

    void start(const Question &question)
    {
        ++m_underWay;
        auto *query = new QProcess;
        auto *timer = new QTimer(query);
        timer->setSingleShot(true);
        auto answered = std::make_shared<bool>(false);
        // Only the first of the end, the failure to start and the time-out
        // is told; the place is given back once the process has ended.
        auto answer = [question, answered](const QString &text) {
            if (*answered)
                return;
            *answered = true;
            question.then(text);
        };
        auto ended = [this, query, timer] {
            timer->stop();
            query->disconnect();
            query->deleteLater();
            --m_underWay;
            startWaiting();
        };
        QObject::connect(query, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            query, [query, answer, ended](int code, QProcess::ExitStatus status) {
                const bool ok = status == QProcess::NormalExit && code == 0;
                answer(
                    ok ? QString::fromUtf8(query->readAllStandardOutput()).trimmed() : QString());
                ended();
            });
        QObject::connect(
            query, &QProcess::errorOccurred, query, [answer, ended](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                answer(QString());
                ended();
            });
        QObject::connect(timer, &QTimer::timeout, query, [query, question, answer] {
            qWarning("shellplatform::DesktopQueries::start: %s %s did not answer",
                qPrintable(mimeTool), qPrintable(question.arguments.join(QLatin1Char(' '))));
            answer(QString());
            query->kill();
        });
        timer->start(mimeQueryTimeoutMs);
        query->start(mimeTool, question.arguments);
    }

    QQueue<Question> m_waiting;
    int m_underWay = 0;
};

// Asks the desktop which program opens a document: its kind, then the
// default program for the kind. Deletes itself once it has told its result.
class DocumentOpener : public QObject
{
public:
    DocumentOpener(const QString &absolutePath, const std::function<void(int)> &done)
        : m_path(absolutePath)
        , m_done(done)
    {}

    void start()
    {
        DesktopQueries::instance().ask(
            {QStringLiteral("query"), QStringLiteral("filetype"), m_path},
            [this](const QString &type) {
                if (type.isEmpty()) {
                    finish(noAssociation);
                    return;
                }
                DesktopQueries::instance().ask(
                    {QStringLiteral("query"), QStringLiteral("default"), type},
                    [this](const QString &program) {
                        // xdg-open starts whatever it finds, or fails on its
                        // own, after it has been started: whether a program is
                        // associated was asked first. The path is one argument
                        // of its own, never part of a command line, and
                        // absolute, so that it cannot pass for an option.
                        finish(!program.isEmpty() && QProcess::startDetached(opener, {m_path})
                                ? opened
                                : noAssociation);
                    });
            });
    }

private:
    void finish(int result)
    {
        deleteLater();
        m_done(result);
    }

    QString m_path;
    std::function<void(int)> m_done;
};

} // namespace

void setDesktopQueryTimeout(int ms)
{
    mimeQueryTimeoutMs = ms;
}

int checkDocument(const QString &path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return fileNotFound;
    if (!file.isReadable())
        return accessDenied;
    if (isRunnable(file))
        return noAssociation;
    return askDesktop;
}

void openDocument(const QString &path, const std::function<void(int)> &done)
{
    auto *opener = new DocumentOpener(QFileInfo(path).absoluteFilePath(), done);
    opener->start();
}

bool showInFileManager(const QString &path)
{
    return QProcess::startDetached(opener, {QFileInfo(path).absolutePath()});
}

bool startProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace shellplatform
