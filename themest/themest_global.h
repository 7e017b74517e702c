#ifndef VELTO_THEMEST_THEMEST_GLOBAL_H
#define VELTO_THEMEST_THEMEST_GLOBAL_H

#include <QtGlobal>

// THEMEST_STATIC: the skin manager is compiled straight into a program (the
// manager program does this) and exports nothing.
#if defined(THEMEST_STATIC)
#define THEMEST_EXPORT
#elif defined(THEMEST_LIBRARY)
#define THEMEST_EXPORT Q_DECL_EXPORT
#else
#define THEMEST_EXPORT Q_DECL_IMPORT
#endif

#endif // VELTO_THEMEST_THEMEST_GLOBAL_H
