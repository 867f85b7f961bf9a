#include "core/Writers.h"

namespace zel {

uint32_t WritePng(const zelEncoder *)
{
    return 0;
}

} // namespace zel
