#include "core/Writers.h"

namespace zel {

uint32_t WriteJpeg(const zelEncoder *)
{
    return 0;
}

} // namespace zel
