#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "KvbFiles.h"
#include "kvb/KvbChunks.h"

using kvbtest::Ac;
using kvbtest::Chunk;
using kvbtest::ChunkClaiming;
using kvbtest::Clrz;
using kvbtest::Join;
using kvbtest::Key;
using kvbtest::Nine;
using kvbtest::Uv;

namespace {

// Walks a copy of `area` held in a heap block of exactly its size, so that a
// read past the area is an address-sanitizer report.
struct Walked {
    explicit Walked(const std::vector<uint8_t> &area)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[area.size()]);
        if (!area.empty())
            std::memcpy(copy.get(), area.data(), area.size());
        ok = zel::ReadKvbChunks(copy.get(), static_cast<uint32_t>(area.size()), &record);
    }
    ~Walked() { zel::ReleaseKvbChunkData(&record); }
    Walked(const Walked &) = delete;
    Walked &operator=(const Walked &) = delete;

    std::vector<uint8_t> Extra() const
    {
        return std::vector<uint8_t>(details->extraChunks, details->extraChunks + details->extraChunksSize);
    }

    zelKvbDetails record = {};
    zelKvbDetails *details = &record;
    bool ok = false;
};

} // namespace

TEST(KvbChunkArea, SizeFromTheImageOffset)
{
    struct Case {
        uint32_t imageOffset, headerEnd;
        bool accepted;
        uint32_t size;
    };
    const Case cases[] = {
        {0, 20, true, 0},                // no chunk area: the image follows the header
        {20, 20, true, 0},
        {19, 20, false, 0},              // before the end of the header
        {1, 20, false, 0},
        {20 + 16383, 20, true, 16383},   // the largest area readers take
        {20 + 16384, 20, false, 0},
        {0xFFFFFFFFu, 20, false, 0},
        {150, 120, true, 30},            // a container starting at position 100
        {119, 120, false, 0},
    };
    for (const Case &c : cases) {
        uint32_t size = 77;
        EXPECT_EQ(zel::KvbChunkAreaSize(c.imageOffset, c.headerEnd, &size), c.accepted)
            << c.imageOffset << " after " << c.headerEnd;
        if (c.accepted)
            EXPECT_EQ(size, c.size) << c.imageOffset;
    }
}

TEST(KvbChunks, TakesTheFiveKnownChunksInAnyOrder)
{
    const std::vector<uint8_t> extra = Chunk("ZZZZ", {1, 2, 3});
    Walked w(Join({Clrz(0x5A), extra, Ac(300), Uv({{1, 2, 3, 4}, {5, 6, 7, 8}}), Key(0x11223344),
                   Nine(9, 10, 11, 12)}));
    ASSERT_TRUE(w.ok);
    const zelKvbDetails *d = w.details;
    EXPECT_EQ(d->insetLeft, 9);
    EXPECT_EQ(d->insetTop, 10);
    EXPECT_EQ(d->insetRight, 11);
    EXPECT_EQ(d->insetBottom, 12);
    EXPECT_EQ(d->colorKey, 0x11223344u);
    ASSERT_EQ(d->uvCount, 2u);
    EXPECT_EQ(d->uvRects[0].x1, 1);
    EXPECT_EQ(d->uvRects[0].y1, 2);
    EXPECT_EQ(d->uvRects[0].x2, 3);
    EXPECT_EQ(d->uvRects[0].y2, 4);
    EXPECT_EQ(d->uvRects[1].x1, 5);
    EXPECT_EQ(d->uvRects[1].y2, 8);
    EXPECT_EQ(d->animationValue, 300u);
    EXPECT_EQ(d->clrz, 0x5Au);
    EXPECT_EQ(w.Extra(), extra);
}

TEST(KvbChunks, AnimationValuesBelow100AreRaised)
{
    const struct {
        uint16_t file, read;
    } cases[] = {{40, 100}, {1, 100}, {99, 100}, {100, 100}, {101, 101}, {250, 250}, {0, 0}, {65535, 65535}};
    for (const auto &c : cases) {
        Walked w(Ac(c.file));
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.details->animationValue, c.read) << c.file;
    }
}

TEST(KvbChunks, ShortAnimationChunkTakesTheBytesThatFollowButNeverPastTheArea)
{
    // Length 8: the value comes from the first bytes of the next chunk.
    const std::vector<uint8_t> next = Chunk("QRST", {});
    Walked following(Join({ChunkClaiming("AC", 8), next}));
    ASSERT_TRUE(following.ok);
    EXPECT_EQ(following.details->animationValue, 'Q' | 'R' << 8);
    EXPECT_EQ(following.Extra(), next); // and the walk goes on behind it

    // At the end of the area the value would lie outside it: none is taken.
    Walked atEnd(Join({Key(5), ChunkClaiming("AC", 8)}));
    ASSERT_TRUE(atEnd.ok);
    EXPECT_EQ(atEnd.details->colorKey, 5u);
    EXPECT_EQ(atEnd.details->animationValue, 0u);

    // One byte of value inside the area is not enough either.
    Walked oneByte(Join({ChunkClaiming("AC", 9, {0x30})}));
    ASSERT_TRUE(oneByte.ok);
    EXPECT_EQ(oneByte.details->animationValue, 0u);
}

TEST(KvbChunks, ChunksWithTheWrongLengthArePassedOver)
{
    // NINE of 20 bytes, KEY of 16, CLRZ of 8, AC whose value is 0: each is
    // skipped by its length and the chunk behind it is read.
    Walked w(Join({Chunk("NINE", std::vector<uint8_t>(12, 1)), Key(7), Chunk("KEY", std::vector<uint8_t>(8, 2)),
                   Chunk("CLRZ", {}), Ac(0), Nine(1, 2, 3, 4), Clrz(3)}));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.details->insetLeft, 1);
    EXPECT_EQ(w.details->insetBottom, 4);
    EXPECT_EQ(w.details->colorKey, 7u);
    EXPECT_EQ(w.details->clrz, 3u);
    EXPECT_EQ(w.details->animationValue, 0u);
    EXPECT_EQ(w.details->extraChunksSize, 0);
}

TEST(KvbChunks, UvCountsThatDisagreeWithTheLengthArePassedOver)
{
    const std::vector<std::vector<uint8_t>> bad = {
        Chunk("UV", zeltest::Bytes().le16(2).le16(0).le16(1).le16(1).le16(1).le16(1)), // count 2, one entry
        Chunk("UV", zeltest::Bytes().le16(0).le16(0)),                                  // count 0
        Chunk("UV", zeltest::Bytes().le16(1).le16(0).fill(10)),                         // two bytes too many
        Chunk("UV", {}),                                                                // no room for a count
        Chunk("UV", {1, 0}),                                                            // count, no zero word
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        Walked w(Join({bad[i], Key(9)}));
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.details->uvCount, 0u) << i;
        EXPECT_EQ(w.details->uvRects, nullptr) << i;
        EXPECT_EQ(w.details->colorKey, 9u) << i;
    }
    // A UV chunk cut off by the end of the area at its count.
    Walked cut(Join({Key(9), ChunkClaiming("UV", 12, {1})}));
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.details->uvCount, 0u);
    // A huge count makes the chunk longer than the area: the walk ends.
    Walked huge(ChunkClaiming("UV", 12 + 8 * 65535, zeltest::Bytes().le16(65535).le16(0).fill(8)));
    ASSERT_TRUE(huge.ok);
    EXPECT_EQ(huge.details->uvCount, 0u);
}

TEST(KvbChunks, LengthsOutsideTheAreaEndTheWalk)
{
    const std::vector<uint8_t> before = Join({Nine(1, 2, 3, 4), Chunk("EXTR", {7})});
    for (uint32_t length : {0u, 4u, 7u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF8u}) {
        Walked w(Join({before, ChunkClaiming("KEY", length, {1, 2, 3, 4}), Clrz(8)}));
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.details->insetRight, 3) << length;
        EXPECT_EQ(w.Extra(), Chunk("EXTR", {7})) << length;
        EXPECT_EQ(w.details->colorKey, 0u) << length;
        EXPECT_EQ(w.details->clrz, 0u) << length;
    }
    // An extra chunk running past the area ends the walk; a known one is passed over.
    Walked extra(Join({Key(1), ChunkClaiming("EXTR", 40, {1, 2, 3})}));
    ASSERT_TRUE(extra.ok);
    EXPECT_EQ(extra.details->colorKey, 1u);
    EXPECT_EQ(extra.details->extraChunks, nullptr);
    Walked nine(Join({Key(1), ChunkClaiming("NINE", 16, {1, 0, 2, 0})}));
    ASSERT_TRUE(nine.ok);
    EXPECT_EQ(nine.details->insetLeft, 0);
    // Length 8 is a chunk of nothing but its head.
    Walked empty(Join({Chunk("EMPT", {}), Key(2)}));
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.Extra(), Chunk("EMPT", {}));
    EXPECT_EQ(empty.details->colorKey, 2u);
}

TEST(KvbChunks, ExtraChunksAreKeptWholeInFileOrder)
{
    const std::vector<uint8_t> ten = Chunk("XTRA", {1, 2});
    const std::vector<uint8_t> twelve = Chunk("ABCD", {3, 4, 5, 6});
    Walked w(Join({ten, Nine(1, 1, 1, 1), twelve}));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.details->extraChunksSize, 22);
    EXPECT_EQ(w.Extra(), Join({ten, twelve}));

    // Tags that share only their first letters with a known one are extra chunks.
    const std::vector<uint8_t> lookalikes =
        Join({Chunk("NINX", std::vector<uint8_t>(8, 0)), Chunk("KEYS", {1, 0, 0, 0}), Chunk("UVW", {1, 0}),
              Chunk("ACX", {50, 0, 0, 0, 0, 0}), Chunk("CLR", {1, 0, 0, 0}), Chunk("nine", std::vector<uint8_t>(8, 1))});
    Walked l(lookalikes);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.Extra(), lookalikes);
    EXPECT_EQ(l.details->insetLeft | l.details->insetTop, 0);
    EXPECT_EQ(l.details->colorKey, 0u);
    EXPECT_EQ(l.details->uvCount, 0u);
    EXPECT_EQ(l.details->animationValue, 0u);
    EXPECT_EQ(l.details->clrz, 0u);
}

TEST(KvbChunks, LaterChunksReplaceEarlierOnes)
{
    Walked w(Join({Uv({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}), Nine(1, 2, 3, 4), Key(1), Ac(500), Clrz(1),
                   Uv({{9, 8, 7, 6}}), Nine(5, 6, 7, 8), Key(2), Ac(200), Clrz(2)}));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.details->uvCount, 1u);
    EXPECT_EQ(w.details->uvRects[0].x1, 9);
    EXPECT_EQ(w.details->uvRects[0].y2, 6);
    EXPECT_EQ(w.details->insetLeft, 5);
    EXPECT_EQ(w.details->insetBottom, 8);
    EXPECT_EQ(w.details->colorKey, 2u);
    EXPECT_EQ(w.details->animationValue, 200u);
    EXPECT_EQ(w.details->clrz, 2u);

    // A passed-over chunk replaces nothing.
    Walked kept(Join({Uv({{4, 4, 4, 4}}), Chunk("UV", zeltest::Bytes().le16(3).le16(0)), Ac(150), Ac(0)}));
    ASSERT_TRUE(kept.ok);
    ASSERT_EQ(kept.details->uvCount, 1u);
    EXPECT_EQ(kept.details->uvRects[0].x2, 4);
    EXPECT_EQ(kept.details->animationValue, 150u);
}

TEST(KvbChunks, AreasTooSmallForAChunkHeadGiveNothing)
{
    const std::vector<uint8_t> key = Key(1);
    for (size_t size = 0; size < 8; ++size) {
        Walked w(std::vector<uint8_t>(key.begin(), key.begin() + static_cast<long>(size)));
        ASSERT_TRUE(w.ok);
        kvbtest::ExpectNothingTaken(w.details);
    }
}

// Random areas made of plausible and damaged chunks: the walk stays inside
// the area (a sanitizer report otherwise) and releases what it replaces.
TEST(KvbChunks, RandomAreasStayInsideTheArea)
{
    std::mt19937 random(1234);
    const char *tags[] = {"NINE", "KEY", "UV", "AC", "CLRZ", "XTRA"};
    for (int round = 0; round < 3000; ++round) {
        zeltest::Bytes area;
        const int chunks = static_cast<int>(random() % 6);
        for (int i = 0; i < chunks; ++i) {
            const std::string tag = tags[random() % 6];
            zeltest::Bytes payload;
            const uint32_t n = random() % 4;
            if (tag == "UV" && random() % 2)
                payload.le16(n).le16(0).fill(8 * n, static_cast<uint8_t>(random()));
            else
                payload.fill(random() % 20, static_cast<uint8_t>(random()));
            std::vector<uint8_t> chunk = Chunk(tag, payload);
            if (random() % 4 == 0)
                chunk[4 + random() % 4] = static_cast<uint8_t>(random());
            area.raw(chunk);
        }
        if (!area.data.empty() && random() % 3 == 0)
            area.data.resize(random() % area.data.size());
        Walked w(area);
        ASSERT_TRUE(w.ok);
        ASSERT_LE(w.details->extraChunksSize, static_cast<int32_t>(area.size()));
    }
}

TEST(KvbNormalise, InsetsAndRectanglesComeIntoRange)
{
    struct Insets {
        int32_t left, top, right, bottom;
    };
    const struct {
        int32_t width, height;
        Insets given, normalised;
    } cases[] = {
        {60, 50, {30, 5, 40, 70}, {30, 5, 30, 0}}, // the bottom is cleared before the sums are compared
        {60, 50, {10, 30, 20, 40}, {10, 30, 20, 20}},
        {60, 50, {50, 0, 30, 0}, {50, 0, 10, 0}},
        {60, 50, {60, 50, 0, 0}, {60, 50, 0, 0}},   // a whole side is in range
        {60, 50, {61, 51, 60, 50}, {0, 0, 60, 50}},
        {60, 50, {-1, -5, 65535, -1}, {0, 0, 0, 0}},
        {1, 1, {1, 1, 1, 1}, {1, 1, 0, 0}},
    };
    for (const auto &c : cases) {
        zelKvbDetails d = {};
        d.insetLeft = c.given.left;
        d.insetTop = c.given.top;
        d.insetRight = c.given.right;
        d.insetBottom = c.given.bottom;
        zel::NormaliseKvbDetails(&d, c.width, c.height);
        EXPECT_EQ(d.insetLeft, c.normalised.left) << c.given.left << "," << c.given.top;
        EXPECT_EQ(d.insetTop, c.normalised.top) << c.given.left << "," << c.given.top;
        EXPECT_EQ(d.insetRight, c.normalised.right) << c.given.left << "," << c.given.top;
        EXPECT_EQ(d.insetBottom, c.normalised.bottom) << c.given.left << "," << c.given.top;
    }

    zelKvbRect rects[] = {
        {120, 10, 500, 60}, // becomes (0, 10, 100, 50)
        {100, 50, 0, 0},    // in range, corners in either order
        {-1, -1, -1, -1},
        {30, 20, 10, 5},
    };
    zelKvbDetails d = {};
    d.uvCount = 4;
    d.uvRects = rects;
    zel::NormaliseKvbDetails(&d, 100, 50);
    const zelKvbRect expected[] = {{0, 10, 100, 50}, {100, 50, 0, 0}, {0, 0, 100, 50}, {30, 20, 10, 5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rects[i].x1, expected[i].x1) << i;
        EXPECT_EQ(rects[i].y1, expected[i].y1) << i;
        EXPECT_EQ(rects[i].x2, expected[i].x2) << i;
        EXPECT_EQ(rects[i].y2, expected[i].y2) << i;
    }
}
