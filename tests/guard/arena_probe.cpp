// Loads a library and tells whether the process's memory arenas are still as
// the program set them. The program here keeps glibc to a few arenas, as a
// program's own settings (mallopt, GLIBC_TUNABLES) may; then, with the
// library loaded, threads alive at once allocate, each asking glibc for an
// arena: exactly as many arenas as the program allowed must exist. A library
// that tuned the allocator as it loads (an arena limit of its own, one
// arena) or that left threads of its own allocating would change the count.
//
// usage: arena_probe LIBRARY
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int ProgramArenas = 3;
constexpr int Threads = 6;

pthread_barrier_t allocated;
// Kept where the compiler cannot see it unused, or it would drop the
// allocation.
void *volatile blocks[Threads];

int arenaCount()
{
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    if (!out || malloc_info(0, out) != 0) {
        std::perror("arena_probe: malloc_info");
        std::exit(2);
    }
    std::fclose(out);
    int count = 0;
    for (const char *at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++count;
    std::free(text);
    return count;
}

void *allocate(void *slot)
{
    const int index = int(reinterpret_cast<intptr_t>(slot));
    blocks[index] = std::malloc(64);
    pthread_barrier_wait(&allocated);
    pthread_barrier_wait(&allocated);
    std::free(blocks[index]);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: arena_probe LIBRARY\n");
        return 2;
    }
    mallopt(M_ARENA_MAX, ProgramArenas);
    const int before = arenaCount();
    if (!dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL)) {
        std::fprintf(stderr, "arena_probe: %s\n", dlerror());
        return 2;
    }
    const int loaded = arenaCount();

    pthread_barrier_init(&allocated, nullptr, Threads + 1);
    std::vector<pthread_t> threads(Threads);
    for (int i = 0; i < Threads; ++i)
        pthread_create(
            &threads[size_t(i)], nullptr, allocate, reinterpret_cast<void *>(intptr_t(i)));
    pthread_barrier_wait(&allocated);
    const int busy = arenaCount();
    pthread_barrier_wait(&allocated);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);

    bool kept = true;
    if (loaded != before) {
        std::printf("arenas: %d before loading %s, %d after\n", before, argv[1], loaded);
        kept = false;
    }
    if (busy != ProgramArenas) {
        std::printf("arenas: the program allowed %d, %d threads allocating got %d\n", ProgramArenas,
            Threads, busy);
        kept = false;
    }
    if (kept)
        std::printf("arenas: as the program set them (%d) with %s loaded\n", busy, argv[1]);
    return kept ? 0 : 1;
}
