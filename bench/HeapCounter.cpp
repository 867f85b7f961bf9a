// Replaces the C heap entry points of the whole process (the executable's
// definitions take precedence over libc's for every shared library) and
// forwards to glibc's own implementation, counting usable bytes.
#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// The names under which glibc exports its allocator. Calling malloc or free from the wrappers
// below would re-enter the wrappers instead.
void *__libc_malloc(size_t size);
void __libc_free(void *block);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace {

// libimagequant runs OpenMP threads, so the counters are atomic.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

// Adds the usable size, not the requested one, because Uncount can ask for the same number again
// from the block alone.
void Count(void *block)
{
    if (block == nullptr)
        return;
    auto size = static_cast<int64_t>(malloc_usable_size(block));
    int64_t now = gInUse.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored its value or
    // another thread has stored one at least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Has to run before the block is released, as the size is read from the block itself.
void Uncount(void *block)
{
    if (block != nullptr)
        gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    void *block = __libc_malloc(size);
    Count(block);
    return block;
}

void free(void *block)
{
    Uncount(block);
    __libc_free(block);
}

void *calloc(size_t count, size_t size)
{
    void *block = __libc_calloc(count, size);
    Count(block);
    return block;
}

void *realloc(void *block, size_t size)
{
    if (block == nullptr)
        return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    // Read ahead of the call, because the old block may be gone afterwards. If the call fails, the
    // old block stays valid and counted.
    auto before = static_cast<int64_t>(malloc_usable_size(block));
    void *moved = __libc_realloc(block, size);
    if (moved == nullptr)
        return nullptr;
    // Subtracting before Count keeps the old and the new size from being added together in the
    // peak.
    gInUse.fetch_sub(before, std::memory_order_relaxed);
    Count(moved);
    return moved;
}

void *memalign(size_t alignment, size_t size)
{
    void *block = __libc_memalign(alignment, size);
    Count(block);
    return block;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    // memalign already counts the block; counting here too would double it.
    return memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    // An alignment of 24 passes the first test with 8-byte pointers but fails the second, as 24 &
    // 23 is 16. Errors are returned as values, and `result` is left untouched.
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

void *valloc(size_t size)
{
    void *block = __libc_valloc(size);
    Count(block);
    return block;
}

void *pvalloc(size_t size)
{
    void *block = __libc_pvalloc(size);
    Count(block);
    return block;
}

} // extern "C"

namespace bench {

int64_t HeapInUse()
{
    return gInUse.load(std::memory_order_relaxed);
}

int64_t HeapPeak()
{
    return gPeak.load(std::memory_order_relaxed);
}

void ResetHeapPeak()
{
    // The new peak starts at the current use, not at zero, since live blocks still count.
    gPeak.store(gInUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace bench
