#pragma once

#include <cstdint>

#include "zelImage.h"

namespace zel {

// Presents an inner stream's positions relative to `base`; the position never
// goes below 0, so a relative seek past the start stops at the base.
struct OffsetStreamContext {
    zelStream *inner;
    uint32_t base;
};

// Fills `adapter` with the adapter callbacks, its user pointing at `context`.
// Whoever builds it keeps both alive while the adapter is in use. When
// `context->inner` is itself such an adapter, the context is rebased onto the
// stream below it (bases added), which must then outlive the new adapter.
void MakeOffsetStream(zelStream *adapter, OffsetStreamContext *context);

} // namespace zel
