#pragma once

#include <cstddef>

namespace zeltest {

// Heap bytes in use by the whole process (the library, its C libraries and
// the test), counted at every malloc, calloc, realloc and free.
size_t HeapInUse();

// Where this file stands in for the C heap (not under AddressSanitizer), the
// n-th allocation from now on (1 is the next one) fails and no other; 0 makes
// none fail. Answers whether allocations can be made to fail at all.
bool FailAllocation(size_t n);

// Whether the allocation that FailAllocation chose has been met and failed.
bool AllocationFailed();

// The highest HeapInUse since construction, above what was in use then.
class HeapPeak {
public:
    HeapPeak();
    size_t Bytes() const;

private:
    size_t base_;
};

} // namespace zeltest
