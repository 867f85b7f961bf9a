#include "zelImage.h"

extern "C" uint32_t zelQuantizeImage(zelDecoder *, zelEncoder *)
{
    return 0;
}
