# The programs' memory allocator, chosen when they are linked.
#
# The session frees and allocates from many threads at once (the profile
# loads, the chart's parse, the freeing worker beside the main thread), and
# glibc's allocator serves that either with an arena a thread, which keeps
# what one connection's threads freed out of the next one's reach, or, kept
# to one arena, with one lock that the main thread waits on. A thread-caching
# allocator does neither. The library never sets the allocator itself: a
# program makes the choice, and the one it makes holds for the whole process
# (its own settings, GLIBC_TUNABLES or MALLOC_CONF, included).
#
# VELTO_ALLOCATOR: tcmalloc (gperftools' tcmalloc_minimal, the default),
# jemalloc, or system (glibc's own: nothing linked). The target
# velto_allocator carries the choice: the manager links it, and every
# program that links core (the instance program, the benchmarks, the tests)
# gets it through core's interface.
#
# The sanitizers bring an allocator of their own that must see every
# allocation: their builds link none.
set(VELTO_ALLOCATOR "tcmalloc" CACHE STRING "Memory allocator of the programs: tcmalloc, jemalloc or system")
set_property(CACHE VELTO_ALLOCATOR PROPERTY STRINGS tcmalloc jemalloc system)

add_library(velto_allocator INTERFACE)
set(VELTO_ALLOCATOR_LINKED "${VELTO_ALLOCATOR}")
if(VELTO_SANITIZE AND NOT VELTO_ALLOCATOR STREQUAL "system")
    message(STATUS "VELTO_ALLOCATOR=${VELTO_ALLOCATOR} is not linked: the sanitizers bring their own")
    set(VELTO_ALLOCATOR_LINKED "system")
endif()

if(VELTO_ALLOCATOR_LINKED STREQUAL "tcmalloc")
    pkg_check_modules(VELTO_TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc_minimal)
    target_link_libraries(velto_allocator INTERFACE PkgConfig::VELTO_TCMALLOC)
elseif(VELTO_ALLOCATOR_LINKED STREQUAL "jemalloc")
    pkg_check_modules(VELTO_JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
    target_link_libraries(velto_allocator INTERFACE PkgConfig::VELTO_JEMALLOC)
elseif(NOT VELTO_ALLOCATOR_LINKED STREQUAL "system")
    message(FATAL_ERROR "VELTO_ALLOCATOR must be tcmalloc, jemalloc or system, not '${VELTO_ALLOCATOR}'")
endif()
