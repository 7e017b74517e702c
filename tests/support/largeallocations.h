#ifndef VELTO_TESTS_LARGEALLOCATIONS_H
#define VELTO_TESTS_LARGEALLOCATIONS_H

#include <atomic>
#include <cstddef>

#ifdef VELTO_TEST_SANITIZED
// The sanitizers' allocator calls these on every allocation and release
// (glibc's allocator has no such hooks).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void *, size_t), void (*freeHook)(const volatile void *));
#endif

namespace veltotest {

// Counts the allocations of more than a size while it is set, on any thread.
class LargeAllocations
{
public:
    // False where allocations cannot be watched.
    static bool watch()
    {
#ifdef VELTO_TEST_SANITIZED
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void *, size_t size) {
                                              const size_t over = s_over;
                                              if (over > 0 && size > over)
                                                  ++s_count;
                                          },
                                          [](const volatile void *) {})
            > 0;
        return installed;
#else
        return false;
#endif
    }
    explicit LargeAllocations(size_t over)
    {
        s_over = over;
    }
    ~LargeAllocations()
    {
        s_over = 0;
    }
    int count() const
    {
        return s_count;
    }

private:
    inline static std::atomic<size_t> s_over{0};
    inline static std::atomic<int> s_count{0};
};

} // namespace veltotest

#endif // VELTO_TESTS_LARGEALLOCATIONS_H
