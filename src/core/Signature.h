#pragma once

#include <cstdint>

namespace zel {

// The signature tests on the first eight bytes of a stream, in the order in
// which they are tried.
enum class Signature { None, Kvb, Png, Jpeg, Bmp, Gif, Ico };

Signature MatchSignature(const uint8_t bytes[8]);

} // namespace zel
