/*
 * Writes, checks and removes an XDG autostart .desktop file in the user's config folder.
 * entryPath() refuses unsafe names, and enable() first asks isEnabled(), which compares the file
 * byte for byte with the text entryText() would write, so a matching file is left alone. The
 * program path is quoted and escaped for the Exec key, and a program with a line break is refused.
 */
#include "session/autostart.h"

#include "session/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A desktop entry is a few short lines.
const qint64 maxEntryBytes = 64 * 1024;

// The escapes of a desktop entry's string values.
QString escapedValue(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            result += QLatin1String("\\\\");
        else
            result += c;
    }
    return result;
}

// The program as one quoted argument of Exec=: inside the quotes '"', '`', '$'
// and '\' take a backslash, '%' is doubled so it is no field code, and then
// the whole value gets the string escapes on top.
QString quotedExec(const QString &program)
{
    // For the program /opt/a b$c this gives "/opt/a b\$c", and escapedValue then doubles the
    // backslash to "/opt/a b\\$c".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapedValue(quoted);
}

bool hasLineBreak(const QString &text)
{
    // A line break in the value would end the Exec line and start another key.
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QByteArray entryText(const QString &name, const QString &program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapedValue(name), quotedExec(program))
        .toUtf8();
}

} // namespace

QString AutoStart::entryPath(const QString &name)
{
    if (!FileUtils::isSafeLeafName(name))
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

bool AutoStart::isEnabled(const QString &name, const QString &program)
{
    const QString path = entryPath(name);
    QByteArray current;
    // Any failure, including a missing or oversized file, reads as not enabled.
    return !path.isEmpty() && !hasLineBreak(program)
        && FileUtils::readFile(path, &current, maxEntryBytes)
        && current == entryText(name, program);
}

bool AutoStart::enable(const QString &name, const QString &program)
{
    const QString path = entryPath(name);
    if (path.isEmpty() || program.isEmpty() || hasLineBreak(program)) {
        qWarning("AutoStart::enable: cannot make a start entry for this name or program");
        return false;
    }
    if (isEnabled(name, program))
        return true;
    // The autostart folder may not exist yet, so it is created before writing.
    if (!QDir().mkpath(QFileInfo(path).path())) {
        qWarning("AutoStart::enable: cannot create %s", qPrintable(QFileInfo(path).path()));
        return false;
    }
    return FileUtils::writeAtomically(path, entryText(name, program), FileUtils::Shared);
}

bool AutoStart::disable(const QString &name)
{
    const QString path = entryPath(name);
    // A name with no valid path, or with no file, counts as already disabled.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    if (!QFile::remove(path)) {
        qWarning("AutoStart::disable: cannot remove %s", qPrintable(path));
        return false;
    }
    return true;
}
