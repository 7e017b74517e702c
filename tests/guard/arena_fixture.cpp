// A deliberate mistake: a library that keeps glibc to one arena as it loads.
// The arena probe's self-test expects to notice it.
#include <malloc.h>

namespace {

__attribute__((constructor)) void keepOneArena()
{
    mallopt(M_ARENA_MAX, 1);
}

} // namespace
