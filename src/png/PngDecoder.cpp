#include "core/ImageDecoder.h"

namespace zel {

ImageDecoder *CreatePngDecoder()
{
    return nullptr;
}

} // namespace zel
