#pragma once

#include <cstdint>

namespace zel {

// Layout of a KVB container: a 20-byte header, a chunk area, the embedded
// image. Numbers are little-endian.
constexpr uint32_t kKvbHeaderSize = 20;
constexpr uint32_t kKvbHeaderWord1At = 12;
constexpr uint32_t kKvbHeaderWord2At = 14;
constexpr uint32_t kKvbImageOffsetAt = 16;

// Readers refuse a larger chunk area, and the writer refuses to write one.
constexpr uint32_t kKvbMaxChunkAreaSize = 16383;

// Every chunk starts with a four-byte tag and a u32 length that counts the
// whole chunk, these eight bytes included.
constexpr uint32_t kKvbChunkHeadSize = 8;

constexpr uint8_t kKvbTagNine[4] = {'N', 'I', 'N', 'E'};
constexpr uint8_t kKvbTagKey[4] = {'K', 'E', 'Y', 0};
constexpr uint8_t kKvbTagUv[4] = {'U', 'V', 0, 0};
constexpr uint8_t kKvbTagAc[4] = {'A', 'C', 0, 0};
constexpr uint8_t kKvbTagClrz[4] = {'C', 'L', 'R', 'Z'};

constexpr uint32_t kKvbNineSize = 16;
constexpr uint32_t kKvbKeySize = 12;
constexpr uint32_t kKvbUvHeadSize = 12;
constexpr uint32_t kKvbUvRectSize = 8;
constexpr uint32_t kKvbAcSize = 14;
constexpr uint32_t kKvbClrzSize = 12;

// Readers raise a non-zero animation value below this to it.
constexpr uint16_t kKvbMinAnimationValue = 100;

} // namespace zel
