#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zeltest {

// Heap bytes in use by the whole process (the library, its C libraries and
// the test), counted at every malloc, calloc, realloc and free.
size_t HeapInUse();

// The highest HeapInUse since construction, above what was in use then.
class HeapPeak {
public:
    HeapPeak();
    size_t Bytes() const;

private:
    size_t base_;
};

// Allocation faults. While counting is on, every heap allocation the calling
// thread makes (malloc, calloc, realloc, the aligned forms and operator new,
// from the library and its C libraries alike) gets a number from 1 on, and
// the one numbered `n` fails: it answers null, or operator new throws. The
// allocations that the OpenMP runtime and libimagequant make for themselves
// are neither numbered nor failed: the first ends the process when one
// fails, the second does not check all of its own.
// FailAllocation restarts the numbering; n = 0 fails none. Counting is off
// until CountAllocations turns it on.
void FailAllocation(uint64_t n);
void CountAllocations(bool on);
uint64_t AllocationsCounted();
bool AllocationFailed();

// Runs `call` with counting on, so that what the test itself allocates
// around it is never numbered.
template <typename Call>
auto Counted(Call call)
{
    CountAllocations(true);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        CountAllocations(false);
    } else {
        auto result = call();
        CountAllocations(false);
        return result;
    }
}

} // namespace zeltest
