// Runs a fuzz target over files, as libFuzzer would run them once each: the
// seed corpus and the inputs that once broke the target, in every build type.
// An input that takes longer than the target's time limit, or raises the
// peak memory by more than its limit, fails the run as a crash would.
//
// usage: replay --name TARGET [--timeout-ms N] [--rss-mb N] [--known FILE] PATH...
// PATH is a file or a folder of inputs. FILE lists inputs known to fail, one
// "target file reason" a line, which are skipped and named.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QSet<QString> knownFailures(const QString &listPath, const QString &target)
{
    QSet<QString> known;
    QFile list(listPath);
    if (listPath.isEmpty() || !list.open(QIODevice::ReadOnly))
        return known;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && !words.at(0).startsWith('#') && words.at(0) == target.toUtf8())
            known.insert(QString::fromUtf8(words.at(1)));
    }
    return known;
}

} // namespace

int main(int argc, char **argv)
{
    QString target;
    qint64 timeoutMs = 10000;
    long rssLimitKb = 2048L * 1024;
    QString knownList;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (argument == QLatin1String("--name") && hasValue)
            target = QString::fromLocal8Bit(argv[++i]);
        else if (argument == QLatin1String("--timeout-ms") && hasValue)
            timeoutMs = QByteArray(argv[++i]).toLongLong();
        else if (argument == QLatin1String("--rss-mb") && hasValue)
            rssLimitKb = QByteArray(argv[++i]).toLong() * 1024;
        else if (argument == QLatin1String("--known") && hasValue)
            knownList = QString::fromLocal8Bit(argv[++i]);
        else
            paths << argument;
    }
    LLVMFuzzerInitialize(&argc, &argv);

    const QSet<QString> known = knownFailures(knownList, target);
    QStringList inputs;
    for (const QString &path : qAsConst(paths)) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (!info.isDir()) {
            inputs << path;
            continue;
        }
        const QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            if (known.contains(name)) {
                std::printf("skipped, known to fail: %s\n", qPrintable(dir.filePath(name)));
                continue;
            }
            inputs << dir.filePath(name);
        }
    }

    const long baseRssKb = peakRssKb();
    for (const QString &path : qAsConst(inputs)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QByteArray input = file.readAll();
        QElapsedTimer timer;
        timer.start();
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
        const qint64 elapsed = timer.elapsed();
        if (elapsed > timeoutMs) {
            std::fprintf(stderr, "slow input: %s took %lld ms, the limit is %lld ms\n",
                qPrintable(path), elapsed, timeoutMs);
            return 1;
        }
        if (peakRssKb() - baseRssKb > rssLimitKb) {
            std::fprintf(stderr, "memory: %s raised the peak to %ld kB, the limit is %ld kB\n",
                qPrintable(path), peakRssKb(), rssLimitKb);
            return 1;
        }
    }
    std::printf("%s: %d inputs replayed\n", qPrintable(target), int(inputs.size()));
    return 0;
}
