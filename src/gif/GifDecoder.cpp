#include "core/ImageDecoder.h"

namespace zel {

ImageDecoder *CreateGifDecoder()
{
    return nullptr;
}

} // namespace zel
