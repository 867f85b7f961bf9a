// Counts heap use for the resource tests. Under AddressSanitizer the
// sanitizer's allocator hooks report every allocation; otherwise this file
// replaces the C heap functions of the whole process (the C libraries'
// allocations included) and forwards them to glibc's own.
#include "CountingAllocator.h"

#include <cstdint>

namespace {

size_t g_inUse = 0;
size_t g_peak = 0;

void Add(size_t bytes)
{
    g_inUse += bytes;
    if (g_inUse > g_peak)
        g_peak = g_inUse;
}

void Remove(size_t bytes)
{
    g_inUse = bytes > g_inUse ? 0 : g_inUse - bytes;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

#ifdef ZEL_COUNT_WITH_SANITIZER_HOOKS

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}

namespace {

void OnMalloc(const volatile void *, size_t size)
{
    Add(size);
}

// Called before the block is released, while its size is still known.
void OnFree(const volatile void *p)
{
    Remove(__sanitizer_get_allocated_size(p));
}

const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace

namespace zeltest {

// The sanitizer's allocator cannot be made to fail one chosen call.
bool FailAllocation(size_t)
{
    return false;
}

bool AllocationFailed()
{
    return false;
}

} // namespace zeltest

#else

#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

size_t g_failCountdown = 0;
bool g_failed = false;

// Counts the allocation down towards the one chosen to fail.
bool Refused()
{
    if (g_failCountdown == 0 || --g_failCountdown != 0)
        return false;
    g_failed = true;
    return true;
}

void *Counted(void *p)
{
    if (p != nullptr)
        Add(malloc_usable_size(p));
    return p;
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    if (Refused())
        return nullptr;
    return Counted(__libc_malloc(size));
}

void *calloc(size_t count, size_t size)
{
    if (Refused())
        return nullptr;
    return Counted(__libc_calloc(count, size));
}

void *realloc(void *p, size_t size)
{
    if (Refused())
        return nullptr;
    size_t old = p != nullptr ? malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    if (q != nullptr || size == 0)
        Remove(old);
    return Counted(q);
}

void free(void *p)
{
    if (p != nullptr)
        Remove(malloc_usable_size(p));
    __libc_free(p);
}

void *memalign(size_t alignment, size_t size)
{
    if (Refused())
        return nullptr;
    return Counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size)
{
    if (Refused())
        return nullptr;
    return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = Refused() ? nullptr : Counted(__libc_memalign(alignment, size));
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"

namespace zeltest {

bool FailAllocation(size_t n)
{
    g_failCountdown = n;
    g_failed = false;
    return true;
}

bool AllocationFailed()
{
    return g_failed;
}

} // namespace zeltest

#endif

namespace zeltest {

size_t HeapInUse()
{
    return g_inUse;
}

HeapPeak::HeapPeak() : base_(g_inUse)
{
    g_peak = g_inUse;
}

size_t HeapPeak::Bytes() const
{
    return g_peak > base_ ? g_peak - base_ : 0;
}

} // namespace zeltest
