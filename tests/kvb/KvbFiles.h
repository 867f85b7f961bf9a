#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "zelImage.h"

namespace kvbtest {

// A chunk whose length field counts its eight head bytes and the payload.
inline std::vector<uint8_t> Chunk(const std::string &tag, const std::vector<uint8_t> &payload)
{
    zeltest::Bytes b;
    b.text(tag.substr(0, 4)).fill(4 - std::min<size_t>(tag.size(), 4));
    b.le32(static_cast<uint32_t>(8 + payload.size())).raw(payload);
    return b;
}

// A chunk whose length field says `length`, whatever follows.
inline std::vector<uint8_t> ChunkClaiming(const std::string &tag, uint32_t length,
                                          const std::vector<uint8_t> &payload = {})
{
    zeltest::Bytes b;
    b.text(tag.substr(0, 4)).fill(4 - std::min<size_t>(tag.size(), 4)).le32(length).raw(payload);
    return b;
}

inline std::vector<uint8_t> Nine(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom)
{
    return Chunk("NINE", zeltest::Bytes().le16(left).le16(top).le16(right).le16(bottom));
}

inline std::vector<uint8_t> Key(uint32_t value) { return Chunk("KEY", zeltest::Bytes().le32(value)); }

inline std::vector<uint8_t> Ac(uint16_t value) { return Chunk("AC", zeltest::Bytes().le16(value).le32(0)); }

inline std::vector<uint8_t> Clrz(uint8_t value) { return Chunk("CLRZ", zeltest::Bytes().le32(value)); }

struct Rect16 {
    uint16_t x1, y1, x2, y2;
};

inline std::vector<uint8_t> Uv(const std::vector<Rect16> &rects)
{
    zeltest::Bytes b;
    b.le16(static_cast<uint32_t>(rects.size())).le16(0);
    for (const Rect16 &r : rects)
        b.le16(r.x1).le16(r.y1).le16(r.x2).le16(r.y2);
    return Chunk("UV", b);
}

inline std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>> &parts)
{
    zeltest::Bytes b;
    for (const auto &part : parts)
        b.raw(part);
    return b;
}

// Header, chunk area and embedded image, for a container read from position
// 0; the image offset is 20 + the area size unless given.
struct Container {
    uint16_t headerWord1 = 0;
    uint16_t headerWord2 = 0;
    std::vector<uint8_t> area;
    std::vector<uint8_t> image;
    int64_t imageOffset = -1;

    std::vector<uint8_t> Bytes() const
    {
        uint32_t offset = imageOffset >= 0 ? static_cast<uint32_t>(imageOffset)
                                           : static_cast<uint32_t>(20 + area.size());
        zeltest::Bytes b;
        b.text("KVB").u8(0).fill(8).le16(headerWord1).le16(headerWord2).le32(offset);
        return b.raw(area).raw(image);
    }
};

// Wraps `image` in `levels` containers without chunks.
inline std::vector<uint8_t> Nest(std::vector<uint8_t> image, int levels)
{
    for (int i = 0; i < levels; ++i) {
        Container c;
        c.image = std::move(image);
        image = c.Bytes();
    }
    return image;
}

// The colour of pixel (x, y) in the test images, opaque BGRA.
inline uint32_t TestColor(uint32_t x, uint32_t y)
{
    return 0xFF000000u | ((x * 37u + y * 11u) & 0xFFu) << 16 | ((x * 5u + 100u) & 0xFFu) << 8 |
           ((y * 29u + 7u) & 0xFFu);
}

// A bottom-up 24-bit bitmap of TestColor pixels.
inline std::vector<uint8_t> Bmp24(uint32_t width, uint32_t height)
{
    const uint32_t rowSize = (width * 24 + 31) / 32 * 4;
    zeltest::Bytes b;
    b.text("BM").le32(54 + rowSize * height).le32(0).le32(54);
    b.le32(40).le32(width).le32(height).le16(1).le16(24).le32(0).le32(rowSize * height);
    b.le32(2835).le32(2835).le32(0).le32(0);
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = TestColor(x, y);
            b.u8(c).u8(c >> 8).u8(c >> 16);
        }
        b.fill(rowSize - width * 3);
    }
    return b;
}

// TestColor pixels as BGRA rows of width x 4 bytes.
inline std::vector<uint8_t> TestPixels(uint32_t width, uint32_t height)
{
    zeltest::Bytes b;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            b.le32(TestColor(x, y));
    return b;
}

// Every skin field absent: nothing was taken from the chunk area.
inline void ExpectNothingTaken(const zelKvbDetails *d)
{
    EXPECT_EQ(d->insetLeft | d->insetTop | d->insetRight | d->insetBottom, 0);
    EXPECT_EQ(d->colorKey, 0u);
    EXPECT_EQ(d->uvCount, 0u);
    EXPECT_EQ(d->uvRects, nullptr);
    EXPECT_EQ(d->extraChunks, nullptr);
    EXPECT_EQ(d->extraChunksSize, 0);
    EXPECT_EQ(d->animationValue, 0u);
    EXPECT_EQ(d->clrz, 0u);
}

} // namespace kvbtest
