#ifndef VELTO_SESSION_AUTOSTART_H
#define VELTO_SESSION_AUTOSTART_H

#include "core_global.h"

#include <QString>

// Starting a program when the user logs on. Each platform keeps its own kind
// of entry (an XDG autostart file on Linux); callers only say which program,
// under which name, and whether it should start.
class CORE_EXPORT AutoStart
{
public:
    // Where the entry of that name lives; empty for a name that cannot be one.
    static QString entryPath(const QString &name);

    // Whether an entry of that name starts exactly that program.
    static bool isEnabled(const QString &name, const QString &program);

    // Makes the entry start that program. An entry that already does so is
    // left untouched; a missing or different one is (re)written.
    static bool enable(const QString &name, const QString &program);

    // Removes the entry when there is one.
    static bool disable(const QString &name);

    static bool apply(const QString &name, const QString &program, bool on)
    {
        return on ? enable(name, program) : disable(name);
    }
};

#endif // VELTO_SESSION_AUTOSTART_H
