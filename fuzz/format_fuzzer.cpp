// One format's decoder: the input gets the format's signature in front
// unless it already starts with it, so every mutation reaches that decoder.
// ZEL_FUZZ_FORMAT picks the format at build time.
#include "FuzzDecode.h"

namespace {

const std::vector<uint8_t> &Signature()
{
    static const std::vector<uint8_t> kSignatures[] = {
        {'B', 'M'},
        {'G', 'I', 'F'},
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
        {0xFF, 0xD8, 0xFF},
        {'K', 'V', 'B', 0},
    };
    return kSignatures[ZEL_FUZZ_FORMAT];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zelfuzz::DecodeOptions options = zelfuzz::TakeOptions(data, size);
    zelfuzz::DecodeAll(zelfuzz::WithSignature(data, size, Signature()), options);
    return 0;
}
