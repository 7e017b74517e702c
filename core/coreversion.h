#ifndef VELTO_CORE_VERSION_H
#define VELTO_CORE_VERSION_H

#include "core_global.h"

class QString;

namespace velto {

// Version of the client core, as reported to servers and in the about box.
CORE_EXPORT QString coreVersion();

} // namespace velto

#endif // VELTO_CORE_VERSION_H
