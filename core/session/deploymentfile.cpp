/*
 * Parses a small INI-style file by hand into a hash keyed "group/key". Headers set the current
 * group, blanks and comment lines are skipped, and a line without a key before '=' is warned about
 * and dropped. Lookups build the same key through entry().
 */
#include "session/deploymentfile.h"

#include "session/fileutils.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

const char deploymentFileName[] = "veltoupdate.ini";
// QSettings' name for the part before any header.
const char generalGroup[] = "General";

} // namespace

DeploymentFile::DeploymentFile(const QString &path)
    : m_fileName(path)
{
    m_exists = QFileInfo::exists(path);
    QByteArray bytes;
    // A missing file and one that readFile rejects both leave no values; m_exists still tells the
    // two apart.
    if (!m_exists || !FileUtils::readFile(path, &bytes, maxFileBytes))
        return;

    QString group;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // "[ server ]" sets the group "server". Lines before any header keep the empty group.
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // This rejects both a line with no '=' (-1) and one that starts with '=' (0, an empty
        // key).
        if (equals <= 0) {
            qWarning("DeploymentFile: %s: a line without a key and '=' ignored: %s",
                qPrintable(path), qPrintable(line.left(80)));
            continue;
        }
        QString value = line.mid(equals + 1).trimmed();
        // For `host="a=b"`, the split at the first '=' gives `"a=b"`, and stripping the quotes
        // gives a=b. The size check leaves a lone `"` as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // insert replaces an earlier entry, so the last line that repeats a key wins.
        m_values.insert(entry(group, line.left(equals).trimmed()), value);
    }
}

QString DeploymentFile::besideProgram()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + QLatin1String(deploymentFileName);
}

bool DeploymentFile::contains(const QString &group, const QString &key) const
{
    return m_values.contains(entry(group, key));
}

QString DeploymentFile::value(const QString &group, const QString &key) const
{
    return m_values.value(entry(group, key));
}

QString DeploymentFile::entry(const QString &group, const QString &key)
{
    // ("General", "host") and ("", "host") both become "/host", while ("server", "name") becomes
    // "server/name".
    const QString name = group == QLatin1String(generalGroup) ? QString() : group;
    return name + QLatin1Char('/') + key;
}
