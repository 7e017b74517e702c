#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testing {

// Writes a stand-in command or a script copy that its owner may run.
inline bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace testing
