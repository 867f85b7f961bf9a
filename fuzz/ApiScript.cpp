/*
 * Decodes script bytes into blocks and numbers; a block shrinks to what is left.
 */
#include "ApiScript.h"

namespace zelfuzz {

std::vector<uint8_t> ScriptReader::Bytes(size_t count)
{
    size_t n = count < size_ - offset_ ? count : size_ - offset_;
    std::vector<uint8_t> bytes(data_ + offset_, data_ + offset_ + n);
    offset_ += n;
    return bytes;
}

// 0x8B picks entry 11, 0x8000; 0x01 with 0x40 gives 256 + 64 = 320.
uint32_t ApiValue(uint8_t value, uint8_t small)
{
    static const uint32_t kOdd[16] = {0, 1, 2, 3, 4, 7, 8, 16, 255, 256, 0x7FFF, 0x8000,
                                      0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    if (value & 0x80)
        return kOdd[value & 15];
    return static_cast<uint32_t>(value & 0x7F) << 8 | small;
}

} // namespace zelfuzz
