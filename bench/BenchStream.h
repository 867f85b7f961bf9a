/*
 * Lets code that expects a zelStream read from or write to plain memory. The callbacks get the
 * BenchStream back through the user pointer and share one position for reading, writing and
 * seeking. An object is built either over source bytes or over a sink vector, and both stay owned
 * by the caller and must outlive it. The free functions go through the callback table, so a
 * reference driver pays the same indirect call as the library.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zelImage.h"

namespace bench {

// In-memory host stream over bytes that stay owned by the caller. Reads copy
// from `data`; writes overwrite or extend `sink` at the position.
class BenchStream {
public:
    BenchStream(const uint8_t *data, size_t size) : data_(data), size_(size) { Init(); }
    explicit BenchStream(const std::vector<uint8_t> &bytes) : BenchStream(bytes.data(), bytes.size()) {}
    // Without source bytes size_ stays 0, so reads on a sink return 0.
    explicit BenchStream(std::vector<uint8_t> *sink) : sink_(sink) { Init(); }
    // stream_ carries the address of this object, which a copy would still point to.
    BenchStream(const BenchStream &) = delete;
    BenchStream &operator=(const BenchStream &) = delete;

    zelStream *stream() { return &stream_; }
    size_t position() const { return position_; }

    // Direct calls with the same semantics, for the reference drivers.
    size_t Read(void *buffer, size_t count)
    {
        // A seek may leave the position beyond the end; this check keeps the subtraction below
        // from wrapping.
        if (position_ >= size_)
            return 0;
        size_t n = size_ - position_ < count ? size_ - position_ : count;
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }

private:
    void Init()
    {
        stream_ = zelStream{ReadCallback, WriteCallback, TellCallback, SeekCallback, nullptr, nullptr, this};
    }

    static uint64_t ReadCallback(void *user, void *buffer, uint64_t count)
    {
        return static_cast<BenchStream *>(user)->Read(buffer, static_cast<size_t>(count));
    }

    static uint64_t WriteCallback(void *user, const void *data, uint64_t count)
    {
        auto *self = static_cast<BenchStream *>(user);
        if (self->sink_ == nullptr)
            return 0;
        std::vector<uint8_t> &sink = *self->sink_;
        size_t end = self->position_ + static_cast<size_t>(count);
        // Grows the sink only when the write passes its end. A gap left by an earlier seek is
        // filled with zeros.
        if (end > sink.size())
            sink.resize(end);
        if (count != 0)
            std::memcpy(sink.data() + self->position_, data, static_cast<size_t>(count));
        self->position_ = end;
        return count;
    }

    static uint32_t TellCallback(void *user)
    {
        return static_cast<uint32_t>(static_cast<BenchStream *>(user)->position_);
    }

    static int32_t SeekCallback(void *user, int32_t offset, int32_t whence)
    {
        auto *self = static_cast<BenchStream *>(user);
        // Any origin other than zelSeekCur counts from the start.
        int64_t base = whence == zelSeekCur ? static_cast<int64_t>(self->position_) : 0;
        int64_t target = base + offset;
        // A target before the start is refused and the position stays as it was.
        if (target < 0)
            return -1;
        self->position_ = static_cast<size_t>(target);
        return 0;
    }

    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> *sink_ = nullptr;
    size_t position_ = 0;
    zelStream stream_;
};

// Reads through the zelStream callbacks, as the library does.
inline size_t StreamRead(zelStream *s, void *buffer, size_t count)
{
    return static_cast<uint32_t>(s->read(s->user, buffer, count));
}

inline size_t StreamWrite(zelStream *s, const void *data, size_t count)
{
    return static_cast<uint32_t>(s->write(s->user, data, count));
}

inline void StreamSeek(zelStream *s, int32_t offset, int32_t whence)
{
    s->seek(s->user, offset, whence);
}

} // namespace bench
