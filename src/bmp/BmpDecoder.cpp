#include "core/ImageDecoder.h"

namespace zel {

ImageDecoder *CreateBmpDecoder()
{
    return nullptr;
}

} // namespace zel
