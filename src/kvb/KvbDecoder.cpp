#include "core/ImageDecoder.h"

namespace zel {

ImageDecoder *CreateKvbDecoder()
{
    return nullptr;
}

} // namespace zel
