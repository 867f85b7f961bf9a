#pragma once

#include <cstddef>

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

} // namespace zeltest
