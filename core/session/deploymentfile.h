#ifndef VELTO_SESSION_DEPLOYMENTFILE_H
#define VELTO_SESSION_DEPLOYMENTFILE_H

#include "core_global.h"

#include <QHash>
#include <QString>

// "veltoupdate.ini" beside the programs, the file a deployer edits: the
// session reads the server names in its group [server], the manager its
// update host before any group. Lines are "key=value" under "[group]"
// headers; a line that starts with ';' or '#' is a comment. A value is the
// whole text after the first '=' of its line, trimmed, with nothing in it
// interpreted: a ',' or ';' is part of it (QSettings would make a list of
// the one and cut at the other). A value wholly in double quotes is read
// without them, as QSettings read it, so files written for it keep working.
// The manager compiles this in as well.
class CORE_EXPORT DeploymentFile
{
public:
    // A deployment file names a dozen values; anything much larger is not one.
    static const qint64 maxFileBytes = 64 * 1024;

    // Reads the file at path (by default the one beside the program). A
    // missing file reads as empty; so does one that cannot be read, with a
    // warning naming it.
    explicit DeploymentFile(const QString &path = besideProgram());

    static QString besideProgram();

    QString fileName() const { return m_fileName; }
    bool exists() const { return m_exists; }
    // The group's key; an empty group (or "General", as QSettings names it)
    // is the part before any header. A key given twice keeps its last value.
    bool contains(const QString &group, const QString &key) const;
    QString value(const QString &group, const QString &key) const;

private:
    static QString entry(const QString &group, const QString &key);

    QString m_fileName;
    bool m_exists = false;
    QHash<QString, QString> m_values;
};

#endif // VELTO_SESSION_DEPLOYMENTFILE_H
