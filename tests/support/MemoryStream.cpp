/*
 * Serves a zelStream from a byte vector and misbehaves on request, so a test can choose which call
 * fails and how. The constructor fills in four static callbacks with the object itself as the user
 * pointer, and they share one position, as a host file would. Each callback takes its call index
 * before it looks at the faults, so a failing call still counts toward later indices.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace zeltest {

MemoryStream::MemoryStream(std::vector<uint8_t> initial) : bytes(std::move(initial))
{
    stream_ = {};
    stream_.read = Read;
    stream_.write = Write;
    stream_.tell = Tell;
    stream_.seek = Seek;
    stream_.user = this;
}

uint64_t MemoryStream::Read(void *user, void *buffer, uint64_t count)
{
    auto *self = static_cast<MemoryStream *>(user);
    int64_t call = self->readCalls++;
    const StreamFaults &f = self->faults;
    if (f.readErrorFrom >= 0 && call >= f.readErrorFrom)
        return 0;
    // A seek may leave the position past the end; this test keeps the unsigned subtraction from
    // wrapping, so such a read finds 0 bytes.
    uint64_t available = self->position < self->bytes.size() ? self->bytes.size() - self->position : 0;
    uint64_t n = std::min(count, available);
    if (f.readChunk != 0)
        n = std::min(n, f.readChunk);
    if (call == f.shortReadAt)
        n = std::min(n, f.shortReadBytes);
    if (n != 0)
        std::memcpy(buffer, self->bytes.data() + self->position, n);
    self->position += n;
    const bool overRead = (f.overReadFrom >= 0 && call >= f.overReadFrom) || (f.overReadAtEnd && n < count);
    if (overRead && self->overReads < kMaxOverReads) {
        ++self->overReads;
        return f.overReadAnswer;
    }
    return n;
}

uint64_t MemoryStream::Write(void *user, const void *data, uint64_t count)
{
    auto *self = static_cast<MemoryStream *>(user);
    int64_t call = self->writeCalls++;
    self->writeSizes.push_back(count);
    const StreamFaults &f = self->faults;
    const bool zero = f.writeZeroFrom >= 0 && call >= f.writeZeroFrom;
    const bool overWrite = !zero && f.overWriteFrom >= 0 && call >= f.overWriteFrom;
    uint64_t n = zero || overWrite ? 0 : count;
    if (call == f.shortWriteAt)
        n = std::min(n, f.shortWriteBytes);
    if (n != 0) {
        // A write past the end grows the vector, and a gap left by a seek is filled with zeros: 10
        // bytes, position 15 and a 5-byte write give 20 bytes.
        if (self->position + n > self->bytes.size())
            self->bytes.resize(self->position + n);
        std::memcpy(self->bytes.data() + self->position, data, n);
        self->position += n;
    }
    uint64_t answered = overWrite ? f.overWriteAnswer : n;
    // Cut to 32 bits, an answer of UINT64_MAX becomes 0xFFFFFFFF, which differs from an ordinary
    // count.
    if (static_cast<uint32_t>(answered) != count)
        ++self->shortWrites;
    return answered;
}

uint32_t MemoryStream::Tell(void *user)
{
    auto *self = static_cast<MemoryStream *>(user);
    int64_t call = self->tellCalls++;
    uint32_t position = static_cast<uint32_t>(self->position);
    if (call == self->faults.tellFailAt)
        return UINT32_MAX;
    return call == self->faults.tellWrongAt ? position + 1000 : position;
}

int32_t MemoryStream::Seek(void *user, int32_t offset, int32_t whence)
{
    auto *self = static_cast<MemoryStream *>(user);
    int64_t call = self->seekCalls++;
    self->seeks.push_back({offset, whence});
    if (call == self->faults.seekFailAt)
        return -1;
    // An absolute offset is taken as unsigned, so positions between 2 and 4 GiB stay reachable: -1
    // means 4,294,967,295. A relative offset keeps its sign.
    int64_t target = whence == zelSeekSet ? static_cast<int64_t>(static_cast<uint32_t>(offset))
                                          : static_cast<int64_t>(self->position) + offset;
    if (whence != zelSeekSet && whence != zelSeekCur)
        return -1;
    if (target < 0)
        return -1;
    self->position = static_cast<uint64_t>(target);
    return 0;
}

} // namespace zeltest
