#include "core/ImageDecoder.h"

namespace zel {

ImageDecoder *CreateJpegDecoder()
{
    return nullptr;
}

} // namespace zel
