#pragma once

#include <cstdint>

namespace bench {

// Heap in use, counted by the malloc interposer of this program (usable size
// of every live block, whoever allocated it: the library, the codecs, libc).
int64_t HeapInUse();

// Peak of HeapInUse since the last ResetHeapPeak.
int64_t HeapPeak();
void ResetHeapPeak();

} // namespace bench
