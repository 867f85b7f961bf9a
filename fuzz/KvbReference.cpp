/*
 * Reads a KVB chunk area into the values expected of a decoder and compares them with its skin
 * record. WalkChunks gathers the values as stored, Normalise then fits them to the image size, and
 * Matches compares the result field by field. The walk leaves the header words at zero, so the
 * caller has to supply them.
 */
#include "KvbReference.h"

#include <algorithm>
#include <cstring>

namespace zelfuzz {

namespace {

uint16_t Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

bool TagIs(const uint8_t *p, const char (&tag)[5])
{
    // The tags can hold zero bytes, so this compares four bytes rather than strings.
    return std::memcmp(p, tag, 4) == 0;
}

} // namespace

KvbExpectation WalkChunks(const uint8_t *area, uint32_t size)
{
    KvbExpectation e;
    if (size < 8)
        return e;
    uint64_t p = 0;
    while (p + 8 <= size) {
        const uint8_t *chunk = area + p;
        uint64_t length = Le32(chunk + 4);
        // The length counts the 8-byte header, so a length of 0 would keep the walk on the same
        // chunk for ever. A length within the area's size may still run past its end from here, so
        // the branches check their own reads.
        if (length < 8 || length > size)
            break;
        if (TagIs(chunk, "NINE")) {
            if (length == 16 && p + 16 <= size)
                for (int i = 0; i < 4; ++i)
                    e.insets[i] = Le16(chunk + 8 + 2 * i);
        } else if (TagIs(chunk, "KEY\0")) {
            if (length == 12 && p + 12 <= size)
                e.colorKey = Le32(chunk + 8);
        } else if (TagIs(chunk, "CLRZ")) {
            if (length == 12 && p + 12 <= size)
                e.clrz = chunk[8];
        } else if (TagIs(chunk, "UV\0\0")) {
            uint32_t n = p + 10 <= size ? Le16(chunk + 8) : 0;
            // Two rectangles need a length of 12 + 8 * 2 = 28; with any other length the earlier
            // rectangles stay.
            if (p + length <= size && n != 0 && length == 12 + 8 * uint64_t{n}) {
                e.rects.clear();
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t *r = chunk + 12 + 8 * i;
                    e.rects.push_back({Le16(r), Le16(r + 2), Le16(r + 4), Le16(r + 6)});
                }
            }
        } else if (TagIs(chunk, "AC\0\0")) {
            if (p + 10 <= size) {
                uint16_t v = Le16(chunk + 8);
                // A value of 40 becomes 100, while 0 keeps what an earlier chunk set.
                if (v != 0)
                    e.animationValue = std::max<uint16_t>(v, 100);
            } else {
                e.animationValueOpen = true;
            }
        } else {
            if (p + length > size)
                break;
            e.extraChunks.insert(e.extraChunks.end(), chunk, chunk + length);
        }
        p += length;
    }
    return e;
}

void Normalise(KvbExpectation &e, int32_t w, int32_t h)
{
    int32_t &left = e.insets[0], &top = e.insets[1], &right = e.insets[2], &bottom = e.insets[3];
    if (left < 0 || left > w) left = 0;
    if (right < 0 || right > w) right = 0;
    if (top < 0 || top > h) top = 0;
    if (bottom < 0 || bottom > h) bottom = 0;
    // The left inset wins: with w = 100, left 70 and right 50, right becomes 30.
    if (left + right > w) right = w - left;
    if (top + bottom > h) bottom = h - top;
    for (zelKvbRect &r : e.rects) {
        // An edge out of range moves to its own side of the image: with w = 64, an x1 of 70
        // becomes 0 and an x2 of 70 becomes 64.
        if (r.x1 < 0 || r.x1 > w) r.x1 = 0;
        if (r.x2 < 0 || r.x2 > w) r.x2 = w;
        if (r.y1 < 0 || r.y1 > h) r.y1 = 0;
        if (r.y2 < 0 || r.y2 > h) r.y2 = h;
    }
}

bool Matches(const zelKvbDetails &d, const KvbExpectation &e)
{
    if (d.headerWord1 != e.headerWord1 || d.headerWord2 != e.headerWord2)
        return false;
    if (d.insetLeft != e.insets[0] || d.insetTop != e.insets[1] ||
        d.insetRight != e.insets[2] || d.insetBottom != e.insets[3])
        return false;
    if (d.colorKey != e.colorKey || d.clrz != e.clrz)
        return false;
    if (!e.animationValueOpen && d.animationValue != e.animationValue)
        return false;
    // A null array is accepted only with a count of zero, which keeps the loop below from reading
    // through it.
    if (d.uvCount != e.rects.size() || (d.uvCount != 0 && d.uvRects == nullptr))
        return false;
    for (size_t i = 0; i < e.rects.size(); ++i) {
        const zelKvbRect &a = d.uvRects[i], &b = e.rects[i];
        if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2)
            return false;
    }
    if (d.extraChunksSize != static_cast<int32_t>(e.extraChunks.size()))
        return false;
    return e.extraChunks.empty() ||
           (d.extraChunks != nullptr &&
            std::memcmp(d.extraChunks, e.extraChunks.data(), e.extraChunks.size()) == 0);
}

} // namespace zelfuzz
