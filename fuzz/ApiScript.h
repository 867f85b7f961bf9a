#pragma once

// The input of the API fuzzer, read front to back:
//
//   fixture   u8     which built-in file; ApiFixtures().size() or more: a file
//                    of u16 length follows in the input itself
//   edits     u8     count (mod 9), then per edit: kind u8, position u16, value u8
//   other     u8     which built-in file the host's other stream holds
//   calls     ...    opcodes with their arguments, until the input ends
//
// Every read past the end gives 0, so any bytes are a valid script.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelfuzz {

enum class Edit : uint8_t { Overwrite, Insert, Truncate, Count };

// One host action each. Arguments in the input, after the opcode:
enum class Op : uint8_t {
    EditField,       // field u8, value u8, small u8 (see ApiValue): one edit of any
                     // field of any record, from the API fuzzer's table of fields
    ReadImageInfo,   //
    GetImageType,    // on the decoding stream, wherever it stands
    ReadAnimatedInfo,
    HasAlphaChannel,
    SetActiveFrame,  // index u8, small u8
    ReadImageFrame,  // slot u8, stride u8, size u8, palette u8
    Quantize,        // mode u8, fault u8, when u8
    Recreate,        // rewind u8: destroy the record and prepare it again
    StreamFault,     // kind u8, when u8, value u8: on the decoding stream
    WriteImage,      // format u8, width u8 u8, height u8 u8, depth u8, stride u8,
                     // palette u8, level u8, skin u8, fault u8, when u8, seed u8
    Count
};

// Reads the script; 0 once the input is used up.
class ScriptReader {
public:
    ScriptReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Done() const { return offset_ >= size_; }
    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t U16()
    {
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    std::vector<uint8_t> Bytes(size_t count);

private:
    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

// A number from two script bytes: `value` with its top bit set picks one of
// the values hosts get wrong (0, 1, 2^31 - 1, 2^31, 2^32 - 1, ...), otherwise
// the number is `small`.
uint32_t ApiValue(uint8_t value, uint8_t small);

} // namespace zelfuzz
