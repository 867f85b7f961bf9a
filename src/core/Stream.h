#pragma once

#include <cstddef>
#include <cstdint>

#include "zelImage.h"

namespace zel {

// Thin calls on a host stream. Counts are the low 32 bits of what the host
// returns. A host that claims more than it was asked for has said nothing
// trustworthy, so such an answer counts as nothing moved: a read ends, a
// write fails. Callers use these rather than the callbacks, so that the
// rule lives in one place.
inline uint32_t ReadSome(const zelStream *stream, void *buffer, uint32_t count)
{
    const auto got = static_cast<uint32_t>(stream->read(stream->user, buffer, count));
    return got <= count ? got : 0;
}

inline bool ReadExactly(const zelStream *stream, void *buffer, uint32_t count)
{
    return ReadSome(stream, buffer, count) == count;
}

inline uint32_t WriteSome(const zelStream *stream, const void *data, uint32_t count)
{
    const auto written = static_cast<uint32_t>(stream->write(stream->user, data, count));
    return written <= count ? written : 0;
}

inline bool WriteAll(const zelStream *stream, const void *data, uint32_t count)
{
    return WriteSome(stream, data, count) == count;
}

inline uint32_t Tell(const zelStream *stream)
{
    return stream->tell(stream->user);
}

inline void SeekTo(const zelStream *stream, uint32_t position)
{
    stream->seek(stream->user, static_cast<int32_t>(position), zelSeekSet);
}

// The seek's own answer is not a host's promise; the position it leaves is.
inline bool SeekToAndConfirm(const zelStream *stream, uint32_t position)
{
    SeekTo(stream, position);
    return Tell(stream) == position;
}

inline void SeekBy(const zelStream *stream, int32_t offset)
{
    stream->seek(stream->user, offset, zelSeekCur);
}

// Whether a stream offers the callbacks decoding calls.
inline bool CanDecodeFrom(const zelStream *stream)
{
    return stream != nullptr && stream->read != nullptr && stream->tell != nullptr && stream->seek != nullptr;
}

// Whether a stream offers the callbacks writing calls: `write`, and `tell`
// and `seek` to patch a container's header.
inline bool CanEncodeTo(const zelStream *stream, bool container)
{
    return stream != nullptr && stream->write != nullptr &&
           (!container || (stream->tell != nullptr && stream->seek != nullptr));
}

inline uint16_t LoadLe16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t LoadLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t *p, uint32_t v)
{
    StoreLe16(p, v);
    StoreLe16(p + 2, v >> 16);
}

} // namespace zel
