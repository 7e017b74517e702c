/*
 * CORE_EXPORT exports the core's symbols when CORE_LIBRARY is defined, and imports them otherwise.
 */
#ifndef VELTO_CORE_GLOBAL_H
#define VELTO_CORE_GLOBAL_H

#include <QtGlobal>

#if defined(CORE_LIBRARY)
#define CORE_EXPORT Q_DECL_EXPORT
#else
#define CORE_EXPORT Q_DECL_IMPORT
#endif

#endif // VELTO_CORE_GLOBAL_H
