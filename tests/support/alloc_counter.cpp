#include "alloc_counter.h"

// Every heap allocation passes through the C allocator: operator new calls malloc, and
// Eigen's aligned allocator calls malloc directly. So the counter hooks malloc itself.
// Under a sanitizer the sanitizer owns malloc and offers a hook instead; elsewhere the
// test program replaces glibc's malloc family with thin forwarders that count.

#include <cstdlib>

namespace
{
thread_local int activeCounters = 0;
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (activeCounters > 0)
        ++allocations;
}
} // namespace

namespace vantor::test
{
AllocationCounter::AllocationCounter() : start (allocations) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
std::size_t AllocationCounter::count() const { return allocations - start; }
} // namespace vantor::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  #define VANTOR2_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
  #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    #define VANTOR2_SANITIZER_ALLOCATOR 1
  #endif
#endif

#if VANTOR2_SANITIZER_ALLOCATOR

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
namespace
{
void onMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onFree (const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free (void* p) { __libc_free (p); }
}

#endif
