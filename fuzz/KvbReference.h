#pragma once

#include <cstdint>
#include <vector>

#include "zelImage.h"

namespace zelfuzz {

// What a reader must make of a KVB chunk area, worked out independently of
// the decoder from the container's rules.
struct KvbExpectation {
    uint16_t headerWord1 = 0;
    uint16_t headerWord2 = 0;
    int32_t insets[4] = {}; // left, top, right, bottom
    uint32_t colorKey = 0;
    uint8_t clrz = 0;
    uint16_t animationValue = 0;
    bool animationValueOpen = false; // an AC value beyond the area: the reader may take any
    std::vector<zelKvbRect> rects;
    std::vector<uint8_t> extraChunks;
};

// Walks a chunk area the way a reader must.
KvbExpectation WalkChunks(const uint8_t *area, uint32_t size);

// Brings insets and rectangles into the range of a width x height image.
void Normalise(KvbExpectation &expected, int32_t width, int32_t height);

// True when the decoder's skin record says what the expectation says.
bool Matches(const zelKvbDetails &details, const KvbExpectation &expected);

} // namespace zelfuzz
