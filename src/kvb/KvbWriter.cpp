#include "core/Writers.h"

namespace zel {

uint32_t WriteKvbPrologue(const zelEncoder *record)
{
    return record->kvbDetails != nullptr ? 1 : 0;
}

} // namespace zel
