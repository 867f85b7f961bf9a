// Arbitrary bytes through every decoding export, with options, strides and
// buffer sizes taken from the last bytes of the input.
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zelfuzz::DecodeOptions options = zelfuzz::TakeOptions(data, size);
    zelfuzz::DecodeAll(std::vector<uint8_t>(data, data + size), options);
    return 0;
}
