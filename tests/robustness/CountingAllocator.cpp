// Counts heap use for the resource tests and fails chosen allocations for the
// allocation-failure sweep. This file replaces the C heap functions of the
// whole process (the C libraries' allocations included). Under
// AddressSanitizer they forward to the sanitizer's allocator, whose hooks
// count the bytes, and operator new and delete are replaced too, since the
// sanitizer serves those itself; otherwise they forward to glibc's own.
#include "CountingAllocator.h"

#include <link.h>

#include <cstdint>
#include <cstring>
#include <new>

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

// The heap functions run before the sanitizer is ready, so they go
// uninstrumented, and the runner's hidden symbols must not hide them from
// the libraries.
#define ZEL_UNCHECKED __attribute__((no_sanitize("address", "undefined")))
#define ZEL_HEAP_FUNCTION ZEL_UNCHECKED __attribute__((visibility("default")))

struct CodeRange {
    const char *library; // part of the file name
    uintptr_t begin;
    uintptr_t end;
};

thread_local bool t_counting = false;
uint64_t g_counted = 0;
uint64_t g_failAt = 0;
bool g_failed = false;
// Libraries whose own allocations are never failed: the OpenMP runtime ends
// the process when one fails, and libimagequant 2.17 writes through some of
// its own allocations unchecked and loses others on its error paths.
CodeRange g_neverFailed[] = {{"libgomp", 0, 0}, {"libimagequant", 0, 0}};
bool g_rangesFound = false;

// The address range of a loaded library's code, or an empty one.
int FindLibrary(dl_phdr_info *info, size_t, void *data)
{
    auto *range = static_cast<CodeRange *>(data);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, range->library) == nullptr)
        return 0;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        uintptr_t end = begin + segment.p_memsz;
        if (range->begin == range->end || begin < range->begin)
            range->begin = begin;
        if (end > range->end)
            range->end = end;
    }
    return 1;
}

CodeRange LibraryCode(const char *library)
{
    CodeRange range = {library, 0, 0};
    dl_iterate_phdr(FindLibrary, &range);
    return range;
}

// Whether the allocation asked for by the code at `caller` is the one to fail.
ZEL_UNCHECKED bool Refuse(const void *caller)
{
    if (!t_counting)
        return false;
    auto at = reinterpret_cast<uintptr_t>(caller);
    for (const CodeRange &range : g_neverFailed)
        if (at >= range.begin && at < range.end)
            return false;
    if (++g_counted != g_failAt)
        return false;
    g_failed = true;
    return true;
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

void *__interceptor_malloc(size_t size);
void *__interceptor_calloc(size_t count, size_t size);
void *__interceptor_realloc(void *p, size_t size);
void *__interceptor_memalign(size_t alignment, size_t size);
void __interceptor_free(void *p);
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

void *HeapMalloc(size_t size)
{
    return __interceptor_malloc(size);
}

void *HeapCalloc(size_t count, size_t size)
{
    return __interceptor_calloc(count, size);
}

void *HeapRealloc(void *p, size_t size)
{
    return __interceptor_realloc(p, size);
}

void *HeapMemalign(size_t alignment, size_t size)
{
    return __interceptor_memalign(alignment, size);
}

void HeapFree(void *p)
{
    __interceptor_free(p);
}

} // namespace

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

void *Counted(void *p)
{
    if (p != nullptr)
        Add(malloc_usable_size(p));
    return p;
}

void *HeapMalloc(size_t size)
{
    return Counted(__libc_malloc(size));
}

void *HeapCalloc(size_t count, size_t size)
{
    return Counted(__libc_calloc(count, size));
}

void *HeapRealloc(void *p, size_t size)
{
    size_t old = p != nullptr ? malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    if (q != nullptr || size == 0)
        Remove(old);
    return Counted(q);
}

void *HeapMemalign(size_t alignment, size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

void HeapFree(void *p)
{
    if (p != nullptr)
        Remove(malloc_usable_size(p));
    __libc_free(p);
}

} // namespace

#endif


extern "C" {

ZEL_HEAP_FUNCTION void *malloc(size_t size)
{
    return Refuse(__builtin_return_address(0)) ? nullptr : HeapMalloc(size);
}

ZEL_HEAP_FUNCTION void *calloc(size_t count, size_t size)
{
    return Refuse(__builtin_return_address(0)) ? nullptr : HeapCalloc(count, size);
}

// A realloc that fails keeps the block; one to size 0 frees it and never fails.
ZEL_HEAP_FUNCTION void *realloc(void *p, size_t size)
{
    if (size != 0 && Refuse(__builtin_return_address(0)))
        return nullptr;
    return HeapRealloc(p, size);
}

ZEL_HEAP_FUNCTION void free(void *p)
{
    HeapFree(p);
}

ZEL_HEAP_FUNCTION void *memalign(size_t alignment, size_t size)
{
    return Refuse(__builtin_return_address(0)) ? nullptr : HeapMemalign(alignment, size);
}

ZEL_HEAP_FUNCTION void *aligned_alloc(size_t alignment, size_t size)
{
    return Refuse(__builtin_return_address(0)) ? nullptr : HeapMemalign(alignment, size);
}

ZEL_HEAP_FUNCTION int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = Refuse(__builtin_return_address(0)) ? nullptr : HeapMemalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"

#ifdef ZEL_COUNT_WITH_SANITIZER_HOOKS

// Every form of operator new and delete, so that none of them reaches the
// sanitizer's own and a block is always released by the allocator that made it.
namespace {

ZEL_UNCHECKED void *New(size_t size, const void *caller)
{
    return Refuse(caller) ? nullptr : HeapMalloc(size);
}

ZEL_UNCHECKED void *NewAligned(size_t size, std::align_val_t alignment, const void *caller)
{
    return Refuse(caller) ? nullptr : HeapMemalign(static_cast<size_t>(alignment), size);
}

ZEL_UNCHECKED void *OrThrow(void *p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

ZEL_HEAP_FUNCTION void *operator new(size_t size)
{
    return OrThrow(New(size, __builtin_return_address(0)));
}

ZEL_HEAP_FUNCTION void *operator new[](size_t size)
{
    return OrThrow(New(size, __builtin_return_address(0)));
}

ZEL_HEAP_FUNCTION void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return New(size, __builtin_return_address(0));
}

ZEL_HEAP_FUNCTION void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return New(size, __builtin_return_address(0));
}

ZEL_HEAP_FUNCTION void *operator new(size_t size, std::align_val_t alignment)
{
    return OrThrow(NewAligned(size, alignment, __builtin_return_address(0)));
}

ZEL_HEAP_FUNCTION void *operator new[](size_t size, std::align_val_t alignment)
{
    return OrThrow(NewAligned(size, alignment, __builtin_return_address(0)));
}

ZEL_HEAP_FUNCTION void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return NewAligned(size, alignment, __builtin_return_address(0));
}

ZEL_HEAP_FUNCTION void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return NewAligned(size, alignment, __builtin_return_address(0));
}

ZEL_HEAP_FUNCTION void operator delete(void *p) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete(void *p, size_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p, size_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete(void *p, const std::nothrow_t &) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p, const std::nothrow_t &) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete(void *p, std::align_val_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p, std::align_val_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete(void *p, size_t, std::align_val_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p, size_t, std::align_val_t) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { HeapFree(p); }
ZEL_HEAP_FUNCTION void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { HeapFree(p); }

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

void FailAllocation(uint64_t n)
{
    if (!g_rangesFound) {
        for (CodeRange &range : g_neverFailed)
            range = LibraryCode(range.library);
        g_rangesFound = true;
    }
    g_counted = 0;
    g_failAt = n;
    g_failed = false;
}

void CountAllocations(bool on)
{
    t_counting = on;
}

uint64_t AllocationsCounted()
{
    return g_counted;
}

bool AllocationFailed()
{
    return g_failed;
}

} // namespace zeltest
