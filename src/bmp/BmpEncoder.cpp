#include "core/Writers.h"

namespace zel {

uint32_t WriteBmp(const zelEncoder *)
{
    return 0;
}

} // namespace zel
