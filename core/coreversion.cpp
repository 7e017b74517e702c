/*
 * Returns the text of the VELTO_VERSION macro as the core's version string.
 */
#include "coreversion.h"

#include <QString>

namespace velto {

QString coreVersion()
{
    return QStringLiteral(VELTO_VERSION);
}

} // namespace velto
